// Reading a user's file: the one reader of the programs' regular files
// (images, sources).
//
// A file is opened for reading only, with O_NONBLOCK so that open() never
// waits for the writer of a pipe (it means nothing for a regular file), and
// with O_CLOEXEC. Anything but a regular file is refused before a byte is
// read: a folder with the system's words for it ("Is a directory"), a device
// or pipe as "not a regular file", both of kind Refused. Errors are in the
// system's words, with their kind from errno, for the callers to put after
// their own ("cannot read \"x\": ...").
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "result.h"
#include "safewrite.h"

namespace kv {

inline constexpr uint64_t NoLimit = std::numeric_limits<uint64_t>::max();

// An open regular file. Closed when it goes.
class TRegularFile {
 public:
  TRegularFile() = default;
  TRegularFile(const TRegularFile&) = delete;
  TRegularFile& operator=(const TRegularFile&) = delete;
  ~TRegularFile() { Close(); }

  // Opens path as given (never made absolute); fails unless it is a regular file.
  TResult<> Open(const std::string& path);

  // The size when opened: the file may shrink or grow afterwards.
  uint64_t Size() const { return Size_; }
  // The device and inode, to tell whether another name leads to this file.
  TFileId Id() const { return Id_; }

  // Appends what is left of the file to bytes, up to EOF or at most
  // maxBytes, whichever comes first.
  TResult<> ReadAll(std::string& bytes, uint64_t maxBytes = NoLimit);

  void Close();

 private:
  int Fd_ = -1;
  uint64_t Size_ = 0;
  TFileId Id_;
};

// What to do with a file larger than the limit.
enum class TOverLimit {
  Refuse,     // refused unread
  ReadStart,  // only its first bytes are read
};

// The bytes of the regular file at path, at most maxBytes of them. A file
// over the limit is refused unread ("too big: N bytes, at most M") or read
// only that far.
TResult<std::string> ReadFileBytes(const std::string& path, uint64_t maxBytes, TOverLimit overLimit);

}  // namespace kv
