/*
 * Splits a line into tokens and reports a colour kind for each piece, asking the compiler's own
 * functions about mnemonics and numbers. CollectLabels and ClassifyLine share the same token walk
 * and definition test, so a name collected from one line is recognised as a reference in another.
 * The label set reaches the highlighter through SetLabels, and highlightBlock then classifies each
 * line against it.
 */
#include "sourcehighlighter.h"

#include <QColor>
#include <QFont>

#include "numtext.h"
#include "passes.h"

namespace kv {

namespace {

bool IsSeparator(QChar c) { return c == u' ' || c == u'\t' || c == u'~'; }

// Where the comment starts, or the line's length.
qsizetype CodeEnd(QStringView line) {
  const qsizetype percent = line.indexOf(u'%');
  return percent < 0 ? line.size() : percent;
}

// Calls token(start, length) for every token of the code part of line.
template <typename F>
void ForEachToken(QStringView line, qsizetype end, F&& token) {
  // Runs of separators are skipped whole, so the empty tokens the compiler makes around "~" are
  // never reported; they have no text to colour.
  qsizetype i = 0;
  while (i < end) {
    while (i < end && IsSeparator(line[i])) ++i;
    const qsizetype start = i;
    while (i < end && !IsSeparator(line[i])) ++i;
    if (i > start) token(start, i - start);
  }
}

// The "(" and the first ")" of a label definition, when token is one.
bool FindDefinition(QStringView token, qsizetype& open, qsizetype& close) {
  open = token.indexOf(u'(');
  if (open < 0) return false;
  close = token.indexOf(u')');
  // A missing ")" leaves close at -1 and fails here too, as do "()" and a ")" before the "(".
  return close > open + 1;
}

}  // namespace

bool IsMnemonic(QStringView token) {
  // Characters beyond ASCII become bytes no mnemonic holds.
  const QByteArray bytes = token.toUtf8();
  return MnemonicCode(std::string_view(bytes.constData(), size_t(bytes.size()))) != 0;
}

bool IsWholeNumber(QStringView token) {
  // What the compiler reads as a number without a warning.
  const QByteArray bytes = token.toUtf8();
  const TNumberReading number = ReadNumber(std::string_view(bytes.constData(), size_t(bytes.size())));
  return number.Whole && !number.OutOfRange && !number.HexWord;
}

void ClassifyLine(QStringView line, const QSet<QString>& labels,
                  const std::function<void(int, int, TTokenKind)>& mark) {
  const qsizetype end = CodeEnd(line);
  // The first match wins: when a label is named 12, the token 12 is coloured as a reference and
  // not as a number.
  auto plainKind = [&labels](QStringView word) {
    if (IsMnemonic(word)) return TTokenKind::Mnemonic;
    if (labels.contains(word.toString())) return TTokenKind::LabelReference;
    if (IsWholeNumber(word)) return TTokenKind::Number;
    return TTokenKind::Plain;
  };
  ForEachToken(line, end, [&](qsizetype start, qsizetype length) {
    const QStringView token = line.mid(start, length);
    qsizetype open = 0;
    qsizetype close = 0;
    if (FindDefinition(token, open, close)) {
      // The word before "(" keeps its own colour; only the name is the label.
      const TTokenKind word = open > 0 ? plainKind(token.first(open)) : TTokenKind::Plain;
      if (word != TTokenKind::Plain) mark(int(start), int(open), word);
      // For "12(loop)x" at start 4, open is 2 and close is 7, so the word covers 4 to 5, this mark
      // covers six characters from 6, and the x gets none.
      mark(int(start + open), int(close - open + 1), TTokenKind::LabelDefinition);
      return;
    }
    const TTokenKind kind = plainKind(token);
    if (kind != TTokenKind::Plain) mark(int(start), int(length), kind);
  });
  if (end < line.size()) mark(int(end), int(line.size() - end), TTokenKind::Comment);
}

// Names are only added, so a caller that wants just the current labels must start from an empty
// set.
void CollectLabels(QStringView line, QSet<QString>& labels) {
  ForEachToken(line, CodeEnd(line), [&](qsizetype start, qsizetype length) {
    const QStringView token = line.mid(start, length);
    qsizetype open = 0;
    qsizetype close = 0;
    if (FindDefinition(token, open, close)) labels.insert(token.mid(open + 1, close - open - 1).toString());
  });
}

// formats_ is indexed by the enum value, so a new kind needs a larger array; Plain keeps the
// default format.
TSourceHighlighter::TSourceHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
  auto& mnemonic = formats_[size_t(TTokenKind::Mnemonic)];
  mnemonic.setForeground(QColor(0x00, 0x00, 0xa0));
  mnemonic.setFontWeight(QFont::Bold);
  formats_[size_t(TTokenKind::Number)].setForeground(QColor(0x00, 0x70, 0x70));
  auto& definition = formats_[size_t(TTokenKind::LabelDefinition)];
  definition.setForeground(QColor(0x90, 0x00, 0x90));
  definition.setFontWeight(QFont::Bold);
  formats_[size_t(TTokenKind::LabelReference)].setForeground(QColor(0x90, 0x00, 0x90));
  auto& comment = formats_[size_t(TTokenKind::Comment)];
  comment.setForeground(QColor(0x60, 0x60, 0x60));
  comment.setFontItalic(true);
}

void TSourceHighlighter::SetLabels(const QSet<QString>& labels) {
  if (labels == labels_) return;
  // highlightBlock reads labels_, so the new set must be stored before rehighlight runs.
  labels_ = labels;
  rehighlight();
}

void TSourceHighlighter::highlightBlock(const QString& text) {
  ClassifyLine(text, labels_, [this](int start, int length, TTokenKind kind) { setFormat(start, length, Format(kind)); });
}

}  // namespace kv
