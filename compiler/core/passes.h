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
#include <string>
#include <string_view>
#include <vector>

#include "opcodes.h"  // MnemonicCode: what the mnemonic pass turns a token into
#include "tokenlist.h"

namespace kv {

// True when any mnemonic of OpTable occurs in text, case distinct.
bool ContainsMnemonic(std::string_view text);

// A label definition as the label pass met it: token Token held "(" at
// offset Open and its first ")" at offset Close of its text, Name between.
struct TLabelDefinition {
  int32_t Token = 0;
  int32_t Open = 0;
  int32_t Close = 0;
  std::string Name;
};

// A token the label pass replaced by an offset: counted from token Start
// (Token - 1 or Token - 2) to the definition Definitions[Definition].
struct TLabelReference {
  int32_t Token = 0;
  int32_t Start = 0;
  int32_t Definition = 0;
};

class TCompiler {
 public:
  TTokenList TokenList;
  bool CompileOk = true;  // cleared only by ResolveLabels

  // What the label pass did, for messages and highlighting; the passes
  // themselves never read it. Definitions in list order; References in the
  // order they were replaced (a token replaced twice, which needs a label
  // named like a number, appears twice). ErrorToken: the token with "(" and
  // no ")" that ended the pass, 0 when there was none.
  std::vector<TLabelDefinition> Definitions;
  std::vector<TLabelReference> References;
  int32_t ErrorToken = 0;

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
