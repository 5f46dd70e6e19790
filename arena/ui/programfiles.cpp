#include "programfiles.h"

#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <iterator>

#include "image.h"

namespace kv {

TProgramLook LookAtProgramFile(const QString& path) {
  if (path.endsWith(QLatin1String(".kvs"), Qt::CaseInsensitive)) return TProgramLook::SourceName;
  // The image reader opens only a regular file and refuses a pipe or a
  // device without waiting on it: a FIFO named here must not hang the window.
  const TImageRead head = ReadImageStart(QFile::encodeName(path).toStdString(), 1);
  if (!head.Ok) return TProgramLook::Image;
  if (QFileInfo(path).size() % CellBytes != 0) return TProgramLook::NotCells;
  if (head.Cells.empty()) return TProgramLook::Image;
  unsigned char bytes[CellBytes];
  WriteCellBytes(bytes, head.Cells.front());
  const bool text = std::all_of(std::begin(bytes), std::end(bytes), [](unsigned char u) {
    return (u >= 0x20 && u < 0x7F) || u == '\t' || u == '\n' || u == '\r';
  });
  return text ? TProgramLook::Text : TProgramLook::Image;
}

namespace {

// The local files among dropped data, or none when anything else is dropped.
QStringList DroppedFiles(const QMimeData* data) {
  QStringList files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) return {};
    files << url.toLocalFile();
  }
  return files;
}

}  // namespace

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
