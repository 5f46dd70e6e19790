#include "disasm.h"

#include <vector>

#include "decode.h"
#include "numtext.h"

namespace kv {

namespace {

// Where the comment with the offset starts, when the code is shorter.
constexpr size_t CommentColumn = 32;

std::string LabelName(int64_t cell) { return "L" + std::to_string(cell); }

// A comment holds anything but a line end; other control bytes are replaced
// too, so that the title cannot end the comment or hide the source.
std::string CommentText(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return s;
}

}  // namespace

// Why the labels come out right: a name "L<offset>" holds no mnemonic's text
// and is never written as a number, so the label pass replaces exactly the
// operand tokens that say it. An operand's token stands one place after the
// mnemonic (first operand) or two places after it, behind a first operand
// that holds no mnemonic's text (second operand); the mnemonic is written
// in capitals and still contains its text when it carries a definition, so
// the pass counts every reference from the instruction's first cell, as the
// decoder does.
//
// One case is unsafe: an operand that both refers to a label and carries a
// definition, "L5(L9)", is cut to "L5" only when the pass reaches it, so a
// definition of L5 met earlier (cell 5 before cell 9) does not see it. Such
// an operand is written as its number.
std::string Disassemble(std::span<const int32_t> cells, const TDisasmOptions& options) {
  const auto n = static_cast<int64_t>(cells.size());
  auto cell = [&](int64_t i) { return i < n ? cells[static_cast<size_t>(i)] : 0; };

  // The instructions, found by a sweep from the first cell.
  // decoded[i] is meaningful where a line starts; an instruction that would
  // run past the image's end is no instruction here, its cells are numbers.
  std::vector<TDecoded> decoded(cells.size());
  std::vector<bool> instruction(cells.size(), false);
  std::vector<int> lengths(cells.size(), 0);  // by a line's first cell: its cells
  for (int64_t i = 0; i < n;) {
    const TDecoded d = Decode(cell(i), cell(i + 1), cell(i + 2));
    const bool fits = d.Legal && i + d.Length <= n;
    instruction[static_cast<size_t>(i)] = fits;
    lengths[static_cast<size_t>(i)] = fits ? d.Length : 1;
    decoded[static_cast<size_t>(i)] = d;
    i += lengths[static_cast<size_t>(i)];
  }

  std::vector<int64_t> refersTo(cells.size(), -1);  // by operand cell: the labelled cell it names
  std::vector<bool> labelled(cells.size(), false);
  if (options.Labels) {
    for (int64_t i = 0; i < n; ++i) {
      const TDecoded& d = decoded[static_cast<size_t>(i)];
      if (!instruction[static_cast<size_t>(i)]) continue;
      for (int k = 0; k < d.OperandCount; ++k) {
        if (d.Kinds[static_cast<size_t>(k)] != Operand::Address) continue;
        const int64_t t = ImageOperandTarget(d, k, i, n);
        if (t < 0) continue;
        refersTo[static_cast<size_t>(i + 1 + k)] = t;
        labelled[static_cast<size_t>(t)] = true;
      }
    }
    for (int64_t c = 0; c < n; ++c)
      if (refersTo[static_cast<size_t>(c)] >= 0 && labelled[static_cast<size_t>(c)] &&
          refersTo[static_cast<size_t>(c)] < c)
        refersTo[static_cast<size_t>(c)] = -1;
    // Only the references left decide which cells carry a label, so that
    // every label written is used.
    labelled.assign(cells.size(), false);
    for (int64_t c = 0; c < n; ++c)
      if (refersTo[static_cast<size_t>(c)] >= 0) labelled[static_cast<size_t>(refersTo[static_cast<size_t>(c)])] = true;
  }

  std::string out;
  out.reserve(cells.size() * 24);
  if (!options.Title.empty()) out += "% " + CommentText(options.Title) + "\n";
  out += "% " + std::to_string(n) + (n == 1 ? " cell\n" : " cells\n");
  std::string line;
  auto token = [&](int64_t c, std::string text) {
    if (!line.empty()) line += ' ';
    line += text;
    if (labelled[static_cast<size_t>(c)]) line += "(" + LabelName(c) + ")";
  };
  for (int64_t i = 0; i < n;) {
    const int length = lengths[static_cast<size_t>(i)];
    line.clear();
    if (instruction[static_cast<size_t>(i)]) {
      token(i, std::string(decoded[static_cast<size_t>(i)].Mnemonic));
      for (int64_t c = i + 1; c < i + length; ++c) {
        const int64_t t = refersTo[static_cast<size_t>(c)];
        token(c, t >= 0 ? LabelName(t) : NumberText(cell(c)));
      }
    } else {
      token(i, NumberText(cell(i)));
    }
    if (line.size() < CommentColumn) line.resize(CommentColumn, ' ');
    else line += ' ';
    out += line;
    out += "% " + std::to_string(i) + "\n";
    i += length;
  }
  return out;
}

}  // namespace kv
