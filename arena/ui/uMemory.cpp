#include "uMemory.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "decode.h"
#include "uMain.h"
#include "views.h"
#include "windowplace.h"
#include "statuslabel.h"

namespace kv {

namespace {

// Bounds both SetZoom and the items of the zoom box, so the two cannot drift apart.
constexpr int MaxZoom = 8;
// Markers stay visible when a cell is only a pixel or two wide.
constexpr double MinMarker = 5;

}  // namespace

// The address is wrapped first because the cell and owner lookups use it directly as an array
// index.
QString CellText(const TArena& arena, int32_t address) {
  address = Wrap(address);
  const auto at = [&arena](int32_t a) { return arena.Cells[static_cast<size_t>(a)]; };
  const TDecoded d = DecodeAt(at, address, MemSize);
  // The two strings go into one arg call, so a player name that contains something like "%4" is
  // not itself taken for a placeholder.
  QString text = QStringLiteral("Address %1, value %2, owner %3: %4")
                     .arg(address)
                     .arg(at(address))
                     .arg(PlayerName(arena, arena.Owners[static_cast<size_t>(address)]),
                          QString::fromStdString(InstructionText(d)));
  const QStringList targets = OperandTargets(d, address);
  if (!targets.isEmpty()) text += QStringLiteral(", targets ") + targets.join(QLatin1Char(' '));
  return text;
}

TMemoryView::TMemoryView(TViews& views, QWidget* parent) : QWidget(parent), views_(views) {
  // Without tracking, Qt sends move events only while a button is held, and Hovered would not
  // follow a free mouse.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent, true);
  SetZoom(zoom_);
}

// Zoom 0 means fit. Its branch must reset both the minimum and the maximum size, since
// setFixedSize of an earlier zoom had pinned them.
void TMemoryView::SetZoom(int zoom) {
  zoom_ = std::clamp(zoom, 0, MaxZoom);
  if (zoom_ == 0) {
    setMinimumSize(PicWidth / 4, PicHeight / 4);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  } else {
    setFixedSize(PicWidth * zoom_, PicHeight * zoom_);
  }
  update();
}

// Pixels per cell. Fitting takes the tighter direction: 400 x 200 cells in an 800 x 300 widget
// give min(2, 1.5) = 1.5. The floor of 0.01 keeps AddressAt from dividing by zero when the widget
// has no size.
double TMemoryView::Scale() const {
  if (zoom_ > 0) return zoom_;
  return std::max(0.01, std::min(width() / double(PicWidth), height() / double(PicHeight)));
}

// Returns -1 outside the grid, which callers test for. At scale 2 the point (5, 3) is column 2,
// row 1, so address 402. Rounding with floor matters left of and above the grid, where a plain
// cast would turn -0.5 into 0.
int32_t TMemoryView::AddressAt(QPointF point) const {
  const double s = Scale();
  const int x = static_cast<int>(std::floor(point.x() / s));
  const int y = static_cast<int>(std::floor(point.y() / s));
  if (x < 0 || y < 0 || x >= PicWidth || y >= PicHeight) return -1;
  return y * PicWidth + x;
}

QPointF TMemoryView::CellCentre(int32_t address) const {
  const double s = Scale();
  return QPointF((address % PicWidth + 0.5) * s, (address / PicWidth + 0.5) * s);
}

// The widget is marked opaque, so Qt does not clear it first; the fill covers whatever lies beside
// the picture. Picture, PC markers and selection are painted in that order, each over the last.
void TMemoryView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.fillRect(event->rect(), palette().window());
  const double s = Scale();
  const QRectF area(0, 0, PicWidth * s, PicHeight * s);
  const QImage& picture = views_.Main().imgMem->Picture();
  if (picture.isNull())
    p.fillRect(area, Qt::black);
  else
    p.drawImage(area, picture);

  const TArena& arena = views_.Arena();
  const double m = std::max(s, MinMarker);
  if (ShowPCs) {
    // A filled square in the player's colour inside a dark frame: the fill
    // shows on the black of unwritten memory, the frame on the player's own
    // cells.
    p.setPen(QPen(Qt::black, 1));
    for (int k = 0; k < arena.PlayerCount; ++k) {
      const TrPlayer& player = arena.Players[static_cast<size_t>(k)];
      p.setBrush(QColor::fromRgb(player.Color));
      // PC slots count from 1, and the loop stops at MaxPCs even if PCCount is larger.
      for (int slot = 1; slot <= std::min<int>(player.PCCount, MaxPCs); ++slot) {
        const QPointF c = CellCentre(player.PC[static_cast<size_t>(slot)]);
        p.drawRect(QRectF(c.x() - m / 2, c.y() - m / 2, m, m));
      }
    }
  }
  // The selected cell: a white frame around a black one.
  const QPointF c = CellCentre(views_.Selected());
  // Both frames lie outside a marker of size m, so a PC on the selected cell stays visible. At
  // scale 2, m is 5 and the frames are 9 and 7 wide.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(Qt::white, 1));
  p.drawRect(QRectF(c.x() - m / 2 - 2, c.y() - m / 2 - 2, m + 4, m + 4));
  p.setPen(QPen(Qt::black, 1));
  p.drawRect(QRectF(c.x() - m / 2 - 1, c.y() - m / 2 - 1, m + 2, m + 2));
}

void TMemoryView::mouseMoveEvent(QMouseEvent* event) { emit Hovered(AddressAt(event->position())); }

void TMemoryView::mousePressEvent(QMouseEvent* event) {
  const int32_t address = AddressAt(event->position());
  if (event->button() == Qt::LeftButton && address >= 0) views_.Select(address);
}

void TMemoryView::leaveEvent(QEvent*) { emit Hovered(-1); }

void TMemoryView::keyPressEvent(QKeyEvent* event) {
  // The arrow keys move the selection a cell or a row, wrapping around the
  // circular memory as the programs do.
  int step = 0;
  switch (event->key()) {
    case Qt::Key_Left: step = -1; break;
    case Qt::Key_Right: step = 1; break;
    case Qt::Key_Up: step = -PicWidth; break;
    case Qt::Key_Down: step = PicWidth; break;
    // Other keys go to the base class, and the return keeps them from selecting again with a step
    // of 0.
    default: QWidget::keyPressEvent(event); return;
  }
  views_.Select(AddrAdd(views_.Selected(), step));
}

TfrmMemory::TfrmMemory(TViews& views, QWidget* parent) : QWidget(parent), views_(views) {
  setObjectName(QStringLiteral("frmMemory"));
  SetUpViewWindow(this, QStringLiteral("Memory"));

  CreateControls();
  CreateLayout();
  NameForScreenReaders();
  CreateConnections();
  cmbZoom->setCurrentIndex(2);
  resize(860, 520);
  // The whole memory at 1x with the cell line under it.
  setProperty(ReadableSizeProperty, QSize(PicWidth + 40, PicHeight + 120));
  Refresh();
}

void TfrmMemory::CreateControls() {
  lblZoom = new QLabel(QStringLiteral("&Zoom:"), this);
  lblZoom->setObjectName(QStringLiteral("lblZoom"));
  cmbZoom = new QComboBox(this);
  cmbZoom->setObjectName(QStringLiteral("cmbZoom"));
  cmbZoom->addItem(QStringLiteral("Fit"));
  for (int z = 1; z <= MaxZoom; ++z) cmbZoom->addItem(QStringLiteral("%1x").arg(z));
  chkPCs = new QCheckBox(QStringLiteral("Show &PCs"), this);
  chkPCs->setObjectName(QStringLiteral("chkPCs"));
  chkPCs->setChecked(true);
  lblRounds = new TStatusLabel(this);
  lblRounds->setObjectName(QStringLiteral("lblRounds"));

  scrMemory = new QScrollArea(this);
  scrMemory->setObjectName(QStringLiteral("scrMemory"));
  scrMemory->setBackgroundRole(QPalette::Dark);
  viwMemory = new TMemoryView(views_, scrMemory);
  viwMemory->setObjectName(QStringLiteral("viwMemory"));
  scrMemory->setWidget(viwMemory);

  lblCell = new QLabel(this);
  lblCell->setObjectName(QStringLiteral("lblCell"));
  lblCell->setTextFormat(Qt::PlainText);
  lblCell->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A long instruction text is cut at the window's edge, never widening it.
  lblCell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void TfrmMemory::CreateLayout() {
  auto* top = new QHBoxLayout;
  top->addWidget(lblZoom);
  top->addWidget(cmbZoom);
  top->addWidget(chkPCs);
  top->addStretch(1);
  top->addWidget(lblRounds);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(scrMemory, 1);
  layout->addWidget(lblCell);
}

void TfrmMemory::NameForScreenReaders() {
  lblZoom->setBuddy(cmbZoom);
  cmbZoom->setAccessibleName(QStringLiteral("Zoom"));
  chkPCs->setAccessibleName(QStringLiteral("Show PCs"));
  lblRounds->setAccessibleName(QStringLiteral("Rounds"));
  scrMemory->setAccessibleName(QStringLiteral("Memory picture"));
  viwMemory->setAccessibleDescription(
      QStringLiteral("One square per cell, 400 to a row, in the colour of its owner; live PCs are marked. The "
                     "arrow keys move the selected cell, which the line below describes."));
  // The accessible name is the text itself (set with it in Describe), so
  // that a screen reader reads the decoded cell, not only "Cell".
  lblCell->setAccessibleDescription(QStringLiteral("The cell under the mouse, or else the selected cell"));

  setTabOrder(cmbZoom, chkPCs);
  setTabOrder(chkPCs, viwMemory);
}

void TfrmMemory::CreateConnections() {
  connect(cmbZoom, &QComboBox::currentIndexChanged, this, &TfrmMemory::ZoomChanged);
  connect(chkPCs, &QCheckBox::toggled, this, [this](bool on) {
    viwMemory->ShowPCs = on;
    viwMemory->update();
  });
  connect(viwMemory, &TMemoryView::Hovered, this, [this](int32_t address) {
    hovered_ = address;
    Describe();
  });
  connect(&views_, &TViews::SelectionChanged, this, [this](int32_t address) {
    viwMemory->update();
    // Keep a cell chosen from the keyboard in sight.
    const QPointF c = viwMemory->CellCentre(address);
    scrMemory->ensureVisible(static_cast<int>(c.x()), static_cast<int>(c.y()), 8, 8);
    Describe();
  });
}

void TfrmMemory::ZoomChanged(int index) {
  // Fit: the view follows the scroll area's size; a zoom: a fixed size to
  // scroll over.
  scrMemory->setWidgetResizable(index == 0);
  viwMemory->SetZoom(index);
  if (index == 0) viwMemory->resize(scrMemory->viewport()->size());
  CentreSelected();
}

void TfrmMemory::CentreSelected() {
  // Rather than the top left corner, the cell the player looks at.
  const QPointF c = viwMemory->CellCentre(views_.Selected());
  const QSize view = scrMemory->viewport()->size();
  scrMemory->ensureVisible(static_cast<int>(c.x()), static_cast<int>(c.y()), view.width() / 2, view.height() / 2);
}

void TfrmMemory::Describe() {
  // The cell under the mouse, or else the selected one.
  const QString text = CellText(views_.Arena(), hovered_ >= 0 ? hovered_ : views_.Selected());
  if (text == lblCell->text()) return;
  lblCell->setText(text);
  lblCell->setAccessibleName(text);
  // The focus stays on the cells while the arrow keys move the selection:
  // the cells' own name carries the line, so that a screen reader that
  // follows the focus reads each cell as it is reached.
  viwMemory->setAccessibleName(QStringLiteral("Memory cells: ") + text);
}

// The text is rebuilt too, because the cell's value or owner can change while mouse and selection
// stay put.
void TfrmMemory::Refresh() {
  ShowRounds(lblRounds, views_.Arena());
  Describe();
  viwMemory->update();
}

}  // namespace kv
