// Time of one compile of a source as large as the whole memory: 80000 tokens
// in 4000 labelled blocks whose instructions refer to labels before and after
// them. Once in memory only, once as the whole run through files; then
// through CompileText without and with the warnings (each block's label
// after the lower-case jmp gives one, 4000 in all), and the disassembly of
// the image it gives.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "compilerun.h"
#include "compiletext.h"
#include "disasm.h"
#include "passes.h"

namespace {

constexpr int Blocks = 4000;
constexpr int TokensPerBlock = 20;

std::string Label(int k) {
  std::string label = "L";
  label += std::to_string(((k % Blocks) + Blocks) % Blocks);
  return label;
}

// 20 tokens and 8 label references per block; the one after the lower-case
// jmp stays unresolved.
std::string LargeSource() {
  std::string s;
  for (int k = 0; k < Blocks; ++k) {
    s += "NOP(" + Label(k) + ")\t% block " + std::to_string(k) + "\r\n";
    s += "  CPY_ADR " + Label(k) + " " + Label(k + 1) + "\r\n";
    s += "  ADD_VAL 5 " + Label(k - 1) + "\r\n";
    s += "  JMZ_ADR " + Label(k * 7) + "\t" + Label(k + 3) + "\r\n";
    s += "  jmp " + Label(k - 2) + "   JMP " + Label(k - 2) + " $C\r\n";
    s += "  DUB 0 3 EXE " + Label(k) + "\r\n";
  }
  return s;
}

// Checks the generated source once, so the figures are for the intended load.
const std::string& Source() {
  static const std::string source = [] {
    std::string s = LargeSource();
    kv::TCompiler compiler;
    compiler.Compile(s);
    if (!compiler.CompileOk || compiler.TokenList.TokenCount() != Blocks * TokensPerBlock)
      throw std::logic_error("generated source is not as intended");
    return s;
  }();
  return source;
}

void BM_CompileInMemory(benchmark::State& state) {
  const std::string& source = Source();
  for (auto _ : state) {
    kv::TCompiler compiler;
    compiler.Compile(source);
    benchmark::DoNotOptimize(compiler.CellValues());
  }
  state.counters["tokens"] = Blocks * TokensPerBlock;
}
BENCHMARK(BM_CompileInMemory)->Unit(benchmark::kMillisecond);

void BM_CompileRunWithFiles(benchmark::State& state) {
  const char* base = std::getenv("TMPDIR");
  std::string dir = std::string(base && *base ? base : "/tmp") + "/kvbench-XXXXXX";
  if (!::mkdtemp(dir.data())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string path = dir + "/large.kvs";
  std::ofstream(path, std::ios::binary) << Source();
  for (auto _ : state) {
    const kv::TCompileOutcome outcome = kv::CompileRun(path);
    if (outcome.Result != kv::TCompileOutcome::Kind::Compiled) {
      state.SkipWithError(("compile failed: " + outcome.Status + outcome.Error).c_str());
      break;
    }
  }
  for (const char* ext : {"kvs", "kvp", "kvl"}) ::unlink((dir + "/large." + ext).c_str());
  ::rmdir(dir.c_str());
  state.counters["tokens"] = Blocks * TokensPerBlock;
}
BENCHMARK(BM_CompileRunWithFiles)->Unit(benchmark::kMillisecond);

void BM_CompileText(benchmark::State& state) {
  const std::string& source = Source();
  const auto diagnose = state.range(0) ? kv::TDiagnose::Yes : kv::TDiagnose::No;
  size_t messages = 0;
  for (auto _ : state) {
    const kv::TCompiledText compiled = kv::CompileText(source, diagnose);
    messages = compiled.Diagnostics.size();
    benchmark::DoNotOptimize(compiled.Cells.data());
  }
  state.counters["tokens"] = Blocks * TokensPerBlock;
  state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(BM_CompileText)->ArgName("warnings")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Disassemble(benchmark::State& state) {
  const std::vector<int32_t> cells = kv::CompileText(Source(), kv::TDiagnose::No).Cells;
  kv::TDisasmOptions options;
  options.Labels = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(kv::Disassemble(cells, options).size());
  state.counters["cells"] = static_cast<double>(cells.size());
}
BENCHMARK(BM_Disassemble)->ArgName("labels")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
