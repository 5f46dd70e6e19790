/*
 * Paints the product logo in code and builds the fixed-size, modeless information dialog around
 * it. The constructor sets the font first, then the panel, then the labels and buttons, because
 * the helpers measure text and panel width as they place each control. Afterwards only the two
 * buttons act: one hides the dialog, the other copies the shown URL.
 */
#include "uAbout.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

#include "formfont.h"
#include "formwidgets.h"

namespace kv {

namespace {

// In pixels. The seeds and the plate's height are placed by hand for this size, and both numbers
// are multiples of Cell, so whole cells fill the picture.
constexpr int LogoWidth = 158;
constexpr int LogoHeight = 106;


}  // namespace

// A patch of arena memory seen from above: cells in the colours of a few
// players on black, with the product name on a plate across it.
QPixmap KravlonLogo() {
  // A QPixmap needs the QGuiApplication to exist already.
  QPixmap logo(LogoWidth, LogoHeight);
  logo.fill(Qt::black);
  QPainter p(&logo);

  const std::array<QColor, 5> players = {QColor(255, 64, 64), QColor(64, 160, 255), QColor(96, 224, 96),
                                          QColor(255, 208, 48), QColor(224, 96, 255)};
  // Each player's cells grow outward from a seed; a fixed generator keeps the
  // picture identical on every start.
  const std::array<QPoint, 5> seeds = {QPoint(20, 18), QPoint(132, 22), QPoint(28, 88), QPoint(138, 86),
                                        QPoint(80, 54)};
  uint32_t state = 0x4b56u;
  auto next = [&state] {
    // Unsigned arithmetic wraps at 2^32 by definition. The shift drops the low bits, which repeat
    // after short periods in this kind of generator.
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  constexpr int Cell = 2;
  for (int y = 0; y < LogoHeight; y += Cell) {
    for (int x = 0; x < LogoWidth; x += Cell) {
      int best = 0;
      int bestDistance = INT32_MAX;
      for (int i = 0; i < static_cast<int>(seeds.size()); ++i) {
        const int dx = x - seeds[i].x();
        const int dy = y - seeds[i].y();
        const int distance = dx * dx + dy * dy;
        // The distance stays squared, as only the order matters; on a tie the earlier seed keeps
        // the cell.
        if (distance < bestDistance) {
          bestDistance = distance;
          best = i;
        }
      }
      // Cells far from their player's seed are written less often.
      if (static_cast<int>(next() % 2600) < 2600 - bestDistance) {
        // This second draw happens only for written cells, so changing either draw shifts the
        // pattern of all later cells. A factor of 100 keeps the colour, 159 is the darkest. On the
        // test above: a cell on its seed is always written, one at squared distance 1300 half the
        // time, and (80, 0), 2916 from its nearest seed, never.
        p.fillRect(x, y, Cell, Cell, players[best].darker(100 + static_cast<int>(next() % 60)));
      }
    }
  }

  const QRectF plate(10, 34, LogoWidth - 20, 38);
  QPainterPath platePath;
  platePath.addRoundedRect(plate, 6, 6);
  QLinearGradient shade(plate.topLeft(), plate.bottomLeft());
  // Alpha 235 of 255 lets the cells shine through faintly.
  shade.setColorAt(0, QColor(40, 40, 48, 235));
  shade.setColorAt(1, QColor(12, 12, 16, 235));
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(platePath, shade);
  p.setPen(QPen(QColor(220, 220, 230), 1.2));
  p.drawPath(platePath);

  QFont title = FormFont();
  title.setPixelSize(26);
  title.setBold(true);
  title.setLetterSpacing(QFont::AbsoluteSpacing, 1);
  p.setFont(title);
  p.setPen(Qt::white);
  p.drawText(plate, Qt::AlignCenter, QStringLiteral("Kravlon"));
  p.end();
  return logo;
}

TfrmAbout::TfrmAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("frmAbout"));
  setWindowTitle(QStringLiteral("Info"));
  // Set before the children exist: they inherit it, and MakeLabel and MakeButton measure their
  // texts with it.
  setFont(FormFont());
  setFixedSize(425, 177);
  setModal(false);
  // An open About dialog must not keep its program alive once the main
  // window has closed.
  setAttribute(Qt::WA_QuitOnClose, false);

  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  // Must precede the labels, since MakeLabel limits them by the panel's width: at x 172 a label
  // may grow to 409 - 172 - 6 = 231 pixels.
  Panel1->setGeometry(8, 8, 409, 129);
  // A lowered outer and a raised inner bevel: an etched frame.
  Panel1->setFrameStyle(QFrame::Box | QFrame::Sunken);

  imgLogo = new QLabel(Panel1);
  imgLogo->setObjectName(QStringLiteral("imgLogo"));
  imgLogo->setGeometry(8, 12, LogoWidth, LogoHeight);
  imgLogo->setScaledContents(true);
  imgLogo->setPixmap(KravlonLogo());
  imgLogo->setAccessibleName(QStringLiteral("Kravlon logo"));

  lblKravlon = MakeLabel(Panel1, "lblKravlon", {172, 12, 177, 13}, QString::fromLatin1(AboutVersionText));
  lblNotice = MakeLabel(Panel1, "lblNotice", {172, 32, 135, 13}, QString::fromLatin1(AboutNoticeText));
  lblMoreInfo = MakeLabel(Panel1, "lblMoreInfo", {172, 88, 118, 13}, QString::fromLatin1(AboutMoreInfoText));
  lblMoreInfo->setWordWrap(true);
  btnOk = MakeButton(this, "btnOk", {7, 144, 75, 25}, QStringLiteral("OK"));
  lblFree = MakeLabel(Panel1, "lblFree", {172, 48, 105, 13}, QString::fromLatin1(AboutTermsText));
  lblURL = MakeLabel(Panel1, "lblURL", {172, 104, 225, 13}, QString::fromLatin1(AboutUrl));
  lblURL->setWordWrap(true);
  btnCopyURL = MakeButton(this, "btnCopyURL", {283, 144, 134, 25}, QStringLiteral("&Copy URL to clipboard"));

  setTabOrder(btnOk, btnCopyURL);
  // Enter presses OK unless the other button has the focus.
  btnOk->setDefault(true);

  connect(btnOk, &QPushButton::clicked, this, &TfrmAbout::btnOkClick);
  connect(btnCopyURL, &QPushButton::clicked, this, &TfrmAbout::btnCopyURLClick);
}

// The dialog is kept, not deleted, so it can be shown again where the user left it.
void TfrmAbout::btnOkClick() { hide(); }

void TfrmAbout::btnCopyURLClick() { QGuiApplication::clipboard()->setText(lblURL->text()); }

}  // namespace kv
