#include "ui/ProgressDialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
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
  if (!shown_) return;
  qApp->removeEventFilter(this);
  delete dialog_.data();
  QApplication::restoreOverrideCursor();
}

bool ProgressDialog::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::Drop: {
      // Modality does this while the dialog shows; this also covers the moment it is
      // hidden and the events that came with that.
      const auto* widget = qobject_cast<QWidget*>(watched);
      return widget && dialog_ && widget != dialog_ && !dialog_->isAncestorOf(widget);
    }
    default:
      return false;
  }
}

QString ProgressDialog::amount(std::uint64_t done, std::uint64_t total) const {
  const QLocale locale;
  if (unit_ == Unit::Bytes) {
    const QString read = locale.formattedDataSize(static_cast<qint64>(done));
    if (total == 0) return read;
    return QStringLiteral("%1 of %2")
        .arg(read, locale.formattedDataSize(static_cast<qint64>(total)));
  }
  return QStringLiteral("%1 of %2 rows")
      .arg(locale.toString(static_cast<qulonglong>(done)),
           locale.toString(static_cast<qulonglong>(total)));
}

bool ProgressDialog::report(std::uint64_t done, std::uint64_t total) {
  if (!shown_) {
    if (started_.elapsed() < delayMs_) return true;
    shown_ = true;
    dialog_ = new QProgressDialog(parent_);
    dialog_->setWindowModality(Qt::ApplicationModal);
    dialog_->setWindowTitle(QString::fromStdString(ApplicationTitle()));
    dialog_->setCancelButtonText(QStringLiteral("Cancel"));
    dialog_->setMinimumDuration(0);
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->setMinimumWidth(360);
    // A file name is shown as it is, never read as markup.
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    dialog_->setLabel(label);
    // The Cancel button takes the ordinary pointer while the work goes on.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    qApp->installEventFilter(this);
    dialog_->show();
  }
  if (!dialog_) return false;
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
  // A dialog gone or hidden, however that came about, ends the work too: it must not go
  // on behind a window that takes commands again.
  return dialog_ && dialog_->isVisible() && !dialog_->wasCanceled();
}
