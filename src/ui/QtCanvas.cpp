/*
 * Draws grid cells through a QPainter and converts cell bytes to and from QString. Every colour
 * goes through colorOf, which takes the palette's colour for the five system colours when a
 * palette was given and the plain RGB otherwise. All drawn and measured text passes through
 * shownText, so the widths QtTextMeasure reports for fitting columns match what CellText and
 * TextRect draw. Both drawing calls save and restore the painter around their clip, pen and font
 * changes, so nothing leaks into the next call.
 */
#include "ui/QtCanvas.h"

#include "basegrid/TextCodec.h"

namespace {
QColor toQColor(TColor c) {
  return QColor(c.R, c.G, c.B);
}

// Only the start of a long cell can be on screen; decoding all of it would cost the
// whole cell on every paint.
constexpr std::size_t kShownBytes = 512;

// Tabs as arrows: drawn as they are they show as blank room, and a cell holding one
// looks cut short.
QString shownText(std::string_view bytes, TextEncoding encoding) {
  QString text = cellText(bytes.substr(0, PrefixLength(bytes, kShownBytes, encoding)), encoding);
  // A newline shows as the same arrow as kMoreLinesMark.
  text.replace(QLatin1Char('\n'), QChar(0x21B5));
  text.replace(QLatin1Char('\t'), QChar(0x21E5));
  return text;
}

// The mark after the first line of a cell that holds more lines.
const QChar kMoreLinesMark(0x21B5);
}  // namespace

QColor QtCanvas::colorOf(TColor c) const {
  if (palette_) {
    if (c == clWindow) return palette_->color(QPalette::Base);
    if (c == clWindowText) return palette_->color(QPalette::Text);
    if (c == clHighlight) return palette_->color(QPalette::Highlight);
    if (c == clHighlightText) return palette_->color(QPalette::HighlightedText);
    if (c == clBtnFace) return palette_->color(QPalette::Button);
  }
  return toQColor(c);
}

int QtTextMeasure::MoreLinesMarkWidth() const {
  // The 2 pixels match the gap CellText leaves before the mark, so a fitted column reserves the
  // same room the paint uses.
  return widget_.fontMetrics().horizontalAdvance(kMoreLinesMark) + 2;
}

int QtTextMeasure::TextWidth(std::string_view bytes, TextEncoding encoding, bool bold) const {
  QFont font = widget_.font();
  font.setBold(bold);
  return QFontMetrics(font).horizontalAdvance(shownText(bytes, encoding));
}

QString cellText(std::string_view bytes, TextEncoding encoding) {
  if (encoding == TextEncoding::Utf8) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  }
  // In the single-byte encoding each byte becomes exactly one character, so the string is sized to
  // the byte count and filled in place.
  QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text[static_cast<qsizetype>(i)] =
        QChar(static_cast<char16_t>(Cp1252ToUnicode(static_cast<unsigned char>(bytes[i]))));
  }
  return text;
}

std::string cellBytes(const QString& text, TextEncoding encoding, std::size_t& dropped) {
  // toUcs4 joins surrogate pairs into whole code points before encoding; the cast relies on uint
  // and char32_t both being 32 bits.
  const QList<uint> chars = text.toUcs4();
  const std::u32string_view view(reinterpret_cast<const char32_t*>(chars.constData()),
                                 static_cast<std::size_t>(chars.size()));
  return EncodeDropping(view, encoding, dropped);
}

void QtCanvas::applyPen() {
  QPen pen(colorOf(Pen.Color));
  pen.setWidth(Pen.Width);
  // Only dotted and solid lines exist here: any other pen style draws solid.
  pen.setStyle(Pen.Style == TPenStyle::psDot ? Qt::DotLine : Qt::SolidLine);
  painter_.setPen(pen);
}

void QtCanvas::FillRect(const TRect& r) {
  // A clear brush fills nothing, leaving what is already painted.
  if (Brush.Style == TBrushStyle::bsClear) return;
  painter_.fillRect(QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top), colorOf(Brush.Color));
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
    painter_.setBrush(colorOf(Brush.Color));
  }
  painter_.drawRect(QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top));
}

void QtCanvas::TextRect(const TRect& clip, int x, int y, std::string_view bytes, TColor color) {
  painter_.save();
  painter_.setClipRect(QRect(clip.Left, clip.Top, clip.Right - clip.Left, clip.Bottom - clip.Top));
  painter_.setPen(colorOf(color));
  // drawText places text by its baseline, so adding the ascent puts the text's top at y.
  const int ascent = painter_.fontMetrics().ascent();
  painter_.drawText(x, y + ascent, shownText(bytes, encoding_));
  painter_.restore();
}

void QtCanvas::CellText(const TRect& clip, int x, int y, std::string_view line, TColor color,
                        const CellTextStyle& style) {
  painter_.save();
  painter_.setClipRect(QRect(clip.Left, clip.Top, clip.Right - clip.Left, clip.Bottom - clip.Top));
  if (style.Bold) {
    QFont font = painter_.font();
    font.setBold(true);
    painter_.setFont(font);
  }
  const QColor pen = colorOf(color);
  painter_.setPen(pen);
  const QFontMetrics metrics = painter_.fontMetrics();
  const int markWidth = style.MoreLines ? metrics.horizontalAdvance(kMoreLinesMark) + 2 : 0;
  // For example, with clip.Right 200, x 104 and a 12-pixel mark, the text gets 200 − 104 − 2 − 12
  // = 82 pixels.
  const int room = clip.Right - x - 2 - markWidth;
  QString text = shownText(line, encoding_);
  // A line that goes on past what was read ends with the ellipsis however wide the cell.
  if (style.Cut) text += QChar(0x2026);
  // A negative room is clamped to zero, so a cell too narrow for its mark draws empty text rather
  // than passing a negative width.
  const QString elided = metrics.elidedText(text, Qt::ElideRight, std::max(room, 0));
  painter_.drawText(x, y + metrics.ascent(), elided);
  if (style.MoreLines) {
    QColor mark = pen;
    // An alpha of 170 out of 255 draws the mark fainter than the text.
    mark.setAlpha(170);
    painter_.setPen(mark);
    painter_.drawText(clip.Right - markWidth, y + metrics.ascent(), QString(kMoreLinesMark));
  }
  painter_.restore();
}
