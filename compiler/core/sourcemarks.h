// The pieces of a source a viewer colours, found as the compiler reads the
// source: the same tokens at the same places (lines split at LF, CRs
// dropped, reading stopped at a Ctrl-Z that starts a line), so that a page
// without Qt colours exactly what the compiler sees.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace kv {

enum class TSourceKind { Mnemonic, Number, LabelDefinition, LabelReference, Comment };

// Start and Length count bytes of the whole source as given.
struct TSourceMark {
  size_t Start = 0;
  size_t Length = 0;
  TSourceKind Kind = TSourceKind::Mnemonic;
};

// Every coloured piece of source, in source order. A token is a mnemonic
// when it is one of the instruction table's in any case; "word(name)" marks
// "(name)" as the definition and word by its own kind; a token equal to a
// name defined anywhere in the source is a reference; a token the compiler
// reads as a number without a warning is a number; other tokens and the
// text after a label's ")" are not marked. A comment runs from a line's
// first "%" to the line's end.
std::vector<TSourceMark> SourceMarks(std::string_view source);

// True when the compiler reads token as a number without a warning (read
// to its end, in range, and no word like "xab"): what a viewer colours as a
// number.
bool IsPlainNumber(std::string_view token);

// The name of a kind as a page's class: "mnemonic", "number", "label",
// "reference", "comment".
std::string_view SourceKindName(TSourceKind kind);

}  // namespace kv
