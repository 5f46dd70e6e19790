// Reading and writing scratch files in the Qt Test programs (QVERIFY and
// QCOMPARE: WriteBytes goes in a function that returns nothing).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>

namespace kvtest {

// The whole file, or "<missing>" when it cannot be read.
inline QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "<missing>";
  return file.readAll();
}

inline void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(file.write(bytes), bytes.size());
}

}  // namespace kvtest
