// Program files as the player lists take them: a look at a chosen file for
// the signs of a source or other text, and program files dropped on a list.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

#include "image.h"

class QEvent;

namespace kv {

// What a file looks like, judged by its name, its size and its first cell.
enum class TProgramLook {
  Image,       // nothing against it (including an empty or unreadable file)
  SourceName,  // its name is a source's (IsSourceName)
  NotCells,    // its size is not a whole number of 32-bit cells
  Text,        // its first cell is four printable characters
};

// Looks at the file at path. An image's cells are small numbers, whose high
// bytes are 0x00, 0x01 or 0xFF, so four printable characters in a row are
// text. Errors are left to whoever reads the file next.
TProgramLook LookAtProgramFile(const QString& path);

// The same judgement of the file at path from a read of it that was made
// anyway (its start at least), so that the file is not opened twice.
TProgramLook LookOfProgramRead(const QString& path, const TResult<TProgramImage>& read);

// Handles a drag over a list of program files and the drop on it: local
// files are accepted while accepting is true, and a drop hands them to add.
// Returns whether the event was one of these and was taken.
bool TakeDroppedFiles(QEvent* event, bool accepting, const std::function<void(const QStringList&)>& add);

}  // namespace kv
