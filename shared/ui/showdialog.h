// How every dialog of both programs is shown: modeless, centred on the
// screen the first time, where the user left it afterwards, and only raised
// when it is already visible (its show handler does not run again).
//
// A dialog that shows itself takes the keyboard focus, and when it hides
// again the focus goes back to the window it came from: the window that was
// active when it was shown, or else the window of its parent. Without that,
// a window system with no window manager (or one that does not track
// transient windows) leaves no window active, and key presses reach nothing.
#pragma once

class QWidget;

namespace kv {

void ShowDialog(QWidget* dialog);

// Gives the keyboard focus back to window after a box it opened has closed,
// unless window is hidden or minimised. Used for the modal boxes, which are
// shown by exec() rather than by ShowDialog.
void ReturnFocus(QWidget* window);

// The programs keep nothing between runs, but Qt's file and colour dialogs
// would keep their history (the last folder, the custom colours) in the
// user's settings. Points Qt's settings at a place that cannot be written;
// called once at program start, before any dialog is made.
void KeepNoSettings();

}  // namespace kv
