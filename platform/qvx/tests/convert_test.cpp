// Whole conversions: outputs checked with ffprobe, callback order and
// statuses, abort, errors and the trace log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qvx.h"
#include "test_support.h"

namespace {

using qvxtest::temp_path;

// What one run saw through its callbacks.
struct Recorder {
  std::vector<std::string> video_files; // names the video source hands out
  std::vector<std::string> audio_files;
  std::vector<std::string> events; // "vsrc 0", "frame 3", "status 3", ...
  std::vector<int32_t> frame_indices;
  std::vector<int32_t> statuses;
  std::vector<int32_t> muxing_percent;
  std::vector<int32_t> error_codes;
  std::vector<std::string> error_texts;
  int64_t audio_frames = 0;
  int32_t error_answer = QVX_ANSWER_STOP;
  // -1 matches no frame index, so by default nothing aborts here.
  int abort_in_frame = -1;           // QvxAbort inside the frame callback of this index
  int abort_at_progress_frames = -1; // QvxAbort in the first status 3 with a >= this
  // Number of frames the output should hold after an abort. While it is below 0 no abort has been
  // asked for, which progress() uses to ask only once.
  int32_t frames_at_abort = -1;
  bool caption = true;
  bool other_thread = false;
  // Starts below 0 so that the test's check for a value of at least 0 fails if no status 3 ever
  // came.
  double remaining_seen = -2;
  // Taken where the Recorder is made, which is the test's own thread; note_thread() compares each
  // callback's thread with it.
  std::thread::id thread = std::this_thread::get_id();
  QvxConverter conv = nullptr;
};

// The callbacks get no user pointer, so they find their record here. It must be set before
// QvxConvert runs with any of them except free_in_progress, since they use it without a null
// check.
Recorder* g_rec = nullptr;

// Only sets a flag, so a single callback on a foreign thread stays visible until the test looks at
// it after the run.
void note_thread() {
  if (std::this_thread::get_id() != g_rec->thread) g_rec->other_thread = true;
}

void video_source(QvxSource source, int32_t index) {
  note_thread();
  g_rec->events.push_back("vsrc " + std::to_string(index));
  // The sign is tested before the cast, as a negative index would turn into a huge size_t. An
  // index past the list ends the source, so an empty list means no input of this kind.
  if (index >= 0 && static_cast<size_t>(index) < g_rec->video_files.size()) {
    QvxSourceSetFile(source, g_rec->video_files[static_cast<size_t>(index)].c_str());
  } else {
    QvxSourceFinished(source);
  }
}

void audio_source(QvxSource source, int32_t index) {
  note_thread();
  g_rec->events.push_back("asrc " + std::to_string(index));
  if (index >= 0 && static_cast<size_t>(index) < g_rec->audio_files.size()) {
    QvxSourceSetFile(source, g_rec->audio_files[static_cast<size_t>(index)].c_str());
  } else {
    QvxSourceFinished(source);
  }
}

void video_func(QvxConverter conv, QvxImage image, int32_t index) {
  note_thread();
  EXPECT_EQ(conv, g_rec->conv);
  g_rec->frame_indices.push_back(index);
  // A run of frames leaves one entry, so the order of frames against statuses and source calls
  // stays readable without 75 lines in between.
  if (g_rec->events.empty() || g_rec->events.back() != "frames") g_rec->events.push_back("frames");
  if (g_rec->caption) {
    std::string caption = "Frame " + std::to_string(index + 1);
    QvxText style = QvxTextCreate();
    QvxTextSetFont(style, "Arial", 20, 1, 1);
    // The 192 grey lies above the threshold of 150 in count_bright(), while 96 and 0x80 lie below
    // it, so only parts drawn in the first colour are counted.
    QvxTextSetColor(style, QvxRGB(192, 192, 192), QvxRGB(96, 96, 96), 0x808080, -1);
    QvxTextShadow(style, 2, 1, 1);
    QvxImgText(image, style, 10, 8, caption.c_str());
    QvxTextFree(style);
  }
  if (index == g_rec->abort_in_frame) {
    // The frame being shown counts as well: an abort in frame 9 must leave 10 frames in the file.
    g_rec->frames_at_abort = index + 1;
    QvxAbort(conv);
  }
}

void audio_func(QvxConverter, int16_t* samples, int32_t frames) {
  note_thread();
  EXPECT_NE(samples, nullptr);
  // Counts sample frames, not single samples: three seconds at 44100 Hz add up to 132300 whatever
  // the number of channels.
  g_rec->audio_frames += frames;
}

void progress(QvxConverter conv, int32_t status, int32_t a, int32_t, int32_t c) {
  note_thread();
  g_rec->statuses.push_back(status);
  g_rec->events.push_back("status " + std::to_string(status));
  if (status == QVX_STATUS_MUXING) g_rec->muxing_percent.push_back(c);
  if (status == QVX_STATUS_PROGRESS) {
    // The totals of the usual test inputs, 75 pictures and 132300 audio frames. The call is made
    // inside the callback because the estimate needs a conversion under way.
    g_rec->remaining_seen = QvxGetRemainingTime(conv, 75, 132300);
    // Here `a` is the number of video frames done. Reports may come in steps, so the first one at
    // or above the threshold triggers the abort and its actual count is kept.
    if (g_rec->abort_at_progress_frames >= 0 && a >= g_rec->abort_at_progress_frames &&
        g_rec->frames_at_abort < 0) {
      g_rec->frames_at_abort = a;
      QvxAbort(conv);
    }
  }
}

void on_error(QvxConverter, int32_t code, int32_t* answer) {
  note_thread();
  // The answer arrives preset to stop, so a callback that leaves it alone ends the conversion.
  EXPECT_EQ(*answer, QVX_ANSWER_STOP);
  g_rec->error_codes.push_back(code);
  // Copied at once, so that tests can compare the text seen here with the one left after the
  // conversion.
  g_rec->error_texts.push_back(QvxGetErrorStr());
  g_rec->events.push_back("error");
  *answer = g_rec->error_answer;
}

// An empty output name means that kind is not written. `keep` is 0 to renumber the frames and -1
// to keep their timing; `option` selects the size limit of the preset.
struct Job {
  std::string video_out;
  std::string audio_out;
  int32_t keep = 0;
  int32_t option = 0;
};

// Runs one conversion with all callbacks attached and returns the result of QvxConvert. Callers
// read QvxGetError() afterwards, so the calls made after the conversion must leave the last error
// as it is.
int32_t convert(Recorder& rec, const Job& job) {
  g_rec = &rec;
  QvxConverter conv = QvxCreate();
  rec.conv = conv;
  QvxAssignVideoSource(conv, video_source);
  QvxAssignVideoFunc(conv, video_func);
  QvxAssignAudioSource(conv, audio_source);
  QvxAssignAudioFunc(conv, audio_func);
  QvxAssignProgress(conv, progress);
  QvxAssignError(conv, on_error);
  EXPECT_EQ(QvxSetFormatPreset(conv, 2, job.option), 1);
  QvxVideoSetKeepDuration(conv, job.keep);
  QvxVideoSetFileName(conv, job.video_out.c_str());
  QvxAudioSetFileName(conv, job.audio_out.c_str());
  int32_t result = QvxConvert(conv);
  // Has to be read before QvxFree, which ends the handle's life.
  EXPECT_GT(QvxGetElapsedTime(conv), 0.0);
  QvxFree(conv);
  // Cleared so that no later callback can write into a Recorder that has gone out of scope.
  g_rec = nullptr;
  return result;
}

// Counts pixels with all three channels above 150 in the rectangle from (x0, y0) up to but not
// including (x1, y1). The caller must keep the rectangle inside the picture.
int count_bright(const std::vector<uint8_t>& rgb, int width, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      // Three bytes a pixel with no row padding: in a picture 320 wide, (10, 8) starts at byte (8
      // * 320 + 10) * 3 = 7710.
      const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      if (p[0] > 150 && p[1] > 150 && p[2] > 150) ++n;
    }
  }
  return n;
}

TEST(QvxConvert, Mp4AndWavWithCaptionCallbacksAndStatuses) {
  Recorder rec;
  rec.video_files = {qvxtest::clip_mp4()};
  rec.audio_files = {qvxtest::tone_wav()};
  const std::string vout = temp_path("whole.mp4"), aout = temp_path("whole.wav");
  ASSERT_EQ(convert(rec, {vout, aout}), 1) << QvxGetErrorStr();
  EXPECT_EQ(QvxGetError(), 0);
  EXPECT_FALSE(rec.other_thread);

  auto v = qvxtest::probe(vout, "v");
  EXPECT_EQ(v.codec, "h264");
  EXPECT_EQ(v.frames, 75);
  EXPECT_NEAR(v.duration, 3.0, 0.05);
  auto a = qvxtest::probe(aout, "a");
  EXPECT_EQ(a.codec, "pcm_s16le");
  EXPECT_EQ(a.sample_rate, 44100);
  // Compared exactly, as PCM in WAV has no encoder delay: 3 s * 44100 = 132300.
  EXPECT_EQ(a.duration_ts, 132300);
  EXPECT_EQ(rec.audio_frames, 132300);

  // The caption of frame 1 is in the encoded picture, and only there.
  auto rgb = qvxtest::first_frame_rgb(vout, 320, 240);
  ASSERT_FALSE(rgb.empty());
  // The box starts at (10, 8), where video_func() puts the caption. The count is a low bar rather
  // than an exact number, since font rendering and lossy coding both shift it.
  EXPECT_GT(count_bright(rgb, 320, 10, 8, 110, 36), 40);
  // Relies on the clip itself having no pixel this bright from row 60 down.
  EXPECT_EQ(count_bright(rgb, 320, 0, 60, 320, 240), 0);

  // Frames in order, each once.
  ASSERT_EQ(rec.frame_indices.size(), 75u);
  for (int i = 0; i < 75; ++i) ASSERT_EQ(rec.frame_indices[static_cast<size_t>(i)], i);

  // 1 first, sources asked from 0 and once past the end, 3 during the work,
  // 4 rising to 100, 0 last, never 2.
  ASSERT_FALSE(rec.events.empty());
  EXPECT_EQ(rec.events.front(), "status 1");
  EXPECT_EQ(rec.events.back(), "status 0");
  EXPECT_EQ(rec.events[1], "vsrc 0");
  EXPECT_EQ(rec.events[2], "asrc 0");
  EXPECT_NE(std::find(rec.events.begin(), rec.events.end(), "vsrc 1"), rec.events.end());
  EXPECT_NE(std::find(rec.events.begin(), rec.events.end(), "asrc 1"), rec.events.end());
  EXPECT_EQ(std::count(rec.statuses.begin(), rec.statuses.end(), QVX_STATUS_REDUCING), 0);
  EXPECT_GE(std::count(rec.statuses.begin(), rec.statuses.end(), QVX_STATUS_PROGRESS),
            3); // 25, 50, 75 frames
  ASSERT_FALSE(rec.muxing_percent.empty());
  EXPECT_TRUE(std::is_sorted(rec.muxing_percent.begin(), rec.muxing_percent.end()));
  EXPECT_EQ(rec.muxing_percent.back(), 100);
  // The check above guarantees that a muxing status exists, so the search below really covers the
  // rest of the list: once finishing has begun, no progress status may follow.
  auto first_mux = std::find(rec.statuses.begin(), rec.statuses.end(), QVX_STATUS_MUXING);
  EXPECT_EQ(std::find(first_mux, rec.statuses.end(), QVX_STATUS_PROGRESS), rec.statuses.end());
  EXPECT_GE(rec.remaining_seen, 0.0);
  EXPECT_TRUE(rec.error_codes.empty());
}

// Shared by the video and the audio codec tests; the audio cases leave `keep` at 0 and do not use
// it.
struct FormatCase {
  const char* ext;
  const char* codec;
  int32_t keep;
};

// Each extension gets its codec and its container (a codec right in the
// wrong container would pass a codec check alone); extensions match in any
// case.
TEST(QvxConvert, VideoCodecsByExtensionKeepFramesAndDuration) {
  const FormatCase cases[] = {
      {".avi", "mpeg4", 0}, {".avi", "mpeg4", -1}, {".mkv", "h264", 0}, {".mkv", "h264", -1},
      {".wmv", "wmv2", 0},  {".mov", "h264", -1},  {".mp4", "h264", 0}, {".AVI", "mpeg4", 0},
      {".Mp4", "h264", -1}, {".WMV", "wmv2", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ext) + " keep " + std::to_string(c.keep));
    Recorder rec;
    rec.caption = false;
    rec.video_files = {qvxtest::clip_mkv()};
    // The minus sign turns keep -1 into 1, so the two timings of one extension get separate files,
    // fmt0 and fmt1.
    const std::string out = temp_path(std::string("fmt") + std::to_string(-c.keep) + c.ext);
    ASSERT_EQ(convert(rec, {out, "", c.keep}), 1) << QvxGetErrorStr();
    EXPECT_EQ(qvxtest::container_of(out), qvxtest::container_for_extension(c.ext));
    auto v = qvxtest::probe(out, "v");
    EXPECT_EQ(v.codec, c.codec);
    EXPECT_EQ(v.frames, 75);
    EXPECT_NEAR(v.duration, 3.0, 0.1);
  }
}

// The input has 20 frames with a pause between them. Renumbered they last 2.0 s, which is 10 a
// second; with kept timing the pause adds another second. The frame count must be 20 either way,
// so a pause may not be filled with repeated pictures.
TEST(QvxConvert, KeepDurationKeepsAPauseRenumberingClosesIt) {
  struct Case {
    const char* ext;
    int32_t keep;
    double duration;
  };
  // AVI is listed with kept timing because time_base_for() gives it the frame grid instead of the
  // fine clock, and the pause has to survive there too.
  const Case cases[] = {
      {".mp4", -1, 3.0}, {".mp4", 0, 2.0}, {".avi", -1, 3.0}, {".avi", 0, 2.0}, {".wmv", -1, 3.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ext) + " keep " + std::to_string(c.keep));
    Recorder rec;
    rec.caption = false;
    rec.video_files = {qvxtest::gap_mkv()};
    const std::string out = temp_path(std::string("gap") + std::to_string(-c.keep) + c.ext);
    ASSERT_EQ(convert(rec, {out, "", c.keep}), 1) << QvxGetErrorStr();
    auto v = qvxtest::probe(out, "v");
    EXPECT_EQ(v.frames, 20);
    EXPECT_NEAR(v.duration, c.duration, 0.15);
  }
}

TEST(QvxConvert, PresetOptionLimitsThePictureSizeAndSizesAreEven) {
  struct Case {
    int in_w, in_h, option, out_w, out_h;
  };
  // Traced through output_size(): 660x100 under option 2 scales by 320/660 to a height of 48.48,
  // cut to 48; 321x241 only loses its odd pixel; 200x150 already fits and is not enlarged; 3x3
  // reaches the minimum of 2x2.
  const Case cases[] = {
      {660, 100, 0, 660, 100}, {660, 100, 1, 640, 96},  {660, 100, 2, 320, 48},
      {321, 241, 0, 320, 240}, {200, 150, 1, 200, 150}, {3, 3, 0, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.in_w) + "x" + std::to_string(c.in_h) + " option " +
                 std::to_string(c.option));
    Recorder rec;
    rec.caption = false;
    rec.video_files = {qvxtest::sized_clip(c.in_w, c.in_h)};
    const std::string out =
        temp_path("sized" + std::to_string(c.in_w) + "_" + std::to_string(c.option) + ".mp4");
    ASSERT_EQ(convert(rec, {out, "", 0, c.option}), 1) << QvxGetErrorStr();
    auto v = qvxtest::probe(out, "v");
    EXPECT_EQ(v.width, c.out_w);
    EXPECT_EQ(v.height, c.out_h);
    // Scaling may not cost frames: the sized clips have five.
    EXPECT_EQ(v.frames, 5);
  }
}

TEST(QvxConvert, AudioCodecsByExtension) {
  const FormatCase cases[] = {
      {".mp3", "mp3", 0}, {".flac", "flac", 0},     {".ogg", "vorbis", 0}, {".wma", "wmav2", 0},
      {".m4a", "aac", 0}, {".wav", "pcm_s16le", 0}, {".WMA", "wmav2", 0},  {".Mp3", "mp3", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    Recorder rec;
    rec.audio_files = {qvxtest::tone_wav()};
    const std::string out = temp_path(std::string("tone_out") + c.ext);
    // With no video output, the Recorder's video list stays empty as well, so this is an
    // audio-only run.
    ASSERT_EQ(convert(rec, {"", out}), 1) << QvxGetErrorStr();
    EXPECT_EQ(qvxtest::container_of(out), qvxtest::container_for_extension(c.ext));
    auto a = qvxtest::probe(out, "a");
    EXPECT_EQ(a.codec, c.codec);
    // The tolerance leaves room for the delay and padding that lossy encoders add; an exact length
    // is checked only for WAV and FLAC in other tests.
    EXPECT_NEAR(a.duration, 3.0, 0.15);
  }
}

// Joined inputs must continue the timeline: two clips of 75 frames give 150 frames in 6 s, for
// renumbered and for kept timing alike.
TEST(QvxConvert, SeveralInputsFollowOneAnother) {
  Recorder rec;
  rec.caption = false;
  rec.video_files = {qvxtest::clip_mp4(), qvxtest::clip_mkv()};
  rec.audio_files = {qvxtest::tone_wav(), qvxtest::tone_wav()};
  for (int32_t keep : {0, -1}) {
    SCOPED_TRACE(keep);
    const std::string vout = temp_path("joined" + std::to_string(-keep) + ".mp4");
    const std::string aout = temp_path("joined" + std::to_string(-keep) + ".flac");
    // A fresh copy for each pass, so the second run does not add to the events and counts of the
    // first.
    Recorder r = rec;
    ASSERT_EQ(convert(r, {vout, aout, keep}), 1) << QvxGetErrorStr();
    auto v = qvxtest::probe(vout, "v");
    EXPECT_EQ(v.frames, 150);
    EXPECT_NEAR(v.duration, 6.0, 0.1);
    // FLAC is lossless, so the joint can be checked to the sample: nothing lost or inserted
    // between the two inputs.
    EXPECT_EQ(qvxtest::probe(aout, "a").duration_ts, 2 * 132300);
  }
}

// One trigger is set in each case; -1 switches the other one off.
struct AbortCase {
  const char* name;
  int in_frame;
  int at_progress;
};

TEST(QvxAbort, StopsEarlyAndLeavesValidShorterFiles) {
  const AbortCase cases[] = {{"from the progress callback", -1, 10}, {"from the frame callback", 9, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    rec.video_files = {qvxtest::clip_mp4()};
    rec.audio_files = {qvxtest::tone_wav()};
    rec.abort_in_frame = c.in_frame;
    rec.abort_at_progress_frames = c.at_progress;
    const std::string vout = temp_path(std::string("abort") + std::to_string(c.in_frame) + ".mp4");
    const std::string aout = temp_path(std::string("abort") + std::to_string(c.in_frame) + ".wav");
    // 2 is the result of an aborted run. An abort is not an error, so the error code must stay 0.
    ASSERT_EQ(convert(rec, {vout, aout}), 2) << QvxGetErrorStr();
    EXPECT_EQ(QvxGetError(), 0);
    ASSERT_GT(rec.frames_at_abort, 0);
    auto v = qvxtest::probe(vout, "v");
    EXPECT_EQ(v.codec, "h264");
    // An exact match: frames already handed over are flushed into the file, and none is added
    // after the abort.
    EXPECT_EQ(v.frames, rec.frames_at_abort);
    EXPECT_LT(v.frames, 75);
    auto a = qvxtest::probe(aout, "a");
    EXPECT_EQ(a.codec, "pcm_s16le");
    EXPECT_GT(a.duration, 0.0);
    // The full tone lasts 3 s, so this shows that the audio side stopped early too instead of
    // running to its end.
    EXPECT_LT(a.duration, 2.0);
    // Finishing and the end are still reported.
    EXPECT_EQ(rec.statuses.back(), QVX_STATUS_DONE);
    EXPECT_NE(std::find(rec.statuses.begin(), rec.statuses.end(), QVX_STATUS_MUXING), rec.statuses.end());
  }
}

// Frees the handle while QvxConvert is still running on it. It does not use g_rec, so it works
// without a Recorder.
void free_in_progress(QvxConverter conv, int32_t status, int32_t, int32_t, int32_t) {
  if (status == QVX_STATUS_PROGRESS) QvxFree(conv);
}

// Does not go through convert(), which would read the elapsed time and free the handle again after
// the callback had already freed it.
TEST(QvxAbort, FreeFromACallbackStopsAndReleasesAfterwards) {
  Recorder rec;
  rec.video_files = {qvxtest::clip_mp4()};
  g_rec = &rec;
  QvxConverter conv = QvxCreate();
  QvxAssignVideoSource(conv, video_source);
  QvxAssignProgress(conv, free_in_progress);
  const std::string out = temp_path("freed.avi");
  QvxVideoSetFileName(conv, out.c_str());
  // Under the address sanitizer a use after the release would show here.
  EXPECT_EQ(QvxConvert(conv), 2);
  g_rec = nullptr;
  auto v = qvxtest::probe(out, "v");
  EXPECT_EQ(v.codec, "mpeg4");
  // The first progress report comes at 25 frames, and nothing may be encoded after the handle is
  // freed in it.
  EXPECT_EQ(v.frames, 25);
}

// An abort asked for while nothing runs must not be remembered: the conversion that follows has to
// return 1, not 2.
TEST(QvxAbort, OutsideAConversionDoesNothing) {
  QvxConverter conv = QvxCreate();
  QvxAbort(conv);
  QvxAbort(nullptr);
  Recorder rec;
  rec.audio_files = {qvxtest::tone_wav()};
  // audio_source() writes to g_rec, so it is needed here even though the test reads nothing from
  // it.
  g_rec = &rec;
  QvxAssignAudioSource(conv, audio_source);
  QvxAudioSetFileName(conv, temp_path("after_abort.wav").c_str());
  EXPECT_EQ(QvxConvert(conv), 1);
  QvxFree(conv);
  g_rec = nullptr;
}

TEST(QvxErrors, MissingInputIsReportedWithItsNameAndStops) {
  Recorder rec;
  const std::string missing = temp_path("missing_input.mp4");
  rec.video_files = {missing};
  const std::string vout = temp_path("from_missing.mp4");
  EXPECT_EQ(convert(rec, {vout, ""}), 0);
  EXPECT_EQ(QvxGetError(), QVX_ERR_INPUT);
  EXPECT_NE(std::string(QvxGetErrorStr()).find(missing), std::string::npos) << QvxGetErrorStr();
  ASSERT_EQ(rec.error_codes.size(), 1u);
  // The text the callback saw must still be the last error when the conversion has returned.
  EXPECT_EQ(rec.error_texts[0], QvxGetErrorStr());
  // With its only input missing, the run must not leave an empty output behind.
  EXPECT_FALSE(qvxtest::file_exists(vout));
  EXPECT_EQ(rec.statuses.back(), QVX_STATUS_DONE);
}

TEST(QvxErrors, AnswerContinueSkipsTheBadInput) {
  Recorder rec;
  rec.error_answer = QVX_ANSWER_CONTINUE;
  rec.caption = false;
  rec.video_files = {temp_path("missing_first.mp4"), qvxtest::clip_mp4()};
  const std::string vout = temp_path("after_skip.avi");
  EXPECT_EQ(convert(rec, {vout, ""}), 0); // an error happened, even though work went on
  EXPECT_EQ(QvxGetError(), QVX_ERR_INPUT);
  // All 75 frames of the second file arrive, so the skipped input neither ends the run nor costs
  // the next one anything.
  EXPECT_EQ(qvxtest::probe(vout, "v").frames, 75);
}

TEST(QvxErrors, UnwritableOutputs) {
  // Root ignores permission bits, so the folders are made impossible instead:
  // one does not exist, the other is a regular file.
  const std::string not_a_folder = temp_path("plain_file");
  // The temporary stream closes at the end of this statement, so the file exists before the paths
  // below are tried.
  std::ofstream(not_a_folder) << "x";
  const std::string cases[] = {temp_path("no_such_folder/out.mp4"), not_a_folder + "/out.mp4"};
  for (const auto& out : cases) {
    SCOPED_TRACE(out);
    Recorder rec;
    rec.video_files = {qvxtest::clip_mp4()};
    rec.audio_files = {qvxtest::tone_wav()};
    // This output can be written, so the first error recorded must come from the video side.
    const std::string aout = temp_path("beside_unwritable.wav");
    EXPECT_EQ(convert(rec, {out, aout}), 0);
    EXPECT_EQ(QvxGetError(), QVX_ERR_OUTPUT);
    EXPECT_NE(std::string(QvxGetErrorStr()).find(out), std::string::npos) << QvxGetErrorStr();
    ASSERT_FALSE(rec.error_codes.empty());
    EXPECT_EQ(rec.error_codes[0], QVX_ERR_OUTPUT);
    EXPECT_EQ(rec.statuses.back(), QVX_STATUS_DONE);
  }
}

TEST(QvxErrors, FullDiskIsAnErrorNotASuccess) {
  // Every write to /dev/full fails with "no space left on device".
  const std::string full = temp_path("full.wav");
  // The link gives the device a name ending in .wav, because the extension decides the output
  // format.
  ASSERT_EQ(::symlink("/dev/full", full.c_str()), 0);
  Recorder rec;
  rec.audio_files = {qvxtest::tone_wav()};
  EXPECT_EQ(convert(rec, {"", full}), 0);
  EXPECT_EQ(QvxGetError(), QVX_ERR_OUTPUT);
  EXPECT_NE(std::string(QvxGetErrorStr()).find(full), std::string::npos) << QvxGetErrorStr();
  EXPECT_EQ(rec.statuses.back(), QVX_STATUS_DONE);
}

TEST(QvxErrors, EncoderRefusalIsACodecErrorNamingTheOutput) {
  // MPEG-4 part 2 cannot code a picture 16384 pixels wide.
  Recorder rec;
  rec.caption = false;
  // With option 0 there is no size limit, so the width of 16384 reaches the encoder unchanged;
  // .avi selects MPEG-4.
  rec.video_files = {qvxtest::sized_clip(16384, 16)};
  const std::string out = temp_path("too_wide.avi");
  EXPECT_EQ(convert(rec, {out, ""}), 0);
  EXPECT_EQ(QvxGetError(), QVX_ERR_CODEC);
  EXPECT_NE(std::string(QvxGetErrorStr()).find(out), std::string::npos) << QvxGetErrorStr();
  // One refusal must be reported once, not again for each frame or at closing.
  ASSERT_EQ(rec.error_codes.size(), 1u);
  EXPECT_EQ(rec.error_codes[0], QVX_ERR_CODEC);
}

TEST(QvxConvert, AudioRateTheEncoderLacksIsChangedNotRefused) {
  struct Case {
    const char* ext;
    int in_rate, out_rate;
  };
  // MP3 covers 8000 to 48000 Hz, so 96000 goes down to 48000 and 7000 goes up to 8000. PCM in WAV
  // takes any rate, and its input must pass through unchanged.
  const Case cases[] = {
      {".wma", 96000, 48000}, {".mp3", 96000, 48000}, {".mp3", 7000, 8000}, {".wav", 96000, 96000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ext) + " " + std::to_string(c.in_rate));
    Recorder rec;
    rec.audio_files = {qvxtest::tone_at(c.in_rate)};
    const std::string out = temp_path("rate" + std::to_string(c.in_rate) + c.ext);
    ASSERT_EQ(convert(rec, {"", out}), 1) << QvxGetErrorStr();
    auto a = qvxtest::probe(out, "a");
    EXPECT_EQ(a.sample_rate, c.out_rate);
    // MP3 at 8 kHz carries about 0.15 s of encoder delay and padding.
    EXPECT_NEAR(a.duration, 0.5, 0.2);
  }
}

TEST(QvxErrors, UnknownExtensionNamesIt) {
  Recorder rec;
  rec.video_files = {qvxtest::clip_mp4()};
  const std::string out = temp_path("out.xyz");
  EXPECT_EQ(convert(rec, {out, ""}), 0);
  EXPECT_EQ(QvxGetError(), QVX_ERR_FORMAT);
  EXPECT_NE(std::string(QvxGetErrorStr()).find(".xyz"), std::string::npos) << QvxGetErrorStr();
  EXPECT_FALSE(qvxtest::file_exists(out));
  // The format is checked before any picture is handed to the caller, so a wrong name costs no
  // work.
  EXPECT_TRUE(rec.frame_indices.empty());
}

TEST(QvxErrors, OutputThatIsAnInputIsRefusedAndTheInputKept) {
  const std::string copy = temp_path("precious.wav");
  // Works on a copy, so that a failure here cannot destroy the tone file other tests read. The
  // quotes keep a path with spaces in one piece for the shell.
  ASSERT_EQ(qvxtest::run("cp '" + qvxtest::tone_wav() + "' '" + copy + "'"), 0);
  Recorder rec;
  rec.audio_files = {copy};
  EXPECT_EQ(convert(rec, {"", copy}), 0);
  EXPECT_EQ(QvxGetError(), QVX_ERR_OUTPUT);
  EXPECT_NE(std::string(QvxGetErrorStr()).find(copy), std::string::npos) << QvxGetErrorStr();
  // The full length shows that the file was not truncated by being opened for writing before the
  // refusal.
  EXPECT_EQ(qvxtest::probe(copy, "a").duration_ts, 132300);
}

TEST(QvxErrors, EmptyNamesNullHandlesAndNoOutputs) {
  Recorder rec;
  rec.video_files = {""};
  rec.audio_files = {""};
  // No output names at all.
  EXPECT_EQ(convert(rec, {"", ""}), 0);
  EXPECT_EQ(QvxGetError(), QVX_ERR_NO_OUTPUT);
  // Output names but only empty inputs: nothing to do, nothing created.
  Recorder rec2;
  rec2.video_files = {""};
  rec2.audio_files = {""};
  const std::string vout = temp_path("never.mp4");
  // Returns 1, unlike the run above: having outputs but no usable input counts as success, and the
  // output file is not even created.
  EXPECT_EQ(convert(rec2, {vout, temp_path("never.wav")}), 1);
  EXPECT_FALSE(qvxtest::file_exists(vout));

  EXPECT_EQ(QvxConvert(nullptr), 0);
  EXPECT_EQ(QvxGetError(), QVX_ERR_ARGUMENT);
  EXPECT_EQ(QvxSetFormatPreset(nullptr, 2, 0), 0);
  EXPECT_EQ(QvxVideoSetFileName(nullptr, "a.mp4"), 0);
  EXPECT_EQ(QvxSourceSetFile(nullptr, "a.mp4"), 0);
  EXPECT_EQ(QvxSourceFinished(nullptr), 0);
  EXPECT_EQ(QvxGetElapsedTime(nullptr), 0.0);
  // A negative value means no estimate is available; 0 would read as finished.
  EXPECT_LT(QvxGetRemainingTime(nullptr, 1, 1), 0.0);
  QvxFree(nullptr);

  QvxConverter conv = QvxCreate();
  // An unknown preset number is refused with a format error, and the handle stays usable, as the
  // next valid preset shows.
  EXPECT_EQ(QvxSetFormatPreset(conv, 7, 0), 0);
  EXPECT_EQ(QvxGetError(), QVX_ERR_FORMAT);
  EXPECT_EQ(QvxSetFormatPreset(conv, 2, 0), 1);
  EXPECT_LT(QvxGetRemainingTime(conv, 75, 0), 0.0); // nothing done yet
  EXPECT_EQ(QvxConvert(conv), 0);                   // no callbacks, no names
  QvxFree(conv);
}

TEST(QvxLog, TraceNamesFilesChoicesAndFrames) {
  const std::string log = temp_path("trace.txt");
  ASSERT_EQ(QvxLogStart(log.c_str()), 1);
  // A negative level turns on all lines, including those for each frame and block that are
  // searched for below.
  QvxLogExtra(-1);
  Recorder rec;
  rec.caption = false;
  rec.video_files = {qvxtest::clip_mp4()};
  rec.audio_files = {qvxtest::tone_wav()};
  const std::string vout = temp_path("traced.avi");
  ASSERT_EQ(convert(rec, {vout, temp_path("traced.wav")}), 1);
  // Closes the log before it is read back. Trace state is process-wide, so the level is reset as
  // well, or later tests would inherit it.
  QvxLogStart(nullptr);
  QvxLogExtra(0);
  std::ifstream in(log);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  // The elements are all std::string because the braced list needs a single type. Frames count
  // from 0, so frame 74 is the last of 75 and shows that tracing ran to the end.
  for (const std::string& want :
       {"opened video input \"" + qvxtest::clip_mp4(), std::string("mpeg4"), "created video output \"" + vout,
        std::string("video frame 74"), std::string("audio block"), std::string("conversion ended")}) {
    EXPECT_NE(text.find(want), std::string::npos) << want;
  }
  // A log that cannot be created is reported through the return value and the ordinary last error,
  // with no converter involved.
  EXPECT_EQ(QvxLogStart(temp_path("no_such_folder/trace.txt").c_str()), 0);
  EXPECT_EQ(QvxGetError(), QVX_ERR_OUTPUT);
}

} // namespace
