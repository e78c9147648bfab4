#include "ui/ProgressDialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLocale>
#include <algorithm>

#include "platform/Dialogs.h"

namespace {

// The bar and its text change this often; events are let through at every report.
constexpr int kRefreshMs = 50;
constexpr int kSteps = 1000;

}  // namespace

ProgressDialog::ProgressDialog(QWidget* parent, QString label, Unit unit, int delayMs)
    : parent_(parent), label_(std::move(label)), unit_(unit), delayMs_(delayMs) {
  started_.start();
}

ProgressDialog::~ProgressDialog() {
  if (!dialog_) return;
  delete dialog_.data();
  QApplication::restoreOverrideCursor();
}

QString ProgressDialog::amount(std::uint64_t done, std::uint64_t total) const {
  const QLocale locale;
  if (unit_ == Unit::Bytes) {
    const QString read = locale.formattedDataSize(static_cast<qint64>(done));
    if (total == 0) return read;
    return QStringLiteral("%1 of %2")
        .arg(read, locale.formattedDataSize(static_cast<qint64>(total)));
  }
  const QString what = unit_ == Unit::Rows ? QStringLiteral("rows") : QStringLiteral("cells");
  return QStringLiteral("%1 of %2 %3")
      .arg(locale.toString(static_cast<qulonglong>(done)),
           locale.toString(static_cast<qulonglong>(total)), what);
}

bool ProgressDialog::report(std::uint64_t done, std::uint64_t total) {
  if (!dialog_) {
    if (started_.elapsed() < delayMs_) return true;
    dialog_ = new QProgressDialog(parent_);
    dialog_->setWindowModality(Qt::ApplicationModal);
    dialog_->setWindowTitle(QString::fromStdString(ApplicationTitle()));
    dialog_->setCancelButtonText(QStringLiteral("Cancel"));
    dialog_->setMinimumDuration(0);
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->setMinimumWidth(360);
    // The Cancel button takes the ordinary pointer while the work goes on.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    dialog_->show();
  }
  if (!lastShown_.isValid() || lastShown_.elapsed() >= kRefreshMs) {
    lastShown_.start();
    if (total == 0) {
      dialog_->setRange(0, 0);  // How much is coming is not known: a busy bar.
    } else {
      const double part = static_cast<double>(std::min(done, total)) / static_cast<double>(total);
      dialog_->setRange(0, kSteps);
      dialog_->setValue(static_cast<int>(part * kSteps));
    }
    dialog_->setLabelText(label_ + QLatin1Char('\n') + amount(done, total));
  }
  QCoreApplication::processEvents();
  return dialog_ && !dialog_->wasCanceled();
}
