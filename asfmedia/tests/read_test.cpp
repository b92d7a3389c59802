// Reading generated files and comparing everything with FFmpeg's decode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "asfmedia.h"
#include "wm_handle.h" // white-box: the timing decision is not visible at the exports
#include "media_fixture.h"

using namespace asftest;

namespace {

// Ties a handle to a test's scope, so a failed ASSERT that returns early still closes it. The
// destructor also runs after a failed open, with h null. A Reader must not be copied, as both
// copies would close the same handle.
struct Reader {
  wm_handle* h = nullptr;
  const char* error = nullptr;
  explicit Reader(const std::string& path) { h = wm_open(path.c_str(), &error); }
  ~Reader() { wm_close(h); }
};

// Every TEST_P below runs once for each entry of media_cases(); a case without the needed stream
// either checks the "no stream" results or skips.
class AsfRead : public ::testing::TestWithParam<MediaCase> {};

size_t frame_bytes(const MediaCase& c) {
  // Three bytes per pixel with no row padding: 160 x 120 gives 57600. The cast comes first so that
  // the product is computed in size_t.
  return size_t(c.width) * c.height * 3;
}

// Index of the first differing frame, or -1.
long first_bad_frame(const std::vector<uint8_t>& got, const std::vector<uint8_t>& ref, size_t fb) {
  // The length test comes before memcmp, so a frame that ref lacks counts as bad and is not read
  // out of bounds. A ref longer than got goes unnoticed here; VideoInfoMatchesTheFile compares the
  // sizes.
  for (size_t i = 0; i * fb < got.size(); ++i)
    if ((i + 1) * fb > ref.size() || std::memcmp(got.data() + i * fb, ref.data() + i * fb, fb))
      return long(i);
  return -1;
}

TEST_P(AsfRead, VideoInfoMatchesTheFile) {
  const MediaCase& c = GetParam();
  Reader r(media_file(c));
  ASSERT_NE(r.h, nullptr) << r.error;
  // Starting from -1 shows whether the call wrote a value: for an audio-only file, frames must be
  // set to 0, not left alone.
  int32_t w = -1, h = -1, bpp = -1, frames = -1;
  double rate = -1;
  wm_video_info(r.h, &w, &h, &bpp, &frames, &rate);
  if (!c.video_codec) {
    EXPECT_EQ(frames, 0);
    std::vector<uint8_t> buf(64);
    EXPECT_EQ(wm_video_read(r.h, buf.data()), 0);
    return;
  }
  EXPECT_EQ(w, c.width);
  EXPECT_EQ(h, c.height);
  EXPECT_EQ(bpp, 24);
  EXPECT_EQ(frames, c.frames);
  EXPECT_EQ(size_t(frames) * frame_bytes(c), reference_video(c).size());
  // The tolerance is tight enough to tell 30000/1001 (29.97003) from a rounded 29.97, which is
  // about 0.00003 away.
  EXPECT_NEAR(rate, c.fps, 1e-6);
  EXPECT_EQ(r.h->irregular_timing, 0) << "regular files must not seek before every read";
}

TEST_P(AsfRead, EveryFrameEqualsFfmpegDecode) {
  const MediaCase& c = GetParam();
  if (!c.video_codec) GTEST_SKIP() << "no video";
  Reader r(media_file(c));
  ASSERT_NE(r.h, nullptr) << r.error;
  const auto& ref = reference_video(c);
  const size_t fb = frame_bytes(c);
  std::vector<uint8_t> got(size_t(c.frames) * fb);
  // No seeks here: the reads alone must advance by one frame each, filling got in the layout of
  // the reference.
  for (int i = 0; i < c.frames; ++i) ASSERT_EQ(wm_video_read(r.h, got.data() + i * fb), 1);
  EXPECT_EQ(first_bad_frame(got, ref, fb), -1);
  // Past the end: still 1, a frame of zeros, and the position moves on.
  std::vector<uint8_t> past(fb, 0xAB);
  // The buffer was filled with 0xAB, so the zeros can only come from this read.
  EXPECT_EQ(wm_video_read(r.h, past.data()), 1);
  EXPECT_EQ(past, std::vector<uint8_t>(fb, 0));
}

// Each seek is judged by the one frame read after it, compared with the slice at f * fb of the
// sequential decode. With 50 frames the order is 25, 0, 49, 1, 26, 16.
TEST_P(AsfRead, SeekingGivesTheSequentialFrame) {
  const MediaCase& c = GetParam();
  if (!c.video_codec) GTEST_SKIP() << "no video";
  Reader r(media_file(c));
  ASSERT_NE(r.h, nullptr) << r.error;
  const auto& ref = reference_video(c);
  const size_t fb = frame_bytes(c);
  std::vector<uint8_t> buf(fb);
  // Out of order on purpose: backwards, forwards, across key frames.
  for (uint32_t f : {uint32_t(c.frames / 2), 0u, uint32_t(c.frames - 1), 1u, uint32_t(c.frames / 2 + 1),
                     uint32_t(c.frames / 3)}) {
    SCOPED_TRACE("frame " + std::to_string(f));
    ASSERT_EQ(wm_video_seek(r.h, f), 1);
    ASSERT_EQ(wm_video_read(r.h, buf.data()), 1);
    EXPECT_EQ(std::memcmp(buf.data(), ref.data() + f * fb, fb), 0);
  }
}

TEST_P(AsfRead, AudioEqualsFfmpegDecodeInOddReads) {
  const MediaCase& c = GetParam();
  Reader r(media_file(c));
  ASSERT_NE(r.h, nullptr) << r.error;
  wm_wave_format wf{};
  uint32_t count = 0;
  wm_audio_info(r.h, &wf, &count);
  if (!c.audio_codec) {
    std::vector<uint8_t> buf(64);
    // A missing audio stream gives 0, unlike the -1 expected at the end of an existing one.
    EXPECT_EQ(wm_audio_read(r.h, buf.data(), 4), 0);
    return;
  }
  const auto& ref = reference_audio(c);
  // Bytes per audio frame: two per 16-bit sample for each channel, so 4 for stereo. Counts and
  // positions in the audio calls are in these frames, not in bytes.
  const size_t ba = size_t(2 * c.channels);
  EXPECT_EQ(wf.format_tag, 1);
  EXPECT_EQ(wf.channels, c.channels);
  EXPECT_EQ(wf.samples_per_sec, uint32_t(c.sample_rate));
  EXPECT_EQ(wf.bits_per_sample, 16);
  EXPECT_EQ(wf.block_align, ba);
  EXPECT_EQ(size_t(count) * ba, ref.size());

  // Sizes that cross sample borders and leave tails pending.
  std::vector<uint8_t> got;
  // Must hold the largest entry of sizes, 4999 frames.
  std::vector<uint8_t> buf(5000 * ba);
  const int sizes[] = {1, 7, 1000, 3, 4999, 2048, 513};
  uint32_t total = 0;
  for (size_t i = 0; total < count; ++i) {
    // The last read is cut to what remains, so each read must return exactly what it asked for.
    // The seven sizes add up to 8571 frames a round, which makes the read borders fall at changing
    // places in the stream.
    const int n = std::min<int>(sizes[i % 7], int(count - total));
    const int r_n = wm_audio_read(r.h, buf.data(), n);
    ASSERT_EQ(r_n, n) << "at frame " << total;
    got.insert(got.end(), buf.begin(), buf.begin() + long(n * ba));
    total += uint32_t(n);
  }
  EXPECT_TRUE(got == ref) << "PCM differs from FFmpeg's decode";
  // Asking for nothing gives 0 even at the end, where asking for one frame gives -1.
  EXPECT_EQ(wm_audio_read(r.h, buf.data(), 0), 0);
  EXPECT_EQ(wm_audio_read(r.h, buf.data(), 1), -1) << "end of stream";
}

TEST_P(AsfRead, AudioSeekLandsOnTheExactSample) {
  const MediaCase& c = GetParam();
  if (!c.audio_codec) GTEST_SKIP() << "no audio";
  Reader r(media_file(c));
  ASSERT_NE(r.h, nullptr) << r.error;
  uint32_t count = 0;
  wm_audio_info(r.h, nullptr, &count);
  const auto& ref = reference_audio(c);
  const size_t ba = size_t(2 * c.channels);
  std::vector<uint8_t> buf(300 * ba);
  // Each position needs 300 frames after it, so a clip must have at least 4397 frames for 4097 to
  // work. count - 300 reads exactly up to the last frame.
  for (uint32_t p : {count / 2, 1u, 0u, count - 300, 4097u, count / 3 + 11}) {
    SCOPED_TRACE("position " + std::to_string(p));
    ASSERT_EQ(wm_audio_seek(r.h, p), 1);
    ASSERT_EQ(wm_audio_read(r.h, buf.data(), 300), 300);
    if (!c.noise_coded) {
      EXPECT_EQ(std::memcmp(buf.data(), ref.data() + p * ba, buf.size()), 0);
      continue;
    }
    // Same samples, up to the decoder's noise substitution.
    double sig = 0, err = 0;
    // Runs over single samples, so both channels of a stereo clip would count. memcpy reads them
    // from the byte buffers without alignment trouble.
    for (size_t i = 0; i < buf.size() / 2; ++i) {
      int16_t a, b;
      std::memcpy(&a, buf.data() + 2 * i, 2);
      std::memcpy(&b, ref.data() + p * ba + 2 * i, 2);
      sig += double(b) * b;
      err += (double(a) - b) * (double(a) - b);
    }
    // Above 20 dB means the reference holds more than 100 times the energy of the difference. The
    // floor of 1.0 avoids a division by zero when the samples are identical.
    EXPECT_GT(10 * std::log10(std::max(sig, 1.0) / std::max(err, 1.0)), 20.0);
  }
}

// Video and audio share the runtime's reader: a seek of one stream moves
// the other, and the seek flags make the next seek of the other real.
TEST_P(AsfRead, InterleavedStreamsStayExact) {
  const MediaCase& c = GetParam();
  if (!c.video_codec || !c.audio_codec) GTEST_SKIP() << "needs both streams";
  Reader r(media_file(c));
  ASSERT_NE(r.h, nullptr) << r.error;
  const auto& vref = reference_video(c);
  const auto& aref = reference_audio(c);
  const size_t fb = frame_bytes(c), ba = size_t(2 * c.channels);
  std::vector<uint8_t> frame(fb), pcm(1000 * ba);
  // Audio frames per video frame, rounded down: 44100 / 25 = 1764, and 22050 / 29.97 gives 735.
  // The audio position thus stays close to the video frame just read.
  const uint32_t spf = uint32_t(c.sample_rate / c.fps);
  for (uint32_t f = 0; f < 6; ++f) {
    // Goes up to frame 25, so a case with both streams needs at least 26 frames, and enough audio
    // for 1000 frames from there: at 1764 per frame the last position is 25 * 1764 + 17 = 44117.
    const uint32_t vf = f * 5;
    ASSERT_EQ(wm_video_seek(r.h, vf), 1);
    ASSERT_EQ(wm_video_read(r.h, frame.data()), 1);
    EXPECT_EQ(std::memcmp(frame.data(), vref.data() + vf * fb, fb), 0) << "frame " << vf;
    // Each audio seek drops what was pending from the previous read.
    const uint32_t pos = vf * spf + 17;
    ASSERT_EQ(wm_audio_seek(r.h, pos), 1);
    ASSERT_EQ(wm_audio_read(r.h, pcm.data(), 1000), 1000);
    EXPECT_EQ(std::memcmp(pcm.data(), aref.data() + pos * ba, pcm.size()), 0) << "sample " << pos;
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, AsfRead, ::testing::ValuesIn(media_cases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(AsfAttributes, SixTextsReadBack) {
  const MediaCase& c = media_cases()[0];
  ASSERT_TRUE(c.metadata);
  Reader r(media_file(c));
  ASSERT_NE(r.h, nullptr) << r.error;
  char text[WM_TEXT_SIZE];
  const struct {
    int32_t (*get)(wm_handle*, char*);
    const char* want;
  } cases[] = {{wm_get_title, kTitle},         {wm_get_author, kAuthor},
               {wm_get_copyright, kCopyright}, {wm_get_description, kDescription},
               {wm_get_genre, kGenre},         {wm_get_year, kYear}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.want);
    // Filling with x means that both the text and its terminator must come from the call.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(k.get(r.h, text), 1);
    EXPECT_STREQ(text, k.want);
  }
}

TEST(AsfAttributes, MissingTextsGiveZeroAndEmpty) {
  const MediaCase& c = media_cases()[2];
  ASSERT_FALSE(c.metadata);
  Reader r(media_file(c));
  ASSERT_NE(r.h, nullptr) << r.error;
  char text[WM_TEXT_SIZE] = "left over";
  // A missing attribute must also empty the buffer, so a caller that ignores the result does not
  // show the previous text.
  EXPECT_EQ(wm_get_year(r.h, text), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(wm_get_title(nullptr, text), 0);
  EXPECT_EQ(wm_get_title(r.h, nullptr), 0);
}

// A title whose UTF-8 form is longer than the caller's 256 bytes is cut at
// a character boundary: 3-byte characters never come out split.
TEST(AsfAttributes, LongTextIsCutAtACharacter) {
  std::string title;
  // 600 bytes in all. A 256-byte buffer leaves 255 beside the terminator, which is exactly 85
  // characters of 3 bytes.
  for (int i = 0; i < 200; ++i) title += "\xE2\x82\xAC"; // U+20AC, 3 bytes
  const std::string dir = scratch_dir("long_title");
  const std::string path = dir + "/long.wma";
  ASSERT_EQ(
      run_program({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=sample_rate=22050:duration=0.5",
                   "-c:a", "wmav2", "-metadata", "title=" + title, path}),
      0);
  Reader r(path);
  ASSERT_NE(r.h, nullptr) << r.error;
  // The 16 extra bytes lie beyond the size the call may use; the first of them must still be x
  // afterwards.
  char text[WM_TEXT_SIZE + 16];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(wm_get_title(r.h, text), 1);
  EXPECT_EQ(std::strlen(text), 255u); // 85 whole characters
  EXPECT_EQ(std::string(text), title.substr(0, 255));
  EXPECT_EQ(text[WM_TEXT_SIZE], 'x') << "wrote past the caller's buffer";
}

} // namespace

namespace {

// One frame 10 ms late: the rate from the third frame's time misses the
// detector's rate by more than one per cent, so every read seeks to its
// frame's time first, and the frames still come out in order.
TEST(AsfTiming, IrregularTimingStillDeliversEveryFrame) {
  const std::string dir = scratch_dir("irregular");
  const std::string path = dir + "/irregular.wmv", ref_path = dir + "/irregular.bgr";
  // Frame 2 comes at 90 ms instead of 80, so two frames in 0.09 s suggest 22.2 frames per second
  // against 25, about 11 per cent off. The millisecond time bases are needed to keep this: in
  // steps of 1/25 s, 90 ms would round back to 80.
  ASSERT_EQ(run_program({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25",
                         "-frames:v", "30", "-vf", "settb=1/1000,setpts='if(eq(N,2),90,N*40)'", "-fps_mode",
                         "passthrough", "-enc_time_base", "1/1000", "-c:v", "wmv2", path}),
            0);
  ASSERT_EQ(run_program({"ffmpeg", "-nostdin", "-y", "-i", path, "-fps_mode", "passthrough", "-f", "rawvideo",
                         "-pix_fmt", "bgr24", ref_path}),
            0);
  const auto ref = read_file(ref_path);
  Reader r(path);
  ASSERT_NE(r.h, nullptr) << r.error;
  int32_t frames = 0;
  double rate = 0;
  // Outputs the caller does not want may be null.
  wm_video_info(r.h, nullptr, nullptr, nullptr, &frames, &rate);
  EXPECT_EQ(frames, 30);
  EXPECT_DOUBLE_EQ(rate, 25.0); // the detector's rate stands
  EXPECT_EQ(r.h->irregular_timing, 1);
  const size_t fb = 64 * 48 * 3;
  std::vector<uint8_t> buf(fb);
  // The test itself does not seek in this loop, so the order of the frames rests on the library's
  // own seek before each read.
  for (int i = 0; i < frames; ++i) {
    ASSERT_EQ(wm_video_read(r.h, buf.data()), 1);
    EXPECT_EQ(std::memcmp(buf.data(), ref.data() + size_t(i) * fb, fb), 0) << "frame " << i;
  }
  // A seek to the current frame is never skipped here: it must deliver it.
  ASSERT_EQ(wm_video_seek(r.h, 5), 1);
  // Frame 5 is already current after the first seek, so this second one is the case being checked.
  ASSERT_EQ(wm_video_seek(r.h, 5), 1);
  ASSERT_EQ(wm_video_read(r.h, buf.data()), 1);
  EXPECT_EQ(std::memcmp(buf.data(), ref.data() + 5 * fb, fb), 0);
}

} // namespace
