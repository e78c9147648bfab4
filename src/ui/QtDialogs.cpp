#include "ui/QtDialogs.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace {

QMessageBox::Icon iconFor(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning:
      return QMessageBox::Warning;
    case TMsgDlgType::mtError:
      return QMessageBox::Critical;
    case TMsgDlgType::mtConfirmation:
      return QMessageBox::Question;
    case TMsgDlgType::mtInformation:
      break;
  }
  return QMessageBox::Information;
}

// "Description|pattern|..." as Qt name filters. The description already names its
// pattern, so Qt's own copy of the pattern stays hidden; patterns match either case.
QStringList nameFilters(const std::string& filter) {
  const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
  QStringList result;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString pattern = parts[i + 1].trimmed();
    if (pattern == QLatin1String("*.*")) {
      pattern = QStringLiteral("*");
    } else if (pattern.toLower() != pattern.toUpper()) {
      pattern = pattern.toLower() + QLatin1Char(' ') + pattern.toUpper();
    }
    result << parts[i] + QStringLiteral(" (") + pattern + QLatin1Char(')');
  }
  return result;
}

}  // namespace

TModalResult QtDialogs::ShowMessageBox(const DialogRequest& request) {
  QMessageBox box(
      iconFor(request.Type), QString::fromStdString(request.Caption),
      QString::fromStdString(request.Text).replace(QLatin1Char('\r'), QLatin1Char('\n')));
  box.setTextFormat(Qt::PlainText);
  if (request.Buttons != TMsgDlgButtons::mbOK) {
    QPushButton* yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
    QPushButton* cancel = request.Buttons == TMsgDlgButtons::mbYesNoCancel
                              ? box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole)
                              : nullptr;
    box.setDefaultButton(yes);
    // Escape, and closing the box, answer the escape button.
    box.setEscapeButton(cancel ? cancel : no);
    box.exec();
    if (box.clickedButton() == yes) return mrYes;
    return box.clickedButton() == no ? mrNo : (cancel ? mrCancel : mrNo);
  }
  QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  box.exec();
  return mrOk;
}

void QtDialogs::Beep(unsigned) {
  QApplication::beep();
}

bool QtFileDialogRunner::Execute(TFileDialog& dialog, bool save, QWidget* parent) {
  QFileDialog box(parent);
  box.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite |
                 QFileDialog::HideNameFilterDetails);
  box.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  box.setFileMode(QFileDialog::AnyFile);
  box.setSizeGripEnabled(true);
  const QStringList filters = nameFilters(dialog.Filter);
  if (!filters.isEmpty()) {
    box.setNameFilters(filters);
    box.selectNameFilter(
        filters.value(std::clamp<qsizetype>(dialog.FilterIndex - 1, 0, filters.size() - 1)));
  }
  if (!dialog.FileName.empty()) {
    const QFileInfo start(QFile::decodeName(QByteArray::fromStdString(dialog.FileName)));
    box.setDirectory(start.absolutePath());
    box.selectFile(start.fileName());
  }
  if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) return false;
  dialog.FileName = QFile::encodeName(box.selectedFiles().front()).toStdString();
  if (!filters.isEmpty()) {
    dialog.FilterIndex = static_cast<int>(filters.indexOf(box.selectedNameFilter())) + 1;
  }
  return true;
}
