#include "windowplace.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <array>
#include <optional>

#include "showdialog.h"

namespace kv {

namespace {

// Set on a tool window once it has been placed; it is then shown where it
// was left.
constexpr char PlacedProperty[] = "kvBeside";
// The property ShowDialog reads to leave a window's place alone.
constexpr char DialogPlacedProperty[] = "kvPlaced";

enum class Side { Right, Below, Left, Above };

// The place on side of anchor: the wished size where the room allows, else
// as much of it as the room gives down to minimum; nothing when even the
// minimum does not fit. The window lines up with the anchor's top (or left)
// edge, moved back inside the screen where it would reach beyond.
std::optional<QRect> Beside(const QRect& anchor, Side side, const QSize& frame, const QSize& minimum,
                            const QRect& screen) {
  const bool across = side == Side::Right || side == Side::Left;
  int room = 0;
  switch (side) {
    case Side::Right: room = screen.right() - anchor.right(); break;
    case Side::Left: room = anchor.left() - screen.left(); break;
    case Side::Below: room = screen.bottom() - anchor.bottom(); break;
    case Side::Above: room = anchor.top() - screen.top(); break;
  }
  const int wished = across ? frame.width() : frame.height();
  const int least = across ? minimum.width() : minimum.height();
  if (room < least) return std::nullopt;
  QSize size = frame.boundedTo(screen.size());
  if (across)
    size.setWidth(std::min(wished, room));
  else
    size.setHeight(std::min(wished, room));
  QPoint at;
  switch (side) {
    case Side::Right: at = QPoint(anchor.right() + 1, anchor.top()); break;
    case Side::Left: at = QPoint(anchor.left() - size.width(), anchor.top()); break;
    case Side::Below: at = QPoint(anchor.left(), anchor.bottom() + 1); break;
    case Side::Above: at = QPoint(anchor.left(), anchor.top() - size.height()); break;
  }
  // Along the side, the screen's edges win over lining up.
  at.setX(std::clamp(at.x(), screen.left(), screen.right() + 1 - size.width()));
  at.setY(std::clamp(at.y(), screen.top(), screen.bottom() + 1 - size.height()));
  return QRect(at, size);
}

// The area place shares with the windows in others.
qint64 Overlap(const QRect& place, const std::vector<QRect>& others) {
  qint64 area = 0;
  for (const QRect& other : others) {
    const QRect common = place.intersected(other);
    if (!common.isEmpty()) area += qint64(common.width()) * common.height();
  }
  return area;
}

// Of the places beside the anchors (in their order, each side in the order
// right, below, left, above) that keep clear of the main window, the one
// that covers least of the other windows; the first of equals.
std::optional<QRect> LeastCovering(const std::vector<QRect>& anchors, const QRect& mainFrame,
                                   const std::vector<QRect>& others, const QSize& frame, const QSize& minimum,
                                   const QRect& screen) {
  std::optional<QRect> best;
  qint64 bestOverlap = 0;
  for (const QRect& anchor : anchors)
    for (Side side : {Side::Right, Side::Below, Side::Left, Side::Above}) {
      const std::optional<QRect> place = Beside(anchor, side, frame, minimum, screen);
      if (!place || place->intersects(mainFrame)) continue;
      const qint64 overlap = Overlap(*place, others);
      if (!best || overlap < bestOverlap) {
        best = place;
        bestOverlap = overlap;
        if (overlap == 0) return best;
      }
    }
  return best;
}

}  // namespace

QRect PlaceBeside(const QRect& mainFrame, const QSize& frame, const QSize& minimum, const QRect& screen,
                  const std::vector<QRect>& taken) {
  const QSize least = minimum.boundedTo(frame);
  // Beside the main window or beside a tool window already open, clear of
  // the main window and covering as little of the others as there is room
  // for (nothing, where the screen allows).
  std::vector<QRect> anchors{mainFrame};
  anchors.insert(anchors.end(), taken.begin(), taken.end());
  if (const auto place = LeastCovering(anchors, mainFrame, taken, frame, least, screen)) return *place;
  // No room anywhere: as large as the screen allows, to the right as far
  // as it goes.
  const QSize size = frame.boundedTo(screen.size());
  const int x = std::clamp(mainFrame.right() + 1, screen.left(), screen.right() + 1 - size.width());
  const int y = std::clamp(mainFrame.top(), screen.top(), screen.bottom() + 1 - size.height());
  return QRect(QPoint(x, y), size);
}

void ShowToolWindow(QWidget* window, QWidget* main) {
  if (!window->isVisible() && !window->property(PlacedProperty).toBool()) {
    window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // The window's frame is not known before it is first shown; the main
    // window's is the best guess, as the same window manager draws both.
    const QRect outer = main->frameGeometry();
    const QRect inner = main->geometry();
    const QMargins margins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                           outer.bottom() - inner.bottom());
    const QSize extra(margins.left() + margins.right(), margins.top() + margins.bottom());
    QScreen* screen = main->screen() ? main->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(outer.topLeft(), outer.size() * 3);
    std::vector<QRect> taken;
    for (QWidget* other : main->findChildren<QWidget*>())
      if (other != window && other->isWindow() && other->isVisible() && other->property(PlacedProperty).toBool())
        taken.push_back(other->frameGeometry());
    const QSize minimum = window->minimumSizeHint().expandedTo(window->minimumSize()).expandedTo(QSize(1, 1));
    // A window never shown nor resized has no size of its own yet.
    const QSize wished = (window->testAttribute(Qt::WA_Resized) ? window->size() : window->sizeHint()).expandedTo(minimum);
    const QRect frame = PlaceBeside(outer, wished + extra, minimum + extra, area, taken);
    window->resize(frame.size() - extra);
    window->move(frame.topLeft());  // a window's position is its frame's
    window->setProperty(PlacedProperty, true);
    window->setProperty(DialogPlacedProperty, true);
  }
  // The focus goes back to the main window when the tool window is put
  // away, as it does from the dialogs.
  ShowDialog(window);
}

}  // namespace kv
