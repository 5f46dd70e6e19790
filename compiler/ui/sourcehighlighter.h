// Syntax colours of the editor, from the compiler's own tokens of each
// line: the comment from the first "%", tokens between blanks, tabs and "~". A token is a mnemonic when it equals one of the instruction
// table's mnemonics in any case; "word(name)" defines the label name on
// word's cell (text after the ")" is dropped by the compiler and stays
// plain); a token equal to a label defined somewhere in the source is a
// reference; a token the compiler takes for a number without a warning
// (read to its end, in range, and no word like "xab") is a number; anything
// else stays plain (the warnings say what it became).
//
// References need the labels of the whole source, which one line does not
// show: the editor hands them over with SetLabels after each pause in
// typing, and the highlighter colours the whole text again only when they
// changed.
#pragma once

#include <QSet>
#include <QString>
#include <QStringView>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

#include <array>
#include <functional>
#include <string_view>

namespace kv {

enum class TTokenKind { Plain, Mnemonic, Number, LabelDefinition, LabelReference, Comment };

// Calls mark(start, length, kind) for every coloured piece of line, in order
// (plain tokens and separators are not reported).
void ClassifyLine(QStringView line, const QSet<QString>& labels,
                  const std::function<void(int start, int length, TTokenKind kind)>& mark);

// Adds the names line defines to labels.
void CollectLabels(QStringView line, QSet<QString>& labels);

// True when the whole token is a mnemonic, in any case.
bool IsMnemonic(QStringView token);
// True when the compiler reads the token as a number without a warning.
bool IsWholeNumber(QStringView token);
bool IsWholeNumber(std::string_view token);

class TSourceHighlighter : public QSyntaxHighlighter {
  Q_OBJECT

 public:
  explicit TSourceHighlighter(QTextDocument* document);

  const QTextCharFormat& Format(TTokenKind kind) const { return formats_[size_t(kind)]; }
  const QSet<QString>& Labels() const { return labels_; }
  // Sets the labels the source defines; colours everything again when they
  // changed.
  void SetLabels(const QSet<QString>& labels);

 protected:
  void highlightBlock(const QString& text) override;

 private:
  std::array<QTextCharFormat, 6> formats_;
  QSet<QString> labels_;
};

}  // namespace kv
