// Worked, or why not: the one shape in which the cores and the edges report
// a step that can fail for a reason a user reads (a setup that does not
// fit, a file that cannot be read, a tournament that cannot be played).
//
// A TResult<T> holds either the value the step gives or a TError: the kind
// of failure, for a caller that acts on it (a full disk is tried again
// later, a missing folder is a new one), and the text to show, already
// worded for the user. TResult<void> (TResult<>) is the result of a step
// that gives nothing. No caller decides anything by comparing a message's
// text: what it needs to tell apart has its kind.
//
// The system's error numbers become kinds here and nowhere else
// (ErrnoKind, ErrnoError).
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <variant>

namespace kv {

// The kinds of failure that callers tell apart.
enum class TErrorKind : uint8_t {
  Refused,   // what was given cannot be used as it is: a value out of range, programs that do not fit,
             // a folder or device where a file is wanted, a file too big
  NotFound,  // what was named is not there: no such file or folder, no such record
  Damaged,   // the contents are not what they must be: a source that does not compile, a foreign or torn file
  FullDisk,  // no room left on the disk or in the quota: the same step may work later
  Usage,     // a command line that does not say what to do
  Io,        // the system failed otherwise: a read or write error, a permission refused
};

struct TError {
  TErrorKind Kind = TErrorKind::Refused;
  std::string Message;
};

// The kind of a failure the system reported as errno value error.
constexpr TErrorKind ErrnoKind(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return TErrorKind::NotFound;
    case ENOSPC:
    case EDQUOT:
      return TErrorKind::FullDisk;
    case EISDIR:
      return TErrorKind::Refused;
    default:
      return TErrorKind::Io;
  }
}

// The failure the system reported as errno value error, in the system's words
// ("No such file or directory"), for the caller to put after its own.
inline TError ErrnoError(int error) { return {ErrnoKind(error), std::strerror(error)}; }

// A value of type T, or why there is none.
template <typename T = void>
class [[nodiscard]] TResult {
 public:
  TResult(T value) : State_(std::in_place_index<0>, std::move(value)) {}
  TResult(TError error) : State_(std::in_place_index<1>, std::move(error)) {}

  // Whether it worked.
  explicit operator bool() const { return State_.index() == 0; }

  // The value; only when it worked.
  T& Value() & { return std::get<0>(State_); }
  const T& Value() const& { return std::get<0>(State_); }
  T&& Value() && { return std::get<0>(std::move(State_)); }
  T& operator*() & { return Value(); }
  const T& operator*() const& { return Value(); }
  T&& operator*() && { return std::move(*this).Value(); }
  T* operator->() { return &Value(); }
  const T* operator->() const { return &Value(); }

  // Why not; only when it did not work.
  const TError& Error() const { return std::get<1>(State_); }

 private:
  std::variant<T, TError> State_;
};

// A step that gives nothing: it worked, or why not. Not [[nodiscard]]: a
// caller may go on whatever a step like a rollback says.
template <>
class TResult<void> {
 public:
  TResult() = default;
  TResult(TError error) : Ok(false), Message(std::move(error.Message)), Kind(error.Kind) {}

  explicit operator bool() const { return Ok; }
  TError Error() const { return {Kind, Message}; }

  // The fields of the older shape, read (and set) directly by code written
  // before the kinds; they are the same state as bool and Error().
  bool Ok = true;
  std::string Message;  // why not, when !Ok
  TErrorKind Kind = TErrorKind::Refused;

  static TResult Fail(std::string message, TErrorKind kind = TErrorKind::Refused) {
    return TError{kind, std::move(message)};
  }
};

}  // namespace kv
