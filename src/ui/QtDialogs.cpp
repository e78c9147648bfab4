#include "ui/QtDialogs.h"

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpacerItem>
#include <QStyle>

#include "ui/WaitCursor.h"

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

// A short message makes a narrow box, and the window manager then cuts its title. A
// spacer across the bottom keeps the box wide enough for the title in a bold face plus
// the title bar's icon and buttons.
void fitTitle(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  constexpr int kTitleBarExtras = 150;
  QFont titleFont = QApplication::font();
  titleFont.setBold(true);
  const int width = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + kTitleBarExtras;
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                grid->rowCount(), 0, 1, grid->columnCount());
}

// Icons and type names from a file's name and kind alone. Qt's own provider reads a
// file's first bytes to tell its type, and a file such as /proc/kmsg keeps that read
// waiting for good, the dialog with it.
class PlainFileIconProvider final : public QAbstractFileIconProvider {
 public:
  QIcon icon(IconType type) const override {
    QStyle* style = QApplication::style();
    switch (type) {
      case Computer:
        return style->standardIcon(QStyle::SP_ComputerIcon);
      case Desktop:
        return style->standardIcon(QStyle::SP_DesktopIcon);
      case Trashcan:
        return style->standardIcon(QStyle::SP_TrashIcon);
      case Network:
        return style->standardIcon(QStyle::SP_DriveNetIcon);
      case Drive:
        return style->standardIcon(QStyle::SP_DriveHDIcon);
      case Folder:
        return style->standardIcon(QStyle::SP_DirIcon);
      case File:
        break;
    }
    return style->standardIcon(QStyle::SP_FileIcon);
  }
  QIcon icon(const QFileInfo& info) const override {
    if (info.isRoot()) return icon(Drive);
    return icon(info.isDir() ? Folder : File);
  }
  QString type(const QFileInfo& info) const override {
    if (info.isRoot()) return QStringLiteral("Drive");
    if (info.isDir()) return QStringLiteral("Folder");
    const QString suffix = info.suffix();
    return suffix.isEmpty() ? QStringLiteral("File") : suffix.toUpper() + QStringLiteral(" File");
  }
};

// Qt's file dialog keeps its history and view in a settings file of its own beside
// ours. Pointing that scope below a device makes every read come back empty and every
// write fail quietly (ENOTDIR even for root), so no second settings file appears.
void keepFileDialogStateInMemory() {
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("/dev/null"));
}

}  // namespace

TModalResult QtDialogs::ShowMessageBox(const DialogRequest& request) {
  QMessageBox box(
      iconFor(request.Type), QString::fromStdString(request.Caption),
      QString::fromStdString(request.Text).replace(QLatin1Char('\r'), QLatin1Char('\n')));
  box.setTextFormat(Qt::PlainText);
  QPushButton* yes = nullptr;
  QPushButton* no = nullptr;
  QPushButton* cancel = nullptr;
  if (request.Buttons == TMsgDlgButtons::mbOK) {
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
  } else {
    yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
    no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
    if (request.Buttons == TMsgDlgButtons::mbYesNoCancel) {
      cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    }
    box.setDefaultButton(request.DefaultButton == mrNo ? no : yes);
    // Escape, and closing the box, answer the escape button.
    box.setEscapeButton(cancel ? cancel : no);
  }
  fitTitle(box);
  {
    // A question asked in the middle of a command gets the ordinary pointer.
    const WaitCursor arrow(Qt::ArrowCursor);
    box.exec();
  }
  if (!yes) return mrOk;
  if (box.clickedButton() == yes) return mrYes;
  return box.clickedButton() == no || !cancel ? mrNo : mrCancel;
}

void QtDialogs::Beep(unsigned) {
  QApplication::beep();
}

bool QtFileDialogRunner::Execute(TFileDialog& dialog, bool save, QWidget* parent) {
  keepFileDialogStateInMemory();
  PlainFileIconProvider icons;
  QFileDialog box(parent);
  // The window asks before a save replaces a file: it knows which file is the table's.
  box.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite |
                 QFileDialog::HideNameFilterDetails | QFileDialog::DontUseCustomDirectoryIcons);
  box.setIconProvider(&icons);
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
