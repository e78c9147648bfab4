#include "ui/MainForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/TableFiles.h"
#include "app/TableLoad.h"
#include "basegrid/FieldText.h"
#include "platform/Dialogs.h"
#include "ui/ClipboardExport.h"
#include "ui/ClipboardPaste.h"
#include "ui/EndWatch.h"
#include "ui/FileDrop.h"
#include "ui/FindBox.h"
#include "ui/ProgressDialog.h"
#include "ui/WaitCursor.h"

namespace {

constexpr int kPanelHeight = 81;
constexpr QPoint kDesignedPosition{192, 107};
constexpr QSize kDesignedClient{688, 453};
constexpr int kRightAnchoredOffset = 688 - 598;  // Load and Save keep this distance.
constexpr int kControlGap = 8;
constexpr const char* kOpenFilter =
    "All Files (*.*)|*.*|Discharge Files (*.DIS)|*.dis|Configuration files (*.CFG)|*.cfg|"
    "CSV Files (*.CSV)|*.csv";

QString displayName(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

// 1048576 as "1,048,576", whatever the desktop's language.
QString groupedDigits(int n) {
  QString digits = QString::number(n);
  for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char(','));
  return digits;
}

// Whether two names lead to one file; names of files that do not exist are compared as
// they are.
bool sameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code error;
  const bool same = std::filesystem::equivalent(a, b, error);
  return error ? a == b : same;
}

TRect toRect(const QRect& r) {
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// Marks the time a load or save runs.
class Working {
 public:
  explicit Working(bool& flag) : flag_(flag) { flag_ = true; }
  ~Working() { flag_ = false; }
  Working(const Working&) = delete;
  Working& operator=(const Working&) = delete;

 private:
  bool& flag_;
};

QPushButton* makeButton(const char* caption, QRect geometry, QWidget* parent) {
  auto* button = new QPushButton(QString::fromLatin1(caption), parent);
  button->setGeometry(geometry);
  return button;
}

}  // namespace

// The icon is built into the library; a static library's resources need asking for.
static void initResources() {
  Q_INIT_RESOURCE(resources);
}

TForm1::TForm1(FileDialogRunner* fileDialogs, QWidget* parent)
    : QWidget(parent),
      FormStorage1(FormStorage::SettingsPath(QCoreApplication::applicationFilePath().toStdString()),
                   "TForm1"),
      ownDialogs_(fileDialogs ? nullptr : std::make_unique<QtFileDialogRunner>()),
      fileDialogs_(fileDialogs ? fileDialogs : ownDialogs_.get()) {
  setWindowTitle(QStringLiteral("Form1"));
  QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans"));
  setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
  move(kDesignedPosition);
  resize(kDesignedClient);

  pnlControls = new QWidget(this);
  pnlControls->setFixedHeight(kPanelHeight);
  pnlControls->installEventFilter(this);
  btnLoad = makeButton("&Load", {598, 9, 75, 25}, pnlControls);
  btnSave = makeButton("&Save", {598, 41, 75, 25}, pnlControls);
  cbxEdit = new QCheckBox(QStringLiteral("&Edit"), pnlControls);
  cbxEdit->setGeometry(16, 16, 97, 17);
  cbxHeader = new QCheckBox(QStringLiteral("&Header row"), pnlControls);
  cbxHeader->setGeometry(128, 16, 121, 17);
  lblFileName = new QLabel(pnlControls);
  lblFileName->move(8, 64);
  lblFileName->setWordWrap(false);
  lblFileName->setTextFormat(Qt::PlainText);  // A file name, never markup.
  lblFormat = new QLabel(pnlControls);
  lblFormat->move(8, 42);
  lblFormat->setTextFormat(Qt::PlainText);
  btnRotate = makeButton("&Rotate", {448, 16, 75, 25}, pnlControls);
  odFiles.Filter = kOpenFilter;

  sgData.SetOptions(goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goRangeSelect);
  sgDataView = new GridView(sgData, this);
  findBox = new FindBox(sgData, this);
  findBox->CurrentCellOnScreen = [this] {
    const TRect r = sgData.CellRect(sgData.Col(), sgData.Row());
    if (r.Right <= r.Left || r.Bottom <= r.Top) return QRect();
    return QRect(sgDataView->viewport()->mapToGlobal(QPoint(r.Left, r.Top)),
                 QSize(r.Right - r.Left, r.Bottom - r.Top));
  };
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(pnlControls);
  layout->addWidget(sgDataView);
  // Any narrower and Load and Save, anchored right, slide over Rotate; any lower and the
  // grid shows no row.
  setMinimumSize(btnRotate->geometry().right() + 1 + kControlGap + kRightAnchoredOffset,
                 kPanelHeight + 2 * (TStringGrid::kDefaultRowHeight + TStringGrid::kGridLineWidth) +
                     2 * sgDataView->frameWidth() +
                     style()->pixelMetric(QStyle::PM_ScrollBarExtent));

  setTabOrder(btnLoad, btnSave);
  setTabOrder(btnSave, cbxEdit);
  setTabOrder(cbxEdit, cbxHeader);
  setTabOrder(cbxHeader, btnRotate);
  setTabOrder(btnRotate, sgDataView);

  connect(btnLoad, &QPushButton::clicked, this, [this] { btnLoadClick(); });
  connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
  // Any change of the box, a screen reader's toggle included, switches editing.
  connect(cbxEdit, &QCheckBox::toggled, this, [this] { cbxEditClick(); });
  connect(cbxHeader, &QCheckBox::toggled, this, [this] { cbxHeaderClick(); });
  connect(btnRotate, &QPushButton::clicked, this, [this] { btnRotateClick(); });
  // Counts and fixed rows change under load, rotation and line commands alike.
  connect(sgDataView, &GridView::layoutChanged, this, [this] { ShowHeaderState(); });
  ShowHeaderState();
  // The keys every desktop program opens and saves with, besides the buttons' Alt keys.
  for (const auto& [keys, button] :
       {std::pair{QKeySequence::Open, btnLoad}, std::pair{QKeySequence::Save, btnSave}}) {
    connect(new QShortcut(keys, this), &QShortcut::activated, button, &QPushButton::click);
  }
  // A block taken for copy or move also goes to the system clipboard for other programs.
  sgData.OnSetBlock = [this](TObject*) { exportBlockToClipboard(sgData, sgData.Selection()); };
  // Ctrl+V and Shift+Insert outside copy mode paste what another program put there.
  sgData.OnOutsideText = [this](PastedTable& table) {
    return readOutsideClipboard(table, sgData.Format().Encoding);
  };

  new FileDrop(this, [this](const std::string& name) { OpenDropped(name); });
  initResources();
  setWindowIcon(QIcon(QStringLiteral(":/csvrotate.svg")));

  endWatch_ = new EndWatch([this] { KeepUnsavedTable(); }, this);

  FormStorage1.AddStoredProp(
      "odFiles_FileName", [this] { return odFiles.FileName; },
      [this](const std::string& v) { odFiles.FileName = v; });
  FormStorage1.AddStoredProp(
      "sdFiles_FileName", [this] { return sdFiles.FileName; },
      [this](const std::string& v) { sdFiles.FileName = v; });
}

TForm1::~TForm1() {
  delete endWatch_;  // Nothing is kept of a table on its way out.
  RunHandler([this] { FormStorage1.SaveOnDestroy(CurrentPlacement(), isMinimized(), Screen()); });
  // The view watches sgData, which goes before QWidget would delete the view.
  delete sgDataView;
}

// ---- Commands -----------------------------------------------------------------------

void TForm1::btnLoadClick() {
  RunHandler([this] {
    if (!ConfirmDiscard()) return;
    if (fileDialogs_->Execute(odFiles, false, this)) LoadFile(odFiles.FileName);
  });
}

void TForm1::OpenAtStart(const std::string& FileName) {
  RunHandler([&] {
    odFiles.FileName = FileName;
    LoadFile(FileName);
  });
}

void TForm1::OpenDropped(const std::string& FileName) {
  if (working_) return;  // A table is being read or written; its dialog has the window.
  RunHandler([&] {
    if (!ConfirmDiscard()) return;
    odFiles.FileName = FileName;
    LoadFile(FileName);
  });
}

void TForm1::btnSaveClick() {
  RunHandler([this] { SaveCommand(); });
}

void TForm1::cbxEditClick() {
  RunHandler([this] {
    if (cbxEdit->isChecked()) {
      sgData.SetOptions(sgData.Options() | goEditing);
      sgDataView->setFocus();
    } else {
      sgData.SetOptions(sgData.Options() & ~goEditing);
    }
  });
}

void TForm1::cbxHeaderClick() {
  RunHandler([this] {
    // The editor's text goes into its cell before the current cell moves off the header.
    sgData.HideEditor();
    sgData.SetFixedRows(cbxHeader->isChecked() ? 1 : 0);
    ShowHeaderState();
  });
}

void TForm1::ShowHeaderState() {
  const QSignalBlocker quiet(cbxHeader);
  cbxHeader->setChecked(sgData.FixedRows() > 0);
  // A table of one row has no row to keep above the others.
  cbxHeader->setEnabled(sgData.RowCount() > 1 || sgData.FixedRows() > 0);
}

void TForm1::btnRotateClick() {
  RunHandler([this] {
    WaitCursor wait;
    // The open editor's text goes into its cell first, as Enter would put it, and becomes
    // the undo step it is; closed afterwards, it would land on the mirrored table.
    sgData.HideEditor();
    RotateGrid(sgData);  // Mirrored in place: 0.3 s at 20 million cells, no way out needed.
    sgData.SetModified(true);
  });
}

void TForm1::ShowFormat() {
  lblFormat->setText(QStringLiteral("Format: ") +
                     QString::fromStdString(DescribeFormat(sgData.Format())));
  lblFormat->adjustSize();
}

void TForm1::LoadFile(const std::string& FileName) {
  // Whatever the load ends in, the label tells the format of what the table now holds.
  struct FormatShown {
    TForm1* form;
    ~FormatShown() { form->ShowFormat(); }
  } formatShown{this};
  // The progress dialog takes the focus, and the editor must not write into the new table.
  sgData.HideEditor();
  // Taken before the read: a change while it runs shows at the next save.
  const auto identity = IdentityOf(FileName);
  LoadResult result;
  {
    const Working working(working_);
    const Working loading(loading_);
    WaitCursor wait;
    ProgressDialog progress(this, QStringLiteral("Loading ") + displayName(FileName),
                            ProgressDialog::Unit::Bytes, ProgressDelay);
    try {
      result = LoadTable(sgData, FileName, &progress);
    } catch (const ECancelled&) {
      return;  // The table the user had stays, as it was; the user asked for it.
    }
  }
  RememberOwnFile(FileName, identity);
  partialLines_ = result.Complete() ? 0 : result.LinesRead;
  // A part of the file is not what the file holds: closing or loading asks about it.
  sgData.SetModified(!result.Complete());
  ShowTableFile();
  if (!result.Complete()) std::rethrow_exception(result.StoppedBy);
}

bool TForm1::SaveFile(const std::string& FileName) {
  sgData.HideEditor();
  if (!MayReplace(FileName)) return false;
  std::string unconfirmed;
  {
    const Working working(working_);
    WaitCursor wait;
    ProgressDialog progress(this, QStringLiteral("Saving ") + displayName(FileName),
                            ProgressDialog::Unit::Rows, ProgressDelay);
    try {
      SaveGrid(sgData, FileName, &progress);
    } catch (const ECancelled&) {
      return false;  // The file is as it was.
    } catch (const EUnconfirmedSave& e) {
      unconfirmed = e.what();  // The file holds the table: the save is done.
    }
  }
  sgData.SetModified(false);
  // The file now holds the table, whole.
  RememberOwnFile(FileName, IdentityOf(FileName));
  partialLines_ = 0;
  ShowTableFile();
  ShowFormat();
  if (!unconfirmed.empty()) {
    MessageDlg(ErrorBoxText(unconfirmed), TMsgDlgType::mtWarning, TMsgDlgButtons::mbOK);
  }
  return true;
}

void TForm1::ShowTableFile() {
  QString text = displayName(ownFile_);
  if (partialLines_ > 0) {
    text += QStringLiteral(" (incomplete: first %1 %2)")
                .arg(groupedDigits(partialLines_),
                     partialLines_ == 1 ? QStringLiteral("line") : QStringLiteral("lines"));
  }
  lblFileName->setText(text);
  lblFileName->adjustSize();
  // A screen reader names the table after its file.
  sgDataView->setAccessibleName(QFileInfo(displayName(ownFile_)).fileName());
}

bool TForm1::ConfirmSaveTarget(const std::string& FileName) {
  if (sameFile(FileName, ownFile_)) {
    if (partialLines_ == 0) return true;
    return MessageDlg("The table holds only part of " + ownFile_ +
                          ". Saving replaces the whole file with this part. Save anyway?",
                      TMsgDlgType::mtWarning, TMsgDlgButtons::mbYesNo, mrNo) == mrYes;
  }
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(FileName, error))) return true;
  return MessageDlg(FileName + " already exists. Do you want to replace it?",
                    TMsgDlgType::mtWarning, TMsgDlgButtons::mbYesNo, mrNo) == mrYes;
}

bool TForm1::SaveCommand() {
  return fileDialogs_->Execute(sdFiles, true, this) && ConfirmSaveTarget(sdFiles.FileName) &&
         SaveFile(sdFiles.FileName);
}

bool TForm1::ConfirmDiscard() {
  if (!sgData.Modified()) return true;
  switch (MessageDlg("The table has changed. Save the changes?", TMsgDlgType::mtConfirmation,
                     TMsgDlgButtons::mbYesNoCancel)) {
    case mrYes: {
      bool saved = false;
      RunHandler([&] { saved = SaveCommand(); });
      return saved;
    }
    case mrNo:
      return true;
    default:
      return false;
  }
}

// ---- Showing, closing and the settings file -----------------------------------------

void TForm1::setVisible(bool visible) {
  if (visible && !firstShown_) {
    firstShown_ = true;
    RunHandler([this] { RestoreSettings(); });
    QTimer::singleShot(0, this, [this] { RunHandler([this] { OfferRecovery(); }); });
  }
  QWidget::setVisible(visible);
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!btnLoad->hasFocus() && !focusWidget()) btnLoad->setFocus();
  // Styles draw the focus frame only after a keyboard focus change; show it from the start.
  setAttribute(Qt::WA_KeyboardFocusChange);
  QTimer::singleShot(0, this, [this] {
    RunHandler([this] {
      SettleFrame();
      if (std::exchange(fitDesigned_, false)) FitDesignedPlacement();
      if (minimizeAfterShow_) showMinimized();
      minimizeAfterShow_ = false;
    });
  });
}

void TForm1::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  SettleFrame();
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  SettleFrame();
}

// The stored rectangle is the outer one, frame included. The frame is known only once a
// window manager has put one around the window, some time after it is shown: then the
// inner size is set so that the outer size is the stored one.
void TForm1::SettleFrame() {
  if (!isVisible() || (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized))) return;
  const QMargins m = FrameMargins();
  if (m.isNull()) return;
  normalMargins_ = m;
  if (!pendingOuterSize_.isValid()) return;
  const QSize inner = pendingOuterSize_.shrunkBy(m);
  pendingOuterSize_ = {};
  resize(inner);
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (working_) {
    event->ignore();  // The table is being read or written; its dialog has the way out.
    return;
  }
  bool goOn = false;
  RunHandler([&] { goOn = ConfirmDiscard(); });
  if (!goOn) {
    event->ignore();
    return;
  }
  RunHandler([this] { FormStorage1.SaveOnClose(CurrentPlacement(), isMinimized(), Screen()); });
  event->accept();
}

void TForm1::RestoreSettings() {
  const RestoredSettings settings = FormStorage1.Restore(CurrentPlacement(), Screen());
  if (settings.Placement) {
    ApplyPlacement(*settings.Placement);
  } else {
    // Again once the frame is known.
    fitDesigned_ = true;
    FitDesignedPlacement();
  }
  if (settings.State) {
    setWindowState(*settings.State == TWindowState::wsMaximized ? Qt::WindowMaximized
                                                                : Qt::WindowNoState);
  }
  minimizeAfterShow_ = settings.MinimizeApplication;
}

// The designed rectangle is for a screen of its day; on a smaller one (or one scaled up)
// it moves, and shrinks if need be, so that Load and Save show.
void TForm1::FitDesignedPlacement() {
  WindowPlacement placement = CurrentPlacement();
  const TRect& now = placement.NormalPosition;
  const TRect fitted = FitToScreens(now, Screen().Areas);
  if (fitted == now) return;
  if (fitted.Right - fitted.Left == now.Right - now.Left &&
      fitted.Bottom - fitted.Top == now.Bottom - now.Top) {
    move(fitted.Left, fitted.Top);  // The size stays as designed.
    return;
  }
  placement.NormalPosition = fitted;
  ApplyPlacement(placement);
}

QMargins TForm1::FrameMargins() const {
  if (!isVisible()) return {};
  const QRect frame = frameGeometry();
  const QRect inner = geometry();
  return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
          frame.bottom() - inner.bottom()};
}

WindowPlacement TForm1::CurrentPlacement() const {
  const bool normal = !(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized));
  QRect outer;
  if (pendingOuterSize_.isValid()) {
    // Asked for, and not yet settled; a window that started maximised has not been
    // where it is to go when restored.
    outer = QRect(normal ? pos() : restoredPos_, pendingOuterSize_);
  } else if (normal) {
    outer = geometry().marginsAdded(FrameMargins());
  } else {
    outer = normalGeometry().marginsAdded(normalMargins_);
  }
  WindowPlacement p;
  p.NormalPosition = toRect(outer);
  p.ShowCmd = isMinimized() ? 2 : isMaximized() ? 3 : 1;
  p.Flags = isMinimized() && (windowState() & Qt::WindowMaximized) ? 2 : 0;
  const QMargins m = FrameMargins();
  p.MinPosition = {-1, -1};
  p.MaxPosition = {-m.left(), -m.top()};
  return p;
}

void TForm1::ApplyPlacement(const WindowPlacement& placement) {
  // The restore has brought the rectangle onto the screens; the clamps only keep Qt's
  // limits for a restore that had no screens to go by.
  const TRect& r = placement.NormalPosition;
  const auto extent = [](int from, int to) {
    return static_cast<int>(std::clamp<std::int64_t>(std::int64_t{to} - from, 1, QWIDGETSIZE_MAX));
  };
  move(r.Left, r.Top);
  restoredPos_ = QPoint(r.Left, r.Top);
  pendingOuterSize_ = QSize(extent(r.Left, r.Right), extent(r.Top, r.Bottom));
  resize(pendingOuterSize_.shrunkBy(FrameMargins()));
}

ScreenMetrics TForm1::Screen() const {
  ScreenMetrics metrics;
  if (const QScreen* primary = QGuiApplication::primaryScreen()) {
    metrics.Width = primary->size().width();
    metrics.Height = primary->size().height();
    metrics.PixelsPerInch = static_cast<int>(std::lround(primary->logicalDotsPerInch()));
  }
  for (const QScreen* screen : QGuiApplication::screens()) {
    metrics.Areas.push_back(toRect(screen->availableGeometry()));
  }
  return metrics;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pnlControls && event->type() == QEvent::Resize) {
    const int x = pnlControls->width() - kRightAnchoredOffset;
    btnLoad->move(x, btnLoad->y());
    btnSave->move(x, btnSave->y());
  }
  return QWidget::eventFilter(watched, event);
}
