// The demo's one window: four file rows, Start/Stop/Help/Exit, the progress
// list and the frame preview, plus the routines the conversion run and the
// library's callbacks use on it.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>

class QCheckBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// The preview control. Its picture is a bitmap of the control's own size,
// made the first time someone draws on it and reused for every later frame;
// until then the control shows only its background.
class TImage : public QWidget {
  Q_OBJECT
 public:
  explicit TImage(QWidget* parent = nullptr);

  // The bitmap to draw on, created at the control's current size on first use.
  QImage& Picture();
  bool HasPicture() const { return !m_picture.isNull(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage m_picture;
};

class TfrmMain : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmMain(QWidget* parent = nullptr);
  ~TfrmMain() override;

  // Controls, in the order the form declares them.
  QListWidget* lstProgress = nullptr;
  QLineEdit* edVideoIn = nullptr;
  QLineEdit* edVideoOut = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  TImage* Image1 = nullptr;
  QLabel* Label3 = nullptr;
  QLineEdit* edAudioIn = nullptr;
  QLabel* Label4 = nullptr;
  QLineEdit* edAudioOut = nullptr;
  QPushButton* btnBrowseVideoIn = nullptr;
  QPushButton* btnBrowseAudioIn = nullptr;
  QPushButton* btnBrowseVideoOut = nullptr;
  QPushButton* btnBrowseAudioOut = nullptr;
  QPushButton* btnStart = nullptr;
  QPushButton* btnStop = nullptr;
  QCheckBox* chkKeepDuration = nullptr;
  QPushButton* btnPlayVideoOut = nullptr;
  QPushButton* btnPlayAudioOut = nullptr;
  QPushButton* btnExit = nullptr;
  QPushButton* btnPlayVideoIn = nullptr;
  QPushButton* btnPlayAudioIn = nullptr;
  QPushButton* btnHelp = nullptr;

  // Routines shared with the conversion run and the callbacks.
  void AddProgress(const QString& text);
  void ClearProgress();
  void EnableControls(bool enabled);
  QString BrowseForOpen(const QString& startName, const QString& defaultName);
  QString BrowseForSave(const QString& startName, const QString& defaultName);
  void OpenWithShell(const QString& fileName);

  // The conversion run (wMain's Start and Stop work).
  void RunConversion();
  void AbortConversion();

  // True from the start of RunConversion to its end.
  bool IsConverting() const { return m_converting; }

  // Most lines the progress list keeps; older lines are dropped first.
  static constexpr int MaxProgressLines = 32000;

  // Shows an error that ended a run. The default is a modal message box, as
  // the application's own error handler would show; tests put a recorder here.
  std::function<void(const QString&)> ShowError;

 public slots:
  void FormShow();
  void btnBrowseVideoInClick();
  void btnBrowseAudioInClick();
  void btnBrowseVideoOutClick();
  void btnBrowseAudioOutClick();
  void btnPlayVideoInClick();
  void btnPlayAudioInClick();
  void btnPlayVideoOutClick();
  void btnPlayAudioOutClick();
  void btnHelpClick();
  void btnExitClick();
  void btnStartClick();
  void btnStopClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateControls();
  void CenterOnScreen();

  bool m_converting = false;
  bool m_closeRequested = false;
  bool m_centered = false;
};

// The one window of the program; main() creates it, tests make their own.
extern TfrmMain* frmMain;

// The folder part of a program path: everything up to and including the last
// '/', '\' or ':'; empty when there is none.
QString FolderOfPath(const QString& path);

// The folder of the running program file, in the form FolderOfPath gives.
QString ApplicationFolder();

// The folder a browse dialog starts in for a given start name: an empty name
// stands for the root, otherwise the text up to and including its last '/',
// '\' or ':' (empty when it has none, which leaves the dialog's own choice).
QString BrowseStartFolder(const QString& startName);

// Builds the open (save == false) or save dialog that BrowseForOpen and
// BrowseForSave show, without showing it.
QFileDialog* CreateBrowseDialog(QWidget* parent, bool save, const QString& startName);
