/*
 * Runs one conversion from the form's fields and serves the library while it works. RunConversion
 * creates the converter and the two input lists, registers the callbacks, reads the totals and
 * blocks in QvxConvert, which calls back for file names, frames and progress. Both sides share the
 * globals below, so the lists and totals must be in place before QvxConvert starts. A callback's
 * exception waits in CallbackFailure and is shown once the run's objects are released.
 */
#include "conversion.h"

#include "wMain.h"

#include <QByteArray>
#include <QCheckBox>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>

#include <array>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

QvxConverter Converter = nullptr;
QvxList VideoList = nullptr;
QvxList AudioList = nullptr;
int32_t TotalFrames = 0;
int32_t TotalSamples = 0;

namespace {

// The numbers below belong to the library (see qvx.h).
constexpr int32_t KindVideo = 8;
constexpr int32_t KindAudio = 16;
constexpr int32_t PresetStandard = 2;
constexpr int32_t OptionKeepSize = 0;
constexpr int32_t KeepDurationYes = -1;
constexpr int32_t KeepDurationNo = 0;
constexpr int32_t AnswerStop = 2;

// An exception must never unwind through the library's frames. A callback
// that fails keeps its exception here and asks the run to stop; once
// QvxConvert has returned, RunConversion raises it again on its own side.
std::exception_ptr CallbackFailure;

// noexcept is the last barrier: an exception leaving the handler itself would end the program
// rather than reach the library.
template <typename Body>
void Guarded(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    // The first failure wins. If a frame callback throws and a later progress callback throws too,
    // RunConversion raises the frame's exception.
    if (!CallbackFailure) CallbackFailure = std::current_exception();
    QvxAbort(Converter);
  }
}

QString ErrorText() {
  const char* text = QvxGetErrorStr();
  return text ? QString::fromUtf8(text) : QString();
}

QString MessageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromLocal8Bit(e.what());
  } catch (...) {
    return QStringLiteral("An unknown error ended the conversion.");
  }
}

// A zero from QvxListGetName means there is no entry at that index. With one file in the list,
// index 0 hands over its name and index 1 reports the source finished.
void SourceProc(QvxList list, QvxSource source, int32_t index) {
  std::array<char, QVX_NAME_MAX> name{};
  if (QvxListGetName(list, index, name.data()) != 0)
    QvxSourceSetFile(source, name.data());
  else
    QvxSourceFinished(source);
}

// The hourglass covers the preparation only; a failure on the way must not
// leave it behind.
class WaitCursor {
 public:
  // Qt stacks override cursors, so each set needs exactly one restore; m_set keeps the two paired
  // however often either method is called.
  void Set() {
    if (!m_set) {
      QGuiApplication::setOverrideCursor(Qt::WaitCursor);
      m_set = true;
    }
  }
  void Restore() {
    if (m_set) {
      QGuiApplication::restoreOverrideCursor();
      m_set = false;
    }
  }
  ~WaitCursor() { Restore(); }

 private:
  bool m_set = false;
};

void ReleaseRunObjects() {
  // Only what this run created, and set to null as it goes, so that nothing
  // can reach a released object afterwards (a late Stop, a second release).
  if (QvxList video = std::exchange(VideoList, nullptr)) QvxListFree(video);
  if (QvxList audio = std::exchange(AudioList, nullptr)) QvxListFree(audio);
  if (QvxConverter converter = std::exchange(Converter, nullptr)) QvxFree(converter);
}

} // namespace

// ---------------------------------------------------------------------------
// Callbacks

void VideoSourceProc(QvxSource source, int32_t index) {
  Guarded([&] { SourceProc(VideoList, source, index); });
}

void AudioSourceProc(QvxSource source, int32_t index) {
  Guarded([&] { SourceProc(AudioList, source, index); });
}

QString FrameCaption(int32_t frameIndex) {
  // Widened before the addition, so the largest index, 2147483647, gives "Frame 2147483648"
  // instead of overflowing.
  return QStringLiteral("Frame ") + QString::number(static_cast<int64_t>(frameIndex) + 1);
}

void VideoFrameProc(QvxConverter, QvxImage image, int32_t frameIndex) {
  Guarded([&] {
    const QByteArray caption = FrameCaption(frameIndex).toUtf8();
    QvxText style = QvxTextCreate();
    QvxTextSetFont(style, "Arial", 20, 1, 1);
    const int32_t textColor = QvxRGB(192, 192, 192);
    const int32_t shadowColor = QvxRGB(96, 96, 96);
    QvxTextSetColor(style, textColor, shadowColor, 0x808080, -1);
    QvxTextShadow(style, 2, 1, 1);
    QvxImgText(image, style, 10, 8, caption.constData());
    QvxTextFree(style);

    // The caption goes into the frame itself, so it is drawn with or without a window; only the
    // preview needs one.
    if (!frmMain) return;
    TImage* preview = frmMain->Image1;
    QPaintDevice* picture = &preview->Picture();
    QvxImgShowInRect(image, picture, 0, 0, preview->width(), preview->height(), 0);
    // The window's thread is inside QvxConvert, so no paint event would come
    // until the next progress line: paint now.
    preview->repaint();
  });
}

void AudioSamplesProc(QvxConverter, int16_t*, int32_t) {}

QString TimeText(double seconds) {
  std::array<char, QVX_TIME_STR_MAX> text{};
  QvxMakeTimeStr(seconds, text.data());
  // strnlen stops at the end of the array, so text that filled it without a terminator would still
  // be read within bounds.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(strnlen(text.data(), text.size())));
}

QString ProgressLine(QvxConverter converter, int32_t status, int32_t first, int32_t second, int32_t third) {
  // The status decides which of the three numbers count: 2 uses first, 3 uses first and second, 4
  // uses third, and the others ignore all three. Status 4 with third = 40 gives "Multiplexing
  // done: 40%".
  switch (status) {
    case 0:
      return QStringLiteral("Processing time: ") + TimeText(QvxGetElapsedTime(converter));
    case 1:
      return QStringLiteral("Preparing conversion...");
    case 2:
      return QStringLiteral("Reducing colors, done frames: ") + QString::number(first);
    case 3:
      return QStringLiteral("Frame: ") + QString::number(first) + QStringLiteral(", Sample: ") +
             QString::number(second) + QStringLiteral(", Time Left: ") +
             TimeText(QvxGetRemainingTime(converter, TotalFrames, TotalSamples));
    case 4:
      return QStringLiteral("Multiplexing done: ") + QString::number(third) + QStringLiteral("%");
    default:
      return QStringLiteral("Unrecognized status code");
  }
}

void ProgressProc(QvxConverter converter, int32_t status, int32_t first, int32_t second, int32_t third) {
  Guarded([&] {
    const QString line = ProgressLine(converter, status, first, second, third);
    if (frmMain) frmMain->AddProgress(line);
  });
}

void ErrorProc(QvxConverter, int32_t, int32_t* answer) {
  Guarded([&] {
    // Set before the text is fetched and shown, so the library is told to stop even if one of
    // those steps throws.
    if (answer) *answer = AnswerStop;
    const QString line = ErrorText();
    if (frmMain) frmMain->AddProgress(line);
  });
}

// ---------------------------------------------------------------------------
// The run

void TfrmMain::RunConversion() {
  // Adding a progress line can run the event loop, so a second start may arrive while QvxConvert
  // is still on the stack. It would replace the globals the callbacks are using.
  if (m_converting) return;
  m_converting = true;
  CallbackFailure = nullptr;
  std::exception_ptr failure;
  WaitCursor cursor;

  EnableControls(false);
  try {
    ClearProgress();
    QvxLogStart("qvxtrace.txt");
    QvxLogExtra(-1);

    // File names go to the library in the platform's 8-bit encoding.
    const QByteArray videoIn = QFile::encodeName(edVideoIn->text());
    const QByteArray audioIn = QFile::encodeName(edAudioIn->text());
    const QByteArray videoOut = QFile::encodeName(edVideoOut->text());
    const QByteArray audioOut = QFile::encodeName(edAudioOut->text());
    // Read up front with the names, so edits made while the run is going don't reach it. The byte
    // arrays live past QvxConvert, which keeps the pointers given to the library valid.
    const int32_t keepDuration = chkKeepDuration->isChecked() ? KeepDurationYes : KeepDurationNo;

    Converter = QvxCreate();
    QvxAssignVideoSource(Converter, VideoSourceProc);
    QvxAssignVideoFunc(Converter, VideoFrameProc);
    QvxAssignAudioSource(Converter, AudioSourceProc);
    QvxAssignAudioFunc(Converter, AudioSamplesProc);
    QvxAssignProgress(Converter, ProgressProc);
    QvxAssignError(Converter, ErrorProc);
    VideoList = QvxListCreate();
    AudioList = QvxListCreate();

    cursor.Set();
    QvxListAdd(VideoList, videoIn.constData(), KindVideo, nullptr, nullptr);
    QvxListAdd(AudioList, audioIn.constData(), KindAudio, nullptr, nullptr);
    TotalFrames = QvxListGetFrameCount(VideoList);
    TotalSamples = QvxListGetSampleCount(AudioList);
    AddProgress(QStringLiteral("Total frames:  ") + QString::number(TotalFrames));
    AddProgress(QStringLiteral("Total samples: ") + QString::number(TotalSamples));
    QvxSetFormatPreset(Converter, PresetStandard, OptionKeepSize);
    QvxVideoSetKeepDuration(Converter, keepDuration);
    QvxVideoSetFileName(Converter, videoOut.constData());
    QvxAudioSetFileName(Converter, audioOut.constData());
    cursor.Restore();

    // One non-empty input is enough: 200 frames with 0 samples still converts.
    if (TotalFrames > 0 || TotalSamples > 0) {
      AddProgress(QStringLiteral("Starting conversion..."));
      QvxConvert(Converter);
      // Checked first, so a failed callback skips both the library's error line and "Conversion
      // ended."; the exchange leaves the slot empty.
      if (CallbackFailure) std::rethrow_exception(std::exchange(CallbackFailure, nullptr));
      if (QvxGetError() != 0) AddProgress(ErrorText());
      AddProgress(QStringLiteral("Conversion ended."));
    } else {
      AddProgress(QStringLiteral("Nothing to convert."));
    }
  } catch (...) {
    failure = std::current_exception();
  }

  cursor.Restore();
  // The objects go before the controls come back, so a new start can't meet the old ones.
  ReleaseRunObjects();
  EnableControls(true);
  m_converting = false;

  // Shown when the window is idle again, so ShowError may block or process events without a
  // half-finished run behind it.
  if (failure && ShowError) ShowError(MessageOf(failure));
  // A requested close happens here, after QvxConvert has returned and the run's objects are gone.
  if (m_closeRequested) {
    m_closeRequested = false;
    close();
  }
}

void TfrmMain::AbortConversion() {
  // Idle, there is no converter; the last one has been released.
  if (Converter) QvxAbort(Converter);
}
