// Where the tool windows of both programs open: the arena's Memory,
// Inspector, Chart, Breakpoints, Tournament and Evolve windows beside its
// main window, the compiler's source editor beside the compiler window.
//
// The main window is small and holds what a player watches most (the
// picture, Play and Stop, the status line with who won), so a tool window
// opens the first time to its right, else below it, else to its left or
// above it (or beside a tool window already open), inside the screen's
// available area and clear of the main window, shrunk towards its readable
// size where the room is smaller than the window, covering as little of
// the other tool windows as the room allows. Only when no side of any of
// them has room for the readable size does it overlap the main window, and
// then as little of it as a place on the screen allows. Afterwards it opens
// wherever the player left it; nothing of this is kept between runs.
//
// The readable size is the least at which the window's text shows whole
// (the Chart's axis numbers, a table's columns): the window's minimum size,
// or the larger size it names in its ReadableSizeProperty.
//
// The window manager's frame of a resizable window is only known once the
// window is on the screen, and may differ from the main window's, which is
// the guess the first place is made with: a window that then turns out to
// reach beyond the screen is moved (and, if it must be, shrunk) back onto it.
//
// A tool window is an ordinary top-level window of its own (not a dialog, a
// Qt tool window or a stay-on-top window, which window managers keep above
// the main window): activating the main window brings the main window
// forward. The arena's are still children of the main window, so they
// close and are destroyed with it.
#pragma once

#include <QRect>
#include <QSize>

#include <vector>

class QWidget;

namespace kv {

// A QSize property of a tool window: the least size (without the frame) at
// which its text is readable, when that is more than its minimum size.
inline constexpr char ReadableSizeProperty[] = "kvReadableSize";

// The frame (window and title bar) a tool window takes when first opened:
// beside mainFrame or one of taken, inside screen, clear of mainFrame and
// covering least of taken where there is room; where there is none, on
// screen over as little of mainFrame (then of taken) as it can, as large
// as that allows. frame is the frame's wished size, minimum the smallest
// it may be shrunk to.
QRect PlaceBeside(const QRect& mainFrame, const QSize& frame, const QSize& minimum, const QRect& screen,
                  const std::vector<QRect>& taken);

// Where a frame of frame's size lies on screen when it is moved (along
// either edge) and, where it is larger than the screen, shrunk as little as
// it takes.
QRect OntoScreen(const QRect& frame, const QRect& screen);

// Shows window as a tool window of main: made an ordinary top-level window,
// placed beside main the first time (and moved onto the screen once its
// real frame is known), then shown where it was left, raised and activated.
void ShowToolWindow(QWidget* window, QWidget* main);

}  // namespace kv
