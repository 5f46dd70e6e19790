// What the programs that take the docs' pictures share: waiting while the
// windows work, and the examples compiled.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <cstdint>
#include <string_view>
#include <vector>

#ifdef KV_EXAMPLES
#include "compiletext.h"
#endif

namespace shotkit {

// Lets the windows work for ms milliseconds. No event loop runs in these
// programs to delete what the windows put away, so that is done here too.
inline void Wait(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

#ifdef KV_EXAMPLES
// The cells of examples/NAME.kvs; ends the program when it cannot.
inline std::vector<int32_t> CompileExample(const char* name) {
  QFile file(QStringLiteral(KV_EXAMPLES "/%1.kvs").arg(QLatin1String(name)));
  if (!file.open(QIODevice::ReadOnly)) qFatal("cannot read %s", qPrintable(file.fileName()));
  const QByteArray source = file.readAll();
  const kv::TCompiledText compiled = kv::CompileText(std::string_view(source.constData(), size_t(source.size())));
  if (!compiled.Ok) qFatal("cannot compile %s", name);
  return compiled.Cells;
}
#endif

}  // namespace shotkit
