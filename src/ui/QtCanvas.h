// Canvas backed by a QPainter, and the conversions between cell bytes and QString.
#pragma once

#include <QPainter>
#include <QString>
#include <string>
#include <string_view>

#include "basegrid/TableFormat.h"
#include "platform/Canvas.h"

// Cell bytes as text in the table's encoding.
QString cellText(std::string_view bytes, TextEncoding encoding);
// Text as cell bytes in the table's encoding; characters it cannot hold are left out and
// counted in `dropped`.
std::string cellBytes(const QString& text, TextEncoding encoding, std::size_t& dropped);

class QtCanvas final : public Canvas {
 public:
  QtCanvas(QPainter& painter, TextEncoding encoding) : painter_(painter), encoding_(encoding) {}

  void FillRect(const TRect& r) override;
  void Line(int x1, int y1, int x2, int y2) override;
  void Rectangle(const TRect& r) override;
  void TextRect(const TRect& clip, int x, int y, std::string_view bytes, TColor color) override;

 private:
  void applyPen();
  QPainter& painter_;
  TextEncoding encoding_;
};
