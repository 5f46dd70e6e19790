// Where the arena's tool windows (Memory, Inspector, Chart, Breakpoints,
// Tournament) open: beside the main window rather than over it.
//
// The main window is small and holds what a player watches most (the
// picture, Play and Stop, the status line with who won), so a tool window
// opens the first time to its right, else below it, else to its left or
// above it (or beside a tool window already open), inside the screen's
// available area and clear of the main window, shrunk towards its minimum
// size where the room is smaller than the window, covering as little of
// the other tool windows as the room allows. Only when no side of any of
// them has room for its minimum does it overlap the main window.
// Afterwards it opens wherever the player left it; nothing of this is kept
// between runs.
//
// A tool window is an ordinary top-level window of its own (not a dialog, a
// Qt tool window or a stay-on-top window, which window managers keep above
// the main window): activating the main window brings the main window
// forward. It is still a child of the main window, so it closes and is
// destroyed with it.
#pragma once

#include <QRect>
#include <QSize>

#include <vector>

class QWidget;

namespace kv {

// The frame (window and title bar) a tool window takes when first opened:
// beside mainFrame or one of taken, inside screen, clear of mainFrame and
// covering least of taken where there is room. frame is the frame's wished size, minimum the smallest it
// may be shrunk to.
QRect PlaceBeside(const QRect& mainFrame, const QSize& frame, const QSize& minimum, const QRect& screen,
                  const std::vector<QRect>& taken);

// Shows window as a tool window of main: made an ordinary top-level window,
// placed beside main the first time, then shown where it was left, raised
// and activated.
void ShowToolWindow(QWidget* window, QWidget* main);

}  // namespace kv
