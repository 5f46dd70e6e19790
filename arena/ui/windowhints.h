// Title-bar buttons for the dialogs that have none.
//
// Qt asks an X11 window manager for every title-bar function when a window
// wants none of the buttons, so a dialog without a close box would get one.
// NoTitleButtons states the wish directly in the Motif hints: a title and a
// border, moving allowed, nothing else. It must be called after the native
// window exists and before it is mapped (the dialogs call it from their show
// event). Window managers that keep the close box regardless (openbox does)
// still find the dialog refusing to close.
#pragma once

class QWidget;

namespace kv {

void NoTitleButtons(QWidget* window);

}  // namespace kv
