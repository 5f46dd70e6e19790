#include "programfiles.h"

#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>

#include <algorithm>

namespace kv {

TProgramLook LookAtProgramFile(const QString& path) {
  if (path.endsWith(QLatin1String(".kvs"), Qt::CaseInsensitive)) return TProgramLook::SourceName;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return TProgramLook::Image;
  if (file.size() % 4 != 0) return TProgramLook::NotCells;
  const QByteArray head = file.read(4);
  if (head.size() < 4) return TProgramLook::Image;
  const bool text = std::all_of(head.begin(), head.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 0x20 && u < 0x7F) || u == '\t' || u == '\n' || u == '\r';
  });
  return text ? TProgramLook::Text : TProgramLook::Image;
}

QStringList DroppedFiles(const QMimeData* data) {
  QStringList files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) return {};
    files << url.toLocalFile();
  }
  return files;
}

bool TakeDroppedFiles(QEvent* event, bool accepting, const std::function<void(const QStringList&)>& add) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const QStringList files = DroppedFiles(drop->mimeData());
      if (files.isEmpty() || !accepting) return false;
      drop->acceptProposedAction();
      if (event->type() == QEvent::Drop) add(files);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace kv
