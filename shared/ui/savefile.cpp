/*
 * Passes the bytes to WriteFileSafely and words a nonzero errno value for the user.
 */
#include "savefile.h"

#include <QFile>

#include <cstring>
#include <string_view>

#include "safewrite.h"

namespace kv {

QString SaveWithMessage(const QString& path, const QByteArray& bytes, const QString& failed) {
  const int error = WriteFileSafely(QFile::encodeName(path).toStdString(),
                                    std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  if (error == 0) return {};
  // Both markers are replaced in one pass, so a path containing %2 stays intact.
  return failed.arg(path, QString::fromLocal8Bit(std::strerror(error)));
}

}  // namespace kv
