#include "passes.h"

#include "compiletext.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "numtext.h"
#include "opcodes.h"

namespace kv {

namespace {

constexpr size_t ShortestMnemonic = std::min_element(OpTable.begin(), OpTable.end(), [](auto& a, auto& b) {
                                      return a.Mnemonic.size() < b.Mnemonic.size();
                                    })->Mnemonic.size();

struct TTextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Where each text stands in the token list, so that a definition finds its
// references without comparing its name with every token.
//
// Invariant: every position whose token equals a text is in that text's list
// (Set records the new text). A list may also hold positions whose token has
// changed since, and repeats; Positions drops those before it answers. The
// index is built on the first question, so a source without labels pays
// nothing for it.
class TPositionIndex {
 public:
  explicit TPositionIndex(TTokenList& tokens) : Tokens(tokens) {}

  void Set(int32_t i, std::string_view text) {
    Tokens.SetToken(i, text);
    if (Built) ListOf(text).push_back(i);
  }

  // Puts into out the positions whose token equals text now, in increasing order.
  void Positions(std::string_view text, std::vector<int32_t>& out) {
    if (!Built) Build();
    out.clear();
    const auto it = Map.find(text);
    if (it == Map.end()) return;
    std::vector<int32_t>& list = it->second;
    std::erase_if(list, [&](int32_t j) { return Tokens.GetToken(j) != text; });
    if (!std::is_sorted(list.begin(), list.end())) std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    out = list;
  }

 private:
  void Build() {
    Built = true;
    Map.reserve(static_cast<size_t>(Tokens.TokenCount()));
    for (int32_t i = 1; i <= Tokens.TokenCount(); ++i) ListOf(Tokens.GetToken(i)).push_back(i);
  }

  std::vector<int32_t>& ListOf(std::string_view text) {
    auto it = Map.find(text);
    if (it == Map.end()) it = Map.emplace(std::string(text), std::vector<int32_t>{}).first;
    return it->second;
  }

  TTokenList& Tokens;
  bool Built = false;
  std::unordered_map<std::string, std::vector<int32_t>, TTextHash, std::equal_to<>> Map;
};

}  // namespace

TLabelSyntax LabelSyntaxOf(std::string_view token) {
  const size_t open = token.find('(');
  if (open == std::string_view::npos) return {};
  const size_t close = token.find(')');
  if (close == std::string_view::npos) return {TLabelSyntax::Unclosed, open, 0};
  if (open + 1 >= close) return {};  // "()" or a ")" before the "(": no definition
  return {TLabelSyntax::Definition, open, close};
}

std::vector<TSourceToken> LineTokens(std::string_view line) {
  TTokenList list;
  list.ReadLine(line);
  std::vector<TSourceToken> tokens;
  tokens.reserve(static_cast<size_t>(list.TokenCount()));
  for (int32_t i = 1; i <= list.TokenCount(); ++i) tokens.push_back({list.GetToken(i), list.GetPos(i)});
  return tokens;
}

bool ContainsMnemonic(std::string_view text) {
  if (text.size() < ShortestMnemonic) return false;
  for (const TOpInfo& op : OpTable)
    if (text.find(op.Mnemonic) != std::string_view::npos) return true;
  return false;
}

void TCompiler::Compile(std::string_view source) {
  TokenList.Clear();
  CompileOk = true;
  TokenList.ReadSource(source);
  ResolveLabels();
  TranslateMnemonics();
}

void TCompiler::ResolveLabels() {
  Definitions.clear();
  References.clear();
  ErrorToken = 0;
  const int32_t n = TokenList.TokenCount();
  TPositionIndex index(TokenList);
  std::string name;
  std::string head;
  std::vector<int32_t> references;
  for (int32_t d = 1; d <= n; ++d) {
    const std::string& t = TokenList.GetToken(d);
    const TLabelSyntax label = LabelSyntaxOf(t);
    if (label.Kind == TLabelSyntax::Unclosed) {
      CompileOk = false;
      ErrorToken = d;
      return;
    }
    if (label.Kind != TLabelSyntax::Definition) continue;
    const size_t p = label.Open;
    const size_t q = label.Close;
    name.assign(t, p + 1, q - p - 1);
    head.assign(t, 0, p);
    const auto definition = static_cast<int32_t>(Definitions.size());
    Definitions.push_back({d, static_cast<int32_t>(p), static_cast<int32_t>(q), name});
    index.Set(d, head);

    // Only token j changes at step j, so the positions found now are exactly
    // the ones a walk over the whole list would meet; the mnemonic tests
    // still see every earlier replacement of this walk.
    index.Positions(name, references);
    for (const int32_t j : references) {
      if (j > 1 && ContainsMnemonic(TokenList.GetToken(j - 1))) {
        index.Set(j, NumberText(d - j + 1));
        References.push_back({j, j - 1, definition});
      } else if (j > 2 && ContainsMnemonic(TokenList.GetToken(j - 2))) {
        index.Set(j, NumberText(d - j + 2));
        References.push_back({j, j - 2, definition});
      }
    }
  }
}

void TCompiler::TranslateMnemonics() {
  const int32_t n = TokenList.TokenCount();
  for (int32_t i = 1; i <= n; ++i)
    if (const int32_t code = MnemonicCode(TokenList.GetToken(i))) TokenList.SetToken(i, NumberText(code));
}

std::vector<int32_t> TCompiler::CellValues() const {
  std::vector<int32_t> cells;
  cells.reserve(static_cast<size_t>(TokenList.TokenCount()));
  for (int32_t i = 1; i <= TokenList.TokenCount(); ++i) cells.push_back(TokenValue(TokenList.GetToken(i)));
  return cells;
}

}  // namespace kv
