// A source file as the editor holds it: the text it shows, and for every
// line the bytes it was read from, so that saving writes back unchanged
// lines byte for byte.
//
// A file that is valid UTF-8 is shown as UTF-8; any other file is shown as
// Latin-1, where every byte is one character and reads back to itself. A
// line ends at LF or CR LF, as the compiler reads it; each line keeps its own
// end. A CR that ends no line (the compiler drops it, gluing the text on
// both sides together) is shown as the sign U+240D "␍", since the text view
// would break the line there; the Unicode line and paragraph separators and
// the two characters the view takes for frame breaks show as private-use
// stand-ins for the same reason.
//
// Saving matches the shown lines against the lines as read: a line whose
// text is unchanged is written with its original bytes and line end, an
// edited line in the file's encoding with the line end it had, and a new
// line with the line end most lines of the file use (LF for a new file);
// "␍" turns back into a CR. The last line
// keeps having no line end; a file that ended in a line end shows an empty
// last line, so it keeps it.
#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>

#include <vector>

namespace kv {

enum class TSourceEncoding { Utf8, Latin1 };

// The sign that stands for a CR that ends no line.
inline constexpr char16_t LoneCrSign = u'\u240D';

class TSourceText {
 public:
  // An empty, new source: UTF-8, LF line ends.
  TSourceText() = default;

  // Reads bytes as a file: UTF-8 when they are valid UTF-8, else Latin-1.
  static TSourceText FromBytes(const QByteArray& bytes);
  // Reads bytes in the given encoding (after a save, the file keeps the
  // encoding it was saved in).
  static TSourceText FromBytes(const QByteArray& bytes, TSourceEncoding encoding);

  TSourceEncoding Encoding() const { return encoding_; }
  // The line end that new and edited lines get.
  QByteArray LineEnd() const { return lineEnd_; }
  // The shown lines, as the editor's blocks.
  QStringList Lines() const;

  // True when the file's encoding can write every character of lines
  // (always for UTF-8; Latin-1 holds U+0000 ... U+00FF and "␍").
  bool CanHold(const QStringList& lines) const;

  // The bytes of the file holding lines, in encoding. Unchanged lines keep
  // their bytes when encoding is the file's; in another encoding they are
  // written anew but keep their line ends. A character that encoding cannot
  // hold becomes "?" (ask CanHold first).
  QByteArray Encode(const QStringList& lines, TSourceEncoding encoding) const;
  QByteArray Encode(const QStringList& lines) const { return Encode(lines, encoding_); }

 private:
  struct TLine {
    QString Text;      // as shown
    QByteArray Bytes;  // as read, without the line end
    QByteArray End;    // "\n", "\r\n", or "" for the last line
  };
  std::vector<TLine> lines_{TLine{}};
  TSourceEncoding encoding_ = TSourceEncoding::Utf8;
  QByteArray lineEnd_ = "\n";
};

// How many bytes the character at text[i] takes in a source written in
// encoding (a surrogate pair counts 2 + 2); columns of the compiler's
// messages count these.
int SourceBytesOf(QChar c, TSourceEncoding encoding);

// The character index in line of the 1-based byte column; past the end
// gives the line's length.
int CharIndexOfColumn(const QString& line, int column, TSourceEncoding encoding);

}  // namespace kv
