#include "ui/MainForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "app/TableFiles.h"
#include "platform/Dialogs.h"
#include "ui/ClipboardExport.h"

namespace {

constexpr int kPanelHeight = 81;
constexpr QPoint kDesignedPosition{192, 107};
constexpr QSize kDesignedClient{688, 453};
constexpr int kRightAnchoredOffset = 688 - 598;  // Load and Save keep this distance.
constexpr int kControlGap = 8;
constexpr const char* kOpenFilter =
    "All Files (*.*)|*.*|Discharge Files (*.DIS)|*.dis|Configuration files (*.CFG)|*.cfg|"
    "CSV Files (*.CSV)|*.csv";

class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

QPushButton* makeButton(const char* caption, QRect geometry, QWidget* parent) {
  auto* button = new QPushButton(QString::fromLatin1(caption), parent);
  button->setGeometry(geometry);
  return button;
}

}  // namespace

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
  lblFileName = new QLabel(pnlControls);
  lblFileName->move(8, 64);
  lblFileName->setWordWrap(false);
  btnRotate = makeButton("&Rotate", {448, 16, 75, 25}, pnlControls);
  odFiles.Filter = kOpenFilter;

  sgData.SetOptions(goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goRangeSelect);
  sgDataView = new GridView(sgData, this);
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
  setTabOrder(cbxEdit, btnRotate);
  setTabOrder(btnRotate, sgDataView);

  connect(btnLoad, &QPushButton::clicked, this, [this] { btnLoadClick(); });
  connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
  connect(cbxEdit, &QCheckBox::clicked, this, [this] { cbxEditClick(); });
  connect(btnRotate, &QPushButton::clicked, this, [this] { btnRotateClick(); });
  // A block taken for copy or move also goes to the system clipboard for other programs.
  sgData.OnSetBlock = [this](TObject*) { exportBlockToClipboard(sgData, sgData.Selection()); };

  FormStorage1.AddStoredProp(
      "odFiles_FileName", [this] { return odFiles.FileName; },
      [this](const std::string& v) { odFiles.FileName = v; });
  FormStorage1.AddStoredProp(
      "sdFiles_FileName", [this] { return sdFiles.FileName; },
      [this](const std::string& v) { sdFiles.FileName = v; });
}

TForm1::~TForm1() {
  RunHandler([this] { FormStorage1.SaveOnDestroy(CurrentPlacement(), isMinimized(), Screen()); });
  // The view watches sgData, which goes before QWidget would delete the view.
  delete sgDataView;
}

// ---- Commands -----------------------------------------------------------------------

void TForm1::btnLoadClick() {
  RunHandler([this] {
    if (fileDialogs_->Execute(odFiles, false, this)) LoadFile(odFiles.FileName);
  });
}

void TForm1::btnSaveClick() {
  RunHandler([this] {
    if (fileDialogs_->Execute(sdFiles, true, this)) SaveFile(sdFiles.FileName);
  });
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

void TForm1::btnRotateClick() {
  RunHandler([this] {
    WaitCursor wait;
    RotateGrid(sgData);
  });
}

void TForm1::LoadFile(const std::string& FileName) {
  lblFileName->setText(QFile::decodeName(QByteArray::fromStdString(FileName)));
  lblFileName->adjustSize();
  WaitCursor wait;
  LoadGrid(sgData, FileName);
}

void TForm1::SaveFile(const std::string& FileName) {
  {
    WaitCursor wait;
    SaveGrid(sgData, FileName);
  }
  lblFileName->setText(QFile::decodeName(QByteArray::fromStdString(FileName)));
  lblFileName->adjustSize();
}

// ---- Showing, closing and the settings file -----------------------------------------

void TForm1::setVisible(bool visible) {
  if (visible && !firstShown_) {
    firstShown_ = true;
    RunHandler([this] { RestoreSettings(); });
  }
  QWidget::setVisible(visible);
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!btnLoad->hasFocus() && !focusWidget()) btnLoad->setFocus();
  // Styles draw the focus frame only after a keyboard focus change; show it from the start.
  setAttribute(Qt::WA_KeyboardFocusChange);
  QTimer::singleShot(0, this, [this] {
    // The frame is known only once the window is on screen.
    if (pendingOuterSize_.isValid() && windowState() == Qt::WindowNoState) {
      const QMargins m = FrameMargins();
      resize(pendingOuterSize_.shrunkBy(m));
    }
    pendingOuterSize_ = {};
    if (minimizeAfterShow_) showMinimized();
    minimizeAfterShow_ = false;
  });
}

void TForm1::closeEvent(QCloseEvent* event) {
  RunHandler([this] { FormStorage1.SaveOnClose(CurrentPlacement(), isMinimized(), Screen()); });
  event->accept();
}

void TForm1::RestoreSettings() {
  const RestoredSettings settings = FormStorage1.Restore(CurrentPlacement(), Screen());
  if (settings.Placement) ApplyPlacement(*settings.Placement);
  if (settings.State) {
    setWindowState(*settings.State == TWindowState::wsMaximized ? Qt::WindowMaximized
                                                                : Qt::WindowNoState);
  }
  minimizeAfterShow_ = settings.MinimizeApplication;
}

QMargins TForm1::FrameMargins() const {
  if (!isVisible()) return {};
  const QRect frame = frameGeometry();
  const QRect inner = geometry();
  return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
          frame.bottom() - inner.bottom()};
}

WindowPlacement TForm1::CurrentPlacement() const {
  const QMargins m = FrameMargins();
  const QRect normal =
      (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)) ? normalGeometry() : geometry();
  WindowPlacement p;
  p.NormalPosition = {normal.left() - m.left(), normal.top() - m.top(),
                      normal.left() + normal.width() + m.right(),
                      normal.top() + normal.height() + m.bottom()};
  p.ShowCmd = isMinimized() ? 2 : isMaximized() ? 3 : 1;
  p.Flags = isMinimized() && (windowState() & Qt::WindowMaximized) ? 2 : 0;
  p.MinPosition = {-1, -1};
  p.MaxPosition = {-m.left(), -m.top()};
  return p;
}

void TForm1::ApplyPlacement(const WindowPlacement& placement) {
  const TRect& r = placement.NormalPosition;
  const QMargins m = FrameMargins();
  move(r.Left, r.Top);
  pendingOuterSize_ = QSize(r.Right - r.Left, r.Bottom - r.Top);
  resize(pendingOuterSize_.shrunkBy(m));
}

ScreenMetrics TForm1::Screen() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  return {screen->size().width(), screen->size().height(),
          static_cast<int>(std::lround(screen->logicalDotsPerInch()))};
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pnlControls && event->type() == QEvent::Resize) {
    const int x = pnlControls->width() - kRightAnchoredOffset;
    btnLoad->move(x, btnLoad->y());
    btnSave->move(x, btnSave->y());
  }
  return QWidget::eventFilter(watched, event);
}
