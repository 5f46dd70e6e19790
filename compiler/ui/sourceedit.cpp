/*
 * Paints line numbers in a child widget that covers the left viewport margin, and turns compiler
 * messages into underlined extra selections with tool tips. A change in the block count resizes
 * the margin, and update requests from the text view scroll or repaint the numbers along with it.
 * Each marked range is kept twice: Qt draws the selection, while marks_ holds the cursor and
 * message that the tool tip lookup searches.
 */
#include "sourceedit.h"

#include <QHelpEvent>
#include <QPainter>
#include <QTextBlock>
#include <QToolTip>

#include <algorithm>

#include "compiletext.h"

namespace kv {

namespace {

// Forwards sizing and painting to the edit, because the block geometry the painting needs is
// protected in QPlainTextEdit.
class TLineNumberArea : public QWidget {
 public:
  explicit TLineNumberArea(TSourceEdit* edit) : QWidget(edit), edit_(edit) {
    setObjectName(QStringLiteral("LineNumberArea"));
  }
  QSize sizeHint() const override { return {edit_->LineNumberWidth(), 0}; }

 protected:
  void paintEvent(QPaintEvent* event) override { edit_->PaintLineNumbers(event); }

 private:
  TSourceEdit* edit_;
};

}  // namespace

TSourceEdit::TSourceEdit(QWidget* parent) : QPlainTextEdit(parent), lineNumbers_(new TLineNumberArea(this)) {
  setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont mono(QStringLiteral("Monospace"));
  mono.setStyleHint(QFont::TypeWriter);
  setFont(mono);
  connect(this, &QPlainTextEdit::blockCountChanged, this, &TSourceEdit::UpdateMargin);
  connect(this, &QPlainTextEdit::updateRequest, this, &TSourceEdit::UpdateLineNumbers);
  // blockCountChanged fires only on a change, so the first margin has to be set by hand.
  UpdateMargin();
}

int TSourceEdit::LineNumberWidth() const {
  int digits = 1;
  // With 1234 blocks, n runs through 1234, 123 and 12, which gives 4 digits; below 1000 blocks the
  // minimum of three keeps the text from shifting.
  for (int n = std::max(1, blockCount()); n >= 10; n /= 10) ++digits;
  return 8 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * std::max(digits, 3);
}

void TSourceEdit::UpdateMargin() { setViewportMargins(LineNumberWidth(), 0, 0, 0); }

void TSourceEdit::UpdateLineNumbers(const QRect& rect, int dy) {
  if (dy != 0)
    lineNumbers_->scroll(0, dy);
  else
    lineNumbers_->update(0, rect.y(), lineNumbers_->width(), rect.height());
}

void TSourceEdit::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  const QRect area = contentsRect();
  lineNumbers_->setGeometry(area.left(), area.top(), LineNumberWidth(), area.height());
}

void TSourceEdit::PaintLineNumbers(QPaintEvent* event) {
  QPainter painter(lineNumbers_);
  painter.fillRect(event->rect(), palette().color(QPalette::Window));
  painter.setPen(palette().color(QPalette::PlaceholderText));
  QTextBlock block = firstVisibleBlock();
  // Block geometry is in content coordinates; contentOffset shifts it by the scroll position, so
  // top can be negative for a partly hidden first block.
  int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
  const int right = lineNumbers_->width() - 4;
  const int lineHeight = fontMetrics().height();
  while (block.isValid() && top <= event->rect().bottom()) {
    const int height = qRound(blockBoundingRect(block).height());
    if (block.isVisible() && top + height >= event->rect().top())
      painter.drawText(0, top, right, lineHeight, Qt::AlignRight, QString::number(block.blockNumber() + 1));
    block = block.next();
    top += height;
  }
}

void TSourceEdit::SetMarks(const std::vector<TSourceMark>& marks) {
  marks_.clear();
  QList<QTextEdit::ExtraSelection> selections;
  selections.reserve(qsizetype(marks.size()));
  // characterCount includes the final paragraph separator, so end is the last position a cursor
  // can take. In the text "ab" it is 2, and an empty token there gives a selection from 2 to 2.
  const int end = document()->characterCount() - 1;
  for (const TSourceMark& mark : marks) {
    QTextCursor cursor(document());
    cursor.setPosition(std::clamp(mark.Start, 0, end));
    cursor.setPosition(std::clamp(mark.Start + std::max(mark.Length, 1), 0, end), QTextCursor::KeepAnchor);
    QTextEdit::ExtraSelection selection;
    selection.cursor = cursor;
    selection.format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
    selection.format.setUnderlineColor(mark.Severity == TSeverity::Note ? QColor(0x20, 0x60, 0xe0) : QColor(Qt::red));
    selection.format.setToolTip(mark.Message);
    selections << selection;
    marks_.emplace_back(cursor, mark.Message);
  }
  setExtraSelections(selections);
}

QString TSourceEdit::MessagesAt(int position) const {
  QStringList messages;
  // The range excludes its end, and an empty selection still answers for one position, so a mark
  // at the end of the text can be found.
  for (const auto& [cursor, message] : marks_)
    if (position >= cursor.selectionStart() && position < std::max(cursor.selectionEnd(), cursor.selectionStart() + 1))
      messages << message;
  return messages.join(QLatin1Char('\n'));
}

// Tool tips arrive at the viewport, in its coordinates.
bool TSourceEdit::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString text = MessagesAt(cursorForPosition(help->pos()).position());
    if (text.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), text, viewport());
    return true;
  }
  return QPlainTextEdit::viewportEvent(event);
}

}  // namespace kv
