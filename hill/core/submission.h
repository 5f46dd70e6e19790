// What the hill accepts as a submission: a name and an author of 1 to 40
// characters of UTF-8 without control characters, not all of them blank
// (spaces, invisible and format characters, which would show as nothing),
// and either a source of at most 64 KB compiled as kravlon-compile compiles
// it or a program image of at most 64 KB made of whole cells. A refusal
// says why; a compile error says where.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::hill {

inline constexpr size_t MaxSourceBytes = 64 * 1024;
inline constexpr size_t MaxImageBytes = 64 * 1024;
inline constexpr size_t MaxNameChars = 40;
inline constexpr size_t MaxReasonChars = 200;
// A program of at most this many cells fits into the memory beside any other
// program of the hill, so that every match of an evaluation can be set up.
inline constexpr size_t MaxProgramCells = 32 * 1024;

struct TWarning {
  int32_t Line = 1;
  int32_t Column = 1;
  std::string Message;
};

struct TSubmission {
  std::string Name;
  std::string Author;
  std::optional<std::string> Source;  // a source, or
  std::optional<std::string> Image;   // the bytes of a program image
};

struct TAccepted {
  bool Ok = false;
  std::string Error;               // why it is refused, when !Ok
  bool TooBig = false;             // refused for its size (the server answers 413)
  std::vector<int32_t> Cells;
  std::vector<TWarning> Warnings;  // the compiler's warnings, in source order
};

// Whether text is valid UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(std::string_view text);

// Whether a code point shows as nothing: a space of any width, a format
// or invisible character (joiners, direction marks, tags, variation
// selectors), or a filler that fonts draw blank.
bool IsBlank(uint32_t codePoint);

// Why a name or author (what, in words) cannot be used, or "".
std::string LabelProblem(std::string_view what, std::string_view text);

// Why the operator's reason for a removal cannot be shown, or "": 1 to 200
// characters of UTF-8 without control characters, not all blank.
std::string ReasonProblem(std::string_view reason);

TAccepted CheckSubmission(const TSubmission& submission);

}  // namespace kv::hill
