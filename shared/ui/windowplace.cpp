#include "windowplace.h"

#include <QEvent>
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

// Where no side has room: of the places on screen that line the window up
// with an edge of the screen or of the main window, in the sizes between
// the least and the wished one, the place that covers least, the main
// window counting twice as much as the other tool windows (so that a window
// does not hide another whole to spare a strip of the main one), and then
// the largest; the first of equals.
QRect LeastOverMain(const QRect& mainFrame, const std::vector<QRect>& others, const QSize& frame,
                    const QSize& least, const QRect& screen) {
  const QSize big = frame.boundedTo(screen.size());
  const QSize small = least.boundedTo(big);
  const std::array<QSize, 4> sizes{small, QSize(big.width(), small.height()), QSize(small.width(), big.height()), big};
  std::optional<QRect> best;
  std::array<qint64, 2> bestScore{};
  for (const QSize& size : sizes) {
    const auto along = [](int low, int high, int length, int mainLow, int mainHigh) {
      const std::array<int, 4> starts{low, high + 1 - length, mainLow - length, mainHigh + 1};
      std::array<int, 4> clamped{};
      for (size_t i = 0; i < starts.size(); ++i) clamped[i] = std::clamp(starts[i], low, high + 1 - length);
      return clamped;
    };
    for (int x : along(screen.left(), screen.right(), size.width(), mainFrame.left(), mainFrame.right()))
      for (int y : along(screen.top(), screen.bottom(), size.height(), mainFrame.top(), mainFrame.bottom())) {
        const QRect place(QPoint(x, y), size);
        const std::array<qint64, 2> score{2 * Overlap(place, {mainFrame}) + Overlap(place, others),
                                          -qint64(size.width()) * size.height()};
        if (!best || score < bestScore) {
          best = place;
          bestScore = score;
        }
      }
  }
  return *best;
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
  return LeastOverMain(mainFrame, taken, frame, least, screen);
}

QRect OntoScreen(const QRect& frame, const QRect& screen) {
  const QSize size = frame.size().boundedTo(screen.size());
  const int x = std::clamp(frame.left(), screen.left(), screen.right() + 1 - size.width());
  const int y = std::clamp(frame.top(), screen.top(), screen.bottom() + 1 - size.height());
  return QRect(QPoint(x, y), size);
}

namespace {

// Watches a tool window just placed until the window manager has given it
// its frame, and then fits that frame to the place meant for it where it
// came out larger than the guess (a resizable window may get a border the
// main window has not), or at least moves it back onto the screen; until
// the window is first closed, it keeps a window that grows by itself on the
// screen.
class TKeepOnScreen : public QObject {
 public:
  TKeepOnScreen(QWidget* window, const QRect& meant, const QRect& screen)
      : QObject(window), window_(window), meant_(meant), screen_(screen) {
    window->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_) return false;
    const QEvent::Type type = event->type();
    if (type == QEvent::Hide) {
      Done();
      return false;
    }
    if (type != QEvent::Move && type != QEvent::Resize && type != QEvent::Show) return false;
    const QRect frame = window_->frameGeometry();
    // Until the window manager has framed it, the frame is the window (and
    // without a window manager it stays so); once the frame is fitted, the
    // window only grows by itself (its texts filled in as it shows). Either
    // way its own showing and sizing are put back on the screen, never a
    // move of the player's.
    if (fitted_ || frame == window_->geometry()) {
      if (type != QEvent::Move && OntoScreen(frame, screen_) != frame) Fit(frame, OntoScreen(frame, screen_));
      return false;
    }
    // The frame meant, though never below the window's least size with the
    // frame it really has.
    const QSize border = frame.size() - window_->size();
    const QSize least = window_->minimumSize().expandedTo(window_->minimumSizeHint()) + border;
    const QRect wanted = OntoScreen(QRect(meant_.topLeft(), meant_.size().expandedTo(least)), screen_);
    if (frame == wanted || ++tries_ > 3)
      fitted_ = true;
    else
      Fit(frame, wanted);
    return false;
  }

 private:
  // At once, not only when the event loop next deletes: a window shown
  // again at once is where the player left it.
  void Done() {
    window_->removeEventFilter(this);
    deleteLater();
  }
  void Fit(const QRect& frame, const QRect& wanted) {
    window_->resize(window_->size() - (frame.size() - wanted.size()));
    window_->move(wanted.topLeft());  // a window's position is its frame's
  }

  QWidget* window_;
  QRect meant_;
  QRect screen_;
  int tries_ = 0;
  bool fitted_ = false;
};

}  // namespace

void ShowToolWindow(QWidget* window, QWidget* main) {
  if (!window->isVisible() && !window->property(PlacedProperty).toBool()) {
    // An ordinary window, never kept on top; a button it asks for beyond
    // these (the editor's maximise) stays.
    window->setWindowFlags((window->windowFlags() & ~(Qt::WindowType_Mask | Qt::WindowStaysOnTopHint)) | Qt::Window |
                           Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint);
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
    const QSize minimum = window->minimumSizeHint()
                              .expandedTo(window->minimumSize())
                              .expandedTo(window->property(ReadableSizeProperty).toSize())
                              .expandedTo(QSize(1, 1));
    // A window never shown nor resized has no size of its own yet.
    const QSize wished = (window->testAttribute(Qt::WA_Resized) ? window->size() : window->sizeHint()).expandedTo(minimum);
    const QRect frame = PlaceBeside(outer, wished + extra, minimum + extra, area, taken);
    window->resize(frame.size() - extra);
    window->move(frame.topLeft());  // a window's position is its frame's
    window->setProperty(PlacedProperty, true);
    window->setProperty(DialogPlacedProperty, true);
    new TKeepOnScreen(window, frame, area);
  }
  // The focus goes back to the main window when the tool window is put
  // away, as it does from the dialogs.
  ShowDialog(window);
}

}  // namespace kv
