// wm_open's failure texts and hostile files.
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

// Object ids in GUID text form. find_asf_object gives the byte offset of the object with that id,
// and the helpers below add field offsets to it.
constexpr const char* kFileProperties = "8CABDCA1-A947-11CF-8EE4-00C00C205365";
constexpr const char* kStreamProperties = "B7DC0791-A9B7-11CF-8EE6-00C00C205365";

// Each name gets a scratch folder of its own, so damaged copies with different names stay apart.
// The source media file keeps its bytes, since only the copy in memory was changed.
std::string patched(const std::string& name, const std::vector<uint8_t>& data) {
  const std::string path = scratch_dir("patched_" + name) + "/" + name;
  write_file(path, data);
  return path;
}

// Unseekable: the File Properties flags lose bit 1.
std::string unseekable_file() {
  auto data = read_file(media_file(media_cases()[0]));
  const long fp = find_asf_object(data, kFileProperties);
  EXPECT_GT(fp, 0);
  // The flags follow the 24-byte object header, a 16-byte file id and six 8-byte fields: 24 + 16 +
  // 48 = 88. The mask clears bit 1, seekable, and keeps the other bits of the byte.
  data[size_t(fp) + 88] &= uint8_t(~2u);
  return patched("unseekable.wmv", data);
}

// No usable stream: the only stream's format tag becomes one no decoder knows.
std::string unknown_codec_file() {
  auto data = read_file(media_file(media_cases()[3])); // audio only
  const long sp = find_asf_object(data, kStreamProperties);
  EXPECT_GT(sp, 0);
  // Object header 24, type and error-correction GUIDs 32, time offset 8,
  // two lengths 8, flags 2, reserved 4: the WAVEFORMATEX starts at +78.
  const size_t tag = size_t(sp) + 78;
  // The tag is stored low byte first, so 61 01 reads as 0x161. Checking the old value confirms the
  // offset before both bytes become 0x77.
  EXPECT_EQ(data[tag] | (data[tag + 1] << 8), 0x161);
  data[tag] = 0x77;
  data[tag + 1] = 0x77;
  return patched("unknown_codec.wma", data);
}

TEST(AsfOpen, FailureTexts) {
  const std::string text_file = scratch_dir("not_asf") + "/notes.wmv";
  write_file(text_file, std::vector<uint8_t>(4000, 'a'));
  const struct {
    const char* name;
    std::string path;
    bool null_name;
    const char* text;
  } cases[] = {
      {"null name", "", true, "Invalid input filename"},
      {"missing file", media_dir() + "/does/not/exist.wmv", false, "Could not open file"},
      {"not ASF", text_file, false, "Could not open file"},
      {"name too long", std::string(300, 'n'), false, "Could not open file"},
      {"not seekable", unseekable_file(), false, "Could not get info from file"},
      {"no usable stream", unknown_codec_file(), false, "File not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A leftover "stale" would fail the text comparison, so a passing row also shows that wm_open
    // set the pointer.
    const char* error = "stale";
    wm_handle* h = wm_open(c.null_name ? nullptr : c.path.c_str(), &error);
    EXPECT_EQ(h, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, c.text);
    wm_close(h);
  }
  // Success leaves the error null; a null error pointer is allowed.
  const char* error = "stale";
  wm_handle* h = wm_open(media_file(media_cases()[0]).c_str(), &error);
  EXPECT_NE(h, nullptr);
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(wm_close(h), 1);
  EXPECT_EQ(wm_open(nullptr, nullptr), nullptr);
}

TEST(AsfOpen, NullAndWrongHandlesAreRefused) {
  std::vector<uint8_t> buf(64);
  EXPECT_EQ(wm_close(nullptr), 1);
  EXPECT_EQ(wm_video_read(nullptr, buf.data()), 0);
  EXPECT_EQ(wm_video_seek(nullptr, 0), 0);
  EXPECT_EQ(wm_audio_read(nullptr, buf.data(), 1), 0);
  EXPECT_EQ(wm_audio_seek(nullptr, 0), 0);
  // A start value other than 0 shows that the output is cleared even without a handle. The null
  // outputs beside it must be skipped.
  int32_t w = 5;
  wm_video_info(nullptr, &w, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(w, 0);
  wm_handle* h = wm_open(media_file(media_cases()[0]).c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(wm_video_read(h, nullptr), 0);
  EXPECT_EQ(wm_audio_read(h, nullptr, 5), 0);
  EXPECT_EQ(wm_audio_read(h, buf.data(), -3), 0);
  wm_close(h);
}

// A heap buffer of exactly `n` bytes: one byte written past it is a heap
// overflow that ASan (and valgrind) report.
std::unique_ptr<uint8_t[]> exact_buffer(size_t n) {
  return std::unique_ptr<uint8_t[]>(new uint8_t[n ? n : 1]);
}

bool all_zero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// Opens the file and reads everything it offers into exact-size buffers.
// Whatever the damage, every call gives one of its documented results.
void read_everything(const std::string& path) {
  // The function returns void, so a failed ASSERT_ ends this helper only and the calling loop goes
  // on with its next damaged file.
  const char* error = "stale";
  wm_handle* h = wm_open(path.c_str(), &error);
  if (!h) {
    // Damaged files fail with one of the texts of a file that cannot be used.
    ASSERT_NE(error, nullptr);
    const std::string text = error;
    EXPECT_TRUE(text == "Could not open file" || text == "Could not get info from file" ||
                text == "File not supported" || text == "Could not set sample range")
        << text;
    return;
  }
  EXPECT_EQ(error, nullptr);
  // The -1 values must be replaced: without video, the height and the frame count have to come
  // back as 0, not merely stay unset.
  int32_t w = -1, hh = -1, bpp = -1, frames = -1;
  double rate = -1;
  wm_video_info(h, &w, &hh, &bpp, &frames, &rate);
  wm_wave_format wf{};
  uint32_t samples = 0;
  wm_audio_info(h, &wf, &samples);
  const bool video = w > 0;
  if (video) {
    EXPECT_GT(hh, 0);
    EXPECT_EQ(bpp, 24);
    EXPECT_GE(frames, 0);
    EXPECT_GT(rate, 0);
  } else {
    EXPECT_EQ(hh, 0);
    EXPECT_EQ(frames, 0);
  }
  // Negative sizes count as 0 before the cast to size_t, which would turn them into huge numbers.
  // A 160x120 frame at 24 bits takes 160 * 120 * 3 = 57600 bytes.
  const size_t fb = size_t(w > 0 ? w : 0) * size_t(hh > 0 ? hh : 0) * size_t((bpp + 7) / 8);
  auto frame = exact_buffer(fb);
  // Two reads go past the last frame: with video they still return 1 and must deliver zero bytes.
  // The limit of 400 bounds the loop when a damaged header claims a huge count.
  for (int i = 0; i < frames + 2 && i < 400; ++i) {
    ASSERT_EQ(wm_video_read(h, frame.get()), video ? 1 : 0) << "read " << i;
    if (i >= frames && video) {
      EXPECT_TRUE(all_zero(frame.get(), fb)) << "past the count";
    }
  }
  if (frames > 2) {
    // A seek in a damaged file may be refused, but the read after it must still deliver a frame.
    const int32_t r = wm_video_seek(h, uint32_t(frames / 2));
    EXPECT_TRUE(r == 0 || r == 1);
    EXPECT_EQ(wm_video_read(h, frame.get()), 1);
  }
  const size_t ba = wf.block_align;
  auto pcm = exact_buffer(4096 * ba);
  const int32_t seek = wm_audio_seek(h, 0);
  EXPECT_TRUE(seek == 0 || seek == 1);
  for (int i = 0; i < 200; ++i) {
    // A read gives all 777 sample frames or -1, not a shorter count. The buffer holds 4096 of
    // them, which the last read below fills exactly.
    const int32_t n = wm_audio_read(h, pcm.get(), 777);
    if (ba == 0) {
      EXPECT_EQ(n, 0) << "no audio";
      break;
    }
    ASSERT_TRUE(n == 777 || n == -1) << n;
    if (n < 0) break;
  }
  wm_audio_seek(h, 1000);
  const int32_t n = wm_audio_read(h, pcm.get(), 4096);
  EXPECT_TRUE(n == (ba ? 4096 : 0) || (ba && n == -1)) << n;
  char text[WM_TEXT_SIZE];
  for (auto get : {wm_get_title, wm_get_year}) {
    std::memset(text, 'x', sizeof text);
    const int32_t r = get(h, text);
    EXPECT_TRUE(r == 0 || r == 1);
    EXPECT_LT(std::strlen(text), size_t(WM_TEXT_SIZE)); // terminated inside
    if (r == 0) {
      EXPECT_STREQ(text, "");
    }
  }
  EXPECT_EQ(wm_close(h), 1);
}

TEST(AsfHostile, TruncatedFilesNeverCrash) {
  const auto data = read_file(media_file(media_cases()[0]));
  const std::string dir = scratch_dir("truncated");
  // A cut at 29 leaves the 30-byte ASF Header Object one byte short, and a cut at 16 ends just
  // after its GUID.
  for (size_t len : {size_t(0), size_t(16), size_t(29), size_t(100), size_t(700), size_t(3000),
                     data.size() / 3, data.size() / 2, data.size() - 50}) {
    SCOPED_TRACE("length " + std::to_string(len));
    const std::string path = dir + "/cut_" + std::to_string(len) + ".wmv";
    write_file(path, std::vector<uint8_t>(data.begin(), data.begin() + long(len)));
    read_everything(path);
  }
}

TEST(AsfHostile, CorruptedFilesNeverCrash) {
  const std::string dir = scratch_dir("corrupted");
  // One generator serves both files and all rounds in turn, so adding a round or a case changes
  // the damage done in those after it.
  std::mt19937 rng(20261218); // fixed seed: failures replay
  for (size_t k : {size_t(0), size_t(3)}) {
    const auto data = read_file(media_file(media_cases()[k]));
    for (int round = 0; round < 6; ++round) {
      auto bad = data;
      // Early rounds hit the header, later ones anywhere.
      const size_t span = round < 3 ? std::min<size_t>(bad.size(), 1200) : bad.size();
      // Round 0 hits 1 byte, round 2 hits 9 and round 5 hits 21. Two hits may fall on the same
      // byte or store the value it already had, so these are upper limits.
      for (int i = 0; i < 1 + round * 4; ++i) bad[rng() % span] = uint8_t(rng());
      const std::string path = dir + "/bad_" + std::to_string(k) + "_" + std::to_string(round);
      SCOPED_TRACE(path);
      write_file(path, bad);
      read_everything(path);
    }
  }
}

} // namespace
