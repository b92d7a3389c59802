// The window itself: layout, tab order, the idle and running states, Esc,
// the progress list, the folder rules and what the small handlers open.
#include "fake_qvx.h"
#include "wMain.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

// Receives the URLs the window asks the desktop to open.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> urls;
 public slots:
  // setUrlHandler() takes the method by name and calls it through the meta-object, so this has to
  // stay an invokable slot with one QUrl argument.
  void open(const QUrl& url) { urls.append(url); }
};

// The controls a run enables and disables; everything else never changes.
const char* const kIdleOnly[] = {
    "edVideoIn",        "edAudioIn",         "edVideoOut",        "edAudioOut",      "btnBrowseVideoIn",
    "btnBrowseAudioIn", "btnBrowseVideoOut", "btnBrowseAudioOut", "btnPlayVideoIn",  "btnPlayAudioIn",
    "btnPlayVideoOut",  "btnPlayAudioOut",   "btnStart",          "chkKeepDuration", "btnExit"};
// btnStop is in neither list because it runs opposite to the idle-only controls; enableControls()
// checks it on its own.
const char* const kAlwaysEnabled[] = {"btnHelp", "lstProgress", "Image1", "Label1",
                                      "Label2",  "Label3",      "Label4"};

} // namespace

// Controls are looked up by object name, so each data row can name its control as text. The window
// is idle at the start of a test, and the running state is produced with EnableControls(false) and
// no conversion.
class WindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TfrmMain> form;

  // The name is the object name, which has to match for the lookup to work. qFatal() ends the
  // program when nothing is found, so callers can use the result without a null check.
  QWidget* control(const char* name) const {
    auto* w = form->findChild<QWidget*>(QLatin1String(name));
    if (!w) qFatal("no control %s", name);
    return w;
  }

 private slots:
  void init() {
    fakeqvx::reset();
    form = std::make_unique<TfrmMain>();
    frmMain = form.get();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  }
  void cleanup() { form.reset(); }

  void window() {
    QCOMPARE(form->windowTitle(), QStringLiteral("QVX Demo Application"));
    // Size, minimum and maximum are equal, so the window cannot be resized.
    QCOMPARE(form->size(), QSize(992, 554));
    QCOMPARE(form->minimumSize(), QSize(992, 554));
    QCOMPARE(form->maximumSize(), QSize(992, 554));
    const Qt::WindowFlags flags = form->windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QCOMPARE(form->font().pixelSize(), 11);
    // This is the family asked for. The font really used may be a fallback, which is why
    // controls() measures the captions.
    QCOMPARE(form->font().families().value(0), QStringLiteral("MS Sans Serif"));
    QCOMPARE(frmMain, form.get());
    // Centred on the screen it opened on.
    const QPoint offset = form->frameGeometry().center() - form->screen()->availableGeometry().center();
    // manhattanLength() adds the offsets of both axes: 1,1 passes and 2,1 does not. The slack
    // takes up the rounding of the two centres to whole pixels.
    QVERIFY2(offset.manhattanLength() <= 2,
             qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
  }

  void controls_data() {
    // The row name is also the object name of the control. A tab of -1 stands for a control that
    // the Tab key does not reach.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<int>("tab");

    struct Row {
      const char *name, *kind, *caption;
      int left, top, width, height, tab;
    };
    // The rectangles are left, top, width and height inside the form. The lower buttons touch:
    // Start begins at 10 and is 75 wide, so Stop begins at 85 and Help at 160.
    static const Row rows[] = {
        {"Label1", "QLabel", "Video in:", 12, 14, 41, 13, -1},
        {"Label2", "QLabel", "Video out:", 12, 73, 48, 13, -1},
        {"Image1", "TImage", "", 470, 160, 512, 384, -1},
        {"Label3", "QLabel", "Audio in:", 12, 37, 41, 13, -1},
        {"Label4", "QLabel", "Audio out:", 12, 96, 48, 13, -1},
        {"lstProgress", "QListWidget", "", 9, 157, 450, 387, 17},
        {"edVideoIn", "QLineEdit", "", 70, 10, 750, 21, 0},
        {"edVideoOut", "QLineEdit", "", 70, 69, 750, 21, 6},
        {"edAudioIn", "QLineEdit", "", 70, 33, 750, 21, 3},
        {"edAudioOut", "QLineEdit", "", 70, 92, 750, 21, 9},
        {"btnBrowseVideoIn", "QPushButton", "Browse...", 829, 9, 75, 23, 1},
        {"btnBrowseAudioIn", "QPushButton", "Browse...", 829, 32, 75, 23, 4},
        {"btnBrowseVideoOut", "QPushButton", "Browse...", 829, 68, 75, 23, 7},
        {"btnBrowseAudioOut", "QPushButton", "Browse...", 829, 91, 75, 23, 10},
        {"btnStart", "QPushButton", "Start", 10, 124, 75, 28, 12},
        {"btnStop", "QPushButton", "Stop", 85, 124, 75, 28, 13},
        {"chkKeepDuration", "QCheckBox", "Keep original duration", 305, 130, 120, 17, 15},
        {"btnPlayVideoOut", "QPushButton", "Play", 907, 68, 75, 23, 8},
        {"btnPlayAudioOut", "QPushButton", "Play", 907, 91, 75, 23, 11},
        {"btnExit", "QPushButton", "Exit", 907, 124, 75, 28, 16},
        {"btnPlayVideoIn", "QPushButton", "Play", 907, 9, 75, 23, 2},
        {"btnPlayAudioIn", "QPushButton", "Play", 907, 32, 75, 23, 5},
        {"btnHelp", "QPushButton", "Help", 160, 124, 75, 28, 14},
    };
    for (const Row& r : rows)
      QTest::newRow(r.name) << QString::fromLatin1(r.kind) << QString::fromLatin1(r.caption)
                            << QRect(r.left, r.top, r.width, r.height) << r.tab;
  }

  void controls() {
    QFETCH(QString, kind);
    QFETCH(QString, caption);
    QFETCH(QRect, geometry);
    QFETCH(int, tab);
    QWidget* w = control(QTest::currentDataTag());

    // className() gives the class of the object itself and not a base, so TImage has to carry its
    // own meta-object to pass its row.
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), kind);
    QCOMPARE(w->parentWidget(), form.get());
    QCOMPARE(w->geometry(), geometry);
    QVERIFY(w->isVisible());
    // The design font is set once on the form and inherited everywhere.
    QCOMPARE(w->font(), form->font());

    // Captions are drawn whole inside the design's sizes, whichever
    // fallback font the desktop gave.
    const int textWidth = w->fontMetrics().horizontalAdvance(caption);
    if (auto* label = qobject_cast<QLabel*>(w)) {
      QCOMPARE(label->text(), caption);
      QVERIFY2(textWidth <= w->width(), qPrintable(w->font().toString()));
    }
    // Includes the check box, since QCheckBox and QPushButton both derive from QAbstractButton.
    if (auto* button = qobject_cast<QAbstractButton*>(w)) QCOMPARE(button->text(), caption);
    if (qobject_cast<QCheckBox*>(w)) {
      QStyle* style = w->style();
      // A check box has to fit its indicator and the gap beside it as well as the text, all within
      // 120 pixels.
      const int box = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, w) +
                      style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, w);
      QVERIFY2(box + textWidth <= w->width(), qPrintable(w->font().toString()));
    }
    // Leaves 8 pixels for the button's frame, so the caption of a button 75 wide may take up to
    // 67.
    if (qobject_cast<QPushButton*>(w)) QVERIFY(textWidth + 8 <= w->width());
    // A default or auto-default button could be triggered by Enter from another control of a
    // dialog; enterStartsNothing() tries the key itself.
    if (auto* push = qobject_cast<QPushButton*>(w)) {
      QVERIFY(!push->isDefault());
      QVERIFY(!push->autoDefault());
    }
    if (auto* edit = qobject_cast<QLineEdit*>(w)) QVERIFY(edit->text().isEmpty());
    if (auto* check = qobject_cast<QCheckBox*>(w)) QVERIFY(check->isChecked());
    if (auto* list = qobject_cast<QListWidget*>(w)) {
      QCOMPARE(list->count(), 0);
      QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    }
    if (auto* image = qobject_cast<TImage*>(w)) QVERIFY(!image->HasPicture());

    // Only the sign of `tab` is used here. The order is checked in tabOrder().
    QCOMPARE(bool(w->focusPolicy() & Qt::TabFocus), tab >= 0);
  }

  void tabOrder() {
    const QStringList expected = {
        "edVideoIn",         "btnBrowseVideoIn", "btnPlayVideoIn",    "edAudioIn",       "btnBrowseAudioIn",
        "btnPlayAudioIn",    "edVideoOut",       "btnBrowseVideoOut", "btnPlayVideoOut", "edAudioOut",
        "btnBrowseAudioOut", "btnPlayAudioOut",  "btnStart",          "btnStop",         "btnHelp",
        "chkKeepDuration",   "btnExit",          "lstProgress"};
    QStringList chain;
    QWidget* w = form->edVideoIn;
    // The focus chain is a ring that also holds labels and the inner widgets of compound controls,
    // so only direct children that accept Tab are collected. The walk ends back at edVideoIn; the
    // limit of 40, against 18 expected names, stops a chain that keeps growing without getting
    // there.
    do {
      if (w->parentWidget() == form.get() && (w->focusPolicy() & Qt::TabFocus)) chain << w->objectName();
      w = w->nextInFocusChain();
    } while (w != form->edVideoIn && chain.size() < 40);
    QCOMPARE(chain, expected);
    // The first control in the tab order also has the focus once the window is shown.
    QCOMPARE(form->focusWidget(), form->edVideoIn);
  }

  void enableControls_data() {
    QTest::addColumn<bool>("enabled");
    QTest::newRow("idle") << true;
    QTest::newRow("running") << false;
  }

  void enableControls() {
    QFETCH(bool, enabled);
    // Goes to the opposite state first, so the second call has something to change. The window is
    // already idle after init(), and without this the idle row would pass even if the call did
    // nothing.
    form->EnableControls(!enabled);
    form->EnableControls(enabled);
    for (const char* n : kIdleOnly) QVERIFY2(control(n)->isEnabled() == enabled, n);
    QCOMPARE(form->btnStop->isEnabled(), !enabled);
    for (const char* n : kAlwaysEnabled) QVERIFY2(control(n)->isEnabled(), n);
  }

  void showSetsIdle() {
    // Shown by init(): FormShow put the window in the idle state.
    QVERIFY(form->btnStart->isEnabled());
    QVERIFY(!form->btnStop->isEnabled());
  }

  void escape_data() {
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("clicks");
    QTest::newRow("idle") << false << 0;
    QTest::newRow("running") << true << 1;
  }

  void escape() {
    QFETCH(bool, running);
    QFETCH(int, clicks);
    // No conversion runs here. Esc is expected to go by the state of the controls: one click on
    // Stop when it is enabled, none when it is not.
    form->EnableControls(!running);
    form->activateWindow();
    form->edAudioOut->setFocus();
    QSignalSpy spy(form->btnStop, &QPushButton::clicked);
    QTest::keyClick(form.get(), Qt::Key_Escape);
    QCOMPARE(spy.count(), clicks);
    // Esc closes a QDialog by default, so the window has to stay open in both rows.
    QVERIFY(form->isVisible());
  }

  // Return in an edit is a common way to trigger a default button. Here it must not start a
  // conversion.
  void enterStartsNothing() {
    QSignalSpy spy(form->btnStart, &QPushButton::clicked);
    form->edVideoIn->setFocus();
    QTest::keyClick(form->edVideoIn, Qt::Key_Return);
    QCOMPARE(spy.count(), 0);
  }

  void addProgressKeepsNewestLines() {
    // A shown window repaints at every line; the cap does not depend on it,
    // so the long fill runs hidden.
    form->hide();
    const int extra = 5;
    // The lines are numbered from 0 and five more than the cap are added, so "0" to "4" drop out.
    // Row 0 then reads "5" and the last row reads the cap plus 4.
    for (int i = 0; i < TfrmMain::MaxProgressLines + extra; ++i) form->AddProgress(QString::number(i));
    QListWidget* list = form->lstProgress;
    QCOMPARE(list->count(), TfrmMain::MaxProgressLines);
    QCOMPARE(list->item(0)->text(), QString::number(extra));
    const QString newest = QString::number(TfrmMain::MaxProgressLines + extra - 1);
    QCOMPARE(list->item(list->count() - 1)->text(), newest);
    // The current row and the single selection have to follow the newest line, although dropping
    // rows at the top shifts the indexes.
    QCOMPARE(list->currentRow(), list->count() - 1);
    QCOMPARE(list->selectedItems().size(), 1);
    QCOMPARE(list->selectedItems().first()->text(), newest);

    // Clearing must leave the list ready for use: the next line becomes row 0 and is current
    // again.
    form->ClearProgress();
    QCOMPARE(list->count(), 0);
    form->AddProgress(QStringLiteral("again"));
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->currentRow(), 0);
  }

  void addProgressScrollsToNewest() {
    // The list is 387 pixels high, less than two pixels for each of the 200 lines, so the oldest
    // and the newest cannot both be in view.
    for (int i = 0; i < 200; ++i) form->AddProgress(QStringLiteral("line %1").arg(i));
    QListWidget* list = form->lstProgress;
    const QRect newest = list->visualItemRect(list->item(list->count() - 1));
    QVERIFY(list->viewport()->rect().contains(newest));
    // visualItemRect() is relative to the viewport, so a row that has scrolled away lies outside
    // the viewport's rectangle.
    QVERIFY(!list->viewport()->rect().intersects(list->visualItemRect(list->item(0))));
  }

  void addProgressProcessesEvents() {
    bool ran = false;
    // A zero timer fires only when events are processed. If it has fired by the time AddProgress()
    // returns, that call processed them itself, which is how a click on Stop or a close gets
    // through during a run.
    QTimer::singleShot(0, form.get(), [&] { ran = true; });
    form->AddProgress(QStringLiteral("line"));
    QVERIFY(ran);
  }

  void folderOfPath_data() {
    // The folder is everything up to and including the last slash, backslash or colon.
    // "C:convdemo.exe" gives "C:", and a name with none of the three gives an empty string.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::newRow("unix") << "/usr/lib/kit/convdemo"
                          << "/usr/lib/kit/";
    QTest::newRow("root") << "/convdemo"
                          << "/";
    QTest::newRow("backslash") << "C:\\kit\\convdemo.exe"
                               << "C:\\kit\\";
    QTest::newRow("drive only") << "C:convdemo.exe"
                                << "C:";
    QTest::newRow("mixed, last wins") << "/a\\b/c"
                                      << "/a\\b/";
    QTest::newRow("bare name") << "convdemo"
                               << "";
    QTest::newRow("empty") << ""
                           << "";
  }

  void folderOfPath() {
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QCOMPARE(FolderOfPath(path), folder);
  }

  // applicationDirPath() has no slash at its end and ApplicationFolder() does, so a file name can
  // be appended directly, as openHandlers() does for the help page.
  void applicationFolder() {
    const QString folder = ApplicationFolder();
    QCOMPARE(folder, QCoreApplication::applicationDirPath() + QLatin1Char('/'));
    QVERIFY(QCoreApplication::applicationFilePath().startsWith(folder));
  }

  void browseStartFolder_data() {
    // The same results as FolderOfPath(), except that an empty text gives the root. A bare name
    // such as "clip.avi" still gives an empty folder.
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("folder");
    QTest::newRow("empty is the root") << ""
                                       << "/";
    QTest::newRow("file in folder") << "/media/clip.avi"
                                    << "/media/";
    QTest::newRow("windows style") << "C:\\media\\clip.avi"
                                   << "C:\\media\\";
    QTest::newRow("root alone") << "/"
                                << "/";
    QTest::newRow("bare name") << "clip.avi"
                               << "";
    QTest::newRow("folder with slash") << "/media/"
                                       << "/media/";
  }

  void browseStartFolder() {
    QFETCH(QString, start);
    QFETCH(QString, folder);
    QCOMPARE(BrowseStartFolder(start), folder);
  }

  void browseDialog_data() {
    QTest::addColumn<bool>("save");
    QTest::newRow("open") << false;
    QTest::newRow("save") << true;
  }

  void browseDialog() {
    QFETCH(bool, save);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString start = dir.path() + QStringLiteral("/clip.avi");
    // The dialog has the form as its parent, but the unique_ptr deletes it at the end of the test.
    // That takes it out of the form's children, so it is not deleted twice.
    std::unique_ptr<QFileDialog> dialog(CreateBrowseDialog(form.get(), save, start));
    QCOMPARE(dialog->windowTitle(), save ? QStringLiteral("Save") : QStringLiteral("Open"));
    QCOMPARE(dialog->acceptMode(), save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // ExistingFile refuses a name that does not exist, while AnyFile lets the user type a new one
    // for the output.
    QCOMPARE(dialog->fileMode(), save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    QVERIFY(!dialog->testOption(QFileDialog::DontConfirmOverwrite));
    // With no default suffix, a name typed without an extension stays as it is.
    QVERIFY(dialog->defaultSuffix().isEmpty());
    QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("*.* (*)")});
    QCOMPARE(dialog->directory().absolutePath(), QDir(dir.path()).absolutePath());
    QCOMPARE(dialog->parentWidget(), form.get());
  }

  // The dialogs are modal; a zero timer answers the one that opens.
  void browseHandlers_data() {
    // Each button is paired with its own edit, so a crossed connection shows up. Cancel and pick
    // are each tried once for an input and once for an output.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<bool>("accept");
    QTest::newRow("video in, cancel") << "btnBrowseVideoIn"
                                      << "edVideoIn" << false;
    QTest::newRow("audio in, pick") << "btnBrowseAudioIn"
                                    << "edAudioIn" << true;
    QTest::newRow("video out, cancel") << "btnBrowseVideoOut"
                                       << "edVideoOut" << false;
    QTest::newRow("audio out, pick") << "btnBrowseAudioOut"
                                     << "edAudioOut" << true;
  }

  void browseHandlers() {
    QFETCH(QString, button);
    QFETCH(QString, edit);
    QFETCH(bool, accept);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The text already in the edit decides the folder in which the dialog opens, which the
    // directory check below relies on. It is also the text that must survive a cancel.
    const QString before = dir.path() + QStringLiteral("/before.avi");
    // Open picks an existing file; save a new name (an existing one would
    // bring up the overwrite question).
    const bool save = button.contains(QLatin1String("Out"));
    const QString picked = dir.path() + (save ? QStringLiteral("/new.wav") : QStringLiteral("/picked.wav"));
    if (!save) {
      QFile f(picked);
      QVERIFY(f.open(QIODevice::WriteOnly));
    }

    auto* line = form->findChild<QLineEdit*>(edit);
    line->setText(before);
    QString title, directory;
    // Queued before the click, because click() does not return until the dialog is closed. The
    // dialog's own event loop runs this lambda.
    QTimer::singleShot(0, form.get(), [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      title = dialog->windowTitle();
      directory = dialog->directory().absolutePath();
      if (accept) {
        dialog->selectFile(picked);
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
      } else {
        dialog->reject();
      }
    });
    form->findChild<QPushButton*>(button)->click();
    QCOMPARE(title, save ? QStringLiteral("Save") : QStringLiteral("Open"));
    QCOMPARE(directory, QDir(dir.path()).absolutePath());
    // A cancelled dialog leaves the edit as it was; an accepted one replaces the whole text with
    // the chosen path.
    QCOMPARE(line->text(), accept ? picked : before);
  }

  void openHandlers_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("edit");
    QTest::newRow("video in") << "btnPlayVideoIn"
                              << "edVideoIn";
    QTest::newRow("audio in") << "btnPlayAudioIn"
                              << "edAudioIn";
    QTest::newRow("video out") << "btnPlayVideoOut"
                               << "edVideoOut";
    QTest::newRow("audio out") << "btnPlayAudioOut"
                               << "edAudioOut";
    // An empty edit name stands for the help page, whose path does not come from a control.
    QTest::newRow("help") << "btnHelp"
                          << "";
  }

  void openHandlers() {
    QFETCH(QString, button);
    QFETCH(QString, edit);
    UrlRecorder recorder;
    // Catches file URLs inside the process, so no desktop program is started by the test.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    // Each edit gets a different path, so a button that opens the wrong one is noticed. The space
    // in the path shows that it is turned into a URL as a local file name.
    const char* const edits[] = {"edVideoIn", "edAudioIn", "edVideoOut", "edAudioOut"};
    for (const char* e : edits)
      form->findChild<QLineEdit*>(QLatin1String(e))
          ->setText(QStringLiteral("/media/%1 file.bin").arg(QLatin1String(e)));

    form->findChild<QPushButton*>(button)->click();
    // Removed before the checks, since a failed one returns early and the recorder is a local
    // object.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    const QString expected = edit.isEmpty() ? ApplicationFolder() + QStringLiteral("demo_app_help.html")
                                            : form->findChild<QLineEdit*>(edit)->text();
    QCOMPARE(recorder.urls.size(), 1);
    QCOMPARE(recorder.urls.first(), QUrl::fromLocalFile(expected));
  }

  void helpPageBesideProgram() {
    // The macro has to expand to a string literal, because QStringLiteral accepts nothing else.
    QFile page(QStringLiteral(CONVDEMO_HELP_PAGE));
    QVERIFY2(page.open(QIODevice::ReadOnly), CONVDEMO_HELP_PAGE);
    const QByteArray html = page.readAll();
    QVERIFY(html.contains("<title>"));
    // The page has to use the same words as the check box caption tested in controls(), so a
    // change to either needs the other.
    QVERIFY(html.contains("Keep original duration"));
  }

  // With no run active, the window is already hidden when click() returns. During a conversion the
  // Exit button is disabled, as kIdleOnly states.
  void exitCloses() {
    form->btnExit->click();
    QVERIFY(!form->isVisible());
  }
};

// UrlRecorder and WindowTest both carry Q_OBJECT and are defined in this .cpp, so their generated
// code is included below.
QTEST_MAIN(WindowTest)
#include "test_window.moc"
