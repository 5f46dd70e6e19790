// Worked, or why not: the one shape in which the cores report a step that
// can fail for a reason a user reads (a setup that does not fit, a file that
// cannot be read, a tournament that cannot be played).
//
// Ok says whether it worked; Message is the text to show when it did not,
// already worded for the user. A result that worked carries no message.
#pragma once

#include <string>
#include <utility>

namespace kv {

struct TResult {
  bool Ok = true;
  std::string Message;  // why not, when !Ok

  static TResult Fail(std::string message) { return TResult{false, std::move(message)}; }
};

}  // namespace kv
