#include "ui/QtCanvas.h"

#include "basegrid/TextCodec.h"

namespace {
QColor toQColor(TColor c) {
  return QColor(c.R, c.G, c.B);
}
}  // namespace

QString cellText(std::string_view bytes, TextEncoding encoding) {
  if (encoding == TextEncoding::Utf8) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  }
  QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text[static_cast<qsizetype>(i)] =
        QChar(static_cast<char16_t>(Cp1252ToUnicode(static_cast<unsigned char>(bytes[i]))));
  }
  return text;
}

std::string cellBytes(const QString& text, TextEncoding encoding, std::size_t& dropped) {
  const QList<uint> chars = text.toUcs4();
  const std::u32string_view view(reinterpret_cast<const char32_t*>(chars.constData()),
                                 static_cast<std::size_t>(chars.size()));
  return EncodeDropping(view, encoding, dropped);
}

void QtCanvas::applyPen() {
  QPen pen(toQColor(Pen.Color));
  pen.setWidth(Pen.Width);
  pen.setStyle(Pen.Style == TPenStyle::psDot ? Qt::DotLine : Qt::SolidLine);
  painter_.setPen(pen);
}

void QtCanvas::FillRect(const TRect& r) {
  if (Brush.Style == TBrushStyle::bsClear) return;
  painter_.fillRect(QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top),
                    toQColor(Brush.Color));
}

void QtCanvas::Line(int x1, int y1, int x2, int y2) {
  applyPen();
  painter_.drawLine(x1, y1, x2, y2);
}

void QtCanvas::Rectangle(const TRect& r) {
  applyPen();
  if (Brush.Style == TBrushStyle::bsClear) {
    painter_.setBrush(Qt::NoBrush);
  } else {
    painter_.setBrush(toQColor(Brush.Color));
  }
  painter_.drawRect(QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top));
}

void QtCanvas::TextRect(const TRect& clip, int x, int y, std::string_view bytes, TColor color) {
  // Only the start of a long cell can be on screen; decoding all of it would cost the
  // whole cell on every paint.
  constexpr std::size_t kShownBytes = 512;
  const std::string_view shown = bytes.substr(0, PrefixLength(bytes, kShownBytes, encoding_));
  painter_.save();
  painter_.setClipRect(QRect(clip.Left, clip.Top, clip.Right - clip.Left, clip.Bottom - clip.Top));
  painter_.setPen(toQColor(color));
  // Line feeds and tabs are drawn as arrows: drawn as they are, they show as nothing or
  // as blank room, and a cell holding one looks empty or cut short.
  QString text = cellText(shown, encoding_);
  text.replace(QLatin1Char('\n'), QChar(0x21B5));
  text.replace(QLatin1Char('\t'), QChar(0x21E5));
  const int ascent = painter_.fontMetrics().ascent();
  painter_.drawText(x, y + ascent, text);
  painter_.restore();
}
