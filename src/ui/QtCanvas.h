// Canvas backed by a QPainter, and the conversions between cell bytes and QString.
#pragma once

#include <QPainter>
#include <QPalette>
#include <QString>
#include <QWidget>
#include <string>
#include <string_view>

#include "basegrid/TableFormat.h"
#include "basegrid/TextMeasure.h"
#include "platform/Canvas.h"

// Cell bytes as text in the table's encoding.
QString cellText(std::string_view bytes, TextEncoding encoding);
// Text as cell bytes in the table's encoding; characters it cannot hold are left out and
// counted in `dropped`.
std::string cellBytes(const QString& text, TextEncoding encoding, std::size_t& dropped);

class QtCanvas final : public Canvas {
 public:
  // With a palette, the grid's window, text, highlight and header colours are the
  // palette's, so the grid follows a dark or high-contrast desktop.
  QtCanvas(QPainter& painter, TextEncoding encoding, const QPalette* palette = nullptr)
      : painter_(painter), encoding_(encoding), palette_(palette) {}

  void FillRect(const TRect& r) override;
  void Line(int x1, int y1, int x2, int y2) override;
  void Rectangle(const TRect& r) override;
  void TextRect(const TRect& clip, int x, int y, std::string_view bytes, TColor color) override;
  void CellText(const TRect& clip, int x, int y, std::string_view line, TColor color,
                const CellTextStyle& style) override;

 private:
  void applyPen();
  QColor colorOf(TColor c) const;
  QPainter& painter_;
  TextEncoding encoding_;
  const QPalette* palette_;
};

// Measures cell text with a widget's font, for fitting columns.
class QtTextMeasure final : public TextMeasure {
 public:
  explicit QtTextMeasure(const QWidget& widget) : widget_(widget) {}
  int TextWidth(std::string_view bytes, TextEncoding encoding, bool bold) const override;
  int MoreLinesMarkWidth() const override;

 private:
  const QWidget& widget_;
};
