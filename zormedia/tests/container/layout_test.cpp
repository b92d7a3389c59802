// The bytes a writer lays down: sizes, offsets, index chains, rates,
// palettes and the byte counts the write calls report.
#include "zor_test_util.h"

using namespace zortest;

namespace {

// A file with no stream is still valid: it opens again, and both format getters report zeros.
// Nothing past the two version fields is set, and no index block is reserved.
TEST(ZorLayout, CreateAndCloseLeavesTheProvisionalHeader) {
  TempDir dir;
  const std::string path = dir.file("empty.zor");
  Handle h = make_handle();
  ASSERT_EQ(zor_create(h.get(), path.c_str()), ZOR_OK);
  ASSERT_EQ(zor_close(h.get()), ZOR_OK);
  const Bytes b = read_file(path);
  ASSERT_EQ(b.size(), 104u);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{'Z', 'O', 'R', 0}));
  EXPECT_EQ(le32(b, 4), 104u);
  EXPECT_EQ(le32(b, 8), 0x01000000u);
  EXPECT_EQ(le32(b, 12), 0x01000000u);
  for (size_t i = 16; i < 104; ++i) EXPECT_EQ(b[i], 0) << "byte " << i;

  ASSERT_EQ(zor_open(h.get(), path.c_str()), ZOR_OK);
  // The nonzero starting values show that the getter really writes each output, even when the
  // stream is absent.
  uint32_t frames = 9, method = 9, w = 9, hh = 9, bpp = 9, ki = 9;
  double rate = 9;
  zor_video_get_format(h.get(), &frames, &method, &w, &hh, &bpp, &rate, &ki);
  EXPECT_EQ(frames + method + w + hh + bpp + ki, 0u);
  EXPECT_EQ(rate, 0.0);
  uint32_t samples = 9, format = 9, sr = 9, ch = 9, bits = 9;
  zor_audio_get_format(h.get(), &samples, &format, &sr, &ch, &bits);
  EXPECT_EQ(samples + format + sr + ch + bits, 0u);
}

// The size is 104 (header) + 520 (index block) + 36 (VID header) + 12 (2 x 2 pixels of 3 bytes) =
// 672. The index block is reserved by the first write, which puts the first chunk at 624.
TEST(ZorLayout, OneTinyFrameIs672Bytes) {
  TempDir dir;
  const std::string path = dir.file("tiny.zor");
  const Bytes frame = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  Handle h = make_handle();
  ASSERT_EQ(zor_create(h.get(), path.c_str()), ZOR_OK);
  zor_video_set_format(h.get(), 1, 2, 2, 24, 25.0, 25);
  uint32_t written = 0;
  ASSERT_EQ(zor_video_write_ex(h.get(), frame.data(), nullptr, &written), ZOR_OK);
  EXPECT_EQ(written, 48u); // the reserved index block is not counted
  ASSERT_EQ(zor_close(h.get()), ZOR_OK);

  const Bytes b = read_file(path);
  ASSERT_EQ(b.size(), 672u);
  EXPECT_EQ(le64(b, 16), 104); // video_index_offset
  EXPECT_EQ(le32(b, 24), 1u);  // video_method
  EXPECT_EQ(le32(b, 32), 1u);  // frame_count
  EXPECT_EQ(le32(b, 36), 2u);
  EXPECT_EQ(le32(b, 40), 2u);
  EXPECT_EQ(le32(b, 44), 24u);
  EXPECT_EQ(le32(b, 48), 25u);
  EXPECT_EQ(le32(b, 56), 25u);
  EXPECT_EQ(le64(b, 64), 0);    // no audio
  EXPECT_EQ(le64(b, 104), 624); // entry 0
  // Unused entries must be zero, since readers take a zero entry as no chunk.
  for (size_t e = 1; e < 64; ++e) EXPECT_EQ(le64(b, 104 + 8 * e), 0);
  EXPECT_EQ(le64(b, 104 + 512), 0); // next_block
  EXPECT_EQ(Bytes(b.begin() + 624, b.begin() + 628), (Bytes{'V', 'I', 'D', 0}));
  EXPECT_EQ(le32(b, 628), 36u);
  EXPECT_EQ(le32(b, 632), 0x01000000u);
  EXPECT_EQ(le32(b, 636), 48u); // chunk_size
  EXPECT_EQ(le32(b, 640), 12u); // payload_size
  EXPECT_EQ(le32(b, 644), 1u);  // coding
  EXPECT_EQ(le32(b, 648), 0u);  // palette_follows
  EXPECT_EQ(le64(b, 652), 0);   // palette_offset
  EXPECT_EQ(Bytes(b.begin() + 660, b.end()), frame);
}

// The 1000 sample frames of 4 bytes do not fill a block of 44100, so the chunk is written only by
// close. The size is 104 + 520 + 28 + 4000 = 4652.
TEST(ZorLayout, AudioOnlyExampleIs4652Bytes) {
  TempDir dir;
  const std::string path = dir.file("audio.zor");
  const Bytes samples = make_samples(4000, 0);
  Handle h = make_handle();
  ASSERT_EQ(zor_create(h.get(), path.c_str()), ZOR_OK);
  zor_audio_set_format(h.get(), 1, 44100, 2, 16, 44100);
  uint32_t written = 7;
  ASSERT_EQ(zor_audio_write_ex(h.get(), samples.data(), 1000, &written), ZOR_OK);
  EXPECT_EQ(written, 0u); // the samples only went into the block
  ASSERT_EQ(zor_close(h.get()), ZOR_OK);

  const Bytes b = read_file(path);
  ASSERT_EQ(b.size(), 4652u);
  EXPECT_EQ(le64(b, 16), 0);
  EXPECT_EQ(le32(b, 24), 0u);
  EXPECT_EQ(le64(b, 64), 104); // audio_index_offset
  EXPECT_EQ(le32(b, 72), 1u);
  EXPECT_EQ(le32(b, 80), 1000u); // sample_count
  EXPECT_EQ(le32(b, 84), 44100u);
  EXPECT_EQ(le32(b, 88), 2u);
  EXPECT_EQ(le32(b, 92), 16u);
  EXPECT_EQ(le32(b, 96), 44100u);
  EXPECT_EQ(le64(b, 104), 624);
  EXPECT_EQ(le64(b, 104 + 512), 0);
  EXPECT_EQ(Bytes(b.begin() + 624, b.begin() + 628), (Bytes{'A', 'U', 'D', 0}));
  EXPECT_EQ(le32(b, 628), 28u);
  // chunk_size counts the 28-byte chunk header as well as the payload, while payload_size below
  // counts the samples alone.
  EXPECT_EQ(le32(b, 636), 4028u);  // chunk_size
  EXPECT_EQ(le32(b, 640), 4000u);  // payload_size
  EXPECT_EQ(le32(b, 644), 1u);     // audio_format copy
  EXPECT_EQ(le32(b, 648), 44100u); // block_frames copy, also in a short block
  EXPECT_EQ(Bytes(b.begin() + 652, b.end()), samples);
}

// 64 chunks fit one index block; the 65th chains a second block reserved
// directly before it.
TEST(ZorLayout, SixtyFourAndSixtyFiveChunks) {
  for (uint32_t count : {64u, 65u}) {
    SCOPED_TRACE(count);
    TempDir dir;
    const std::string path = dir.file("chain.zor");
    Handle h = make_handle();
    ASSERT_EQ(zor_create(h.get(), path.c_str()), ZOR_OK);
    zor_video_set_format(h.get(), 1, 2, 2, 8, 25.0, 1);
    for (uint32_t i = 0; i < count; ++i) {
      const Bytes f(4, uint8_t(i));
      ASSERT_EQ(zor_video_write(h.get(), f.data()), ZOR_OK);
    }
    ASSERT_EQ(zor_close(h.get()), ZOR_OK);
    const Bytes b = read_file(path);
    // A VID header and four pixels of one byte, so chunk i of the first 64 lies at 624 + 40 * i.
    const size_t chunk = 36 + 4;
    for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(le64(b, 104 + 8 * i), int64_t(624 + i * chunk));
    // Just past the 64th chunk, at 624 + 64 * 40 = 3184. This is the end of the file for 64 frames
    // and the place of the second index block for 65.
    const int64_t second = 624 + 64 * chunk;
    if (count == 64) {
      // A full index block alone does not reserve the next one; that waits for the chunk that
      // needs it.
      EXPECT_EQ(le64(b, 104 + 512), 0);
      EXPECT_EQ(b.size(), size_t(second));
    } else {
      EXPECT_EQ(le64(b, 104 + 512), second);
      // The new block takes 520 bytes (64 entries and next_block), so frame 64 starts at 3184 +
      // 520 = 3704 and the file ends at 3744.
      EXPECT_EQ(le64(b, size_t(second)), second + 520);
      EXPECT_EQ(le64(b, size_t(second) + 8), 0);
      EXPECT_EQ(le64(b, size_t(second) + 512), 0);
      EXPECT_EQ(b.size(), size_t(second + 520) + chunk);
      EXPECT_EQ(b[size_t(second) + 520 + 36], 64); // frame 64's bytes
    }
    // And every frame reads back through the chain.
    ASSERT_EQ(zor_open(h.get(), path.c_str()), ZOR_OK);
    for (uint32_t i = 0; i < count; ++i) {
      Bytes f(4);
      ASSERT_EQ(zor_video_read(h.get(), f.data()), ZOR_OK);
      EXPECT_EQ(f, Bytes(4, uint8_t(i)));
    }
  }
}

// One rate and key interval as passed to zor_video_set_format, with the header fields and the rate
// that should result. A key_interval of -1 asks for the default, which is the whole part of the
// rate.
struct RateCase {
  const char* name;
  double rate;
  int32_t key_interval;
  uint32_t rate_int, rate_frac, stored_interval;
  double read_back;
};

TEST(ZorLayout, RateEncodingAndDefaultKeyInterval) {
  // The fraction is stored in billionths and cut off, not rounded. The double nearest to 29.97
  // lies slightly below it, so 969999999 is stored and 29.969999999 is read back. For 0.5 the
  // whole part is 0, which makes the default interval 0 too.
  static constexpr RateCase cases[] = {
      {"29.97", 29.97, -1, 29, 969999999, 29, 29.969999999},
      {"25", 25.0, -1, 25, 0, 25, 25.0},
      {"0.5 gives interval 0", 0.5, -1, 0, 500000000, 0, 0.5},
      {"explicit interval", 30.0, 7, 30, 0, 7, 30.0},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("rate.zor");
    Handle h = make_handle();
    ASSERT_EQ(zor_create(h.get(), path.c_str()), ZOR_OK);
    zor_video_set_format(h.get(), 1, 1, 1, 8, c.rate, c.key_interval);
    const uint8_t px = 5;
    // An interval of 0 cannot be written; the header is then still
    // stored by close because nothing else was written.
    const int32_t st = zor_video_write(h.get(), &px);
    EXPECT_EQ(st, c.stored_interval ? ZOR_OK : ZOR_ERROR_ARGUMENT);
    zor_audio_set_format(h.get(), 1, 1, 1, 8, 1);
    ASSERT_EQ(zor_audio_write(h.get(), &px, 0), ZOR_OK); // a stream is written either way
    ASSERT_EQ(zor_close(h.get()), ZOR_OK);
    const Bytes b = read_file(path);
    EXPECT_EQ(le32(b, 48), c.rate_int);
    EXPECT_EQ(le32(b, 52), c.rate_frac);
    EXPECT_EQ(le32(b, 56), c.stored_interval);
    // The rate is read back only for cases whose video write succeeded; the interval 0 case is
    // checked through the raw header fields alone.
    if (c.stored_interval) {
      ASSERT_EQ(zor_open(h.get(), path.c_str()), ZOR_OK);
      double rate = 0;
      zor_video_get_format(h.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &rate, nullptr);
      EXPECT_DOUBLE_EQ(rate, c.read_back);
    }
  }
}

// A block_frames of -1 takes the sample rate, here 44100. The single call fills that block
// exactly, so its chunk is written at once and close has no rest to add.
TEST(ZorLayout, DefaultBlockFramesIsOneSecond) {
  TempDir dir;
  const std::string path = dir.file("block.zor");
  Handle h = make_handle();
  ASSERT_EQ(zor_create(h.get(), path.c_str()), ZOR_OK);
  zor_audio_set_format(h.get(), 0x55, 44100, 2, 16, -1);
  const Bytes s = make_samples(44100 * 4, 0);
  uint32_t written = 0;
  ASSERT_EQ(zor_audio_write_ex(h.get(), s.data(), 44100, &written), ZOR_OK);
  EXPECT_EQ(written, 28u + 44100 * 4); // 4-byte sample frames, one full block
  ASSERT_EQ(zor_close(h.get()), ZOR_OK);
  const Bytes b = read_file(path);
  EXPECT_EQ(le32(b, 96), 44100u);
  EXPECT_EQ(le32(b, 72), 0x55u);
  EXPECT_EQ(b.size(), 104u + 520 + 28 + 44100 * 4);
}

// Each case writes its frames with the given palettes, checks the chunks in the file, then reads
// them back. A palette is compared with the one in force, not with all earlier ones, so A B A
// stores three chunks.
TEST(ZorLayout, PalettesAreStoredOnlyWhenTheyChange) {
  const Bytes a = palette_bytes(1), bpal = palette_bytes(2), zero(768, 0);
  struct Case {
    const char* name;
    uint32_t bpp;
    std::vector<const Bytes*> palettes; // per frame, null = none
    std::vector<int> pal_chunk;         // expected palette_follows per frame
  };
  const Case cases[] = {
      {"A B A", 8, {&a, &bpal, &a}, {1, 1, 1}},
      {"same every frame", 8, {&a, &a, &a, &a}, {1, 0, 0, 0}},
      {"none then A", 8, {nullptr, &a, &a}, {0, 1, 0}},
      {"ignored above 8 bits", 16, {&a, &bpal}, {0, 0}},
      // The first palette is always stored, whatever it holds: a reader
      // has no palette in force before it.
      {"all-zero first", 8, {&zero, &zero, &a}, {1, 0, 1}},
      {"none then all-zero", 8, {nullptr, &zero, &zero}, {0, 1, 0}},
      {"A then all-zero", 8, {&a, &zero, &zero}, {1, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("pal.zor");
    Handle h = make_handle();
    ASSERT_EQ(zor_create(h.get(), path.c_str()), ZOR_OK);
    zor_video_set_format(h.get(), 1, 4, 2, c.bpp, 25.0, 25);
    // Eight pixels of whole bytes: 8 bytes a frame at 8 bits and 16 at 16 bits.
    const size_t fs = 8 * ((c.bpp + 7) / 8);
    std::vector<int64_t> chunk_at;
    // at follows the expected position of the next VID chunk and last_pal that of the palette in
    // force. The first chunk lies at 624, behind the header and one index block; no case has
    // enough frames to need a second.
    int64_t at = 624, last_pal = 0;
    for (size_t i = 0; i < c.palettes.size(); ++i) {
      const Bytes f(fs, uint8_t(i + 1));
      uint32_t written = 0;
      ASSERT_EQ(
          zor_video_write_ex(h.get(), f.data(), c.palettes[i] ? c.palettes[i]->data() : nullptr, &written),
          ZOR_OK);
      // A stored palette adds 792 bytes: a 24-byte PAL header and 256 entries of 3 bytes. The
      // count takes in both chunks, so adding it to at gives the next VID chunk. With a palette,
      // an 8-bit frame takes 36 + 8 + 792 = 836, which moves the second frame to 1460.
      EXPECT_EQ(written, 36 + fs + (c.pal_chunk[i] ? 792 : 0));
      chunk_at.push_back(at);
      at += int64_t(written);
    }
    ASSERT_EQ(zor_close(h.get()), ZOR_OK);
    const Bytes b = read_file(path);
    for (size_t i = 0; i < chunk_at.size(); ++i) {
      SCOPED_TRACE(i);
      const size_t ch = size_t(chunk_at[i]);
      EXPECT_EQ(le64(b, 104 + 8 * i), chunk_at[i]);
      EXPECT_EQ(le32(b, ch + 24), uint32_t(c.pal_chunk[i]));
      if (c.pal_chunk[i]) {
        // The PAL chunk directly follows the payload of the frame that brought it. For the first
        // 8-bit frame that is 624 + 36 + 8 = 668.
        last_pal = chunk_at[i] + 36 + int64_t(fs);
        const size_t p = size_t(last_pal);
        EXPECT_EQ(Bytes(b.begin() + long(p), b.begin() + long(p) + 4), (Bytes{'P', 'A', 'L', 0}));
        EXPECT_EQ(le32(b, p + 4), 24u);
        EXPECT_EQ(le32(b, p + 12), 24u); // the entries are not counted
        EXPECT_EQ(le32(b, p + 16), 0u);
        EXPECT_EQ(le32(b, p + 20), 256u);
        EXPECT_EQ(Bytes(b.begin() + long(p) + 24, b.begin() + long(p) + 792), *c.palettes[i]);
      }
      // Each frame repeats the offset of the palette in force, also when it stores none itself,
      // and holds 0 until a first palette appears.
      EXPECT_EQ(le64(b, ch + 28), last_pal); // palette in force
    }

    // Reading hands out the palette in force and whether it changed.
    ASSERT_EQ(zor_open(h.get(), path.c_str()), ZOR_OK);
    Bytes f(fs), got(768);
    int32_t changed = 5;
    // Before the first frame is read no palette is in force, so the call returns 0 and still
    // clears changed.
    EXPECT_EQ(zor_video_get_palette(h.get(), got.data(), &changed), 0);
    EXPECT_EQ(changed, 0);
    // Follows the palette the reader should hold. It stays null for the 16-bit case, whose
    // palettes were never stored.
    const Bytes* in_force = nullptr;
    for (size_t i = 0; i < c.palettes.size(); ++i) {
      ASSERT_EQ(zor_video_read(h.get(), f.data()), ZOR_OK);
      if (c.pal_chunk[i]) in_force = c.palettes[i];
      EXPECT_EQ(zor_video_get_palette(h.get(), got.data(), &changed), in_force ? 1 : 0);
      // The return value says whether a palette is in force; changed says whether the frame just
      // read brought one. In the second case they are 1 and 1 for the first frame, then 1 and 0.
      EXPECT_EQ(changed, c.pal_chunk[i]);
      if (in_force) {
        EXPECT_EQ(got, *in_force);
      }
    }
  }
}

// Blocks need not line up with calls: a chunk goes out in the call that completes a block, and the
// rest is kept for later calls or for close.
TEST(ZorLayout, AudioChunksAreWrittenAsBlocksFill) {
  TempDir dir;
  const std::string path = dir.file("blocks.zor");
  Handle h = make_handle();
  ASSERT_EQ(zor_create(h.get(), path.c_str()), ZOR_OK);
  zor_audio_set_format(h.get(), 1, 44100, 2, 16, 44100);
  std::vector<int> calls_with_chunk;
  for (int call = 1; call <= 100; ++call) {
    const Bytes s = make_samples(4000, uint32_t(call - 1) * 4000);
    uint32_t written = 0;
    ASSERT_EQ(zor_audio_write_ex(h.get(), s.data(), 1000, &written), ZOR_OK);
    if (written) {
      EXPECT_EQ(written, 28u + 44100 * 4);
      calls_with_chunk.push_back(call);
    }
  }
  // Call 44 ends at sample frame 44000, just short of 44100, so call 45 completes the first block.
  // The second ends at 88200, inside call 89.
  EXPECT_EQ(calls_with_chunk, (std::vector<int>{45, 89}));
  ASSERT_EQ(zor_close(h.get()), ZOR_OK);
  const Bytes b = read_file(path);
  EXPECT_EQ(le32(b, 80), 100000u);
  // Entry 2 is the chunk that close wrote, holding the remaining 100000 - 88200 = 11800 sample
  // frames.
  const int64_t third = le64(b, 104 + 16);
  EXPECT_EQ(le32(b, size_t(third) + 16), 11800u * 4); // short last block
  EXPECT_EQ(le32(b, size_t(third) + 24), 44100u);
  EXPECT_EQ(le64(b, 104 + 24), 0);
  EXPECT_EQ(b.size(), size_t(third) + 28 + 11800 * 4);

  // One call of 2.5 blocks: two chunks, half a block kept.
  ASSERT_EQ(zor_create(h.get(), path.c_str()), ZOR_OK);
  // The closed handle is used again on the same path. One call can complete several blocks: of 250
  // one-byte frames, 200 go out as two chunks and 50 wait for close.
  zor_audio_set_format(h.get(), 1, 100, 1, 8, 100);
  const Bytes s = make_samples(250, 0);
  uint32_t written = 0;
  ASSERT_EQ(zor_audio_write_ex(h.get(), s.data(), 250, &written), ZOR_OK);
  EXPECT_EQ(written, 2u * (28 + 100));
  ASSERT_EQ(zor_close(h.get()), ZOR_OK);
  // The size is 104 + 520 + 84 + 250 = 958, which also shows that creating over the longer earlier
  // file dropped its old content.
  EXPECT_EQ(read_file(path).size(), 104u + 520 + 3 * 28 + 250);
}

// A write of no frames is enough to get the audio format into the header on close. The index
// offset stays 0 because the index block is reserved only when a chunk is written.
TEST(ZorLayout, AudioWriteOfZeroFramesOnlyMarksTheStream) {
  TempDir dir;
  const std::string path = dir.file("zero.zor");
  Handle h = make_handle();
  ASSERT_EQ(zor_create(h.get(), path.c_str()), ZOR_OK);
  zor_audio_set_format(h.get(), 7, 8000, 1, 8, 800);
  const uint8_t dummy = 0;
  ASSERT_EQ(zor_audio_write(h.get(), &dummy, 0), ZOR_OK);
  ASSERT_EQ(zor_close(h.get()), ZOR_OK);
  const Bytes b = read_file(path);
  ASSERT_EQ(b.size(), 104u); // header rewritten, no index block
  EXPECT_EQ(le32(b, 72), 7u);
  EXPECT_EQ(le64(b, 64), 0);
  EXPECT_EQ(le32(b, 80), 0u);
}

// Each stream reserves its own index block at its first chunk, so the blocks lie between the
// chunks of both streams.
TEST(ZorLayout, InterleavedStreamsKeepTheirOwnIndexes) {
  TempDir dir;
  const std::string path = dir.file("mixed.zor");
  Handle h = make_handle();
  ASSERT_EQ(zor_create(h.get(), path.c_str()), ZOR_OK);
  zor_video_set_format(h.get(), 1, 2, 1, 8, 25.0, 1);
  // Blocks of 4 frames let the single audio write below fill one at once. Its chunk therefore lies
  // ahead of the video data instead of waiting for close.
  zor_audio_set_format(h.get(), 1, 10, 1, 8, 4);
  const Bytes s = make_samples(4, 0), f = {9, 9};
  ASSERT_EQ(zor_audio_write(h.get(), s.data(), 4), ZOR_OK); // index 104, AUD 624
  ASSERT_EQ(zor_video_write(h.get(), f.data()), ZOR_OK);    // index 656, VID 1176
  ASSERT_EQ(zor_close(h.get()), ZOR_OK);
  const Bytes b = read_file(path);
  EXPECT_EQ(le64(b, 64), 104);
  EXPECT_EQ(le64(b, 104), 624);
  // The AUD chunk takes 28 + 4 = 32 bytes, so the video index block starts at 624 + 32 = 656 and
  // the VID chunk 520 bytes later at 1176. That chunk is 36 + 2 = 38 bytes long.
  EXPECT_EQ(le64(b, 16), 656);
  EXPECT_EQ(le64(b, 656), 1176);
  EXPECT_EQ(b.size(), 1176u + 38);
}

} // namespace
