// A fresh folder for a test under the system's temporary folder, removed
// with all it holds when the object goes: a test leaves nothing behind and
// never writes into the source tree.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kvtest {

class TTempDir {
 public:
  // The folder's name begins with stem ("kv-run-" and six characters), so
  // that one a killed test left behind says whose it was. Throws when no
  // folder can be made; a test fixture that holds one fails with that.
  explicit TTempDir(std::string_view stem = "kv-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder like " + pattern);
    Dir = pattern;
  }
  // A folder a test made unwritable or unreadable would stop the removal
  // of what is in it: every folder gets its owner's rights back first.
  ~TTempDir() {
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::permissions(Dir, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(Dir, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
      if (it->is_directory(ignored) && !it->is_symlink(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(Dir, ignored);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::filesystem::path& Path() const { return Dir; }
  // A name inside the folder, as the tools' command lines and messages
  // take it.
  std::string Path(std::string_view name) const { return (Dir / name).string(); }

  // The names in the folder (not below it), hidden ones included: what a
  // run left behind.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Dir)) names.insert(entry.path().filename().string());
    return names;
  }

 private:
  std::filesystem::path Dir;
};

}  // namespace kvtest
