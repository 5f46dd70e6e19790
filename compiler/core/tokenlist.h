// The token list: every token of a source, in source order.
//
// Token i (1-based) becomes cell i of the program image, whatever line it
// came from, so the list never changes its length once the source is read:
// the later passes only rewrite tokens in place with SetToken. No token ever
// holds "~" (a "~" in the source splits the word it stands in) and no token
// holds a blank or a tab; a token may be empty.
//
// Tokens are kept as separate strings, so reading and rewriting a token costs
// the same wherever it stands in the list. Beside each token the list keeps
// where it began in the source and how many source bytes it spans, so that
// messages can point at it; rewriting a token leaves its place as it was.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Line clean-up, applied in this order to every source line.
void StripComment(std::string& line);   // cuts the line at its first "%"
void TabsToBlanks(std::string& line);   // every tab becomes one blank
void CompactBlanks(std::string& line);  // runs of blanks become one; none at either end

// Where a token stands in the source: 1-based line and column, counted in
// bytes as written (a tab is one column, a dropped CR still takes its byte).
// Length is the number of source bytes from the token's first to its last
// byte, dropped CRs inside it included. An empty token (made by "~") has
// Length 0 and the column of the "~" before it, or of the one after it when
// it opens its word.
struct TTokenPos {
  int32_t Line = 1;
  int32_t Column = 1;
  int32_t Length = 0;
};

class TTokenList {
 public:
  void Clear() {
    Tokens.clear();
    Positions.clear();
  }

  // Reads a whole source and appends its tokens. A line ends at LF; every CR
  // is dropped (CR LF ends a line, a lone CR is removed from it). Reading
  // stops at the end or at a Ctrl-Z (byte 26) that starts a line; a Ctrl-Z
  // anywhere else is an ordinary byte.
  void ReadSource(std::string_view source);
  void ReadSource(std::istream& source);
  // Appends the tokens of one line as written (no line end in it): the
  // clean-up and the split of ReadSource, on line 1.
  void ReadLine(std::string_view line) { ScanLine(line, 1); }

  // Appends the tokens of a line: the line split at every blank and every
  // "~". A cleaned line gives no empty token except around a "~"; an empty
  // line gives none. Their positions are columns of this line, on line
  // lineNumber.
  void AddTokens(std::string_view line, int32_t lineNumber = 1);

  int32_t TokenCount() const { return static_cast<int32_t>(Tokens.size()); }

  // 1 <= i <= TokenCount().
  const std::string& GetToken(int32_t i) const { return Tokens[static_cast<size_t>(i - 1)]; }

  // Replaces token i; text must hold no "~". All other tokens stay as they are.
  void SetToken(int32_t i, std::string_view text) { Tokens[static_cast<size_t>(i - 1)].assign(text); }

  // 1 <= i <= TokenCount(): where token i began in the source.
  const TTokenPos& GetPos(int32_t i) const { return Positions[static_cast<size_t>(i - 1)]; }

 private:
  void ScanLine(std::string_view raw, int32_t lineNumber);

  std::vector<std::string> Tokens;
  std::vector<TTokenPos> Positions;  // Positions[k] belongs to Tokens[k]
};

}  // namespace kv
