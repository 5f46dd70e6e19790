// Writing a user's file without ever losing it: the one atomic write of the
// command-line tools and the compile run.
//
// A regular destination (or a new one) is written to a temporary file with a
// short random name in the destination's own folder and renamed over it only
// when complete, so a failure half-way (a full disk, a killed process) leaves
// the earlier file or none, never a truncated one. Around that:
// - a symbolic link is followed to its target, which is written; the link
//   stays a link;
// - a destination the user could not write in place (a read-only file) is
//   refused with EACCES, even though the folder would allow the rename; a
//   file of another user in a folder with the sticky bit (/tmp), which the
//   rename could not replace, is refused with EPERM at Open;
// - the replacement keeps the old file's mode (and, where allowed, owner and
//   group); a new file gets 0666 less the umask;
// - a destination that is not a regular file (a terminal, /dev/null, a pipe,
//   the descriptors under /dev/fd and /proc/self/fd) is written straight
//   into, without a temporary file: renaming over it would replace the
//   device node or link itself;
// - a folder, or a name ending in "/", "/." or "/..", is refused.
// Errors are errno values (0 for success), so that callers word them.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace kv {

// A file as the system knows it: the same device and inode is the same file,
// whatever names or links lead to it.
struct TFileId {
  dev_t Dev = 0;
  ino_t Ino = 0;
  friend bool operator==(const TFileId&, const TFileId&) = default;
};

// The file that path names (links followed), or why it cannot be looked at
// (it does not exist: NotFound).
TResult<TFileId> FileIdOf(const std::string& path);

// Whether path names (through any links) one of the files in others.
bool IsOneOf(const std::string& path, const std::vector<TFileId>& others);

// Where a write to a path lands: the file it names, or, for a file still to
// be made, its folder and its name there, with the links followed as
// TSafeWrite follows them. Two paths with equal ids are one file, however
// they are spelled ("x", "./x", "/abs/x", "link-to-folder/x").
struct TDestinationId {
  TFileId File;      // the existing file, or the folder of the new one
  std::string Name;  // empty for an existing file; else the new file's name
  friend bool operator==(const TDestinationId&, const TDestinationId&) = default;
};

// The destination path names, or why neither it nor its folder can be
// looked at (then no write to it can succeed either). A descriptor under
// /proc has no destination of its own (Refused).
TResult<TDestinationId> DestinationIdOf(const std::string& path);


class TSafeWrite {
 public:
  explicit TSafeWrite(std::string path) : Path_(std::move(path)) {}
  TSafeWrite(const TSafeWrite&) = delete;
  TSafeWrite& operator=(const TSafeWrite&) = delete;
  ~TSafeWrite() { Discard(); }

  // The destination as given, for messages.
  const std::string& Path() const { return Path_; }
  // The file that is written once Open succeeded: a link's target.
  const std::string& Target() const { return Final_; }
  // Whether Open found a destination that is written straight into (a
  // device, a pipe, a descriptor under /proc) rather than replaced.
  bool Straight() const { return Straight_; }

  // Checks the destination and opens what will be written: 0 or the errno.
  // Nothing visible is changed for a regular destination until Commit.
  int Open();

  // The checks of Open, and whether the folder takes a new file, without
  // opening anything: 0 or the errno Open would most likely give. For a
  // caller that learns early whether a write that comes much later (after
  // a long match) can succeed; the write may still fail (a full disk, a
  // pipe without a reader).
  int Check();

  // 0 or the errno of the failed write.
  int Write(std::string_view bytes);

  // Finishes the file: flushes it to the disk and renames it over the
  // destination (or closes the device). 0 or the errno.
  int Commit();

  // Drops what was written; the destination stays as it was.
  void Discard();

 private:
  // Open's checks; with open false, only the checks.
  int Prepare(bool open);

  std::string Path_;
  std::string Final_;  // where the temporary file goes: the link's target
  std::string Temp_;   // empty when writing straight into a device
  bool Straight_ = false;
  int Fd_ = -1;
};

// Writes all of bytes to fd, again after an interrupted or short write: 0 or
// the errno of the failed write. The one write loop of the programs.
int WriteAll(int fd, std::string_view bytes);

// Writes bytes to path through a TSafeWrite: 0 or the errno.
int WriteFileSafely(const std::string& path, std::string_view bytes);

}  // namespace kv
