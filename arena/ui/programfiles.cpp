#include "programfiles.h"

#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <iterator>

namespace kv {

TProgramLook LookAtProgramFile(const QString& path) {
  // The image reader opens only a regular file and refuses a pipe or a
  // device without waiting on it: a FIFO named here must not hang the window.
  return LookOfProgramRead(path, ReadImageStart(QFile::encodeName(path).toStdString(), 1));
}

TProgramLook LookOfProgramRead(const QString& path, const TResult<TProgramImage>& read) {
  if (IsSourceName(QFile::encodeName(path).toStdString())) return TProgramLook::SourceName;
  if (!read) return TProgramLook::Image;
  if (read->IgnoredBytes != 0) return TProgramLook::NotCells;
  if (read->Cells.empty()) return TProgramLook::Image;
  unsigned char bytes[CellBytes];
  WriteCellBytes(bytes, read->Cells.front());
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
