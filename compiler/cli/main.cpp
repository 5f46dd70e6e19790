// kravlon-compile: compiles one source file as the compiler window's Compile
// button does, and prints the status text the window would show.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "compilerun.h"
#include "usage.h"
#include "disasm.h"
#include "image.h"
#include "printable.h"
#include "result.h"

#ifndef KV_VERSION
#error "KV_VERSION must hold the project's version"
#endif

namespace {

constexpr std::string_view Usage =
    "usage: kravlon-compile SOURCE\n"
    "       kravlon-compile [-q] [--Werror] SOURCE\n"
    "       kravlon-compile --disassemble IMAGE [--no-labels]\n"
    "Compiles SOURCE into a program image (SOURCE with the extension .kvp) and a\n"
    "listing (.kvl) next to it, and prints the status text. Warnings and notes\n"
    "go to standard error as FILE:LINE:COLUMN: warning: text.\n"
    "  -q             print no warnings or notes\n"
    "  --Werror       a warning fails the compile: nothing is written\n"
    "  --disassemble  print IMAGE as a source that compiles back to it\n"
    "  --no-labels    with --disassemble: plain offsets instead of labels\n"
    "Exit status: 0 compiled, 1 not compiled (the status text or an I/O error\n"
    "on standard error, or warnings with --Werror), 2 usage error.\n";

enum ExitCode { ExitCompiled = 0, ExitNotCompiled = 1, ExitUsage = 2 };

// Every line this tool prints about a file may hold its name as given: it is
// shown printable, so that it stays one line and sends the terminal nothing.
void PrintError(const std::string& line) { std::fprintf(stderr, "kravlon-compile: %s\n", kv::Printable(line).c_str()); }

int UsageError(std::string_view problem) {
  const std::string shown = kv::Printable(problem);
  std::fprintf(stderr, "kravlon-compile: %s\n%.*s", shown.c_str(), int(Usage.size()), Usage.data());
  return ExitUsage;
}

// Prints text on standard output; a text that cannot be written (a full
// disk, a closed descriptor) is a failure, as for the status line.
int PrintText(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::perror("kravlon-compile: standard output");
    return ExitNotCompiled;
  }
  return ExitCompiled;
}

struct TArguments {
  bool Help = false;
  bool Version = false;
  bool Quiet = false;
  bool WarningsFail = false;
  std::string Disassemble;  // the image to disassemble; empty: compile
  bool NoLabels = false;
  std::vector<std::string> Sources;
};

kv::TError UsageProblem(std::string what) { return {kv::TErrorKind::Usage, std::move(what)}; }

// Reads the command line into args; fails with the reason of a usage error.
kv::TResult<> ParseArguments(int argc, char** argv, TArguments& args) {
  CLI::App app("kravlon-compile", "kravlon-compile");
  app.set_help_flag();  // the usage text above is the help
  app.allow_extras();   // unknown options are reported in this tool's words
  app.add_flag("-h,--help", args.Help);
  app.add_flag("--version", args.Version);
  app.add_flag("-q", args.Quiet);
  app.add_flag("--Werror", args.WarningsFail);
  // Given twice, the last one counts, as with kravlon-run's options.
  const CLI::Option* disassemble = app.add_option("--disassemble", args.Disassemble)
                                       ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--no-labels", args.NoLabels);
  app.add_option("source", args.Sources);
  if (std::string error = kv::FlagValueError(argc, argv, app); !error.empty()) return UsageProblem(error);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // The one value CLI11 can find missing: --disassemble as the last word.
    // Anything else it reports is not expected from these options, and is
    // passed on rather than hidden.
    const std::string what = error.what();
    if (what.starts_with("--disassemble") && what.find("missing") != std::string::npos)
      return UsageProblem("--disassemble needs an image name");
    return UsageProblem(what);
  }
  if (args.Help || args.Version) return {};

  if (std::string error = kv::LeftoverError(app, args.Sources); !error.empty()) return UsageProblem(error);

  if (disassemble->count() > 0) {
    if (args.Disassemble.empty()) return UsageProblem("the image name after --disassemble is empty");
    if (!args.Sources.empty()) return UsageProblem("--disassemble takes an image, not a source file");
    // Both are about compiling; accepting them here would suggest they act.
    if (args.Quiet) return UsageProblem("-q goes with compiling, not with --disassemble");
    if (args.WarningsFail) return UsageProblem("--Werror goes with compiling, not with --disassemble");
    return {};
  }
  if (args.NoLabels) return UsageProblem("--no-labels goes with --disassemble");
  if (args.Sources.empty()) return UsageProblem("no source file given");
  if (args.Sources.size() > 1) return UsageProblem("only one source file may be given");
  return {};
}

// Images larger than this are refused unread; a match holds 80000 cells.
constexpr size_t LargestImage = size_t{1} << 24;

int DisassembleImage(const TArguments& args) {
  const kv::TResult<kv::TProgramImage> image = kv::ReadImageFile(args.Disassemble, LargestImage);
  if (!image) {
    PrintError("cannot read " + args.Disassemble + ": " + image.Error().Message);
    return ExitNotCompiled;
  }
  // No source makes a part of a cell, so those bytes cannot come back.
  if (const size_t ignored = image->IgnoredBytes; ignored > 0)
    std::fprintf(stderr, "kravlon-compile: %s: warning: the last %zu byte%s make%s no whole cell and %s left out\n",
                 kv::Printable(args.Disassemble).c_str(), ignored, ignored == 1 ? "" : "s", ignored == 1 ? "s" : "",
                 ignored == 1 ? "is" : "are");
  kv::TDisasmOptions options;
  options.Labels = !args.NoLabels;
  options.Title = args.Disassemble;
  return PrintText(kv::Disassemble(image->Cells, options));
}

void PrintDiagnostics(const std::string& source, const std::vector<kv::TDiagnostic>& diagnostics) {
  for (const kv::TDiagnostic& d : diagnostics)
    std::fprintf(stderr, "%s\n", kv::Printable(kv::FormatDiagnostic(source, d)).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  TArguments args;
  if (const kv::TResult<> parsed = ParseArguments(argc, argv, args); !parsed) return UsageError(parsed.Error().Message);
  if (args.Help) return PrintText(Usage);
  if (args.Version) return PrintText("kravlon-compile " KV_VERSION "\n");
  if (!args.Disassemble.empty()) return DisassembleImage(args);

  std::string source = args.Sources.front();
  // A file that happens to be called like the window's "no choice" marker is
  // still a file.
  if (source == kv::NoSourceFile) source = "./" + source;

  kv::TCompileRunOptions options;
  options.Diagnose = args.Quiet ? kv::TDiagnose::No : kv::TDiagnose::Yes;
  options.WarningsFail = args.WarningsFail;
  const kv::TCompileOutcome outcome = kv::CompileRun(source, options);
  if (!args.Quiet) PrintDiagnostics(source, outcome.Diagnostics);
  if (outcome.Result == kv::TCompileOutcome::Kind::WarningsFailed) {
    std::fprintf(stderr, "kravlon-compile: warnings are errors (--Werror): nothing written\n");
    return ExitNotCompiled;
  }
  if (outcome.Result == kv::TCompileOutcome::Kind::IoError) {
    PrintError(outcome.Error);
    return ExitNotCompiled;
  }
  if (PrintText(outcome.Status + "\n") != ExitCompiled) return ExitNotCompiled;
  // A refused output: the status text stays the window's, the reason follows.
  if (!outcome.Error.empty()) PrintError(outcome.Error);
  return outcome.Result == kv::TCompileOutcome::Kind::Compiled ? ExitCompiled : ExitNotCompiled;
}
