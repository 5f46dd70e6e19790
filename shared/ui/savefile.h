// Saving a file from a window: the safe write (a failure half-way leaves any
// earlier file whole), with the failure worded for a message box.
#pragma once

#include <QByteArray>
#include <QString>

namespace kv {

// Writes bytes to path. Empty on success, else failed with the path for %1
// and the system's reason for %2 ("Could not write \"%1\": %2").
QString SaveWithMessage(const QString& path, const QByteArray& bytes, const QString& failed);

}  // namespace kv
