// The compiler's working state and its two passes over the token list.
//
// A TCompiler holds one compile's token list and its CompileOk flag. After
// the source has been read, ResolveLabels turns label definitions into plain
// cells and label references into offsets; TranslateMnemonics then turns
// mnemonics into opcode numbers. Both rewrite tokens in place, so token i
// stays cell i. Every other token is left as written and becomes a value by
// TokenValue.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tokenlist.h"

namespace kv {

// True when any mnemonic of OpTable occurs in text, case distinct.
bool ContainsMnemonic(std::string_view text);

class TCompiler {
 public:
  TTokenList TokenList;
  bool CompileOk = true;  // cleared only by ResolveLabels

  // A fresh compile of source: empty list, CompileOk set, then the source is
  // read and both passes run (the mnemonic pass also after a label error).
  void Compile(std::string_view source);

  // The label pass. A token whose first ")" stands at least two characters
  // after its first "(" defines the name between them on its own cell and is
  // cut to the text before the "(". Each definition, in list order, replaces
  // every token equal to its name whose token one place before, or else two
  // places before, contains a mnemonic at that moment, by the offset from
  // that token to the definition. A token with "(" and no ")" clears
  // CompileOk and ends the pass.
  void ResolveLabels();

  // Every token equal to a mnemonic, in any case, becomes its opcode number.
  void TranslateMnemonics();

  // TokenValue of every token, in order: the cells of the program image.
  std::vector<int32_t> CellValues() const;
};

}  // namespace kv
