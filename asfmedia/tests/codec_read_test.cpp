// Reading every video codec the runtime decodes, small and odd picture
// sizes, and the end of the video, each against FFmpeg's own decode.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "asfmedia.h"
#include "media_fixture.h"

using namespace asftest;

namespace {

struct Clip {
  const char* name;
  const char* source; // lavfi source, without size and rate
  const char* codec;
  int width, height, rate;
  int frames;
  const char* extra; // more encoder options, space separated, or ""
  bool optional;     // the encoder may be missing from a build of ffmpeg
};

void PrintTo(const Clip& c, std::ostream* os) {
  *os << c.name;
}

std::vector<std::string> words(const char* text) {
  std::vector<std::string> out;
  std::string w;
  for (const char* p = text; *p; ++p) {
    if (*p == ' ') {
      if (!w.empty()) out.push_back(w);
      w.clear();
    } else {
      w += *p;
    }
  }
  if (!w.empty()) out.push_back(w);
  return out;
}

// The clip's file, made on first use; "" when ffmpeg could not make it.
std::string clip_file(const Clip& c) {
  const std::string path = media_dir() + "/" + c.name + ".asf";
  if (!read_file(path).empty()) return path;
  std::vector<std::string> a = {"ffmpeg",
                                "-nostdin",
                                "-y",
                                "-f",
                                "lavfi",
                                "-i",
                                std::string(c.source) + "=size=" + std::to_string(c.width) + "x" +
                                    std::to_string(c.height) + ":rate=" + std::to_string(c.rate),
                                "-frames:v",
                                std::to_string(c.frames),
                                "-c:v",
                                c.codec};
  for (const auto& w : words(c.extra)) a.push_back(w);
  a.insert(a.end(), {"-fflags", "+bitexact", "-f", "asf", path});
  return run_program(a) == 0 ? path : "";
}

// FFmpeg's decode of a file as bgr24, every frame it decodes, top row first.
std::vector<uint8_t> decode_bgr(const std::string& path) {
  const std::string out = path + ".bgr";
  if (run_program({"ffmpeg", "-nostdin", "-y", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough", "-f",
                   "rawvideo", "-pix_fmt", "bgr24", out}) != 0)
    return {};
  return read_file(out);
}

struct Video {
  wm_handle* h = nullptr;
  int32_t width = 0, height = 0, frames = 0;
  explicit Video(const std::string& path) {
    h = wm_open(path.c_str(), nullptr);
    if (h) wm_video_info(h, &width, &height, nullptr, &frames, nullptr);
  }
  ~Video() { wm_close(h); }
  size_t frame_bytes() const { return size_t(width) * size_t(height) * 3; }
};

// A buffer of exactly one frame on the heap, so that a write past it is a
// heap overflow the sanitizers and valgrind report.
struct Frame {
  size_t size;
  std::unique_ptr<uint8_t[]> data;
  explicit Frame(size_t n) : size(n), data(new uint8_t[n]) {}
  void fill(uint8_t v) { std::memset(data.get(), v, size); }
  bool zeros() const {
    for (size_t i = 0; i < size; ++i)
      if (data[i]) return false;
    return true;
  }
  bool equals(const std::vector<uint8_t>& ref, size_t frame) const {
    return (frame + 1) * size <= ref.size() && std::memcmp(data.get(), ref.data() + frame * size, size) == 0;
  }
};

// Every frame in order, seeks out of order, and past the end: all as FFmpeg
// decodes the file.
void expect_reads_equal_decode(const std::string& path, int width, int height) {
  const auto ref = decode_bgr(path);
  ASSERT_FALSE(ref.empty()) << "ffmpeg could not decode " << path;
  Video v(path);
  ASSERT_NE(v.h, nullptr);
  EXPECT_EQ(v.width, width);
  EXPECT_EQ(v.height, height);
  const size_t fb = v.frame_bytes();
  ASSERT_GT(fb, 0u);
  EXPECT_EQ(size_t(v.frames), ref.size() / fb) << "frame count differs from FFmpeg's decode";
  Frame f(fb);
  for (int i = 0; i < v.frames; ++i) {
    f.fill(0xAB);
    ASSERT_EQ(wm_video_read(v.h, f.data.get()), 1);
    ASSERT_TRUE(f.equals(ref, size_t(i))) << "sequential read of frame " << i;
  }
  const int n = v.frames;
  for (int k : {n / 2, 0, n - 1, 1, n / 2 + 1, n / 3, n - 2}) {
    if (k < 0 || k >= n) continue;
    ASSERT_EQ(wm_video_seek(v.h, uint32_t(k)), 1);
    ASSERT_EQ(wm_video_read(v.h, f.data.get()), 1);
    EXPECT_TRUE(f.equals(ref, size_t(k))) << "seek to frame " << k;
  }
  for (int k : {0, 1, 9}) {
    f.fill(0xAB);
    wm_video_seek(v.h, uint32_t(n + k));
    ASSERT_EQ(wm_video_read(v.h, f.data.get()), 1);
    EXPECT_TRUE(f.zeros()) << "seek to count + " << k;
  }
}

// Sizes that are no multiple of swscale's block of 8 or 16 pixels; the
// smallest ones once came out with unconverted columns.
constexpr Clip kSmallPictures[] = {
    {"wmv1_10x8", "testsrc", "wmv1", 10, 8, 25, 25, "", false},
    {"wmv2_10x8", "testsrc", "wmv2", 10, 8, 25, 25, "", false},
    {"wmv2_30x18", "testsrc", "wmv2", 30, 18, 25, 25, "", false},
    {"wmv1_30x18", "testsrc", "wmv1", 30, 18, 25, 25, "", false},
    {"wmv2_2x2", "testsrc", "wmv2", 2, 2, 25, 10, "", false},
    {"wmv1_46x26", "testsrc", "wmv1", 46, 26, 25, 12, "", false},
    // Odd widths and heights: codecs that allow them.
    {"mpeg4_33x17", "testsrc", "mpeg4", 33, 17, 25, 12, "", false},
    {"msmpeg4_17x9", "testsrc", "msmpeg4", 17, 9, 25, 12, "", false},
    {"mjpeg_35x19", "testsrc", "mjpeg", 35, 19, 25, 12, "", false},
};

class AsfSmallPicture : public ::testing::TestWithParam<Clip> {};

TEST_P(AsfSmallPicture, FramesEqualFfmpegDecode) {
  const Clip& c = GetParam();
  const std::string path = clip_file(c);
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << c.name;
  expect_reads_equal_decode(path, c.width, c.height);
}

INSTANTIATE_TEST_SUITE_P(Sizes, AsfSmallPicture, ::testing::ValuesIn(kSmallPictures),
                         [](const auto& p) { return std::string(p.param.name); });

constexpr const char* kLateFrame =
    "-vf settb=1/1000,setpts='if(eq(N,2),150,N*1000/15)' -fps_mode passthrough "
    "-enc_time_base 1/1000";

// Every video codec FFmpeg decodes in ASF, 2 s at 15 frames a second. Some
// files carry no average frame rate (MPEG-4 part 2), some reorder frames
// (B-frames), so the first picture comes out with a later timestamp.
constexpr Clip kCodecs[] = {
    {"codec_wmv1", "testsrc2", "wmv1", 48, 32, 15, 30, "", false},
    {"codec_wmv2", "testsrc2", "wmv2", 48, 32, 15, 30, "", false},
    {"codec_msmpeg4v2", "testsrc2", "msmpeg4v2", 48, 32, 15, 30, "", false},
    {"codec_msmpeg4v3", "testsrc2", "msmpeg4", 48, 32, 15, 30, "", false},
    {"codec_mpeg4", "testsrc2", "mpeg4", 48, 32, 15, 30, "", false},
    {"codec_mpeg4_bframes", "testsrc2", "mpeg4", 48, 32, 15, 30, "-bf 2", false},
    {"codec_mjpeg", "testsrc2", "mjpeg", 48, 32, 15, 30, "", false},
    {"codec_h264", "testsrc2", "libx264", 48, 32, 15, 30, "-preset ultrafast -bf 0", true},
    {"codec_h264_bframes", "testsrc2", "libx264", 48, 32, 15, 30, "-preset fast -bf 2", true},
    // One frame 17 ms late and no average rate in the header: the rate is
    // measured from the packets, and every read seeks to its frame.
    {"codec_mpeg4_late_frame", "testsrc2", "mpeg4", 48, 32, 15, 30, kLateFrame, false},
    {"codec_wmv2_late_frame", "testsrc2", "wmv2", 48, 32, 15, 30, kLateFrame, false},
};

class AsfCodecRead : public ::testing::TestWithParam<Clip> {};

TEST_P(AsfCodecRead, CountReadsAndSeeksEqualFfmpegDecode) {
  const Clip& c = GetParam();
  const std::string path = clip_file(c);
  if (path.empty() && c.optional) GTEST_SKIP() << "this ffmpeg has no " << c.codec;
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << c.name;
  EXPECT_EQ(probe_value(probe(path), "nb_read_frames"), std::to_string(c.frames));
  expect_reads_equal_decode(path, c.width, c.height);
}

INSTANTIATE_TEST_SUITE_P(Codecs, AsfCodecRead, ::testing::ValuesIn(kCodecs),
                         [](const auto& p) { return std::string(p.param.name); });

constexpr const char* kStreamProperties = "B7DC0791-A9B7-11CF-8EE6-00C00C205365";

// The picture width in the stream's bitmap header changed by one byte: the
// runtime must decode at whatever size the decoder reports and convert
// into buffers of that size. Stream Properties: object header 24, two GUIDs
// 32, time offset 8, two lengths 8, flags 2, reserved 4, then the encoded
// width and height 8, a flag 1, the format size 2 and the bitmap header,
// whose width follows its 4-byte size.
TEST(AsfSmallPictureHeader, DeclaredWidthDiffersFromCodedWidth) {
  const Clip wmv2 = kSmallPictures[2];
  const Clip mpeg4 = kCodecs[4];
  const struct {
    const Clip* clip;
    uint8_t width;
  } cases[] = {{&wmv2, 31}, {&wmv2, 34}, {&wmv2, 200}, {&wmv2, 24}, {&mpeg4, 31}, {&mpeg4, 200}};
  const std::string dir = scratch_dir("bi_width");
  for (const auto& k : cases) {
    const std::string name = std::string(k.clip->name) + "_biwidth_" + std::to_string(k.width);
    SCOPED_TRACE(name);
    auto data = read_file(clip_file(*k.clip));
    const long sp = find_asf_object(data, kStreamProperties);
    ASSERT_GT(sp, 0);
    const size_t at = size_t(sp) + 78 + 11 + 4;
    ASSERT_EQ(data[at], k.clip->width);
    data[at] = k.width;
    const std::string path = dir + "/" + name + ".asf";
    write_file(path, data);
    // wmv2 decodes at the declared size; MPEG-4 carries its own.
    const std::string probed = probe(path);
    expect_reads_equal_decode(path, std::stoi(probe_value(probed, "width")),
                              std::stoi(probe_value(probed, "height")));
  }
}

// Damaged files whose count falls short of the pictures they hold: past
// the count every read is a frame of zeros with 1, as it is for a sound
// file, and reads inside the count never write past the frame.
TEST(AsfPastEnd, DamagedFilesEndAtTheirCount) {
  const std::string dir = scratch_dir("past_end");
  std::mt19937 rng(20261219); // fixed seed: failures replay
  int opened = 0;
  for (const Clip* c : {&kSmallPictures[2], &kCodecs[4], &kCodecs[1]}) {
    const auto data = read_file(clip_file(*c));
    ASSERT_FALSE(data.empty());
    for (int round = 0; round < 24; ++round) {
      auto bad = data;
      for (int i = 0; i < 1 + round % 6; ++i) bad[rng() % bad.size()] = uint8_t(rng());
      const std::string path = dir + "/" + c->name + "_" + std::to_string(round) + ".asf";
      SCOPED_TRACE(path);
      write_file(path, bad);
      Video v(path);
      if (!v.h || v.frame_bytes() == 0 || v.frame_bytes() > (1u << 22)) continue;
      ++opened;
      Frame f(v.frame_bytes());
      for (int i = 0; i < v.frames && i < 40; ++i) EXPECT_EQ(wm_video_read(v.h, f.data.get()), 1);
      for (int k : {0, 1, 3, 20}) {
        f.fill(0xAB);
        wm_video_seek(v.h, uint32_t(v.frames + k));
        ASSERT_EQ(wm_video_read(v.h, f.data.get()), 1);
        EXPECT_TRUE(f.zeros()) << "count " << v.frames << ", seek to count + " << k;
        ASSERT_EQ(wm_video_read(v.h, f.data.get()), 1);
        EXPECT_TRUE(f.zeros()) << "count " << v.frames << ", read after count + " << k;
      }
    }
  }
  EXPECT_GT(opened, 20) << "too few damaged files open to test anything";
}

} // namespace
