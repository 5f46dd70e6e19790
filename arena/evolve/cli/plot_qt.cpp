// The picture of a run, drawn by QPainter into a QImage offscreen: no
// display is needed, and the tool stays a command-line tool.
#include <QBuffer>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "plot.h"
#include "readfile.h"
#include "safewrite.h"

namespace kv::evolve {

namespace {

// Turns the text of a run's history.csv into a PNG with a legend and two vertical axes.
// PlotHistory reads the file, ReadHistory parses it into TRow values, Draw paints those into a
// QImage, and the image is encoded in memory before it goes to disk. A failure on the way comes
// back as a message, and "" means success. Draw and TickStep do no checks of their own: they rely
// on ReadHistory having refused an empty history and numbers that are not finite.
struct TRow {
  double Generation, Best, Median, Mean, Diversity;
};

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

// The rows of history.csv as the folder writes it; "" or why not.
std::string ReadHistory(const std::string& text, const std::string& path, std::vector<TRow>& rows) {
  std::istringstream in(text);
  std::string line;
  // Only the start of the header has to match, so further columns may follow these five; the loop
  // below does not look at them.
  if (!std::getline(in, line) || line.rfind("generation,best,median,mean,diversity", 0) != 0)
    return Quote(path) + " is not a history of kravlon-evolve (its first line is not its header)";
  for (int number = 2; std::getline(in, line); ++number) {
    if (line.empty()) continue;
    double v[5];
    const char* p = line.c_str();
    for (double& value : v) {
      char* end = nullptr;
      // In 12,3.5,2,2.1,0.8,600 strtod stops at the comma after 12 and p moves past it; after 0.8
      // the loop ends and 600 is not read. A row with too few fields leaves p at the terminating
      // zero, where strtod consumes nothing and end == p refuses the row.
      value = std::strtod(p, &end);
      if (end == p || !std::isfinite(value) || (*end != ',' && *end != '\0'))
        return Quote(path) + ": line " + std::to_string(number) + " is not a row of numbers";
      p = *end == ',' ? end + 1 : end;
    }
    rows.push_back({v[0], v[1], v[2], v[3], v[4]});
  }
  if (rows.empty()) return Quote(path) + " holds no generation yet";
  return "";
}

// A round step for an axis from 0 to top, with about five ticks.
double TickStep(double top) {
  // Needs top above 0, as log10 has no finite value at 0. For top 105, raw is 21 and power 10: 10
  // and 20 are too small, so the step is 25.
  const double raw = top / 5;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (raw <= m * power) return m * power;
  return 10 * power;
}

QImage Draw(const std::vector<TRow>& rows, const std::string& title) {
  constexpr int Width = 1000, Height = 560;
  constexpr int Left = 70, Right = 70, Top = 50, Bottom = 90;
  QImage image(Width, Height, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QFont font = p.font();
  font.setPixelSize(13);
  p.setFont(font);
  const QRectF plot(Left, Top, Width - Left - Right, Height - Top - Bottom);
  // At least 1, so that x() does not divide by zero for a history that holds generation 0 alone.
  const double last = std::max(1.0, rows.back().Generation);
  double top = 0;
  for (const TRow& r : rows) top = std::max({top, r.Best, r.Median, r.Mean});
  const double step = TickStep(top > 0 ? top * 1.05 : 1);
  // The axis ends on a whole step, with 5 % of air above the highest value: a top of 100 becomes
  // 105, the step 25 and yTop 125.
  const double yTop = std::ceil((top > 0 ? top * 1.05 : 1) / step) * step;
  const auto x = [&](double g) { return plot.left() + g / last * plot.width(); };
  const auto y = [&](double v) { return plot.bottom() - v / yTop * plot.height(); };
  const auto yd = [&](double d) { return plot.bottom() - d * plot.height(); };

  p.setPen(QColor(225, 225, 225));
  // Repeated adding gathers rounding error; half a step of slack keeps the last line from being
  // lost.
  for (double v = 0; v <= yTop + step / 2; v += step) p.drawLine(QPointF(plot.left(), y(v)), QPointF(plot.right(), y(v)));
  p.setPen(Qt::black);
  p.drawRect(plot);
  for (double v = 0; v <= yTop + step / 2; v += step)
    p.drawText(QRectF(0, y(v) - 9, Left - 8, 18), Qt::AlignRight | Qt::AlignVCenter, QString::number(v, 'g', 4));
  for (int k = 0; k <= 4; ++k)
    p.drawText(QRectF(plot.right() + 8, yd(k / 4.0) - 9, Right - 8, 18), Qt::AlignLeft | Qt::AlignVCenter,
               QString::number(k / 4.0, 'f', 2));
  const double gStep = std::max(1.0, TickStep(last));
  for (double g = 0; g <= last + gStep / 2; g += gStep)
    p.drawText(QRectF(x(g) - 40, plot.bottom() + 4, 80, 18), Qt::AlignHCenter | Qt::AlignTop, QString::number(g));
  p.drawText(QRectF(plot.left(), plot.bottom() + 22, plot.width(), 18), Qt::AlignHCenter, QStringLiteral("Generation"));
  p.save();
  p.translate(14, plot.center().y());
  p.rotate(-90);
  p.drawText(QRectF(-150, -9, 300, 18), Qt::AlignCenter, QStringLiteral("Points per match"));
  p.restore();
  p.save();
  p.translate(Width - 12, plot.center().y());
  p.rotate(90);
  p.drawText(QRectF(-150, -9, 300, 18), Qt::AlignCenter, QStringLiteral("Diversity"));
  p.restore();
  p.drawText(QRectF(0, 10, Width, 24), Qt::AlignHCenter, QString::fromStdString(title));

  struct TLine {
    const char* Name;
    QColor Color;
    Qt::PenStyle Style;
    double TRow::*Field;
    bool Diversity;
  };
  const TLine lines[] = {{"Best", QColor(31, 119, 180), Qt::SolidLine, &TRow::Best, false},
                         {"Median", QColor(255, 127, 14), Qt::SolidLine, &TRow::Median, false},
                         {"Mean", QColor(120, 120, 120), Qt::DashLine, &TRow::Mean, false},
                         {"Diversity (right axis)", QColor(44, 160, 44), Qt::DotLine, &TRow::Diversity, true}};
  int legend = Left;
  for (const TLine& line : lines) {
    QPainterPath path;
    for (size_t k = 0; k < rows.size(); ++k) {
      const double v = rows[k].*line.Field;
      // Diversity has a fixed scale from 0 to 1 on the right axis; the other lines share the
      // scaled left one.
      const QPointF at(x(rows[k].Generation), line.Diversity ? yd(std::clamp(v, 0.0, 1.0)) : y(v));
      if (k == 0) path.moveTo(at);
      else path.lineTo(at);
    }
    p.setPen(QPen(line.Color, 2, line.Style));
    p.drawPath(path);
    // A path of one point has no segment to paint, so a single generation gets a small circle.
    if (rows.size() == 1) p.drawEllipse(path.currentPosition(), 3, 3);
    const double legendY = Height - 24;
    p.drawLine(QPointF(legend, legendY), QPointF(legend + 30, legendY));
    p.setPen(Qt::black);
    const QString name = QString::fromLatin1(line.Name);
    p.drawText(QPointF(legend + 36, legendY + 5), name);
    // 30 for the sample line, 6 before the name and 20 before the next entry.
    legend += 56 + p.fontMetrics().horizontalAdvance(name);
  }
  return image;
}

}  // namespace

std::string PlotHistory(const std::string& dir, const std::string& path) {
  const std::string historyPath = dir + "/history.csv";
  TResult<std::string> text = ReadFileBytes(historyPath, uint64_t{1} << 28, TOverLimit::Refuse);
  if (!text) return "cannot read " + Quote(historyPath) + ": " + text.Error().Message;
  std::vector<TRow> rows;
  if (std::string error = ReadHistory(*text, historyPath, rows); !error.empty()) return error;
  // Fonts need an application; offscreen, so that no display is needed.
  std::unique_ptr<QGuiApplication> app;
  // Qt's own notes (no runtime folder for root, fonts looked for) are not
  // the tool's to print; its errors are said below.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  if (!QGuiApplication::instance()) {
    // Static, because QGuiApplication keeps argc by reference and needs argv for as long as it
    // lives.
    static int argc = 3;
    static char name[] = "kravlon-evolve", option[] = "-platform", platform[] = "offscreen";
    static char* argv[] = {name, option, platform, nullptr};
    app = std::make_unique<QGuiApplication>(argc, argv);
  }
  const QImage image = Draw(rows, "kravlon-evolve: " + dir + " (" + std::to_string(rows.size()) + " generations)");
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  // Encoding into memory first means that a failed encoding leaves the file at path untouched.
  if (!image.save(&buffer, "PNG")) return "cannot make the picture (PNG)";
  if (const int error = WriteFileSafely(path, std::string_view(png.constData(), static_cast<size_t>(png.size()))))
    return "cannot write " + Quote(path) + ": " + std::strerror(error);
  return "";
}

}  // namespace kv::evolve
