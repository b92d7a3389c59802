// Reading and seeking both streams on files the library wrote, and the
// format values the writers refuse.
#include "zor_test_util.h"

#include "container/handle.h"

using namespace zortest;

namespace {

// Writes frames of 8x4 pixels at 8 bits, frame n filled from make_frame.
void write_video(const std::string& path, uint32_t frames, int32_t method, int32_t key_interval) {
  // An ASSERT that fails in here leaves this helper but not the calling test, which then goes on
  // with whatever file exists.
  Handle h = make_handle();
  ASSERT_EQ(zor_create(h.get(), path.c_str()), ZOR_OK);
  zor_video_set_format(h.get(), method, 8, 4, 8, 25.0, key_interval);
  for (uint32_t i = 0; i < frames; ++i)
    ASSERT_EQ(zor_video_write(h.get(), make_frame(8, 4, 8, i).data()), ZOR_OK);
  ASSERT_EQ(zor_close(h.get()), ZOR_OK);
}

// A seek decodes nothing itself. It sets next_item to the key frame at or before the target and
// frames_to_skip to the distance from there; the next read works that off. With key frames at 0,
// 10 and 20, target 25 gives 20 and 5.
TEST(ZorVideoSeek, DecodesForwardFromTheKeyFrame) {
  TempDir dir;
  const std::string path = dir.file("seek.zor");
  write_video(path, 30, 1, 10);
  struct Case {
    uint32_t before; // frames read before the seek
    uint32_t target;
    uint32_t next_item, skip; // reader state right after the seek
    uint32_t returned;
  };
  static constexpr Case cases[] = {
      {0, 25, 20, 5, 25},
      {0, 20, 20, 0, 20},
      {3, 3, 3, 0, 3},    // the frame the next read returns anyway
      {5, 4, 0, 4, 4},    // backwards within the first interval
      {25, 9, 0, 9, 9},   // backwards into an earlier key interval
      {0, 30, 20, 9, 29}, // at frame_count: the last frame
      {0, 0xFFFFFFFF, 20, 9, 29},
  };
  // A fresh handle per case keeps the reader position of one case from reaching the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Handle h = make_handle();
    ASSERT_EQ(zor_open(h.get(), path.c_str()), ZOR_OK);
    Bytes f(32);
    for (uint32_t i = 0; i < c.before; ++i) ASSERT_EQ(zor_video_read(h.get(), f.data()), ZOR_OK);
    zor_video_seek(h.get(), c.target);
    EXPECT_EQ(h->video_index.next_item, c.next_item);
    EXPECT_EQ(h->frames_to_skip, c.skip);
    ASSERT_EQ(zor_video_read(h.get(), f.data()), ZOR_OK);
    EXPECT_EQ(f, make_frame(8, 4, 8, c.returned));
    // The read has used up the skipped frames as well as the returned one: from next_item 20 with
    // 5 to skip it returns frame 25 and stands at 26.
    EXPECT_EQ(h->video_index.next_item, c.returned + 1);
  }
}

TEST(ZorVideoSeek, ReadingPastTheEndHandsOutNothing) {
  TempDir dir;
  const std::string path = dir.file("end.zor");
  write_video(path, 3, 1, 1);
  Handle h = make_handle();
  ASSERT_EQ(zor_open(h.get(), path.c_str()), ZOR_OK);
  Bytes f(32);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(zor_video_read(h.get(), f.data()), ZOR_OK);
  // The fill pattern shows whether the failing read touched the caller's buffer.
  Bytes untouched(32, 0xCD);
  EXPECT_EQ(zor_video_read(h.get(), untouched.data()), ZOR_ERROR_READ);
  EXPECT_EQ(untouched, Bytes(32, 0xCD));
  // Running into the end must not stick: after a seek the same handle reads on.
  zor_video_seek(h.get(), 1);
  ASSERT_EQ(zor_video_read(h.get(), f.data()), ZOR_OK);
  EXPECT_EQ(f, make_frame(8, 4, 8, 1));
}

TEST(ZorVideoSeek, KeyIntervalZeroInAFileDecodesFromFrameZero) {
  TempDir dir;
  const std::string path = dir.file("ki0.zor");
  write_video(path, 12, 1, 1);
  Bytes b = read_file(path);
  // The file was written with interval 1, so clearing this byte makes the stored value 0. There is
  // then no interval to round the target down to, and the seek has to start at frame 0 and skip
  // all 7.
  b[56] = 0; // key_interval 0
  write_file(path, b);
  Handle h = make_handle();
  ASSERT_EQ(zor_open(h.get(), path.c_str()), ZOR_OK);
  zor_video_seek(h.get(), 7);
  EXPECT_EQ(h->video_index.next_item, 0u);
  EXPECT_EQ(h->frames_to_skip, 7u);
  Bytes f(32);
  ASSERT_EQ(zor_video_read(h.get(), f.data()), ZOR_OK);
  EXPECT_EQ(f, make_frame(8, 4, 8, 7));
}

// Two results are kept apart here: the palette in force, which frames decoded on the way also
// update, and the changed flag, which speaks for the returned frame alone. Key interval 4 puts key
// frames at 0 and 4, so a seek to 6 passes through frame 5, where the palette switches.
TEST(ZorVideoSeek, PaletteAfterSeeks) {
  TempDir dir;
  const std::string path = dir.file("palseek.zor");
  const Bytes a = palette_bytes(10), b = palette_bytes(20);
  {
    Handle h = make_handle();
    ASSERT_EQ(zor_create(h.get(), path.c_str()), ZOR_OK);
    zor_video_set_format(h.get(), 1, 8, 4, 8, 25.0, 4);
    for (uint32_t i = 0; i < 8; ++i) // palette A on 0..4, B from frame 5 on
      ASSERT_EQ(zor_video_write_ex(h.get(), make_frame(8, 4, 8, i).data(), (i < 5 ? a : b).data(), nullptr),
                ZOR_OK);
    ASSERT_EQ(zor_close(h.get()), ZOR_OK);
  }
  Handle h = make_handle();
  ASSERT_EQ(zor_open(h.get(), path.c_str()), ZOR_OK);
  Bytes f(32), pal(768);
  int32_t changed = -1;
  // Seek to 6: frames 4 and 5 are decoded silently, 5 carries palette B.
  zor_video_seek(h.get(), 6);
  ASSERT_EQ(zor_video_read(h.get(), f.data()), ZOR_OK);
  EXPECT_EQ(zor_video_get_palette(h.get(), pal.data(), &changed), 1);
  EXPECT_EQ(pal, b);
  EXPECT_EQ(changed, 0); // frame 6 itself carried none
  // Back to 1: the palette stays B until a frame with a PAL chunk is read.
  zor_video_seek(h.get(), 1);
  ASSERT_EQ(zor_video_read(h.get(), f.data()), ZOR_OK);
  EXPECT_EQ(zor_video_get_palette(h.get(), pal.data(), &changed), 1);
  EXPECT_EQ(pal, a); // frame 0, decoded on the way, carries A
  EXPECT_EQ(changed, 0);
  // Frame 0 is now the returned frame itself, not one passed on the way, so its palette counts as
  // changed.
  zor_video_seek(h.get(), 0);
  ASSERT_EQ(zor_video_read(h.get(), f.data()), ZOR_OK);
  zor_video_get_palette(h.get(), pal.data(), &changed);
  EXPECT_EQ(changed, 1);
}

// The formats are set without any check here; the refusal is expected from the write that follows.
// The handle must stay usable after each refused call, as the close at the end has to succeed.
TEST(ZorFormat, UnusableFormatsAreRefusedAtWrite) {
  TempDir dir;
  const std::string path = dir.file("bad.zor");
  Handle h = make_handle();
  ASSERT_EQ(zor_create(h.get(), path.c_str()), ZOR_OK);
  const Bytes data(64, 1);
  // Nothing set yet: key_interval 0 and block_frames 0.
  EXPECT_EQ(zor_video_write(h.get(), data.data()), ZOR_ERROR_ARGUMENT);
  EXPECT_EQ(zor_audio_write(h.get(), data.data(), 1), ZOR_ERROR_ARGUMENT);
  // 0x10000 * 0x10000 is 2^32, which wraps to 0 in 32 bits, so the size check has to be done in a
  // wider type.
  zor_video_set_format(h.get(), 1, 0x10000, 0x10000, 8, 25.0, 1); // 4 GiB frames
  EXPECT_EQ(zor_video_write(h.get(), data.data()), ZOR_ERROR_ARGUMENT);
  // 0x40000000 channels of 2 bytes times 4 frames is 2^33, which also wraps to 0 in 32 bits.
  zor_audio_set_format(h.get(), 1, 44100, 0x40000000, 16, 4); // 8 GiB blocks
  EXPECT_EQ(zor_audio_write(h.get(), data.data(), 1), ZOR_ERROR_ARGUMENT);
  // A usable audio format again, so the next two audio refusals come from the count and the null
  // pointer.
  zor_audio_set_format(h.get(), 1, 44100, 1, 8, 4);
  EXPECT_EQ(zor_audio_write(h.get(), data.data(), -1), ZOR_ERROR_ARGUMENT);
  EXPECT_EQ(zor_audio_write(h.get(), nullptr, 1), ZOR_ERROR_ARGUMENT);
  EXPECT_EQ(zor_video_write(h.get(), nullptr), ZOR_ERROR_ARGUMENT);
  // Reading calls on a handle being written.
  int32_t got = 3;
  Bytes out(64);
  EXPECT_EQ(zor_video_read(h.get(), out.data()), ZOR_ERROR_ARGUMENT);
  EXPECT_EQ(zor_audio_read(h.get(), out.data(), 1, &got), ZOR_ERROR_ARGUMENT);
  // got started at 3: a refused read must still set the count to 0.
  EXPECT_EQ(got, 0);
  // Nothing was recorded by the refused calls.
  ASSERT_EQ(zor_close(h.get()), ZOR_OK);
  // 104 bytes is the bare header, with no index block or chunk behind it.
  EXPECT_EQ(read_file(path).size(), 104u);
  // Writing calls on a handle being read.
  ASSERT_EQ(zor_open(h.get(), path.c_str()), ZOR_OK);
  EXPECT_EQ(zor_video_write(h.get(), data.data()), ZOR_ERROR_ARGUMENT);
  EXPECT_EQ(zor_audio_write(h.get(), data.data(), 1), ZOR_ERROR_ARGUMENT);
}

// A file closed without any format set still opens. Its reads are refused as argument errors, with
// the buffer left alone and the counts set to 0.
TEST(ZorFormat, NoSuchStream) {
  TempDir dir;
  const std::string path = dir.file("none.zor");
  Handle h = make_handle();
  ASSERT_EQ(zor_create(h.get(), path.c_str()), ZOR_OK);
  ASSERT_EQ(zor_close(h.get()), ZOR_OK);
  ASSERT_EQ(zor_open(h.get(), path.c_str()), ZOR_OK);
  Bytes out(16, 0x42);
  int32_t got = 9;
  EXPECT_EQ(zor_video_read(h.get(), out.data()), ZOR_ERROR_ARGUMENT);
  EXPECT_EQ(zor_audio_read(h.get(), out.data(), 4, &got), ZOR_ERROR_ARGUMENT);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(out, Bytes(16, 0x42));
  int32_t changed = 9;
  EXPECT_EQ(zor_video_get_palette(h.get(), out.data(), &changed), 0);
  EXPECT_EQ(changed, 0);
}

// 100000 sample frames of 4 bytes in blocks of 44100 (two full blocks and
// one of 11800).
class ZorAudio : public ::testing::Test {
 protected:
  static constexpr uint32_t kFrames = 100000;
  void SetUp() override { write(kFrames); }
  // Can be called again within a test: it creates the file anew under the same path, so a
  // different length replaces what SetUp wrote.
  void write(uint32_t frames) {
    path_ = dir_.file("audio.zor");
    Handle h = make_handle();
    ASSERT_EQ(zor_create(h.get(), path_.c_str()), ZOR_OK);
    zor_audio_set_format(h.get(), 1, 44100, 2, 16, 44100);
    const Bytes all = make_samples(size_t(frames) * 4, 0);
    for (uint32_t done = 0; done < frames;) {
      // 1000 does not divide 44100, so some writes straddle a block border: the 45th covers frames
      // 44000 to 44999.
      const uint32_t n = std::min(1000u, frames - done);
      ASSERT_EQ(zor_audio_write(h.get(), all.data() + size_t(done) * 4, int32_t(n)), ZOR_OK);
      done += n;
    }
    ASSERT_EQ(zor_close(h.get()), ZOR_OK);
  }
  TempDir dir_;
  std::string path_;
};

TEST_F(ZorAudio, ReadsOf1000AcrossBlockBorders) {
  Handle h = make_handle();
  ASSERT_EQ(zor_open(h.get(), path_.c_str()), ZOR_OK);
  EXPECT_EQ(h->block_count, 3u);
  Bytes buf(4000);
  // 100 reads of 1000 use up the 100000 frames exactly. Call 44 crosses the border at 44100 and
  // call 88 the one at 88200.
  for (uint32_t call = 0; call < 100; ++call) {
    int32_t got = 0;
    ASSERT_EQ(zor_audio_read(h.get(), buf.data(), 1000, &got), ZOR_OK);
    ASSERT_EQ(got, 1000);
    ASSERT_EQ(buf, make_samples(4000, call * 4000)) << "call " << call;
  }
  int32_t got = 5;
  // The end of the audio is no error: the read succeeds with 0 frames, whereas a video read past
  // the end gives ZOR_ERROR_READ.
  EXPECT_EQ(zor_audio_read(h.get(), buf.data(), 1000, &got), ZOR_OK);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(zor_audio_read(h.get(), buf.data(), 0, &got), ZOR_OK);
  EXPECT_EQ(got, 0);
}

// A seek at or past the end depends on the last block. If it is short, the next read gets nothing;
// if it is full, the read gets the last frame. 88200 is exactly two blocks of 44100, hence frame
// 88199 there.
TEST_F(ZorAudio, SeeksIncludingTheEnd) {
  struct Case {
    const char* name;
    uint32_t frames_in_file; // 100000: short last block; 88200: full
    uint32_t read_before;    // leaves bytes pending when not on a border
    uint32_t target;
    int32_t expect_frames; // of a read of 10
    uint32_t first_sample;
  };
  static constexpr Case cases[] = {
      {"into block 1", 100000, 0, 50000, 10, 50000},
      {"drops pending bytes", 100000, 123, 7, 10, 7},
      {"block border", 100000, 0, 44100, 10, 44100},
      {"last frame", 100000, 0, 99999, 1, 99999},
      {"at sample_count, short block", 100000, 0, 100000, 0, 0},
      {"beyond, short block", 100000, 0, 4000000, 0, 0},
      {"at sample_count, full block", 88200, 0, 88200, 1, 88199},
      {"beyond, full block", 88200, 500, 0xFFFFFFFF, 1, 88199},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.frames_in_file);
    Handle h = make_handle();
    ASSERT_EQ(zor_open(h.get(), path_.c_str()), ZOR_OK);
    Bytes buf(40);
    int32_t got = 0;
    // Reading first moves the handle into a block, so the seek also has to discard what was loaded
    // but not yet handed out.
    if (c.read_before) {
      Bytes pre(size_t(c.read_before) * 4);
      ASSERT_EQ(zor_audio_read(h.get(), pre.data(), int32_t(c.read_before), &got), ZOR_OK);
    }
    zor_audio_seek(h.get(), c.target);
    ASSERT_EQ(zor_audio_read(h.get(), buf.data(), 10, &got), ZOR_OK);
    EXPECT_EQ(got, c.expect_frames);
    // Cut to what was delivered, so the comparison leaves out the unused tail. With 0 frames both
    // sides are empty and first_sample plays no part.
    buf.resize(size_t(got) * 4);
    EXPECT_EQ(buf, make_samples(size_t(got) * 4, c.first_sample * 4));
  }
}

} // namespace
