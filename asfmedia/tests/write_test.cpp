// Writing real Windows Media files and reading them back, with ffprobe as
// the outside judge.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "asfmedia.h"
#include "format_score.h"
#include "wm_handle.h" // white-box: time stamps are not visible at the exports
#include "media_fixture.h"

using namespace asftest;

namespace {

// A moving test pattern, bottom-up BGR as the writer takes it.
std::vector<uint8_t> pattern(int w, int h, int n) {
  std::vector<uint8_t> f(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Row y counts from the top, but buffer row 0 is the bottom line: with a height of 120, the
      // top row goes to buffer row 119. Rows are packed at w * 3 bytes without padding.
      uint8_t* p = &f[(size_t(h - 1 - y) * size_t(w) + size_t(x)) * 3];
      p[0] = uint8_t((x * 255) / w);
      p[1] = uint8_t((y * 255) / h);
      // A checkerboard of 8-pixel squares whose darker squares rise by 3 per frame, so
      // neighbouring frames differ. In the longest case, 45 frames, the last value is 40 + 44 * 3
      // = 172; from n = 72 on it would wrap around.
      p[2] = uint8_t(((x / 8 + y / 8) % 2) ? 200 : 40 + n * 3);
    }
  return f;
}

// Top-down copy of a bottom-up frame: what a reader hands back.
std::vector<uint8_t> flipped(const std::vector<uint8_t>& f, int w, int h) {
  std::vector<uint8_t> out(f.size());
  const size_t row = size_t(w) * 3;
  for (int y = 0; y < h; ++y) std::memcpy(&out[size_t(y) * row], &f[size_t(h - 1 - y) * row], row);
  return out;
}

// Peak signal-to-noise ratio in decibels over all bytes. Both frames must have the same size, as
// only the length of a is used. A mean squared error of 65.025 gives 65025 / 65.025 = 1000, which
// is 30 dB, the limit set for frames read back.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  // Equal frames would lead to a division by zero below, so they get a fixed high score.
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (se / double(a.size())));
}

// Channel 0 carries 330 Hz and channel 1 carries 440 Hz, so swapped channels show up in a
// comparison. A count of 0 never reaches the division by rate, which is why the video-only case
// may pass a rate of 0.
std::vector<int16_t> tone(uint32_t count, uint32_t channels, uint32_t rate, uint32_t from = 0) {
  std::vector<int16_t> pcm(size_t(count) * channels);
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t c = 0; c < channels; ++c)
      pcm[size_t(i) * channels + c] =
          int16_t(9000 * std::sin(2 * M_PI * (330.0 + 110 * c) * (from + i) / rate));
  return pcm;
}

// One file to write and what ffprobe must say of it. A stream is left out by zeros in its fields,
// and its null codec name switches off the ffprobe checks for it. samples counts sample frames,
// not the values of single channels.
struct WriteCase {
  const char* name;
  uint32_t fourcc;
  int width, height;
  double fps;
  int frames;
  uint32_t tag;
  uint32_t rate, channels;
  uint32_t samples;
  const char* vcodec; // ffprobe's names
  const char* acodec;
};
// GoogleTest finds this overload by argument lookup and prints the name where it would otherwise
// dump the struct's bytes.
void PrintTo(const WriteCase& c, std::ostream* os) {
  *os << c.name;
}

// Audio at least as long as the video: the file's play duration is then the
// audio's exact end, and the sample count reads back exactly.
const WriteCase kWriteCases[] = {
    {"wmv1_wma2", WM_FOURCC_WMV1, 160, 120, 25.0, 40, WM_FORMAT_TAG_WMA2, 44100, 2, 70560, "wmv1", "wmav2"},
    {"wmv2_wma2_ntsc", WM_FOURCC_WMV2, 176, 144, 30000.0 / 1001, 45, WM_FORMAT_TAG_WMA2, 22050, 1, 33200,
     "wmv2", "wmav2"},
    {"wmv2_video_only", WM_FOURCC_WMV2, 96, 64, 15.0, 20, 0, 0, 0, 0, "wmv2", nullptr},
    {"wma2_audio_only", 0, 0, 0, 0, 0, WM_FORMAT_TAG_WMA2, 44100, 2, 50000, nullptr, "wmav2"},
    {"wma1_audio_only", 0, 0, 0, 0, 0, WM_FORMAT_TAG_WMA1, 32000, 1, 20000, nullptr, "wmav1"},
};

class AsfWrite : public ::testing::TestWithParam<WriteCase> {};

// Each case is written through the exports, closed, judged by ffprobe, then read back in order and
// again after seeks. The metadata is set before the first write because a title set later does not
// reach the file.
TEST_P(AsfWrite, FfprobeAndOurReaderAgreeWithWhatWasWritten) {
  const WriteCase& c = GetParam();
  const std::string path = scratch_dir(std::string("write_") + c.name) + "/out.wmv";
  const char* error = "stale";
  wm_handle* h = wm_create(path.c_str(), &error, c.fourcc, uint32_t(c.width), uint32_t(c.height), 24, c.fps,
                           500000, c.tag, c.rate, c.channels, 16, 64000);
  ASSERT_NE(h, nullptr) << error;
  EXPECT_EQ(error, nullptr);
  // The setter returns the number of UTF-16 units with the terminator: 14 characters and 1 make
  // 15.
  EXPECT_EQ(wm_set_title(h, kTitle), int32_t(std::u16string(u"Test Title \u00e9t\u00e9").size() + 1));
  wm_set_author(h, kAuthor);
  wm_set_copyright(h, kCopyright);
  wm_set_description(h, kDescription);
  wm_set_genre(h, kGenre);
  wm_set_year(h, kYear);
  // Interleaved the way a converter writes: a frame, then its audio.
  const auto pcm = tone(c.samples, c.channels, c.rate);
  uint32_t written = 0;
  // Audio-only cases have no frames to pace them, so at least 10 steps are taken and the audio
  // still arrives in several writes.
  const int steps = std::max(c.frames, 10);
  for (int i = 0; i < steps; ++i) {
    if (i < c.frames) {
      ASSERT_EQ(wm_video_write(h, pattern(c.width, c.height, i).data()), 1);
    }
    // The end position is worked out from the total each time, so rounding does not add up and the
    // last step lands on c.samples exactly. With 33200 samples over 45 steps the first two ends
    // are 737 and 1475, chunks of 737 and 738.
    const uint32_t upto = uint32_t(uint64_t(c.samples) * uint64_t(i + 1) / uint64_t(steps));
    if (upto > written) {
      // The pointer moves in 16-bit values and so needs the channel factor, while the length is
      // given in sample frames.
      ASSERT_EQ(wm_audio_write(h, pcm.data() + size_t(written) * c.channels, int32_t(upto - written)), 1);
      written = upto;
    }
  }
  ASSERT_EQ(wm_close(h), 1);

  const std::string p = probe(path);
  ASSERT_FALSE(p.empty());
  if (c.vcodec) {
    EXPECT_EQ(probe_value(p, "codec_name"), c.vcodec);
    EXPECT_EQ(probe_value(p, "width"), std::to_string(c.width));
    EXPECT_EQ(probe_value(p, "height"), std::to_string(c.height));
    EXPECT_EQ(probe_value(p, "nb_read_frames"), std::to_string(c.frames));
    const std::string rate = probe_value(p, "avg_frame_rate");
    EXPECT_TRUE(rate == (c.fps == 25.0 ? "25/1" : c.fps == 15.0 ? "15/1" : "30000/1001")) << rate;
  }
  if (c.acodec) {
    const size_t audio = p.find("codec_type=audio");
    ASSERT_NE(audio, std::string::npos);
    EXPECT_NE(p.find(std::string("codec_name=") + c.acodec), std::string::npos);
    EXPECT_EQ(probe_value(p, "sample_rate", audio > 40 ? audio - 40 : 0), std::to_string(c.rate));
  }
  // The longer stream sets the duration. A missing stream has rate 0, which is raised to 1 and
  // gives 0 seconds instead of a division by zero. In the NTSC case 45 frames last 1.5015 s and
  // 33200 samples 1.5057 s, so the audio decides.
  const double seconds = std::max(c.frames / std::max(c.fps, 1.0), double(c.samples) / std::max(c.rate, 1u));
  EXPECT_NEAR(std::stod(probe_value(p, "duration", p.find("[FORMAT]"))), seconds, 0.1);
  for (const auto& [key, want] : {std::pair{"TAG:title", kTitle},
                                  {"TAG:artist", kAuthor},
                                  {"TAG:copyright", kCopyright},
                                  {"TAG:comment", kDescription},
                                  {"TAG:genre", kGenre},
                                  {"TAG:WM/Year", kYear}})
    EXPECT_EQ(probe_value(p, key), want) << key;

  // Our own reader.
  wm_handle* r = wm_open(path.c_str(), &error);
  ASSERT_NE(r, nullptr) << error;
  char text[WM_TEXT_SIZE];
  EXPECT_EQ(wm_get_title(r, text), 1);
  EXPECT_STREQ(text, kTitle);
  EXPECT_EQ(wm_get_year(r, text), 1);
  EXPECT_STREQ(text, kYear);
  int32_t w = 0, hh = 0, frames = 0;
  wm_video_info(r, &w, &hh, nullptr, &frames, nullptr);
  EXPECT_EQ(frames, c.frames);
  if (c.frames) {
    std::vector<uint8_t> got(size_t(w) * size_t(hh) * 3);
    for (int i = 0; i < c.frames; ++i) {
      ASSERT_EQ(wm_video_read(r, got.data()), 1);
      EXPECT_GT(psnr(got, flipped(pattern(c.width, c.height, i), c.width, c.height)), 30.0) << "frame " << i;
    }
  }
  uint32_t count = 0;
  wm_audio_info(r, nullptr, &count);
  EXPECT_EQ(count, c.samples);
  if (c.samples) {
    // The first samples decode at position 0: correlation with the tone
    // written, not a shifted copy of it.
    std::vector<int16_t> got(size_t(count) * c.channels);
    ASSERT_EQ(wm_audio_read(r, got.data(), int32_t(count)), int32_t(count));
    // sig sums the energy of the tone written and err that of the difference. The 15 dB limit
    // allows an error of about 1/32 of the signal, and raising err to at least 1 keeps a perfect
    // copy from dividing by zero.
    double sig = 0, err = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      sig += double(pcm[i]) * pcm[i];
      err += (double(pcm[i]) - got[i]) * (double(pcm[i]) - got[i]);
    }
    EXPECT_GT(10 * std::log10(sig / std::max(err, 1.0)), 15.0) << "audio SNR";
    // Our own files seek exactly too.
    const uint32_t at = count / 2 + 3;
    std::vector<int16_t> part(500 * size_t(c.channels));
    ASSERT_EQ(wm_audio_seek(r, at), 1);
    ASSERT_EQ(wm_audio_read(r, part.data(), 500), 500);
    EXPECT_EQ(std::memcmp(part.data(), got.data() + size_t(at) * c.channels, part.size() * 2), 0);
  }
  if (c.frames > 2) {
    std::vector<uint8_t> seq(size_t(w) * size_t(hh) * 3), sought(seq.size());
    // A decoded frame must not depend on how it was reached. With 40 frames the seek goes to frame
    // 20, and then 21 reads from the start leave that same frame in seq.
    ASSERT_EQ(wm_video_seek(r, uint32_t(c.frames / 2)), 1);
    ASSERT_EQ(wm_video_read(r, sought.data()), 1);
    ASSERT_EQ(wm_video_seek(r, 0), 1);
    for (int i = 0; i <= c.frames / 2; ++i) ASSERT_EQ(wm_video_read(r, seq.data()), 1);
    EXPECT_EQ(seq, sought);
  }
  wm_close(r);
}

INSTANTIATE_TEST_SUITE_P(Generated, AsfWrite, ::testing::ValuesIn(kWriteCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(AsfWriteFailures, Texts) {
  const std::string dir = scratch_dir("write_failures");
  const std::string ok = dir + "/ok.wmv";
  const struct {
    const char* name;
    std::string path;
    uint32_t fourcc, width;
    double fps;
    uint32_t tag, rate;
    const char* text;
  } cases[] = {
      {"unknown FourCC", ok, WM_FOURCC('X', 'V', 'I', 'D'), 160, 25, 0, 0, "AddVideoStream failed"},
      {"odd width", ok, WM_FOURCC_WMV2, 161, 25, 0, 0, "AddVideoStream failed"},
      {"no frame rate", ok, WM_FOURCC_WMV2, 160, 0, 0, 0, "AddVideoStream failed"},
      {"tag no codec offers", ok, 0, 0, 25, 0x162, 44100, "AddAudioStream failed"},
      {"no stream at all", ok, 0, 0, 25, 0, 0, "Failed to set profile"},
      {"missing folder", dir + "/no/such/out.wmv", WM_FOURCC_WMV2, 160, 25, 0, 0,
       "Failed to set output filename"},
      {"folder is a file", ok + "x/out.wmv", WM_FOURCC_WMV2, 160, 25, 0, 0, "Failed to set output filename"},
  };
  // The last row needs a plain file where its path names a folder, so this one must exist before
  // the loop runs.
  write_file(ok + "x", {1, 2, 3});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const char* error = nullptr;
    wm_handle* h =
        wm_create(c.path.c_str(), &error, c.fourcc, c.width, 120, 24, c.fps, 0, c.tag, c.rate, 2, 16, 0);
    EXPECT_EQ(h, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, c.text);
  }
  const char* error = nullptr;
  EXPECT_EQ(wm_create(nullptr, &error, WM_FOURCC_WMV2, 160, 120, 24, 25, 0, 0, 0, 0, 0, 0), nullptr);
  EXPECT_STREQ(error, "Invalid output filename");
  EXPECT_FALSE(std::filesystem::exists(ok)) << "a failed create leaves no file";
}

// A folder the process cannot write to. As root every folder is writable,
// so the kernel's /proc stands in there: the create is refused, or else
// the first write fails; nothing crashes and nothing is left half-open.
TEST(AsfWriteFailures, ReadOnlyFolder) {
  std::string dir = scratch_dir("read_only");
  if (geteuid() == 0) {
    dir = "/proc";
  } else {
    chmod(dir.c_str(), 0555);
  }
  const std::string path = dir + "/asfmedia_ro_test.wmv";
  const char* error = nullptr;
  wm_handle* h =
      wm_create(path.c_str(), &error, WM_FOURCC_WMV2, 64, 48, 24, 25, 0, WM_FORMAT_TAG_WMA2, 44100, 2, 16, 0);
  if (h) {
    const auto frame = pattern(64, 48, 0);
    EXPECT_EQ(wm_video_write(h, frame.data()), 0);
    EXPECT_EQ(wm_video_write(h, frame.data()), 0) << "the next write tries again and fails again";
    // The failed start leaves writing_started at 0, so wm_close has no file to finish and returns
    // 1 although both writes failed.
    EXPECT_EQ(h->writing_started, 0);
    EXPECT_EQ(wm_close(h), 1);
  } else {
    EXPECT_STREQ(error, "Failed to set output filename");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  if (geteuid() != 0) chmod(dir.c_str(), 0755);
}

TEST(AsfWriteMetadata, LateTitleLongTextAndYearAlone) {
  const std::string dir = scratch_dir("metadata");
  const std::string path = dir + "/year.wma";
  wm_handle* h = wm_create(path.c_str(), nullptr, 0, 0, 0, 0, 0, 0, WM_FORMAT_TAG_WMA2, 22050, 1, 16, 32000);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(wm_set_year(h, "1987"), 5);
  // Text and terminator share 256 units: 255 characters return 256, while 256 characters would
  // need 257 and return 0. The refused genre leaves no tag, as the count at the end shows.
  EXPECT_EQ(wm_set_genre(h, std::string(256, 'g').c_str()), 0) << "256 units do not fit";
  EXPECT_EQ(wm_set_genre(h, nullptr), 0);
  EXPECT_EQ(wm_set_copyright(h, std::string(255, 'c').c_str()), 256);
  wm_set_copyright(h, ""); // back to absent
  const auto pcm = tone(22050, 1, 22050);
  // The first write settles the metadata, so the order here matters: the title set between the two
  // writes still returns its length, 8 + 1 = 9, but does not reach the file.
  ASSERT_EQ(wm_audio_write(h, pcm.data(), 11025), 1);
  EXPECT_EQ(wm_set_title(h, "Too late"), 9) << "still counts";
  ASSERT_EQ(wm_audio_write(h, pcm.data() + 11025, 11025), 1);
  ASSERT_EQ(wm_close(h), 1);
  const std::string p = probe(path);
  EXPECT_EQ(probe_value(p, "TAG:WM/Year"), "1987");
  EXPECT_EQ(probe_value(p, "TAG:title"), "") << "a title set after the first write";
  // Exactly one attribute: no tag line besides WM/Year.
  size_t tags = 0;
  for (size_t at = p.find("TAG:"); at != std::string::npos; at = p.find("TAG:", at + 1)) ++tags;
  EXPECT_EQ(tags, 1u) << p;
}

// Frame n is stamped floor(n x 10,000,000 / rate); audio by the sample
// frames written before it.
TEST(AsfWriteTimes, StampsFollowTheCounts) {
  const std::string path = scratch_dir("stamps") + "/stamps.wmv";
  wm_handle* h = wm_create(path.c_str(), nullptr, WM_FOURCC_WMV1, 64, 48, 24, 30.0, 0, WM_FORMAT_TAG_WMA2,
                           44100, 2, 16, 0);
  ASSERT_NE(h, nullptr);
  // Stream indexes start at 0 with the video first, while the number in the audio's connection
  // name starts at 1. Without video, further down, the audio has index 0 and a name ending in 1.
  EXPECT_EQ(h->video_stream, 0);
  EXPECT_EQ(h->audio_stream, 1);
  // Connection names: the video's carries the tick count, the audio's its
  // stream number (2, after the video).
  EXPECT_EQ(std::u16string(h->video_connection_name).rfind(u"asfmedia_", 0), 0u);
  EXPECT_GT(std::u16string(h->video_connection_name).size(), 9u);
  EXPECT_EQ(std::u16string(h->audio_connection_name), u"asfmedia2");
  const auto frame = pattern(64, 48, 0);
  // Each stamp comes from the frame count: 3 * 10,000,000 / 30 is exactly 1,000,000, whereas
  // adding 333,333 three times would give 999,999. After a write, next_video_time holds the stamp
  // of the frame to come.
  const uint64_t want[] = {333333, 666666, 1000000};
  for (uint64_t t : want) {
    ASSERT_EQ(wm_video_write(h, frame.data()), 1);
    EXPECT_EQ(h->next_video_time, t);
  }
  const auto pcm = tone(1024, 2, 44100);
  ASSERT_EQ(wm_audio_write(h, pcm.data(), 1024), 1);
  // 1024 * 10,000,000 / 44100 is about 232199.5, rounded down.
  EXPECT_EQ(h->next_audio_time, 232199u);
  EXPECT_EQ(wm_close(h), 1);
  // A writer that received nothing is released without finishing a file.
  const std::string empty = scratch_dir("stamps_empty") + "/empty.wmv";
  h = wm_create(empty.c_str(), nullptr, WM_FOURCC_WMV1, 64, 48, 24, 30.0, 0, 0, 0, 0, 0, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->has_video, 1);
  EXPECT_EQ(h->has_audio, 0);
  EXPECT_EQ(wm_close(h), 1);
  EXPECT_FALSE(std::filesystem::exists(empty));
  // Metadata alone begins nothing either.
  h = wm_create(empty.c_str(), nullptr, WM_FOURCC_WMV1, 64, 48, 24, 30.0, 0, 0, 0, 0, 0, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_GT(wm_set_title(h, "never written"), 0);
  EXPECT_EQ(wm_close(h), 1);
  EXPECT_FALSE(std::filesystem::exists(empty));
  // Audio only: input 0.
  h = wm_create(empty.c_str(), nullptr, 0, 0, 0, 0, 0, 0, WM_FORMAT_TAG_WMA2, 44100, 2, 16, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->audio_stream, 0);
  EXPECT_EQ(std::u16string(h->audio_connection_name), u"asfmedia1");
  wm_close(h);
}

// The audio bit rate a written file declares, as libavformat reads it from
// its header (the wave format's bytes per second x 8); -1 without audio.
int64_t audio_bitrate_of(const std::string& path) {
  int64_t bitrate = -1;
  AVFormatContext* ctx = nullptr;
  // On failure avformat_open_input frees the context itself, so the early return has nothing to
  // close.
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return bitrate;
  // The first audio stream with a rate of 0 or more ends the search. codecpar belongs to the
  // context, so the number is copied out before the context is closed.
  for (unsigned i = 0; i < ctx->nb_streams && bitrate < 0; ++i)
    if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
      bitrate = ctx->streams[i]->codecpar->bit_rate;
  avformat_close_input(&ctx);
  return bitrate;
}

// An audio_bitrate of 0 stands for 128,000 bits per second: the file gets
// the format of that rate, exactly as when 128,000 is asked for, while
// another rate asked for gives a file of that rate.
TEST(AsfWriteBitrates, AudioDefaultIs128000) {
  struct Case {
    const char* name;
    uint32_t tag, rate, channels, asked;
    int64_t in_file;
  };
  const Case cases[] = {
      {"wma2 44100 stereo, default", WM_FORMAT_TAG_WMA2, 44100, 2, 0, 128000},
      {"wma2 44100 stereo, 128000", WM_FORMAT_TAG_WMA2, 44100, 2, 128000, 128000},
      {"wma2 44100 stereo, 96000", WM_FORMAT_TAG_WMA2, 44100, 2, 96000, 96000},
      {"wma2 48000 stereo, default", WM_FORMAT_TAG_WMA2, 48000, 2, 0, 128000},
      {"wma1 44100 stereo, default", WM_FORMAT_TAG_WMA1, 44100, 2, 0, 128000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Tag, rate and asked bit rate keep these rows' files apart. A row that differs from another
    // in channels alone would write over its file unless the name gained the channel count.
    const std::string path = scratch_dir("audio_bitrate") + "/" + std::to_string(c.tag) + "_" +
                             std::to_string(c.rate) + "_" + std::to_string(c.asked) + ".wma";
    const char* error = "stale";
    wm_handle* h = wm_create(path.c_str(), &error, 0, 0, 0, 0, 0, 0, c.tag, c.rate, c.channels, 16, c.asked);
    ASSERT_NE(h, nullptr) << error;
    // A quarter of a second is enough, 11025 sample frames at 44100, but it cannot be left out: a
    // writer that received nothing leaves no file to open.
    const auto pcm = tone(c.rate / 4, c.channels, c.rate);
    ASSERT_EQ(wm_audio_write(h, pcm.data(), int32_t(c.rate / 4)), 1);
    ASSERT_EQ(wm_close(h), 1);
    EXPECT_EQ(audio_bitrate_of(path), c.in_file);
  }
}

TEST(AsfAudioScore, WorkedExamples) {
  auto format = [](uint32_t rate, uint16_t ch, uint32_t bytes) {
    WAVEFORMATEX f{};
    f.nSamplesPerSec = rate;
    f.nChannels = ch;
    f.wBitsPerSample = 16;
    f.nAvgBytesPerSec = bytes;
    return f;
  };
  // A format equal to the one asked for scores 65535. One above it in rate and bytes loses 51,
  // while one below it in rate, channels and bytes loses 27775, so in these examples falling short
  // costs far more.
  EXPECT_EQ(asfmedia::audio_format_score(format(48000, 2, 20000), 44100, 2, 16, 16000), 65484);
  EXPECT_EQ(asfmedia::audio_format_score(format(22050, 1, 8000), 44100, 2, 16, 16000), 37760);
  EXPECT_EQ(asfmedia::audio_format_score(format(44100, 2, 16000), 44100, 2, 16, 16000), 65535);
}

TEST(AsfCodecs, ListsInReverseOrderOnce) {
  const int32_t video = wm_codecs_video_init();
  ASSERT_EQ(video, 2);
  EXPECT_STREQ(wm_codecs_video_get_name(0), "Windows Media Video 8");
  EXPECT_EQ(wm_codecs_video_get_codec_id(0), WM_FOURCC_WMV2);
  EXPECT_EQ(wm_codecs_video_get_bpp(0), 24) << "the 16-bit format before it is passed over";
  EXPECT_STREQ(wm_codecs_video_get_name(1), "Windows Media Video 7");
  EXPECT_EQ(wm_codecs_video_get_codec_id(1), WM_FOURCC_WMV1);
  EXPECT_EQ(wm_codecs_video_get_name(2), nullptr);
  // A second init must return 2 again, not 4: repeating it adds no entries.
  EXPECT_EQ(wm_codecs_video_init(), video);
  EXPECT_EQ(wm_codecs_video_get_name(0), wm_codecs_video_get_name(0)) << "pointers into one table";

  ASSERT_EQ(wm_codecs_audio_init(), 2);
  EXPECT_STREQ(wm_codecs_audio_get_name(0), "Windows Media Audio 2");
  EXPECT_EQ(wm_codecs_audio_get_codec_id(0), 0x161u);
  EXPECT_STREQ(wm_codecs_audio_get_name(1), "Windows Media Audio 1");
  EXPECT_EQ(wm_codecs_audio_get_codec_id(1), 0x160u);
  EXPECT_EQ(wm_codecs_audio_get_codec_id(-1), 0u);
  EXPECT_EQ(wm_codecs_audio_init(), 2);
}

TEST(AsfCodecs, EncoderProbeLeavesNothingBehind) {
  const std::string dir = scratch_dir("probe_tmp");
  const char* old = std::getenv("TMPDIR");
  // A later setenv may change the text that getenv points to, so it is copied first. Afterwards
  // old only tells whether the variable was set: an unset one must be unset again, not left empty.
  const std::string saved = old ? old : "";
  setenv("TMPDIR", dir.c_str(), 1);
  // This check is not fatal, so the lines that restore TMPDIR for later tests run even when it
  // fails.
  EXPECT_EQ(wm_encoder_installed(), 1);
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

} // namespace

namespace {

// Finishing fails when the file vanished under the writer: wm_close
// reports 0 and still frees everything (ASan checks the freeing).
TEST(AsfWriteFailures, CloseReportsAFailedFinish) {
  const std::string path = scratch_dir("vanished") + "/gone.wma";
  wm_handle* h = wm_create(path.c_str(), nullptr, 0, 0, 0, 0, 0, 0, WM_FORMAT_TAG_WMA2, 44100, 2, 16, 0);
  ASSERT_NE(h, nullptr);
  const auto pcm = tone(4410, 2, 44100);
  ASSERT_EQ(wm_audio_write(h, pcm.data(), 4410), 1);
  // Writing must have begun, since closing a writer that has not begun returns 1 with nothing to
  // finish.
  ASSERT_EQ(h->writing_started, 1);
  // The removal has to fall between the write and the close: before the first write there is no
  // file to lose, and after wm_close the finish is over.
  std::filesystem::remove(path);
  EXPECT_EQ(wm_close(h), 0);
}

} // namespace
