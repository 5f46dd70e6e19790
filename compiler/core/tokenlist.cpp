#include "tokenlist.h"

#include <algorithm>

namespace kv {

namespace {

constexpr char CtrlZ = 26;

}  // namespace

void StripComment(std::string& line) {
  const size_t p = line.find('%');
  if (p != std::string::npos) line.resize(p);
}

void TabsToBlanks(std::string& line) { std::replace(line.begin(), line.end(), '\t', ' '); }

void CompactBlanks(std::string& line) {
  // One pass keeps a blank only when a non-blank came before it since the
  // last kept blank; that leaves at most one blank at the end to drop.
  size_t out = 0;
  bool afterBlank = true;
  for (const char c : line) {
    if (c == ' ') {
      if (!afterBlank) line[out++] = ' ';
      afterBlank = true;
    } else {
      line[out++] = c;
      afterBlank = false;
    }
  }
  if (out > 0 && line[out - 1] == ' ') --out;
  line.resize(out);
}

void TTokenList::AddTokens(std::string_view line) {
  if (line.empty()) return;
  // A line of k separators gives k + 1 tokens, the texts between them.
  size_t start = 0;
  for (size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == ' ' || line[i] == '~') {
      Tokens.emplace_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
}

void TTokenList::AddLine(std::string& line) {
  std::erase(line, '\r');
  StripComment(line);
  TabsToBlanks(line);
  CompactBlanks(line);
  AddTokens(line);
}

void TTokenList::ReadSource(std::string_view source) {
  std::string line;
  size_t pos = 0;
  while (pos < source.size() && source[pos] != CtrlZ) {
    size_t end = source.find('\n', pos);
    if (end == std::string_view::npos) end = source.size();
    line.assign(source.substr(pos, end - pos));
    pos = end + 1;
    AddLine(line);
  }
}

void TTokenList::ReadSource(std::istream& source) {
  std::string line;
  for (;;) {
    const auto next = source.peek();
    if (next == std::istream::traits_type::eof() || next == CtrlZ) break;
    std::getline(source, line);
    AddLine(line);
  }
}

}  // namespace kv
