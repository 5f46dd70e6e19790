// Helpers for tests that work on real files, beside the kit's temporary
// folder and whole-file reads and writes (tempdir.h, filebytes.h): entering
// a folder, and whether a name is there at all.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "filebytes.h"
#include "tempdir.h"

namespace kvtest {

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

// Whether path names anything, a link that leads nowhere included.
inline bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace kvtest
