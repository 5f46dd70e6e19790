/*
 * Turns a source text into byte spans, each with a kind, using the compiler's own token list and
 * label syntax. A first walk over the tokens gathers the label names; a second one classifies each
 * token and slips in the comments of the lines before it, so the marks come out in source order.
 * Tokens that fit no kind get no mark.
 */
#include "sourcemarks.h"

#include <string>
#include <unordered_set>

#include "compiletext.h"
#include "numtext.h"
#include "opcodes.h"
#include "tokenlist.h"

namespace kv {

namespace {

constexpr char CtrlZ = 26;

}  // namespace

// The same condition under which the diagnostics of CompileText let a number pass without a
// warning.
bool IsPlainNumber(std::string_view token) {
  const TNumberReading number = ReadNumber(token);
  return number.Whole && !number.OutOfRange && !number.HexWord;
}

std::vector<TSourceMark> SourceMarks(std::string_view source) {
  // Where each line starts, and where the text the compiler reads ends.
  std::vector<size_t> lineStart;
  size_t end = 0;
  // Ctrl-Z ends the text only as the first byte of a line, since the test runs at line starts
  // alone.
  while (end < source.size() && source[end] != CtrlZ) {
    lineStart.push_back(end);
    const size_t lf = source.find('\n', end);
    end = lf == std::string_view::npos ? source.size() : lf + 1;
  }
  TTokenList list;
  list.ReadSource(source);

  // Gathered before any marking, because a reference may stand above its definition.
  std::unordered_set<std::string> labels;
  for (int32_t i = 1; i <= list.TokenCount(); ++i) {
    const std::string& text = list.GetToken(i);
    const TLabelSyntax label = LabelSyntaxOf(text);
    if (label.Kind == TLabelSyntax::Definition) labels.insert(text.substr(label.Open + 1, label.Close - label.Open - 1));
  }
  // The order decides ties: with a label named "5" defined, a token "5" is a reference, not a
  // number. The token's neighbours are not looked at, so a reference mark does not mean that the
  // label pass replaces it.
  const auto kindOf = [&labels](std::string_view word, TSourceKind& kind) {
    if (MnemonicCode(word) != 0) kind = TSourceKind::Mnemonic;
    else if (labels.count(std::string(word)) != 0) kind = TSourceKind::LabelReference;
    else if (IsPlainNumber(word)) kind = TSourceKind::Number;
    else return false;
    return true;
  };

  std::vector<TSourceMark> marks;
  size_t line = 0;  // 1-based line whose comment is still to be marked, less one
  const auto commentsUpTo = [&](size_t lastLine) {
    for (; line < lastLine && line < lineStart.size(); ++line) {
      const size_t from = lineStart[line];
      const size_t to = line + 1 < lineStart.size() ? lineStart[line + 1] : end;
      const std::string_view text = source.substr(from, to - from);
      const size_t percent = text.find('%');
      if (percent == std::string_view::npos) continue;
      // The line end stays outside the mark: "x % a" with CR LF has its "%" at 2 and stop goes
      // from 7 to 5, giving length 3.
      size_t stop = text.size();
      while (stop > percent + 1 && (text[stop - 1] == '\n' || text[stop - 1] == '\r')) --stop;
      marks.push_back({from + percent, stop - percent, TSourceKind::Comment});
    }
  };
  for (int32_t i = 1; i <= list.TokenCount(); ++i) {
    const TTokenPos& pos = list.GetPos(i);
    if (pos.Length == 0) continue;
    // Only the lines before this one: its own comment stands right of its tokens and must follow
    // their marks.
    commentsUpTo(static_cast<size_t>(pos.Line) - 1);
    const size_t start = lineStart[static_cast<size_t>(pos.Line) - 1] + static_cast<size_t>(pos.Column) - 1;
    const size_t length = static_cast<size_t>(pos.Length);
    const std::string& text = list.GetToken(i);
    TSourceKind kind{};
    const TLabelSyntax label = LabelSyntaxOf(text);
    if (label.Kind == TLabelSyntax::Definition) {
      // "(" and ")" stand where they stand in the source: a dropped CR
      // before them shifts them there, so they are looked for as written.
      const std::string_view raw = source.substr(start, length);
      const size_t open = raw.find('(');
      const size_t close = raw.find(')', open);
      if (label.Open > 0 && kindOf(std::string_view(text).substr(0, label.Open), kind)) marks.push_back({start, open, kind});
      // "12(ab)" at byte 100 gives a number at 100 of length 2 and a label at 102 of length 4;
      // text after the ")" stays unmarked.
      marks.push_back({start + open, close - open + 1, TSourceKind::LabelDefinition});
    } else if (kindOf(text, kind)) {
      marks.push_back({start, length, kind});
    }
  }
  // Comments on the last token's line and below it have no later token to bring them out.
  commentsUpTo(lineStart.size());
  return marks;
}

std::string_view SourceKindName(TSourceKind kind) {
  switch (kind) {
    case TSourceKind::Mnemonic: return "mnemonic";
    case TSourceKind::Number: return "number";
    case TSourceKind::LabelDefinition: return "label";
    case TSourceKind::LabelReference: return "reference";
    case TSourceKind::Comment: return "comment";
  }
  return "";
}

}  // namespace kv
