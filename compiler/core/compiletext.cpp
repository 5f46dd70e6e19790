#include "compiletext.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "numtext.h"
#include "opcodes.h"
#include "passes.h"
#include "printable.h"

namespace kv {

namespace {

// ---- words ----

std::string Lower(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A token between quotes as it may be printed: its control characters
// escaped as every name the programs show is, and a long token cut, so that
// a message stays one readable line.
std::string QuotedToken(std::string_view text) {
  constexpr size_t Longest = 40;
  const std::string_view shown = Utf8Prefix(text, Longest);
  return "'" + Printable(shown) + (shown.size() < text.size() ? "..." : "") + "'";
}

std::string At(const TTokenPos& pos) {
  return "line " + std::to_string(pos.Line) + ", column " + std::to_string(pos.Column);
}

// ---- the diagnostics of one compile ----

class TDiagnoser {
 public:
  TDiagnoser(std::string_view source, const TCompiler& compiler, const std::vector<int32_t>& cells)
      : Source(source), Tokens(compiler.TokenList), Compiler(compiler), Cells(cells) {
    LineStarts.push_back(0);
    for (size_t k = Source.find('\n'); k != std::string_view::npos; k = Source.find('\n', k + 1))
      LineStarts.push_back(k + 1);
  }

  std::vector<TDiagnostic> Run() {
    if (!Compiler.CompileOk) {
      // The pass stopped here: what it would have made of the rest is
      // unknown, so this is the only message.
      const int32_t e = Compiler.ErrorToken;
      const std::string_view text = Written(e);
      const int32_t open = ColumnIn(e, static_cast<int32_t>(text.find('(')));
      const TTokenPos& pos = Tokens.GetPos(e);
      Out.push_back({TSeverity::Error, pos.Line, open, pos.Column + pos.Length - open,
                     QuotedToken(text) + " opens a label with '(' but has no ')'; nothing is compiled"});
      return std::move(Out);
    }
    IndexLabels();
    for (int32_t i = 1; i <= Tokens.TokenCount(); ++i) {
      const int32_t def = DefinitionAt[static_cast<size_t>(i)];
      if (def >= 0) DefinitionWarnings(def);
      CellWarnings(i);
      if (def >= 0 && FirstDefinition(Compiler.Definitions[static_cast<size_t>(def)].Name) == def &&
          ReferenceCount[static_cast<size_t>(def)] == 0) {
        const TLabelDefinition& d = Compiler.Definitions[static_cast<size_t>(def)];
        Add(TSeverity::Note, i, "label " + QuotedToken(d.Name) + " is never referenced");
      }
    }
    // A token's messages come together; the dropped text after a ")"
    // stands further right than the token's start.
    std::stable_sort(Out.begin(), Out.end(), [](const TDiagnostic& a, const TDiagnostic& b) {
      return a.Line != b.Line ? a.Line < b.Line : a.Column < b.Column;
    });
    return std::move(Out);
  }

 private:
  void IndexLabels() {
    const auto n = static_cast<size_t>(Tokens.TokenCount());
    DefinitionAt.assign(n + 1, -1);
    ReferenceAt.assign(n + 1, -1);
    ReferenceCount.assign(Compiler.Definitions.size(), 0);
    for (size_t k = 0; k < Compiler.Definitions.size(); ++k) {
      const TLabelDefinition& d = Compiler.Definitions[k];
      DefinitionAt[static_cast<size_t>(d.Token)] = static_cast<int32_t>(k);
      Labels.emplace(d.Name, static_cast<int32_t>(k));  // keeps the first
      LowerLabels.emplace(Lower(d.Name), static_cast<int32_t>(k));
    }
    for (size_t k = 0; k < Compiler.References.size(); ++k) {
      const TLabelReference& r = Compiler.References[k];
      ReferenceAt[static_cast<size_t>(r.Token)] = static_cast<int32_t>(k);
      ++ReferenceCount[static_cast<size_t>(r.Definition)];
    }
  }

  int32_t FirstDefinition(std::string_view name) const {
    const auto it = Labels.find(name);
    return it == Labels.end() ? -1 : it->second;
  }

  // Token i as written, without a label definition's "(" and what follows:
  // what its cell is made of.
  std::string_view Head(int32_t i) const {
    std::string_view text = Written(i);
    const int32_t def = DefinitionAt[static_cast<size_t>(i)];
    if (def >= 0) text = text.substr(0, static_cast<size_t>(Compiler.Definitions[static_cast<size_t>(def)].Open));
    return text;
  }

  int32_t Cell(int32_t i) const { return Cells[static_cast<size_t>(i - 1)]; }

  void Add(TSeverity severity, int32_t i, std::string message) {
    const TTokenPos& pos = Tokens.GetPos(i);
    Out.push_back({severity, pos.Line, pos.Column, pos.Length, std::move(message)});
  }

  void DefinitionWarnings(int32_t def) {
    const TLabelDefinition& d = Compiler.Definitions[static_cast<size_t>(def)];
    const std::string_view text = Written(d.Token);
    const auto dropFrom = static_cast<size_t>(d.Close) + 1;
    if (dropFrom < text.size()) {
      const TTokenPos& pos = Tokens.GetPos(d.Token);
      const int32_t column = ColumnIn(d.Token, static_cast<int32_t>(dropFrom));
      Out.push_back({TSeverity::Warning, pos.Line, column, pos.Column + pos.Length - column,
                     QuotedToken(text) + ": the text " + QuotedToken(text.substr(dropFrom)) +
                         " after ')' is dropped"});
    }
    const int32_t first = FirstDefinition(d.Name);
    if (first != def) {
      const TTokenPos& firstPos = Tokens.GetPos(Compiler.Definitions[static_cast<size_t>(first)].Token);
      Add(TSeverity::Warning, d.Token,
          "label " + QuotedToken(d.Name) + " is defined again; its first definition (" + At(firstPos) +
              ") takes every reference");
    }
    if (const int32_t op = MnemonicCode(d.Name)) {
      Add(TSeverity::Warning, d.Token,
          "label " + QuotedToken(d.Name) + " is spelled like the mnemonic " +
              std::string(OpTable[static_cast<size_t>(op - 1)].Mnemonic) +
              ": where it stands as an operand it becomes an offset, not an instruction");
    } else if (ReadNumber(d.Name).Whole) {
      Add(TSeverity::Warning, d.Token,
          "label " + QuotedToken(d.Name) + " is spelled like the number " + NumberText(TokenValue(d.Name)) +
              ": where it stands as an operand it becomes an offset, not that number");
    }
  }

  void CellWarnings(int32_t i) {
    const std::string_view head = Head(i);
    auto holds = [&] { return "; the cell holds " + NumberText(Cell(i)); };
    if (const int32_t r = ReferenceAt[static_cast<size_t>(i)]; r >= 0) {
      ReferenceWarning(Compiler.References[static_cast<size_t>(r)], holds);
      return;
    }
    if (head.empty() && DefinitionAt[static_cast<size_t>(i)] >= 0) return;  // "(name)" alone: a labelled 0
    if (MnemonicCode(head) != 0) return;
    if (FirstDefinition(head) >= 0) {
      Add(TSeverity::Warning, i,
          QuotedToken(head) + " names a label but is not replaced: " + NotReplacedReason(i) + holds());
      return;
    }
    // A number read whole is taken for a number, even when a label differs
    // from it only in case; most tokens end here.
    const TNumberReading number = ReadNumber(head);
    if (number.Whole && !number.OutOfRange && !number.HexWord) return;
    if (!LowerLabels.empty()) {
      if (const auto it = LowerLabels.find(Lower(head)); it != LowerLabels.end()) {
        const TLabelDefinition& d = Compiler.Definitions[static_cast<size_t>(it->second)];
        Add(TSeverity::Warning, i,
            QuotedToken(head) + " is no label, but " + QuotedToken(d.Name) + " is (" + At(Tokens.GetPos(d.Token)) +
                "): label names are case-sensitive" + holds());
        return;
      }
    }
    if (head.empty())
      Add(TSeverity::Warning, i, "empty token next to '~'" + holds());
    else if (!number.AnyDigit)
      Add(TSeverity::Warning, i, QuotedToken(head) + " is no mnemonic, label or number" + holds());
    else if (number.OutOfRange)
      Add(TSeverity::Warning, i, QuotedToken(head) + " is out of the 32-bit range and reads as " + NumberText(Cell(i)));
    else if (!number.Whole)
      Add(TSeverity::Warning, i, QuotedToken(head) + " is a number only in part and reads as " + NumberText(Cell(i)));
    else
      Add(TSeverity::Warning, i, QuotedToken(head) + " reads as the hexadecimal number " + NumberText(Cell(i)));
  }

  // Why a token equal to a label's name kept its text: only a token that
  // holds an upper-case mnemonic one or two places before makes it an operand.
  std::string NotReplacedReason(int32_t i) const {
    for (const int32_t back : {1, 2}) {
      if (i - back < 1) break;
      const std::string_view before = Head(i - back);
      // A lower-case mnemonic as a whole token; "myjmp" is no mnemonic at all.
      if (!ContainsMnemonic(before) && MnemonicCode(before) != 0)
        return QuotedToken(before) + (back == 1 ? " before it" : " two tokens before it") +
               " is a mnemonic in lower case, which marks no instruction for labels";
    }
    return "no mnemonic in capitals stands one or two tokens before it";
  }

  // A replaced reference counts from the token one or two places before;
  // that is right only when this token is a real instruction with an
  // operand in this place.
  template <class Holds>
  void ReferenceWarning(const TLabelReference& r, const Holds& holds) {
    const std::string_view start = Head(r.Start);
    const int32_t op = MnemonicCode(start);
    const int operand = r.Token - r.Start;  // 1 or 2
    if (op != 0 && operand < OpLength(op)) return;  // a real operand: the usual case
    const std::string from = QuotedToken(Head(r.Token)) + " is counted from " + QuotedToken(start) + " (" +
                             At(Tokens.GetPos(r.Start)) + ")";
    if (op == 0) {
      Add(TSeverity::Warning, r.Token, from + ", which contains a mnemonic but is no instruction" + holds());
    } else {
      const std::string_view mnemonic = OpTable[static_cast<size_t>(op - 1)].Mnemonic;
      const std::string has = OpLength(op) == 1 ? " has no operand" : " has only one operand";
      Add(TSeverity::Warning, r.Token,
          from + " as its " + (operand == 1 ? "first" : "second") + " operand, but " + std::string(mnemonic) + has +
              holds());
    }
  }

  // The raw bytes of token i in the source, from its first byte to its last.
  std::string_view Raw(int32_t i) const {
    const TTokenPos& pos = Tokens.GetPos(i);
    const size_t start = LineStarts[static_cast<size_t>(pos.Line - 1)] + static_cast<size_t>(pos.Column - 1);
    return Source.substr(start, static_cast<size_t>(pos.Length));
  }

  // Token i as written. The passes have rewritten the list, so the text is
  // taken from the source: the raw bytes, without the CRs that reading
  // dropped (rare; those tokens are kept aside).
  std::string_view Written(int32_t i) const {
    const std::string_view raw = Raw(i);
    if (raw.find('\r') == std::string_view::npos) return raw;
    auto it = WithoutCr.find(i);
    if (it == WithoutCr.end()) {
      std::string text;
      for (const char c : raw)
        if (c != '\r') text += c;
      it = WithoutCr.emplace(i, std::move(text)).first;
    }
    return it->second;
  }

  // The source column of byte offset of token i's text. Columns count the
  // bytes as written, so a CR dropped inside the token shifts them.
  int32_t ColumnIn(int32_t i, int32_t offset) {
    const TTokenPos& pos = Tokens.GetPos(i);
    const std::string_view raw = Raw(i);
    size_t k = 0;
    for (int32_t kept = 0; k < raw.size(); ++k) {
      if (raw[k] == '\r') continue;
      if (kept == offset) break;
      ++kept;
    }
    return pos.Column + static_cast<int32_t>(k);
  }

  std::string_view Source;
  const TTokenList& Tokens;  // rewritten by the passes; their positions stay
  const TCompiler& Compiler;
  const std::vector<int32_t>& Cells;

  std::vector<int32_t> DefinitionAt;    // by token: index into Definitions, -1 for none
  std::vector<int32_t> ReferenceAt;     // by token: index into References (the last one), -1 for none
  std::vector<int32_t> ReferenceCount;  // by definition
  std::unordered_map<std::string_view, int32_t> Labels;  // name -> its first definition
  std::unordered_map<std::string, int32_t> LowerLabels;  // lower-case name -> its first definition
  std::vector<size_t> LineStarts;                         // byte offset of each line
  mutable std::unordered_map<int32_t, std::string> WithoutCr;  // by token: its text, where it held a CR
  std::vector<TDiagnostic> Out;
};

}  // namespace

TCompiledText CompileText(std::string_view source, TDiagnose diagnose) {
  TCompiledText result;
  TCompiler compiler;
  compiler.Compile(source);
  result.Ok = compiler.CompileOk;
  if (result.Ok) result.Cells = compiler.CellValues();
  if (diagnose == TDiagnose::Yes) result.Diagnostics = TDiagnoser(source, compiler, result.Cells).Run();
  return result;
}

std::string FormatDiagnostic(std::string_view file, const TDiagnostic& diagnostic) {
  const char* kind = diagnostic.Severity == TSeverity::Error     ? "error"
                     : diagnostic.Severity == TSeverity::Warning ? "warning"
                                                                 : "note";
  return std::string(file) + ":" + std::to_string(diagnostic.Line) + ":" + std::to_string(diagnostic.Column) + ": " +
         kind + ": " + diagnostic.Message;
}

}  // namespace kv
