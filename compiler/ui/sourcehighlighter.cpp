#include "sourcehighlighter.h"

#include <QColor>
#include <QFont>

#include "compiletext.h"
#include "opcodes.h"
#include "sourcemarks.h"

namespace kv {

namespace {

// Where the comment starts, or the line's length.
qsizetype CodeEnd(QStringView line) {
  const qsizetype percent = line.indexOf(u'%');
  return percent < 0 ? line.size() : percent;
}

// Calls token(start, length, text) for every token of line that is not
// empty, as the compiler splits it; start and length count the line's
// characters, text is the token's UTF-8.
template <typename F>
void ForEachToken(QStringView line, F&& token) {
  const QStringView code = line.first(CodeEnd(line));
  const QByteArray bytes = code.toUtf8();
  const std::vector<TSourceToken> tokens = LineTokens(std::string_view(bytes.constData(), size_t(bytes.size())));
  // The compiler counts bytes; a character beyond ASCII takes several of
  // them (never a separator's), so the columns need mapping back.
  const bool ascii = bytes.size() == code.size();
  qsizetype byte = 0;
  qsizetype character = 0;
  auto characterAt = [&](qsizetype target) {
    if (ascii) return target;
    for (; byte < target; ++byte)
      if ((static_cast<unsigned char>(bytes[byte]) & 0xC0) != 0x80)
        character += static_cast<unsigned char>(bytes[byte]) >= 0xF0 ? 2 : 1;  // beyond the BMP: a surrogate pair
    return character;
  };
  for (const TSourceToken& t : tokens) {
    if (t.Pos.Length == 0) continue;
    const qsizetype start = characterAt(t.Pos.Column - 1);
    const qsizetype end = characterAt(t.Pos.Column - 1 + t.Pos.Length);
    token(start, end - start, std::string_view(t.Text));
  }
}

}  // namespace

bool IsMnemonic(QStringView token) {
  // Characters beyond ASCII become bytes no mnemonic holds.
  const QByteArray bytes = token.toUtf8();
  return MnemonicCode(std::string_view(bytes.constData(), size_t(bytes.size()))) != 0;
}

bool IsWholeNumber(QStringView token) {
  const QByteArray bytes = token.toUtf8();
  return IsWholeNumber(std::string_view(bytes.constData(), size_t(bytes.size())));
}

bool IsWholeNumber(std::string_view token) { return IsPlainNumber(token); }

void ClassifyLine(QStringView line, const QSet<QString>& labels,
                  const std::function<void(int, int, TTokenKind)>& mark) {
  auto plainKind = [&labels](std::string_view word) {
    if (MnemonicCode(word) != 0) return TTokenKind::Mnemonic;
    if (!labels.isEmpty() && labels.contains(QString::fromUtf8(word.data(), qsizetype(word.size()))))
      return TTokenKind::LabelReference;
    if (IsWholeNumber(word)) return TTokenKind::Number;
    return TTokenKind::Plain;
  };
  ForEachToken(line, [&](qsizetype start, qsizetype length, std::string_view text) {
    const TLabelSyntax label = LabelSyntaxOf(text);
    if (label.Kind == TLabelSyntax::Definition) {
      // The word before "(" keeps its own colour; only the name is the label.
      // "(" and ")" are ASCII: their places in the text are places in line.
      const QStringView token = line.mid(start, length);
      const qsizetype open = token.indexOf(u'(');
      const qsizetype close = token.indexOf(u')');
      const TTokenKind word = label.Open > 0 ? plainKind(text.substr(0, label.Open)) : TTokenKind::Plain;
      if (word != TTokenKind::Plain) mark(int(start), int(open), word);
      mark(int(start + open), int(close - open + 1), TTokenKind::LabelDefinition);
      return;
    }
    const TTokenKind kind = plainKind(text);
    if (kind != TTokenKind::Plain) mark(int(start), int(length), kind);
  });
  const qsizetype end = CodeEnd(line);
  if (end < line.size()) mark(int(end), int(line.size() - end), TTokenKind::Comment);
}

void CollectLabels(QStringView line, QSet<QString>& labels) {
  ForEachToken(line, [&](qsizetype, qsizetype, std::string_view text) {
    const TLabelSyntax label = LabelSyntaxOf(text);
    if (label.Kind == TLabelSyntax::Definition)
      labels.insert(QString::fromUtf8(text.data() + label.Open + 1, qsizetype(label.Close - label.Open - 1)));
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
