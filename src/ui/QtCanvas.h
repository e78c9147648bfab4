// Canvas backed by a QPainter, and the conversions between cell bytes and QString.
#pragma once

#include <QPainter>
#include <QString>
#include <string>
#include <string_view>

#include "platform/Canvas.h"

// Cell bytes as text: UTF-8 where they are valid UTF-8, otherwise byte for byte as Latin-1.
QString cellText(std::string_view bytes);
// Typed text as cell bytes (UTF-8).
std::string cellBytes(const QString& text);

class QtCanvas final : public Canvas {
 public:
  explicit QtCanvas(QPainter& painter) : painter_(painter) {}

  void FillRect(const TRect& r) override;
  void Line(int x1, int y1, int x2, int y2) override;
  void Rectangle(const TRect& r) override;
  void TextRect(const TRect& clip, int x, int y, std::string_view bytes, TColor color) override;

 private:
  void applyPen();
  QPainter& painter_;
};
