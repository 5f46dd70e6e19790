#include "sourcetext.h"

#include <QHash>
#include <QStringDecoder>

#include <deque>
#include <utility>

namespace kv {

namespace {

// Characters the text view would take as line or frame breaks, and what it
// shows instead: the lone CR as its sign, the others as private-use stand-ins
// (shown as boxes) that turn back into them when the line is saved.
constexpr std::pair<char16_t, char16_t> ShownAs[] = {
    {u'\r', LoneCrSign}, {u'\u2028', u'\uE028'}, {u'\u2029', u'\uE029'}, {u'\uFDD0', u'\uE0D0'}, {u'\uFDD1', u'\uE0D1'}};

bool IsValidUtf8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
  const QString ignored = decoder(bytes);
  return !decoder.hasError();
}

QString Decode(const QByteArray& bytes, TSourceEncoding encoding) {
  QString text;
  if (encoding == TSourceEncoding::Utf8) {
    // A byte order mark stays a character of the first line, so that it is
    // written back.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    text = decoder(bytes);
  } else {
    text = QString::fromLatin1(bytes);
  }
  for (const auto& [inFile, shown] : ShownAs) text.replace(QChar(inFile), QChar(shown));
  return text;
}

QByteArray EncodeLine(QString text, TSourceEncoding encoding) {
  for (const auto& [inFile, shown] : ShownAs) text.replace(QChar(shown), QChar(inFile));
  return encoding == TSourceEncoding::Utf8 ? text.toUtf8() : text.toLatin1();
}

}  // namespace

TSourceText TSourceText::FromBytes(const QByteArray& bytes) {
  return FromBytes(bytes, IsValidUtf8(bytes) ? TSourceEncoding::Utf8 : TSourceEncoding::Latin1);
}

TSourceText TSourceText::FromBytes(const QByteArray& bytes, TSourceEncoding encoding) {
  TSourceText source;
  source.encoding_ = encoding;
  source.lines_.clear();
  int lf = 0;
  int crlf = 0;
  qsizetype start = 0;
  for (;;) {
    const qsizetype nl = bytes.indexOf('\n', start);
    TLine line;
    if (nl < 0) {
      line.Bytes = bytes.mid(start);
    } else {
      const bool withCr = nl > start && bytes[nl - 1] == '\r';
      line.Bytes = bytes.mid(start, nl - start - (withCr ? 1 : 0));
      line.End = withCr ? QByteArray("\r\n") : QByteArray("\n");
      ++(withCr ? crlf : lf);
    }
    line.Text = Decode(line.Bytes, encoding);
    source.lines_.push_back(std::move(line));
    if (nl < 0) break;
    start = nl + 1;
  }
  source.lineEnd_ = crlf > lf ? QByteArray("\r\n") : QByteArray("\n");
  return source;
}

QStringList TSourceText::Lines() const {
  QStringList lines;
  lines.reserve(qsizetype(lines_.size()));
  for (const TLine& line : lines_) lines << line.Text;
  return lines;
}

bool TSourceText::CanHold(const QStringList& lines) const {
  if (encoding_ == TSourceEncoding::Utf8) return true;
  for (const QString& line : lines)
    for (QChar c : line)
      if (c.unicode() > 0xFF && c != QChar(LoneCrSign)) return false;
  return true;
}

QByteArray TSourceText::Encode(const QStringList& lines, TSourceEncoding encoding) const {
  const qsizetype n = lines.size();
  const qsizetype m = qsizetype(lines_.size());
  // matched[i]: the line as read that shown line i still is, or -1. The
  // lines alike at both ends match in place; in between, each shown line
  // takes the next unused line of its text after the last match, which
  // keeps the matches in order.
  std::vector<qsizetype> matched(size_t(n), -1);
  qsizetype head = 0;
  while (head < n && head < m && lines[head] == lines_[size_t(head)].Text) {
    matched[size_t(head)] = head;
    ++head;
  }
  qsizetype tail = 0;
  while (tail < n - head && tail < m - head && lines[n - 1 - tail] == lines_[size_t(m - 1 - tail)].Text) {
    matched[size_t(n - 1 - tail)] = m - 1 - tail;
    ++tail;
  }
  QHash<QString, std::deque<qsizetype>> unused;
  for (qsizetype j = head; j < m - tail; ++j) unused[lines_[size_t(j)].Text].push_back(j);
  qsizetype last = head - 1;
  for (qsizetype i = head; i < n - tail; ++i) {
    auto it = unused.find(lines[i]);
    if (it == unused.end()) continue;
    std::deque<qsizetype>& candidates = it.value();
    while (!candidates.empty() && candidates.front() <= last) candidates.pop_front();
    if (candidates.empty()) continue;
    last = matched[size_t(i)] = candidates.front();
    candidates.pop_front();
  }

  // The unmatched lines between two matches are edits of the lines read
  // there: taken in order, as many as both sides have, each keeps the line
  // end of the line it replaces.
  std::vector<qsizetype> endOf = matched;
  qsizetype prevShown = -1;
  qsizetype prevRead = -1;
  for (qsizetype i = 0; i <= n; ++i) {
    if (i < n && matched[size_t(i)] < 0) continue;
    const qsizetype read = i < n ? matched[size_t(i)] : m;
    for (qsizetype k = 1; prevShown + k < i && prevRead + k < read; ++k) endOf[size_t(prevShown + k)] = prevRead + k;
    prevShown = i;
    prevRead = read;
  }

  QByteArray bytes;
  for (qsizetype i = 0; i < n; ++i) {
    const qsizetype j = matched[size_t(i)];
    if (j >= 0 && encoding == encoding_)
      bytes += lines_[size_t(j)].Bytes;
    else
      bytes += EncodeLine(lines[i], encoding);
    if (i + 1 == n) break;
    const qsizetype e = endOf[size_t(i)];
    bytes += e >= 0 && !lines_[size_t(e)].End.isEmpty() ? lines_[size_t(e)].End : lineEnd_;
  }
  return bytes;
}

int SourceBytesOf(QChar c, TSourceEncoding encoding) {
  if (encoding == TSourceEncoding::Latin1 || c == QChar(LoneCrSign)) return 1;
  const char16_t u = c.unicode();
  if (u < 0x80) return 1;
  if (u < 0x800 || c.isSurrogate()) return 2;
  return 3;
}

int CharIndexOfColumn(const QString& line, int column, TSourceEncoding encoding) {
  int bytes = 0;
  for (int i = 0; i < line.size(); ++i) {
    if (bytes >= column - 1) return i;
    bytes += SourceBytesOf(line[i], encoding);
  }
  return int(line.size());
}

}  // namespace kv
