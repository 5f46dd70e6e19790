// The editor's text view: a plain-text edit with the line numbers in a
// margin on its left, and the compiler's messages marked in the text. Each
// message underlines its token with a wavy line (red for errors and
// warnings, blue for notes) and shows as the tool tip over it. The marks
// are text cursors, so they move with the text while it is edited until
// the next set replaces them.
#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QTextCursor>

#include <vector>

#include "compiletext.h"

namespace kv {



struct TSourceMark {
  int Start = 0;   // document positions
  int Length = 1;
  TSeverity Severity = TSeverity::Warning;
  QString Message;
};

class TSourceEdit : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit TSourceEdit(QWidget* parent = nullptr);

  void SetMarks(const std::vector<TSourceMark>& marks);
  // The messages of the marks that cover document position, one per line;
  // empty when none does.
  QString MessagesAt(int position) const;

  // Width of the margin that shows the line numbers.
  int LineNumberWidth() const;
  QWidget* LineNumberArea() const { return lineNumbers_; }
  void PaintLineNumbers(QPaintEvent* event);

 protected:
  bool viewportEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void UpdateMargin();
  void UpdateLineNumbers(const QRect& rect, int dy);

  QWidget* lineNumbers_;
  std::vector<std::pair<QTextCursor, QString>> marks_;
};

}  // namespace kv
