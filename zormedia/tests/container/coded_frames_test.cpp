// Moving coded frames in and out without decoding them: a file copied frame
// by frame through zor_video_read_coded and zor_video_write_coded must be the
// very file that zor_video_write_ex wrote.
#include "zor_test_util.h"

namespace {

using namespace zortest;

// One file for write_reference to make, with its format and the kind of content.
struct Case {
  const char* name;
  uint32_t width, height, bpp;
  int32_t method;
  int32_t key_interval;
  bool smooth; // a gradient, on which method 3 turns into 4
};

// Methods 1 to 4 and pixels of 1 to 4 bytes all occur. Every key interval is below kFrames, so
// each file holds more than one key frame as well as delta frames.
constexpr Case kCases[] = {
    {"stored_24", 17, 9, 24, 1, 4, false},   {"short_16", 31, 7, 16, 2, 3, false},
    {"window_24", 40, 30, 24, 3, 5, false},  {"window_becomes_4", 64, 48, 24, 3, 5, true},
    {"filtered_32", 20, 20, 32, 4, 7, true}, {"palette_8", 33, 17, 8, 3, 4, false},
};

Bytes case_frame(const Case& c, uint32_t n) {
  if (!c.smooth) return make_frame(c.width, c.height, c.bpp, n, 3);
  const uint32_t bytes_pp = (c.bpp + 7) / 8;
  Bytes f(size_t(c.width) * c.height * bytes_pp);
  // Neighbouring pixels in a row differ by a constant 3 * bytes_pp modulo 256, which is 9 at 24
  // bits, so the delta filter leaves long runs. Only frames whose number is a multiple of 3 add n:
  // frames 0, 1 and 2 are equal and frame 3 differs.
  for (uint32_t y = 0; y < c.height; ++y)
    for (uint32_t x = 0; x < c.width * bytes_pp; ++x)
      f[size_t(y) * c.width * bytes_pp + x] = uint8_t(x * 3 + y * 5 + (n % 3 == 0 ? n : 0));
  return f;
}

// Frame n's palette: changes at frames 0 and 5 only.
Bytes case_palette(uint32_t n) {
  // In the 8-bit case, with key interval 4, frame 5 is a delta frame, so the palette changes away
  // from a key frame.
  return palette_bytes(n < 5 ? 1 : 9);
}

constexpr uint32_t kFrames = 11;

// The ASSERT macros return only from this helper. After a failure here the calling test goes on,
// and its own checks then run against an incomplete file.
void write_reference(const Case& c, const std::string& path) {
  Handle h = make_handle();
  ASSERT_EQ(zor_create(h.get(), path.c_str()), ZOR_OK);
  zor_video_set_format(h.get(), c.method, c.width, c.height, c.bpp, 25.0, c.key_interval);
  for (uint32_t n = 0; n < kFrames; ++n) {
    const Bytes f = case_frame(c, n);
    const Bytes p = case_palette(n);
    // A palette is passed for 8-bit frames only; the other depths pass null.
    ASSERT_EQ(zor_video_write_ex(h.get(), f.data(), c.bpp == 8 ? p.data() : nullptr, nullptr), ZOR_OK);
  }
  ASSERT_EQ(zor_close(h.get()), ZOR_OK);
}

TEST(ZorCodedFrames, CopyThroughCodedFramesGivesTheSameFile) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string a = dir.file("a.zor"), b = dir.file("b.zor");
    write_reference(c, a);

    Handle in = make_handle();
    ASSERT_EQ(zor_open(in.get(), a.c_str()), ZOR_OK);
    uint32_t count = 0, method = 0, ki = 0;
    zor_video_get_format(in.get(), &count, &method, nullptr, nullptr, nullptr, nullptr, &ki);
    ASSERT_EQ(count, kFrames);
    // Without this check the case could pass while the file stayed at method 3, and the switch
    // would go untested.
    if (c.smooth && c.method == 3) {
      EXPECT_EQ(method, 4u) << "the gradient should have turned method 3 into 4";
    }

    Handle out = make_handle();
    ASSERT_EQ(zor_create(out.get(), b.c_str()), ZOR_OK);
    // Set up as the first writer was: the file's method 3 or 4 comes from
    // the coded frame 0, as it did there.
    zor_video_set_format(out.get(), c.method, c.width, c.height, c.bpp, 25.0, c.key_interval);
    const size_t frame_bytes = size_t(c.width) * c.height * ((c.bpp + 7) / 8);
    // The payload buffer has 4 spare bytes because zor_decode is given no length and may read that
    // far past the payload's end. decoded is kept from one frame to the next, as delta frames
    // leave skipped bytes untouched.
    Bytes payload(frame_bytes + 4), decoded(frame_bytes), via_read(frame_bytes);
    for (uint32_t n = 0; n < kFrames; ++n) {
      uint32_t size = 0, coding = 0;
      int32_t key = -1;
      // The 0xEE fill makes sure that a palette the call didn't write can't pass the comparison.
      Bytes palette(ZOR_PALETTE_SIZE, 0xEE);
      ASSERT_EQ(zor_video_read_coded(in.get(), n, payload.data(), uint32_t(payload.size()), &size, &coding,
                                     &key, c.bpp == 8 ? palette.data() : nullptr),
                ZOR_OK);
      // Key frames are those whose number is a multiple of the interval: with interval 4 and 11
      // frames, these are 0, 4 and 8.
      EXPECT_EQ(key, n % uint32_t(c.key_interval) == 0 ? 1 : 0);
      if (c.bpp == 8) {
        EXPECT_EQ(palette, case_palette(n)) << "frame " << n;
      }
      // The payload decodes (on top of the frame before) into what the
      // sequential reader gives, which is the source frame.
      zor_decode(decoded.data(), payload.data(), c.width, c.height, c.bpp, coding);
      // This reader keeps its own position and moves on by one frame per turn, in step with n
      // although coded reads are made between its calls.
      ASSERT_EQ(zor_video_read(in.get(), via_read.data()), ZOR_OK);
      EXPECT_EQ(decoded, via_read) << "frame " << n;
      EXPECT_EQ(via_read, case_frame(c, n)) << "frame " << n;
      const Bytes p = case_palette(n);
      uint32_t written = 0;
      ASSERT_EQ(zor_video_write_coded(out.get(), payload.data(), size, coding,
                                      c.bpp == 8 ? p.data() : nullptr, &written),
                ZOR_OK);
      // The payload starts 36 bytes into its chunk, so a write takes at least that much more than
      // the payload; a palette may add to it.
      EXPECT_GE(written, 36u + size);
    }
    // The output is closed first, so that the comparison sees the finished file.
    ASSERT_EQ(zor_close(out.get()), ZOR_OK);
    // Comparing whole files also covers headers, index and palettes, which the checks on single
    // frames would miss.
    EXPECT_EQ(read_file(a), read_file(b));
  }
}

// After coded frames the handle still holds the reference, so frames coded
// by the handle itself may follow and give the same file.
TEST(ZorCodedFrames, CodedAndPlainWritesMix) {
  // The interval of 6 makes frames 0 and 6 key frames, one written plainly and the other copied in
  // coded form.
  const Case c{"mixed", 40, 30, 24, 3, 6, false};
  TempDir dir;
  const std::string a = dir.file("a.zor"), b = dir.file("b.zor");
  write_reference(c, a);

  Handle in = make_handle();
  ASSERT_EQ(zor_open(in.get(), a.c_str()), ZOR_OK);
  Handle out = make_handle();
  ASSERT_EQ(zor_create(out.get(), b.c_str()), ZOR_OK);
  zor_video_set_format(out.get(), c.method, c.width, c.height, c.bpp, 25.0, c.key_interval);
  Bytes payload(size_t(c.width) * c.height * 3 + 4);
  // Frames 1, 2, 5, 6, 9 and 10 are copied, the others coded by the handle. Frames 3 and 7 are
  // thus coded against a frame that arrived only in coded form, and an out-of-date reference would
  // change their payloads.
  for (uint32_t n = 0; n < kFrames; ++n) {
    if (n % 4 == 1 || n % 4 == 2) { // delta frames on both sides of the switch
      uint32_t size = 0, coding = 0;
      ASSERT_EQ(zor_video_read_coded(in.get(), n, payload.data(), uint32_t(payload.size()), &size, &coding,
                                     nullptr, nullptr),
                ZOR_OK);
      ASSERT_EQ(zor_video_write_coded(out.get(), payload.data(), size, coding, nullptr, nullptr), ZOR_OK);
    } else {
      const Bytes f = case_frame(c, n);
      ASSERT_EQ(zor_video_write(out.get(), f.data()), ZOR_OK);
    }
  }
  ASSERT_EQ(zor_close(out.get()), ZOR_OK);
  EXPECT_EQ(read_file(a), read_file(b));
}

// Frame 9 is fetched between reads of frames 0 and 1. Frame 1 is a delta frame, so the coded read
// must leave both the position and the decoded frame 0 as they were.
TEST(ZorCodedFrames, ReadingCodedFramesLeavesTheReadPositionAlone) {
  const Case c{"position", 24, 16, 24, 2, 4, false};
  TempDir dir;
  const std::string a = dir.file("a.zor");
  write_reference(c, a);
  Handle in = make_handle();
  ASSERT_EQ(zor_open(in.get(), a.c_str()), ZOR_OK);
  Bytes frame(24 * 16 * 3), payload(24 * 16 * 3 + 4);
  ASSERT_EQ(zor_video_read(in.get(), frame.data()), ZOR_OK); // frame 0
  uint32_t size = 0;
  ASSERT_EQ(zor_video_read_coded(in.get(), 9, payload.data(), uint32_t(payload.size()), &size, nullptr,
                                 nullptr, nullptr),
            ZOR_OK);
  ASSERT_EQ(zor_video_read(in.get(), frame.data()), ZOR_OK);
  EXPECT_EQ(frame, case_frame(c, 1));
}

TEST(ZorCodedFrames, ReadRefusals) {
  const Case c{"refusals", 24, 16, 24, 3, 4, false};
  TempDir dir;
  const std::string a = dir.file("a.zor");
  write_reference(c, a);
  Handle in = make_handle();
  ASSERT_EQ(zor_open(in.get(), a.c_str()), ZOR_OK);
  uint32_t size = 12345;
  Bytes payload(24 * 16 * 3 + 4);

  // A size query, then a buffer one byte short: the size is reported,
  // nothing copied.
  ASSERT_EQ(zor_video_read_coded(in.get(), 1, nullptr, 0, &size, nullptr, nullptr, nullptr),
            size ? ZOR_ERROR_ARGUMENT : ZOR_OK);
  ASSERT_GT(size, 0u);
  const uint32_t need = size;
  // A known fill shows whether the refused call below touched the buffer; its first byte is
  // checked.
  payload.assign(payload.size(), 0xAB);
  EXPECT_EQ(zor_video_read_coded(in.get(), 1, payload.data(), need - 1, &size, nullptr, nullptr, nullptr),
            ZOR_ERROR_ARGUMENT);
  EXPECT_EQ(size, need);
  EXPECT_EQ(payload[0], 0xAB);
  // Exactly the reported size is enough here: the 4 spare bytes are needed for decoding, not for
  // fetching a payload.
  EXPECT_EQ(zor_video_read_coded(in.get(), 1, payload.data(), need, &size, nullptr, nullptr, nullptr),
            ZOR_OK);

  // Frame numbers start at 0, so kFrames is one past the last. This is a read error, while a
  // missing size pointer or a null handle is an argument error.
  EXPECT_EQ(zor_video_read_coded(in.get(), kFrames, payload.data(), uint32_t(payload.size()), &size, nullptr,
                                 nullptr, nullptr),
            ZOR_ERROR_READ);
  EXPECT_EQ(zor_video_read_coded(in.get(), 0, payload.data(), uint32_t(payload.size()), nullptr, nullptr,
                                 nullptr, nullptr),
            ZOR_ERROR_ARGUMENT);
  EXPECT_EQ(zor_video_read_coded(nullptr, 0, payload.data(), uint32_t(payload.size()), &size, nullptr,
                                 nullptr, nullptr),
            ZOR_ERROR_ARGUMENT);

  // A handle being written has nothing to read.
  Handle out = make_handle();
  ASSERT_EQ(zor_create(out.get(), dir.file("b.zor").c_str()), ZOR_OK);
  zor_video_set_format(out.get(), 2, 24, 16, 24, 25.0, 4);
  EXPECT_EQ(zor_video_read_coded(out.get(), 0, payload.data(), uint32_t(payload.size()), &size, nullptr,
                                 nullptr, nullptr),
            ZOR_ERROR_ARGUMENT);
}

TEST(ZorCodedFrames, UnknownCodingInTheFileIsAReadError) {
  // Method 1 stores the frames, so the coding field to be changed is known to hold 1.
  const Case c{"bad_coding", 8, 8, 24, 1, 1, false};
  TempDir dir;
  const std::string a = dir.file("a.zor");
  write_reference(c, a);
  Bytes bytes = read_file(a);
  // Frame 0's chunk sits behind the header and the first index block.
  const size_t coding_at = 104 + 520 + 20;
  // Confirms that the offset really finds the coding field; if the layout moved, the test would
  // otherwise damage some other byte.
  ASSERT_EQ(le32(bytes, coding_at), 1u);
  // The field is little-endian, so changing its first byte turns 1 into 9.
  bytes[coding_at] = 9;
  write_file(a, bytes);
  Handle in = make_handle();
  // Opening still succeeds; the bad value is reported only when the frame is read.
  ASSERT_EQ(zor_open(in.get(), a.c_str()), ZOR_OK);
  Bytes payload(8 * 8 * 3 + 4);
  uint32_t size = 0;
  EXPECT_EQ(zor_video_read_coded(in.get(), 0, payload.data(), uint32_t(payload.size()), &size, nullptr,
                                 nullptr, nullptr),
            ZOR_ERROR_READ);
}

TEST(ZorCodedFrames, WriteRefusalsRecordNothing) {
  TempDir dir;
  const std::string b = dir.file("b.zor");
  Handle out = make_handle();
  ASSERT_EQ(zor_create(out.get(), b.c_str()), ZOR_OK);
  zor_video_set_format(out.get(), 3, 8, 4, 24, 25.0, 4);
  // The frame is 8 * 4 * 3 = 96 bytes. The stored case is therefore one byte short and the
  // overlong one a single byte too long.
  const Bytes frame(8 * 4 * 3, 7);
  struct Bad {
    const char* name;
    const void* payload;
    uint32_t size, coding;
  } const bad[] = {
      {"coding 0", frame.data(), 10, 0},         {"coding 5", frame.data(), 10, 5},
      {"stored but short", frame.data(), 95, 1}, {"longer than the frame", frame.data(), 97, 3},
      {"null payload", nullptr, 10, 3},
  };
  std::vector<uint8_t> big(200, 7);
  for (const Bad& x : bad) {
    SCOPED_TRACE(x.name);
    // A size of 97 would run past the 96-byte frame if the call read it, so that case gets the
    // 200-byte buffer. The null payload has size 10 and stays null.
    const void* p = x.size > frame.size() ? big.data() : x.payload;
    EXPECT_EQ(zor_video_write_coded(out.get(), p, x.size, x.coding, nullptr, nullptr), ZOR_ERROR_ARGUMENT);
  }
  // Starting from 99 means that a call which leaves count alone can't pass for an empty file.
  uint32_t count = 99;
  zor_video_get_format(out.get(), &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(count, 0u);
  // The refusals must not spoil the handle: a stored frame of the full 96 bytes is still accepted,
  // and becomes frame 0.
  EXPECT_EQ(zor_video_write_coded(out.get(), frame.data(), 96, 1, nullptr, nullptr), ZOR_OK);
  ASSERT_EQ(zor_close(out.get()), ZOR_OK);

  Handle in = make_handle();
  ASSERT_EQ(zor_open(in.get(), b.c_str()), ZOR_OK);
  Bytes back(frame.size());
  // The first frame read back is the accepted one, which shows that no refused payload reached the
  // file before it.
  ASSERT_EQ(zor_video_read(in.get(), back.data()), ZOR_OK);
  EXPECT_EQ(back, frame);
  // The same arguments that succeeded above are refused on a handle opened for reading.
  EXPECT_EQ(zor_video_write_coded(in.get(), frame.data(), 96, 1, nullptr, nullptr), ZOR_ERROR_ARGUMENT);
}

} // namespace
