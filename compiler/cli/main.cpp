// kravlon-compile: compiles one source file as the compiler window's Compile
// button does, and prints the status text the window would show.
#include <cstdio>
#include <string>
#include <string_view>

#include "compilerun.h"

namespace {

constexpr std::string_view Usage =
    "usage: kravlon-compile SOURCE\n"
    "Compiles SOURCE into a program image (SOURCE with the extension .kvp) and a\n"
    "listing (.kvl) next to it, and prints the status text.\n"
    "Exit status: 0 compiled, 1 not compiled (the status text or an I/O error\n"
    "on standard error), 2 usage error.\n";

enum ExitCode { ExitCompiled = 0, ExitNotCompiled = 1, ExitUsage = 2 };

int UsageError(std::string_view problem) {
  std::fprintf(stderr, "kravlon-compile: %.*s\n%.*s", int(problem.size()), problem.data(), int(Usage.size()),
               Usage.data());
  return ExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  std::string source;
  bool haveSource = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && (arg == "--help" || arg == "-h")) {
      std::fwrite(Usage.data(), 1, Usage.size(), stdout);
      return ExitCompiled;
    } else if (!optionsEnded && arg.starts_with('-')) {
      return UsageError("unknown option " + std::string(arg));
    } else if (haveSource) {
      return UsageError("only one source file may be given");
    } else {
      source = arg;
      haveSource = true;
    }
  }
  if (!haveSource) return UsageError("no source file given");

  // A file that happens to be called like the window's "no choice" marker is
  // still a file.
  if (source == kv::NoSourceFile) source = "./" + source;

  const kv::TCompileOutcome outcome = kv::CompileRun(source);
  if (outcome.Result == kv::TCompileOutcome::Kind::IoError) {
    std::fprintf(stderr, "kravlon-compile: %s\n", outcome.Error.c_str());
    return ExitNotCompiled;
  }
  std::printf("%s\n", outcome.Status.c_str());
  if (std::fflush(stdout) != 0) {
    std::perror("kravlon-compile: standard output");
    return ExitNotCompiled;
  }
  return outcome.Result == kv::TCompileOutcome::Kind::Compiled ? ExitCompiled : ExitNotCompiled;
}
