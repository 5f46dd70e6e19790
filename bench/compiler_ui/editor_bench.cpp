// The editor on a 10,000-line source: colouring the whole text, loading it
// into the editor window (colours and warnings included), and the warnings
// after a pause in typing. Colouring is the step a user waits for at every
// edit of a label, so it should stay well under 100 ms.
//
// Runs on any Qt platform; without a display: QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include "sourceedit.h"
#include "sourcehighlighter.h"
#include "sourcetext.h"
#include "uEditor.h"

namespace {

constexpr int Lines = 10000;

// A source as players write them: labels, mnemonics, numbers, comments, and
// references that the highlighter has to look up.
QByteArray LongSource() {
  QByteArray source;
  for (int i = 0; i < Lines; i += 5) {
    const QByteArray n = QByteArray::number(i);
    source += "% part " + n + ": copy a cell forward and go on\n";
    source += "CPY_ADR(l" + n + ") src" + n + " 20  % move it\n";
    source += "ADD_VAL 7 src" + n + "\n";
    source += "JMZ_ADR 0(src" + n + ") l" + n + "\n";
    source += "JMP $10 nowhere\n";
  }
  return source;
}

void BM_Highlight(benchmark::State& state) {
  const QString text = QString::fromLatin1(LongSource());
  QTextDocument document;
  kv::TSourceHighlighter highlighter(&document);
  QSet<QString> labels;
  for (const QString& line : text.split(u'\n')) kv::CollectLabels(line, labels);
  highlighter.SetLabels(labels);
  document.setPlainText(text);
  for (auto _ : state) highlighter.rehighlight();
  state.counters["lines"] = document.blockCount();
}
BENCHMARK(BM_Highlight)->Unit(benchmark::kMillisecond);

void BM_OpenInEditor(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.filePath("long.kvs");
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(LongSource());
  file.close();
  kv::TfrmEditor editor;
  for (auto _ : state) editor.LoadFile(path);
}
BENCHMARK(BM_OpenInEditor)->Unit(benchmark::kMillisecond);

void BM_WarningsAfterAnEdit(benchmark::State& state) {
  kv::TfrmEditor editor;
  editor.edtSource->setPlainText(QString::fromLatin1(LongSource()));
  for (auto _ : state) editor.RefreshDiagnostics();
  state.counters["warnings"] = editor.lstDiagnostics->count();
}
BENCHMARK(BM_WarningsAfterAnEdit)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
