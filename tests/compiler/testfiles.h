// Helpers for tests that work on real files: a fresh folder per test and
// whole-file reads and writes.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>

namespace kvtest {

// A folder under TMPDIR (or /tmp), removed with everything in it at the end.
class TTempDir {
 public:
  TTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kvcompile-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    Dir = pattern;
  }
  ~TTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  std::string Path(const std::string& name) const { return Dir + "/" + name; }

  // The names in the folder, hidden ones included.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    if (DIR* d = ::opendir(Dir.c_str())) {
      while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.insert(name);
      }
      ::closedir(d);
    }
    return names;
  }

  std::string Dir;
};

// Makes a folder the working folder for the lifetime of the object.
class TWorkingDir {
 public:
  explicit TWorkingDir(const std::string& dir) : Before(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~TWorkingDir() { std::filesystem::current_path(Before); }
  TWorkingDir(const TWorkingDir&) = delete;
  TWorkingDir& operator=(const TWorkingDir&) = delete;

 private:
  std::filesystem::path Before;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace kvtest
