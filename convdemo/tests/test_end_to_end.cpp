// Whole runs through the real libqvx on clips made with the ffmpeg tool:
// the progress lines, the captioned preview, the output files, an empty
// form, and Stop pressed from a progress line.
#include "wMain.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

bool runTool(const QString& tool, const QStringList& args, QByteArray* out = nullptr) {
  QProcess p;
  p.start(tool, args);
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    qWarning("%s failed: %s", qPrintable(tool), p.readAllStandardError().constData());
    return false;
  }
  if (out) *out = p.readAllStandardOutput();
  return true;
}

QString ffprobe() {
  return QFileInfo(QStringLiteral(CONVDEMO_FFMPEG)).dir().filePath(QStringLiteral("ffprobe"));
}

// Video packets in a file, as ffprobe counts them; -1 when it cannot.
int videoPackets(const QString& file) {
  QByteArray out;
  if (!runTool(ffprobe(),
               {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                "stream=nb_read_packets", "-of", "csv=p=0", file},
               &out))
    return -1;
  bool ok = false;
  const int n = out.trimmed().toInt(&ok);
  return ok ? n : -1;
}

bool isCaptionGrey(QRgb p) {
  return qRed(p) > 140 && qGreen(p) > 140 && qBlue(p) > 140 && qAbs(qRed(p) - qBlue(p)) < 40;
}

bool isBlue(QRgb p) {
  return qBlue(p) > 150 && qRed(p) < 80 && qGreen(p) < 80;
}

// Every line a run can write, apart from the library's own error texts.
const QRegularExpression kRunLine(
    QStringLiteral("^(Total frames:  -?\\d+|Total samples: -?\\d+|Starting conversion\\.\\.\\.|"
                   "Preparing conversion\\.\\.\\.|Frame: \\d+, Sample: \\d+, Time Left: .*|"
                   "Multiplexing done: \\d+%|Processing time: .*|Conversion ended\\.)$"));

} // namespace

class EndToEndTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir clips;
  QString savedCwd;
  std::unique_ptr<QTemporaryDir> work;
  std::unique_ptr<TfrmMain> form;
  QStringList errors;

  QString clip(const char* name) const { return clips.filePath(QLatin1String(name)); }
  QString out(const char* name) const { return work->filePath(QString::fromUtf8(name)); }

  QStringList lines() const {
    QStringList result;
    for (int i = 0; i < form->lstProgress->count(); ++i) result << form->lstProgress->item(i)->text();
    return result;
  }

  void onLine(const QString& prefix, std::function<void()> action) {
    connect(form->lstProgress->model(), &QAbstractItemModel::rowsInserted, form.get(),
            [this, prefix, action](const QModelIndex&, int first, int) {
              if (form->lstProgress->item(first)->text().startsWith(prefix)) action();
            });
  }

 private slots:
  void initTestCase() {
    QVERIFY(clips.isValid());
    const QString ffmpeg = QStringLiteral(CONVDEMO_FFMPEG);
    QVERIFY2(QFileInfo(ffmpeg).isExecutable(), "the ffmpeg tool is needed for the clips");
    const QStringList common = {"-v", "error", "-nostdin", "-y"};
    // A flat blue picture, so the grey caption stands out in the preview.
    QVERIFY(runTool(ffmpeg, common + QStringList{"-f", "lavfi", "-i", "color=c=blue:s=160x120:r=10:d=1",
                                                 "-c:v", "mpeg4", "-q:v", "2", clip("blue.avi")}));
    QVERIFY(runTool(ffmpeg, common + QStringList{"-f", "lavfi", "-i", "sine=f=440:r=8000:d=1", "-c:a",
                                                 "pcm_s16le", clip("tone.wav")}));
    QVERIFY(runTool(ffmpeg, common + QStringList{"-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=8", "-c:v",
                                                 "mpeg4", clip("long.avi")}));
    savedCwd = QDir::currentPath();
  }

  void init() {
    // The trace log is a bare name: it lands in the working directory.
    work = std::make_unique<QTemporaryDir>();
    QVERIFY(work->isValid());
    QVERIFY(QDir::setCurrent(work->path()));
    errors.clear();
    form = std::make_unique<TfrmMain>();
    frmMain = form.get();
    form->ShowError = [this](const QString& message) { errors << message; };
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  }

  void cleanup() {
    form.reset();
    QDir::setCurrent(savedCwd);
    work.reset();
  }

  void wholeRun() {
    form->edVideoIn->setText(clip("blue.avi"));
    form->edAudioIn->setText(clip("tone.wav"));
    // Names with blanks and letters outside ASCII reach the library intact.
    form->edVideoOut->setText(out("sortie vidéo.avi"));
    form->edAudioOut->setText(out("sortie son ü.wav"));
    form->btnStart->click();

    const QStringList got = lines();
    QVERIFY2(got.size() >= 5, qPrintable(got.join('\n')));
    QCOMPARE(got.mid(0, 3),
             QStringList({"Total frames:  10", "Total samples: 8000", "Starting conversion..."}));
    QCOMPARE(got.last(), QStringLiteral("Conversion ended."));
    for (const QString& line : got) QVERIFY2(kRunLine.match(line).hasMatch(), qPrintable(line));
    QVERIFY(got.contains(QStringLiteral("Preparing conversion...")));
    QVERIFY(!got.filter(QRegularExpression(QStringLiteral("^Frame: \\d+, Sample"))).isEmpty());
    QVERIFY(!got.filter(QRegularExpression(QStringLiteral("^Processing time: "))).isEmpty());

    // The preview holds the last frame, scaled over the whole control, with
    // its grey caption near the top left on the blue picture.
    QVERIFY(form->Image1->HasPicture());
    const QImage picture = form->Image1->Picture();
    QCOMPARE(picture.size(), QSize(512, 384));
    QVERIFY(isBlue(picture.pixel(400, 300)));
    int grey = 0;
    for (int y = 10; y < 120; ++y)
      for (int x = 10; x < 400; ++x) grey += isCaptionGrey(picture.pixel(x, y));
    QVERIFY2(grey > 200, qPrintable(QString::number(grey)));

    QVERIFY(QFileInfo(out("sortie vidéo.avi")).size() > 0);
    QVERIFY(QFileInfo(out("sortie son ü.wav")).size() > 0);
    QCOMPARE(videoPackets(out("sortie vidéo.avi")), 10);
    QVERIFY(QFileInfo::exists(out("qvxtrace.txt")));
    QVERIFY(errors.isEmpty());
    QVERIFY(form->btnStart->isEnabled());
    QVERIFY(!form->btnStop->isEnabled());
  }

  void emptyForm() {
    form->btnStart->click();
    QCOMPARE(lines(), QStringList({"Total frames:  0", "Total samples: 0", "Nothing to convert."}));
    QVERIFY(errors.isEmpty());
    QVERIFY(form->btnStart->isEnabled());
  }

  void missingInput() {
    form->edVideoIn->setText(out("no such clip.avi"));
    form->edVideoOut->setText(out("out.avi"));
    form->btnStart->click();
    QCOMPARE(lines().mid(0, 2), QStringList({"Total frames:  0", "Total samples: 0"}));
    QCOMPARE(lines().last(), QStringLiteral("Nothing to convert."));
    QVERIFY(!QFileInfo::exists(out("out.avi")));
  }

  void stopFromProgressLine() {
    form->edVideoIn->setText(clip("long.avi"));
    form->edVideoOut->setText(out("stopped.avi"));
    bool clicked = false;
    onLine(QStringLiteral("Frame: "), [&] {
      if (!clicked && form->btnStop->isEnabled()) {
        clicked = true;
        form->btnStop->click();
      }
    });
    form->btnStart->click();

    QVERIFY(clicked);
    const QStringList got = lines();
    QCOMPARE(got.at(0), QStringLiteral("Total frames:  200"));
    QCOMPARE(got.last(), QStringLiteral("Conversion ended."));
    const int written = videoPackets(out("stopped.avi"));
    QVERIFY2(written > 0 && written < 200, qPrintable(QString::number(written)));
    QVERIFY(errors.isEmpty());
    QVERIFY(form->btnStart->isEnabled());
  }

  // The window in the middle of a run, as a user sees it. Set
  // CONVDEMO_SCREENSHOT to a file name to keep the picture.
  void windowDuringRun() {
    form->edVideoIn->setText(clip("long.avi"));
    form->edAudioIn->setText(clip("tone.wav"));
    form->edVideoOut->setText(out("shot.mp4"));
    form->edAudioOut->setText(out("shot.wav"));
    QImage shot;
    bool stopLive = false;
    int frameLines = 0;
    onLine(QStringLiteral("Frame: "), [&] {
      // Taken from the event loop AddProgress runs, once the new line is
      // selected and painted.
      if (++frameLines == 4)
        QTimer::singleShot(0, form.get(), [&] {
          shot = form->grab().toImage();
          stopLive = form->btnStop->isEnabled() && !form->btnStart->isEnabled();
        });
    });
    form->btnStart->click();

    QVERIFY(!shot.isNull());
    QCOMPARE(shot.size(), QSize(992, 554) * shot.devicePixelRatio());
    // Mid-run: Stop is live and the preview shows a frame, not the background.
    const QImage preview = shot.copy(QRect(470, 160, 512, 384));
    QVERIFY(stopLive);
    QSet<QRgb> colours;
    for (int y = 0; y < preview.height(); y += 8)
      for (int x = 0; x < preview.width(); x += 8) colours.insert(preview.pixel(x, y));
    QVERIFY2(colours.size() > 8, qPrintable(QString::number(colours.size())));
    const QByteArray keep = qgetenv("CONVDEMO_SCREENSHOT");
    if (!keep.isEmpty()) QVERIFY(shot.save(QString::fromLocal8Bit(keep)));
  }
};

QTEST_MAIN(EndToEndTest)
#include "test_end_to_end.moc"
