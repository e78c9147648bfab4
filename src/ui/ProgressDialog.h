// ProgressDialog: shows long table work in Qt's progress dialog, with a way out.
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <cstdint>

#include "platform/Progress.h"

class QWidget;

// Nothing shows for work that ends within `delayMs`; after that a modal dialog shows how
// far it is, keeps the windows painted and turns its Cancel button into a refusal. While
// it lets events through, no input reaches any other window: the work holds the table.
class ProgressDialog final : public Progress, private QObject {
 public:
  enum class Unit { Bytes, Rows };

  ProgressDialog(QWidget* parent, QString label, Unit unit, int delayMs);
  ~ProgressDialog() override;
  ProgressDialog(const ProgressDialog&) = delete;
  ProgressDialog& operator=(const ProgressDialog&) = delete;

  bool report(std::uint64_t done, std::uint64_t total) override;

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;
  QString amount(std::uint64_t done, std::uint64_t total) const;

  QWidget* parent_;
  QString label_;
  Unit unit_;
  int delayMs_;
  QElapsedTimer started_;
  QElapsedTimer lastShown_;
  QPointer<QProgressDialog> dialog_;
  bool shown_ = false;
};
