#include "wMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QUrl>

#include <algorithm>
#include <memory>

TfrmMain* frmMain = nullptr;

namespace {

constexpr int ClientWidth = 992;
constexpr int ClientHeight = 554;

// The design font is an old Windows face that this desktop rarely has, so
// the families after it are tried in order. The layout's control sizes were
// drawn for its narrow letters: a wider fallback is condensed until the
// longest caption of the window, the check box's, fits in the room the design
// gave it (its 120 pixels less the box and the gap).
QFont DesignFont() {
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                    QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans"),
                    QStringLiteral("Sans Serif")});
  font.setPixelSize(11);
  const QString face = QFontInfo(font).family();
  if (face != QLatin1String("MS Sans Serif") && face != QLatin1String("Microsoft Sans Serif")) {
    constexpr int CaptionRoom = 99;
    const int width = QFontMetrics(font).horizontalAdvance(QStringLiteral("Keep original duration"));
    if (width > CaptionRoom) font.setStretch(std::max(75, CaptionRoom * 100 / width));
  }
  return font;
}

template <typename T>
T* Place(T* control, const char* name, int left, int top, int width, int height) {
  control->setObjectName(QLatin1String(name));
  control->setGeometry(left, top, width, height);
  return control;
}

bool IsPathSeparator(QChar c) {
  return c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':');
}

} // namespace

// ---------------------------------------------------------------------------
// TImage

TImage::TImage(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
}

QImage& TImage::Picture() {
  if (m_picture.isNull() || m_picture.size() != size()) {
    m_picture = QImage(size(), QImage::Format_RGB32);
    m_picture.fill(Qt::black);
  }
  return m_picture;
}

void TImage::paintEvent(QPaintEvent*) {
  if (m_picture.isNull()) return;
  QPainter painter(this);
  painter.drawImage(0, 0, m_picture);
}

// ---------------------------------------------------------------------------
// TfrmMain: the form

TfrmMain::TfrmMain(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QStringLiteral("QVX Demo Application"));
  setFont(DesignFont());
  // A fixed dialog frame: title, system menu and close button only, and a
  // size that never changes (the layout is absolute). It stays an ordinary
  // top-level window so that desktops still list it as the program.
  setFixedSize(ClientWidth, ClientHeight);
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint |
                 Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

  ShowError = [this](const QString& message) { QMessageBox::critical(this, windowTitle(), message); };

  CreateControls();
}

TfrmMain::~TfrmMain() {
  if (frmMain == this) frmMain = nullptr;
}

void TfrmMain::CreateControls() {
  auto label = [this](const char* name, const char* caption, int l, int t, int w, int h) {
    auto* c = Place(new QLabel(QString::fromLatin1(caption), this), name, l, t, w, h);
    c->setFocusPolicy(Qt::NoFocus);
    return c;
  };
  auto edit = [this](const char* name, int l, int t, int w, int h) {
    return Place(new QLineEdit(this), name, l, t, w, h);
  };
  auto button = [this](const char* name, const char* caption, int l, int t, int w, int h,
                       void (TfrmMain::*handler)()) {
    auto* c = Place(new QPushButton(QString::fromLatin1(caption), this), name, l, t, w, h);
    // No default button: Enter in an edit must not start anything.
    c->setAutoDefault(false);
    c->setDefault(false);
    connect(c, &QPushButton::clicked, this, handler);
    return c;
  };

  // Creation order of the design; it is also the painting order.
  Label1 = label("Label1", "Video in:", 12, 14, 41, 13);
  Label2 = label("Label2", "Video out:", 12, 73, 48, 13);
  Image1 = Place(new TImage(this), "Image1", 470, 160, 512, 384);
  Label3 = label("Label3", "Audio in:", 12, 37, 41, 13);
  Label4 = label("Label4", "Audio out:", 12, 96, 48, 13);

  lstProgress = Place(new QListWidget(this), "lstProgress", 9, 157, 450, 387);
  lstProgress->setSelectionMode(QAbstractItemView::SingleSelection);
  // A long run appends tens of thousands of lines, each followed by a
  // repaint. Every line has the same height, and batched layout keeps the
  // view from laying out the whole list again for every line (an order of
  // magnitude per line once the list is long).
  lstProgress->setUniformItemSizes(true);

  edVideoIn = edit("edVideoIn", 70, 10, 750, 21);
  edVideoOut = edit("edVideoOut", 70, 69, 750, 21);
  edAudioIn = edit("edAudioIn", 70, 33, 750, 21);
  edAudioOut = edit("edAudioOut", 70, 92, 750, 21);

  btnBrowseVideoIn =
      button("btnBrowseVideoIn", "Browse...", 829, 9, 75, 23, &TfrmMain::btnBrowseVideoInClick);
  btnBrowseAudioIn =
      button("btnBrowseAudioIn", "Browse...", 829, 32, 75, 23, &TfrmMain::btnBrowseAudioInClick);
  btnBrowseVideoOut =
      button("btnBrowseVideoOut", "Browse...", 829, 68, 75, 23, &TfrmMain::btnBrowseVideoOutClick);
  btnBrowseAudioOut =
      button("btnBrowseAudioOut", "Browse...", 829, 91, 75, 23, &TfrmMain::btnBrowseAudioOutClick);
  btnStart = button("btnStart", "Start", 10, 124, 75, 28, &TfrmMain::btnStartClick);
  btnStop = button("btnStop", "Stop", 85, 124, 75, 28, &TfrmMain::btnStopClick);

  chkKeepDuration = Place(new QCheckBox(QStringLiteral("Keep original duration"), this), "chkKeepDuration",
                          305, 130, 120, 17);
  chkKeepDuration->setChecked(true);

  btnPlayVideoOut = button("btnPlayVideoOut", "Play", 907, 68, 75, 23, &TfrmMain::btnPlayVideoOutClick);
  btnPlayAudioOut = button("btnPlayAudioOut", "Play", 907, 91, 75, 23, &TfrmMain::btnPlayAudioOutClick);
  btnExit = button("btnExit", "Exit", 907, 124, 75, 28, &TfrmMain::btnExitClick);
  btnPlayVideoIn = button("btnPlayVideoIn", "Play", 907, 9, 75, 23, &TfrmMain::btnPlayVideoInClick);
  btnPlayAudioIn = button("btnPlayAudioIn", "Play", 907, 32, 75, 23, &TfrmMain::btnPlayAudioInClick);
  btnHelp = button("btnHelp", "Help", 160, 124, 75, 28, &TfrmMain::btnHelpClick);

  // Tab order: each file row left to right, the rows top to bottom, then the
  // command row, and the progress list last.
  QWidget* const tabOrder[] = {
      edVideoIn,  btnBrowseVideoIn,  btnPlayVideoIn,  edAudioIn,       btnBrowseAudioIn,  btnPlayAudioIn,
      edVideoOut, btnBrowseVideoOut, btnPlayVideoOut, edAudioOut,      btnBrowseAudioOut, btnPlayAudioOut,
      btnStart,   btnStop,           btnHelp,         chkKeepDuration, btnExit,           lstProgress};
  for (size_t i = 0; i < std::size(tabOrder); ++i) {
    tabOrder[i]->setFocusPolicy(Qt::StrongFocus);
    if (i > 0) setTabOrder(tabOrder[i - 1], tabOrder[i]);
  }
  edVideoIn->setFocus();

  // btnStop is the window's cancel button: Esc clicks it, and does nothing
  // while it is disabled (idle).
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  esc->setContext(Qt::WindowShortcut);
  connect(esc, &QShortcut::activated, this, [this] {
    if (btnStop->isEnabled()) btnStop->click();
  });
}

void TfrmMain::CenterOnScreen() {
  QScreen* screen = this->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect frame = frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  move(frame.topLeft());
}

void TfrmMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!m_centered) {
    m_centered = true;
    CenterOnScreen();
  }
  // Only when the program shows the window: a restore from the taskbar is a
  // spontaneous show, and must not bring Start back in the middle of a run.
  if (!event->spontaneous() && !m_converting) FormShow();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  // Closing while the library is still inside QvxConvert would pull the
  // window out from under its callbacks. Ask the run to stop instead and
  // close once RunConversion has released the library objects.
  if (m_converting) {
    m_closeRequested = true;
    AbortConversion();
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

// ---------------------------------------------------------------------------
// Handlers

void TfrmMain::FormShow() {
  EnableControls(true);
}

void TfrmMain::btnBrowseVideoInClick() {
  edVideoIn->setText(BrowseForOpen(edVideoIn->text(), edVideoIn->text()));
}

void TfrmMain::btnBrowseAudioInClick() {
  edAudioIn->setText(BrowseForOpen(edAudioIn->text(), edAudioIn->text()));
}

void TfrmMain::btnBrowseVideoOutClick() {
  edVideoOut->setText(BrowseForSave(edVideoOut->text(), edVideoOut->text()));
}

void TfrmMain::btnBrowseAudioOutClick() {
  edAudioOut->setText(BrowseForSave(edAudioOut->text(), edAudioOut->text()));
}

void TfrmMain::btnPlayVideoInClick() {
  OpenWithShell(edVideoIn->text());
}
void TfrmMain::btnPlayAudioInClick() {
  OpenWithShell(edAudioIn->text());
}
void TfrmMain::btnPlayVideoOutClick() {
  OpenWithShell(edVideoOut->text());
}
void TfrmMain::btnPlayAudioOutClick() {
  OpenWithShell(edAudioOut->text());
}

void TfrmMain::btnHelpClick() {
  OpenWithShell(ApplicationFolder() + QStringLiteral("demo_app_help.html"));
}

void TfrmMain::btnExitClick() {
  close();
}

void TfrmMain::btnStartClick() {
  RunConversion();
}

void TfrmMain::btnStopClick() {
  AbortConversion();
}

// ---------------------------------------------------------------------------
// Routines

void TfrmMain::AddProgress(const QString& text) {
  if (lstProgress->count() >= MaxProgressLines) delete lstProgress->takeItem(0);
  lstProgress->addItem(text);
  lstProgress->setCurrentRow(lstProgress->count() - 1);
  // The library is busy inside QvxConvert on this thread: this is where the
  // window repaints and where a click on Stop gets through.
  QCoreApplication::processEvents();
}

void TfrmMain::ClearProgress() {
  lstProgress->clear();
}

void TfrmMain::EnableControls(bool enabled) {
  QWidget* const followFlag[] = {edVideoIn,        edAudioIn,        edVideoOut,        edAudioOut,
                                 btnBrowseVideoIn, btnBrowseAudioIn, btnBrowseVideoOut, btnBrowseAudioOut,
                                 btnPlayVideoIn,   btnPlayAudioIn,   btnPlayVideoOut,   btnPlayAudioOut,
                                 btnStart};
  for (QWidget* w : followFlag) w->setEnabled(enabled);
  btnStop->setEnabled(!enabled);
  chkKeepDuration->setEnabled(enabled);
  btnExit->setEnabled(enabled);
}

QString TfrmMain::BrowseForOpen(const QString& startName, const QString& defaultName) {
  std::unique_ptr<QFileDialog> dialog(CreateBrowseDialog(this, false, startName));
  if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
    return dialog->selectedFiles().constFirst();
  return defaultName;
}

QString TfrmMain::BrowseForSave(const QString& startName, const QString& defaultName) {
  std::unique_ptr<QFileDialog> dialog(CreateBrowseDialog(this, true, startName));
  if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
    return dialog->selectedFiles().constFirst();
  return defaultName;
}

void TfrmMain::OpenWithShell(const QString& fileName) {
  // Whatever the desktop makes of a missing file or an unknown type is all
  // the user gets; the result is not checked.
  QDesktopServices::openUrl(QUrl::fromLocalFile(fileName));
}

// ---------------------------------------------------------------------------
// Free helpers

QString FolderOfPath(const QString& path) {
  for (qsizetype i = path.size() - 1; i >= 0; --i)
    if (IsPathSeparator(path.at(i))) return path.left(i + 1);
  return QString();
}

QString ApplicationFolder() {
  return FolderOfPath(QCoreApplication::applicationFilePath());
}

QString BrowseStartFolder(const QString& startName) {
  if (startName.isEmpty()) return QStringLiteral("/");
  return FolderOfPath(startName);
}

QFileDialog* CreateBrowseDialog(QWidget* parent, bool save, const QString& startName) {
  auto* dialog = new QFileDialog(parent);
  dialog->setWindowTitle(save ? QStringLiteral("Save") : QStringLiteral("Open"));
  dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Open: the file (and so its path) must exist. Save: any name in an
  // existing folder, with Qt's question before overwriting.
  dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
  dialog->setDefaultSuffix(QString());
  // One filter entry shown as "*.*". On this platform the pattern "*.*"
  // would hide names without a dot, so the entry matches every file, which
  // is what "*.*" means to the users of this dialog.
  dialog->setNameFilter(QStringLiteral("*.* (*)"));
  dialog->setOption(QFileDialog::HideNameFilterDetails, true);
  dialog->setDirectory(BrowseStartFolder(startName));
  dialog->selectFile(QString());
  return dialog;
}
