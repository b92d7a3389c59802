// The conversion run and the six callbacks, against the recording stand-in
// for libqvx: the exact order of library calls, the progress lines, Stop and
// closing during a run, and failures raised on the way.
#include "conversion.h"
#include "fake_qvx.h"
#include "wMain.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QShowEvent>
#include <QTest>

#include <climits>
#include <memory>

using Calls = std::vector<std::string>;

namespace {

// QCOMPARE on two QStringLists reports the first index that differs and both strings there. Plain
// vectors of std::string give no such detail, so recorded calls pass through here before they are
// compared.
QStringList toQt(const Calls& calls) {
  QStringList out;
  for (const std::string& c : calls) out << QString::fromStdString(c);
  return out;
}

// The calls from the first one named `from` on (all of them when absent).
Calls callsFrom(const std::string& from) {
  const Calls& all = fakeqvx::state().calls;
  // rfind(from, 0) can match only at index 0, so this is a starts-with test: "QvxListFree" finds
  // "QvxListFree(list1)" whatever the argument.
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].rfind(from, 0) == 0) return Calls(all.begin() + static_cast<std::ptrdiff_t>(i), all.end());
  // With no match the result is empty, so a comparison with a list of expected releases fails when
  // no release was recorded.
  return {};
}

// Unlike callsFrom() this needs the whole text of the call, including a " [wait]" at its end. The
// result is the first position, so two results can be compared for order; -1 means absent, which
// is why presence is tested with >= 0.
int indexOf(const std::string& call) {
  const Calls& all = fakeqvx::state().calls;
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == call) return static_cast<int>(i);
  return -1;
}

} // namespace

// Tests of a whole run put their script in state().convert, which plays the part of the library's
// work inside QvxConvert, then call RunConversion() and compare the recorded calls and the
// progress lines. The tests further down call the callbacks directly, with no run around them.
class RunTest : public QObject {
  Q_OBJECT

 private:
  // Owned here and also published through the global frmMain. init() builds it and cleanup()
  // destroys it, so texts and progress lines do not carry over between tests.
  std::unique_ptr<TfrmMain> form;
  // Filled by the ShowError replacement from init(). A failure is collected here instead of
  // opening a modal box, which would block the test.
  QStringList errors;

  // Copies the texts, oldest first, so a result taken in the middle of a run stays as it was when
  // more lines are added later.
  QStringList lines() const {
    QStringList out;
    for (int i = 0; i < form->lstProgress->count(); ++i) out << form->lstProgress->item(i)->text();
    return out;
  }

  // The totals are stored under the same paths as the input edits. When a path changes here, its
  // key has to change too, or the run will not find 10 frames and 8000 samples.
  void fillEdits() {
    form->edVideoIn->setText(QStringLiteral("/m/in.avi"));
    form->edAudioIn->setText(QStringLiteral("/m/in.wav"));
    form->edVideoOut->setText(QStringLiteral("/m/out.avi"));
    form->edAudioOut->setText(QStringLiteral("/m/out.wav"));
    fakeqvx::state().frames["/m/in.avi"] = 10;
    fakeqvx::state().samples["/m/in.wav"] = 8000;
  }

  // Calls `action` from inside AddProgress when a line starting with
  // `prefix` is appended, the way a user's click arrives during a run.
  void onLine(const QString& prefix, std::function<void()> action) {
    // The form is the context object, so the connection ends with the window. The slot runs
    // directly inside the row insertion, which means `action` executes while the code that adds
    // the line, and any callback that called it, is still on the stack.
    connect(form->lstProgress->model(), &QAbstractItemModel::rowsInserted, form.get(),
            [this, prefix, action](const QModelIndex&, int first, int) {
              if (form->lstProgress->item(first)->text().startsWith(prefix)) action();
            });
  }

  // A failed QVERIFY returns from this helper only. The test is then marked as failed, but the
  // calling test function carries on with its next line.
  void verifyIdle() {
    QVERIFY(form->btnStart->isEnabled());
    QVERIFY(form->btnExit->isEnabled());
    QVERIFY(!form->btnStop->isEnabled());
    QVERIFY(!form->IsConverting());
    // Null only when each cursor set during the run has been restored, so an hourglass left behind
    // by an early exit is found here.
    QVERIFY(!QGuiApplication::overrideCursor());
    QVERIFY(!Converter);
    QVERIFY(!VideoList);
    QVERIFY(!AudioList);
  }

 private slots:
  // Runs before each test function and each data row. The expected names such as conv1, list1 and
  // text1 depend on the reset, which makes the numbering start again. If the check at the end
  // fails, Qt skips the test itself.
  void init() {
    fakeqvx::reset();
    errors.clear();
    form = std::make_unique<TfrmMain>();
    // The callbacks are plain functions that get no window argument, so this global has to be set
    // before one of them is called.
    frmMain = form.get();
    form->ShowError = [this](const QString& message) { errors << message; };
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  }
  // Runs even when a test returned early at a failed check. Clearing the handles here keeps the
  // next test from starting with one that is already freed or belongs to a run that did not
  // finish.
  void cleanup() {
    form.reset();
    Converter = nullptr;
    VideoList = AudioList = nullptr;
  }

  // The reference for a normal run: which library calls are made, in which order, which of them
  // fall under the hourglass, and what the controls and the list show meanwhile.
  void runOrder() {
    fillEdits();
    form->AddProgress(QStringLiteral("left from the last run"));
    bool runningState = false;
    QStringList linesAtConvert;
    // The running state has to be read from inside QvxConvert, because the controls are idle again
    // by the time click() returns.
    fakeqvx::state().convert = [&](QvxConverter) {
      runningState = !form->btnStart->isEnabled() && form->btnStop->isEnabled() &&
                     form->btnHelp->isEnabled() && !form->btnExit->isEnabled() &&
                     !form->edVideoIn->isEnabled() && !form->chkKeepDuration->isEnabled();
      linesAtConvert = lines();
    };

    form->btnStart->click();

    // [wait] marks calls made under the hourglass cursor.
    const Calls expected = {
        "QvxLogStart(\"qvxtrace.txt\")",
        "QvxLogExtra(-1)",
        "QvxCreate()",
        "QvxAssignVideoSource(conv1,func)",
        "QvxAssignVideoFunc(conv1,func)",
        "QvxAssignAudioSource(conv1,func)",
        "QvxAssignAudioFunc(conv1,func)",
        "QvxAssignProgress(conv1,func)",
        "QvxAssignError(conv1,func)",
        "QvxListCreate()",
        "QvxListCreate()",
        "QvxListAdd(list1,\"/m/in.avi\",8,null,null) [wait]",
        "QvxListAdd(list2,\"/m/in.wav\",16,null,null) [wait]",
        "QvxListGetFrameCount(list1) [wait]",
        "QvxListGetSampleCount(list2) [wait]",
        "QvxSetFormatPreset(conv1,2,0) [wait]",
        "QvxVideoSetKeepDuration(conv1,-1) [wait]",
        "QvxVideoSetFileName(conv1,\"/m/out.avi\") [wait]",
        "QvxAudioSetFileName(conv1,\"/m/out.wav\") [wait]",
        "QvxConvert(conv1)",
        "QvxGetError()",
        "QvxListFree(list1)",
        "QvxListFree(list2)",
        "QvxFree(conv1)",
    };
    // The whole list is compared, so an extra, missing or moved call fails. The order matters:
    // QvxGetError() comes right after the conversion, and both lists are freed before the
    // converter.
    QCOMPARE(toQt(fakeqvx::state().calls), toQt(expected));
    QVERIFY(runningState);
    // Emptied at the start of the run, not at its end.
    QCOMPARE(linesAtConvert,
             QStringList({"Total frames:  10", "Total samples: 8000", "Starting conversion..."}));
    QCOMPARE(lines(), QStringList({"Total frames:  10", "Total samples: 8000", "Starting conversion...",
                                   "Conversion ended."}));
    // These globals outlast the run. ProgressProc hands them to QvxGetRemainingTime, as
    // callbacksDuringRun and progressLines check.
    QCOMPARE(TotalFrames, 10);
    QCOMPARE(TotalSamples, 8000);
    verifyIdle();
    QVERIFY(errors.isEmpty());
  }

  // A checked box reaches the library as -1 and an unchecked one as 0, so passing 1 for true would
  // fail the first row.
  void keepDuration_data() {
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("call");
    QTest::newRow("checked") << true << "QvxVideoSetKeepDuration(conv1,-1) [wait]";
    QTest::newRow("unchecked") << false << "QvxVideoSetKeepDuration(conv1,0) [wait]";
  }

  void keepDuration() {
    QFETCH(bool, checked);
    QFETCH(QString, call);
    fillEdits();
    form->chkKeepDuration->setChecked(checked);
    form->RunConversion();
    QVERIFY(indexOf(call.toStdString()) >= 0);
  }

  // A run converts when at least one of the two totals is above zero; the other may be zero.
  void whatGetsConverted_data() {
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("samples");
    QTest::addColumn<bool>("converts");
    QTest::newRow("nothing") << 0 << 0 << false;
    QTest::newRow("video only") << 10 << 0 << true;
    QTest::newRow("audio only") << 0 << 8000 << true;
    QTest::newRow("both") << 10 << 8000 << true;
    // Tells "above zero" from "not zero": with -1 and -5 a plain non-zero test would start a
    // conversion. The totals lines still show the negative numbers as they are.
    QTest::newRow("negative totals") << -1 << -5 << false;
  }

  void whatGetsConverted() {
    QFETCH(int, frames);
    QFETCH(int, samples);
    QFETCH(bool, converts);
    fillEdits();
    // Has to follow fillEdits(), which sets 10 and 8000 under the same keys.
    fakeqvx::state().frames["/m/in.avi"] = frames;
    fakeqvx::state().samples["/m/in.wav"] = samples;
    form->RunConversion();

    QStringList expected = {QStringLiteral("Total frames:  %1").arg(frames),
                            QStringLiteral("Total samples: %1").arg(samples)};
    if (converts)
      expected << "Starting conversion..."
               << "Conversion ended.";
    else
      expected << "Nothing to convert.";
    QCOMPARE(lines(), expected);
    QCOMPARE(indexOf("QvxConvert(conv1)") >= 0, converts);
    // The release is the same whether or not QvxConvert was called. Everything from the first
    // QvxListFree on is compared, which also rules out a library call after QvxFree.
    QCOMPARE(toQt(callsFrom("QvxListFree")),
             QStringList({"QvxListFree(list1)", "QvxListFree(list2)", "QvxFree(conv1)"}));
    verifyIdle();
  }

  void emptyEdits() {
    form->RunConversion();
    QCOMPARE(lines(), QStringList({"Total frames:  0", "Total samples: 0", "Nothing to convert."}));
    // Empty names go to the library as they are.
    QVERIFY(indexOf("QvxListAdd(list1,\"\",8,null,null) [wait]") >= 0);
    // The output names are set even though this run ends in "Nothing to convert."; that outcome
    // skips QvxConvert but not the setup calls.
    QVERIFY(indexOf("QvxVideoSetFileName(conv1,\"\") [wait]") >= 0);
    QVERIFY(indexOf("QvxAudioSetFileName(conv1,\"\") [wait]") >= 0);
    verifyIdle();
  }

  // An error the library reports after converting is an ordinary result: its text becomes a
  // progress line, the closing line still follows, and ShowError is not called. An exception takes
  // the other way, see failureInAStep.
  void libraryErrorAfterConvert() {
    fillEdits();
    fakeqvx::state().convert = [](QvxConverter) {
      fakeqvx::state().error = QVX_ERR_OUTPUT;
      fakeqvx::state().errorText = "cannot create /m/out.avi";
    };
    form->RunConversion();
    // mid(2) leaves out the two totals lines.
    QCOMPARE(lines().mid(2),
             QStringList({"Starting conversion...", "cannot create /m/out.avi", "Conversion ended."}));
    QVERIFY(errors.isEmpty());
  }

  // QvxConvert driving every callback once, as the library does.
  void callbacksDuringRun() {
    fillEdits();
    fakeqvx::state().elapsed = 2.5;
    fakeqvx::state().remaining = 1.25;
    Calls videoFiles, audioFiles;
    int32_t answer = 0;
    fakeqvx::state().convert = [&](QvxConverter c) {
      // These are the pointers the run registered with the QvxAssign calls, so a callback assigned
      // to the wrong slot would show up here as well.
      const fakeqvx::Callbacks cb = fakeqvx::callbacks(c);
      cb.progress(c, 1, 0, 0, 0);
      videoFiles = fakeqvx::drainSource(cb.videoSource);
      audioFiles = fakeqvx::drainSource(cb.audioSource);
      cb.video(c, fakeqvx::makeImage(), 0);
      cb.audio(c, nullptr, 0);
      // Status 3 with 1 and 800 gives "Frame: 1, Sample: 800". The time is not among the
      // arguments: it is asked from the library, which has 1.25 set above, and the last value,
      // 100, does not appear in the line.
      cb.progress(c, 3, 1, 800, 100);
      // ErrorProc takes its text from the library and not from its arguments, so the text must be
      // in place before the call.
      fakeqvx::state().errorText = "skipping a damaged block";
      cb.error(c, QVX_ERR_CODEC, &answer);
      fakeqvx::state().errorText.clear();
      cb.progress(c, 4, 0, 0, 50);
      cb.progress(c, 0, 1, 800, 2500);
    };
    form->RunConversion();

    QCOMPARE(videoFiles, Calls{"/m/in.avi"});
    QCOMPARE(audioFiles, Calls{"/m/in.wav"});
    // The variable starts at 0, so an answer that ErrorProc left unwritten would fail here.
    QCOMPARE(answer, 2);
    QCOMPARE(lines(), QStringList({"Total frames:  10", "Total samples: 8000", "Starting conversion...",
                                   "Preparing conversion...", "Frame: 1, Sample: 800, Time Left: T1.25",
                                   "skipping a damaged block", "Multiplexing done: 50%",
                                   "Processing time: T2.5", "Conversion ended."}));
    // The query carries the totals of the run, 10 and 8000, and not the position 1 and 800 that
    // the progress call passed.
    QVERIFY(indexOf("QvxGetRemainingTime(conv1,10,8000)") >= 0);
    QVERIFY(form->Image1->HasPicture());
    verifyIdle();
  }

  // Esc has to act like a click on Stop, so both rows share the same expectations.
  void stopDuringRun_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("Stop clicked") << false;
    QTest::newRow("Esc pressed") << true;
  }

  void stopDuringRun() {
    QFETCH(bool, escape);
    fillEdits();
    onLine(QStringLiteral("Frame: 3,"), [&] {
      if (escape)
        QTest::keyClick(form.get(), Qt::Key_Escape);
      else
        form->btnStop->click();
    });
    int reports = 0;
    fakeqvx::state().convert = [&](QvxConverter c) {
      const fakeqvx::Callbacks cb = fakeqvx::callbacks(c);
      // The loop has to look at the abort flag itself. Frames 1 and 2 leave it clear; the line for
      // frame 3 triggers Stop inside the callback, the step raises `reports` to 3, and the
      // condition then ends the loop before frame 4.
      for (int frame = 1; frame <= 10 && !fakeqvx::aborted(c); ++frame, ++reports)
        cb.progress(c, 3, frame, 0, 0);
    };
    form->RunConversion();

    QCOMPARE(reports, 3);
    // A position between QvxConvert and QvxGetError() shows that the abort was sent while
    // converting and that the run then finished in the normal way.
    const int abort = indexOf("QvxAbort(conv1)");
    QVERIFY(abort > indexOf("QvxConvert(conv1)"));
    QVERIFY(abort < indexOf("QvxGetError()"));
    QCOMPARE(lines().last(), QStringLiteral("Conversion ended."));
    verifyIdle();
    // Idle again: Stop does nothing and reaches no released converter.
    fakeqvx::state().calls.clear();
    form->AbortConversion();
    QTest::keyClick(form.get(), Qt::Key_Escape);
    QVERIFY(fakeqvx::state().calls.empty());
  }

  // Showing the window puts the controls in the idle state, but a show event that arrives in the
  // middle of a run must not enable Start.
  void showEventDuringRun() {
    fillEdits();
    // Starts as true, so the test also fails when the action below was not called.
    bool startEnabled = true;
    onLine(QStringLiteral("Starting"), [&] {
      QShowEvent show;
      // sendEvent() delivers the event before it returns, so the effect can be read on the next
      // line.
      QCoreApplication::sendEvent(form.get(), &show);
      startEnabled = form->btnStart->isEnabled();
    });
    form->RunConversion();
    QVERIFY(!startEnabled);
    verifyIdle();
  }

  void closeDuringRun() {
    fillEdits();
    bool visibleAfterClose = false;
    onLine(QStringLiteral("Frame: 2,"), [&] {
      form->close();
      visibleAfterClose = form->isVisible();
    });
    fakeqvx::state().convert = [&](QvxConverter c) {
      const fakeqvx::Callbacks cb = fakeqvx::callbacks(c);
      for (int frame = 1; frame <= 10 && !fakeqvx::aborted(c); ++frame) cb.progress(c, 3, frame, 0, 0);
    };
    form->RunConversion();

    // The window waits for the run: abort, QvxConvert returns, the objects
    // are released, and only then does it close.
    QVERIFY(visibleAfterClose);
    QVERIFY(indexOf("QvxAbort(conv1)") > indexOf("QvxConvert(conv1)"));
    QCOMPARE(toQt(callsFrom("QvxListFree")),
             QStringList({"QvxListFree(list1)", "QvxListFree(list2)", "QvxFree(conv1)"}));
    QCOMPARE(lines().last(), QStringLiteral("Conversion ended."));
    // No event loop runs between RunConversion() and this check, so the window must have closed
    // before the run returned.
    QVERIFY(!form->isVisible());
  }

  // Each row names the call that throws and the releases expected after it, which cover just what
  // existed by then: nothing when the converter itself fails, and the converter alone when the
  // first list fails.
  void failureInAStep_data() {
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QStringList>("released");
    QTest::newRow("creating the converter") << "QvxCreate" << QStringList();
    QTest::newRow("creating a list") << "QvxListCreate" << QStringList({"QvxFree(conv1)"});
    // This call is made under the hourglass, so here verifyIdle() also shows that the cursor is
    // restored when an exception leaves that stretch.
    QTest::newRow("under the hourglass")
        << "QvxSetFormatPreset"
        << QStringList({"QvxListFree(list1)", "QvxListFree(list2)", "QvxFree(conv1)"});
    QTest::newRow("while converting")
        << "QvxConvert" << QStringList({"QvxListFree(list1)", "QvxListFree(list2)", "QvxFree(conv1)"});
  }

  void failureInAStep() {
    QFETCH(QString, failing);
    QFETCH(QStringList, released);
    fillEdits();
    fakeqvx::state().throwIn = failing.toStdString();
    fakeqvx::state().throwText = "disk on fire";
    form->RunConversion();

    QCOMPARE(errors, QStringList{"disk on fire"});
    // The releases are picked out one by one because callsFrom("QvxListFree") would miss the
    // second row, where QvxFree is the sole release.
    QStringList frees;
    for (const std::string& c : fakeqvx::state().calls)
      if (c.rfind("QvxListFree", 0) == 0 || c.rfind("QvxFree", 0) == 0) frees << QString::fromStdString(c);
    QCOMPARE(frees, released);
    // An exception skips the closing line, while an error read through QvxGetError() does not.
    QVERIFY(!lines().contains(QStringLiteral("Conversion ended.")));
    verifyIdle();
  }

  // Without a recorder the window's own handler shows a message box, and
  // only once the controls are idle and the library objects released.
  void failureShownInMessageBox() {
    // A second window that keeps its own ShowError. frmMain has to point to it during the run, so
    // that the progress lines go to the window that is converting.
    TfrmMain plain;
    frmMain = &plain;
    plain.show();
    plain.edVideoIn->setText(QStringLiteral("/m/in.avi"));
    fakeqvx::state().frames["/m/in.avi"] = 10;
    fakeqvx::state().throwIn = "QvxConvert";
    fakeqvx::state().throwText = "disk on fire";
    QString shown;
    bool idleWhenShown = false;
    // Progress lines run the event loop too: look until the box is up.
    QTimer poll;
    // RunConversion() does not return while the box is open, so the answer has to come from a
    // timer that fires in the box's own event loop.
    connect(&poll, &QTimer::timeout, &plain, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      poll.stop();
      shown = box->text();
      idleWhenShown = plain.btnStart->isEnabled() && !plain.btnStop->isEnabled() && !Converter &&
                      !VideoList && !AudioList;
      // Ends the box's event loop and lets RunConversion() return. What the test needs from the
      // box is copied before this.
      box->done(QMessageBox::Ok);
    });
    poll.start(5);
    plain.RunConversion();
    // Put back before the checks, since a failed one returns at once and `plain` is destroyed with
    // this function.
    frmMain = form.get();
    QCOMPARE(shown, QStringLiteral("disk on fire"));
    QVERIFY(idleWhenShown);
  }

  void failureInACallback() {
    fillEdits();
    int32_t answer = 0;
    bool abortedInside = false;
    fakeqvx::state().convert = [&](QvxConverter c) {
      // Armed just around the callback, because ErrorProc asks for the error text. The exception
      // must stay inside ErrorProc: if it came out, the lines after the call would be skipped and
      // abortedInside would stay false.
      fakeqvx::state().throwIn = "QvxGetErrorStr";
      fakeqvx::callbacks(c).error(c, QVX_ERR_INPUT, &answer);
      fakeqvx::state().throwIn.clear();
      abortedInside = fakeqvx::aborted(c);
    };
    form->RunConversion();

    QVERIFY(abortedInside);
    QCOMPARE(errors, QStringList{"fake failure"});
    QVERIFY(!lines().contains(QStringLiteral("Conversion ended.")));
    QCOMPARE(toQt(callsFrom("QvxListFree")),
             QStringList({"QvxListFree(list1)", "QvxListFree(list2)", "QvxFree(conv1)"}));
    verifyIdle();
  }

  // ---- the callbacks one by one

  void progressLines_data() {
    // Which of the three numbers is used depends on the status: 2 shows the first, 3 the first
    // two, 4 the third, and the others none. The distinct values 7, 8 and 9 make a mix-up visible.
    // An empty query means that no library call may be made at all.
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<int>("third");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("query");
    QTest::newRow("0 done") << 0 << 7 << 8 << 9 << "Processing time: T3.5"
                            << "QvxGetElapsedTime(conv1)";
    QTest::newRow("1 preparing") << 1 << 7 << 8 << 9 << "Preparing conversion..."
                                 << "";
    QTest::newRow("2 reducing") << 2 << 7 << 8 << 9 << "Reducing colors, done frames: 7"
                                << "";
    QTest::newRow("3 progress") << 3 << 7 << 8 << 9 << "Frame: 7, Sample: 8, Time Left: T12.25"
                                << "QvxGetRemainingTime(conv1,100,44100)";
    QTest::newRow("3 negative values") << 3 << -7 << -8 << 0 << "Frame: -7, Sample: -8, Time Left: T12.25"
                                       << "QvxGetRemainingTime(conv1,100,44100)";
    QTest::newRow("4 muxing") << 4 << 7 << 8 << 50 << "Multiplexing done: 50%"
                              << "";
    QTest::newRow("5 unknown") << 5 << 7 << 8 << 9 << "Unrecognized status code"
                               << "";
    QTest::newRow("-1 unknown") << -1 << 7 << 8 << 9 << "Unrecognized status code"
                                << "";
  }

  void progressLines() {
    QFETCH(int, status);
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(int, third);
    QFETCH(QString, line);
    QFETCH(QString, query);
    // No run has filled the totals here, and status 3 passes both to the library.
    TotalFrames = 100;
    TotalSamples = 44100;
    fakeqvx::state().elapsed = 3.5;
    fakeqvx::state().remaining = 12.25;
    // The converter the library passes is the one asked, not the run's.
    QvxConverter c = fakeqvx::makeConverter();
    // Emptied after the converter is made, so what is recorded from here on comes from
    // ProgressProc.
    fakeqvx::state().calls.clear();

    ProgressProc(c, status, first, second, third);
    QCOMPARE(lines(), QStringList{line});
    QCOMPARE(form->lstProgress->currentRow(), 0);
    if (!query.isEmpty())
      QVERIFY(indexOf(query.toStdString()) >= 0);
    else
      QVERIFY(fakeqvx::state().calls.empty());
  }

  void frameCaption_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("caption");
    QTest::newRow("first") << 0 << "Frame 1";
    QTest::newRow("tenth") << 9 << "Frame 10";
    // The caption counts from one, so index 9 gives "Frame 10". For 2147483647 the sum no longer
    // fits in 32 bits and has to be formed in a wider type to give 2147483648.
    QTest::newRow("last index") << INT32_MAX << "Frame 2147483648";
  }

  void frameCaption() {
    QFETCH(int, index);
    QFETCH(QString, caption);
    QCOMPARE(FrameCaption(index), caption);
  }

  void videoFrame() {
    QvxImage image = fakeqvx::makeImage();
    VideoFrameProc(nullptr, image, 9);
    const Calls expected = {
        "QvxTextCreate()",
        "QvxTextSetFont(text1,\"Arial\",20,1,1)",
        "QvxRGB(192,192,192)",
        "QvxRGB(96,96,96)",
        "QvxTextSetColor(text1,0xC0C0C0,0x606060,0x808080,-1)",
        "QvxTextShadow(text1,2,1,1)",
        "QvxImgText(image1,text1,10,8,\"Frame 10\")",
        "QvxTextFree(text1)",
        "QvxImgShowInRect(image1,device,0,0,512,384,0)",
    };
    // The caption is written into image1 before image1 goes to the device; the other way round the
    // preview would lack it. 192 is 0xC0 and 96 is 0x60, which ties the two QvxRGB calls to the
    // first two colors of the text style.
    QCOMPARE(toQt(fakeqvx::state().calls), toQt(expected));

    // The device drawn on is the preview's own picture.
    QVERIFY(form->Image1->HasPicture());
    QImage& picture = form->Image1->Picture();
    QCOMPARE(picture.size(), QSize(512, 384));
    QCOMPARE(QColor(picture.pixel(256, 192)), QColor(255, 0, 0));
    // The check before this one reads the picture itself; grabbing the widget shows that it also
    // paints that picture.
    QCOMPARE(QColor(form->Image1->grab().toImage().pixel(10, 10)), QColor(255, 0, 0));

    // Later frames reuse it, with a new style each time.
    const uchar* bits = picture.constBits();
    fakeqvx::state().calls.clear();
    VideoFrameProc(nullptr, image, 10);
    // The same address means the picture was not allocated again. constBits() is used because
    // bits() could detach the image and change the address by itself.
    QCOMPARE(form->Image1->Picture().constBits(), bits);
    QVERIFY(indexOf("QvxTextFree(text2)") >= 0);
    QVERIFY(indexOf("QvxImgText(image1,text2,10,8,\"Frame 11\")") >= 0);
  }

  void sourceCallbacks_data() {
    QTest::addColumn<bool>("video");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("video, two files") << true << QStringList({"/m/a.avi", "/m/b.avi"});
    QTest::newRow("audio, two files") << false << QStringList({"/m/a.wav", "/m/b.wav"});
    QTest::newRow("video, empty list") << true << QStringList();
    QTest::newRow("audio, empty list") << false << QStringList();
  }

  void sourceCallbacks() {
    QFETCH(bool, video);
    QFETCH(QStringList, files);
    // No run is active, so the lists are made by hand. Video comes first, which gives it list1 and
    // audio list2, as the names below expect.
    VideoList = QvxListCreate();
    AudioList = QvxListCreate();
    for (const QString& f : files)
      QvxListAdd(video ? VideoList : AudioList, f.toUtf8().constData(),
                 video ? QVX_KIND_VIDEO : QVX_KIND_AUDIO, nullptr, nullptr);
    fakeqvx::state().calls.clear();

    const Calls given = fakeqvx::drainSource(video ? VideoSourceProc : AudioSourceProc);
    QCOMPARE(toQt(given), files);
    // Past the last entry the source is reported finished.
    const std::string list = video ? "list1" : "list2";
    // With two files, indexes 0 and 1 give the names and index 2 is past the end, so the third
    // source is the one reported finished: source3. With an empty list, index 0 is already past
    // the end and source1 is finished.
    const std::string past = std::to_string(files.size());
    QVERIFY(indexOf("QvxListGetName(" + list + "," + past + ")") >= 0);
    QCOMPARE(QString::fromStdString(fakeqvx::state().calls.back()),
             QStringLiteral("QvxSourceFinished(source%1)").arg(files.size() + 1));
    QvxListFree(VideoList);
    QvxListFree(AudioList);
  }

  void errorCallback() {
    fakeqvx::state().errorText = "cannot open /m/in.avi";
    int32_t answer = 0;
    ErrorProc(nullptr, QVX_ERR_INPUT, &answer);
    QCOMPARE(answer, 2);
    // A null answer pointer is allowed: nothing is written through it, and the line is still
    // added.
    ErrorProc(nullptr, QVX_ERR_INPUT, nullptr);
    QCOMPARE(lines(), QStringList({"cannot open /m/in.avi", "cannot open /m/in.avi"}));
  }

  void audioSamplesDoNothing() {
    int16_t samples[4] = {1, 2, 3, 4};
    AudioSamplesProc(nullptr, samples, 2);
    QVERIFY(fakeqvx::state().calls.empty());
    QCOMPARE(samples[3], int16_t(4));
    QVERIFY(lines().isEmpty());
  }
};

// The tests need widgets, and QTEST_MAIN supplies a main() with the application object for them.
// The .moc file is included below because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(RunTest)
#include "test_run.moc"
