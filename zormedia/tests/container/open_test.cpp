// Opening hand-made files: the refusals, short and long headers, and
// malformed structure that must be refused without reading out of bounds.
#include "zor_test_util.h"

#ifndef _WIN32
#  include <sys/stat.h>
#endif

using namespace zortest;

namespace {

Bytes valid_header() {
  Builder b;
  b.header();
  return b.bytes;
}

struct OpenCase {
  const char* name;
  Bytes bytes;
  int32_t status;
};

TEST(ZorOpen, RefusesWhatIsNotAReadableZorFile) {
  Bytes bad_magic = valid_header();
  bad_magic[3] = 1;
  Bytes newer = valid_header();
  newer[12] = 1; // required_version 0x01000001
  Bytes same_version = valid_header();
  same_version[8] = 0x77; // version itself is not checked
  Bytes cut = valid_header();
  cut.resize(50);
  Bytes long_header_missing = valid_header();
  long_header_missing[4] = 200; // header_size 200, file of 104 bytes
  Bytes long_header = valid_header();
  long_header[4] = 200;
  long_header.resize(200, 0xEE); // the extra bytes are skipped
  Builder no_index;
  no_index.header();
  no_index.video(104, 1, 1, 1, 1, 8, 1); // index block would lie past the end
  Builder audio_no_index;
  audio_no_index.header();
  audio_no_index.audio(0, 1, 10, 10, 1, 8, 10); // index offset 0

  const OpenCase cases[] = {
      {"empty file", {}, ZOR_ERROR_READ},
      {"three bytes", {'Z', 'O', 'R'}, ZOR_ERROR_READ},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}, ZOR_ERROR_NOT_ZOR},
      {"fourth magic byte not zero", bad_magic, ZOR_ERROR_NOT_ZOR},
      {"magic only", {'Z', 'O', 'R', 0}, ZOR_ERROR_READ},
      {"header cut short", cut, ZOR_ERROR_READ},
      {"required version above", newer, ZOR_ERROR_VERSION},
      {"version not checked", same_version, ZOR_OK},
      {"header_size beyond the file", long_header_missing, ZOR_ERROR_READ},
      {"header_size above 104", long_header, ZOR_OK},
      {"video index block missing", no_index.bytes, ZOR_ERROR_READ},
      {"audio index offset 0", audio_no_index.bytes, ZOR_ERROR_READ},
  };
  TempDir dir;
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("case.zor");
    write_file(path, c.bytes);
    Handle h = make_handle();
    EXPECT_EQ(zor_open(h.get(), path.c_str()), c.status);
    EXPECT_EQ(zor_close(h.get()), ZOR_OK); // releases a file left open
  }
}

TEST(ZorOpen, MissingFileAndNullArguments) {
  TempDir dir;
  Handle h = make_handle();
  EXPECT_EQ(zor_open(h.get(), dir.file("missing.zor").c_str()), ZOR_ERROR_OPEN);
  EXPECT_EQ(zor_close(h.get()), ZOR_OK);
  EXPECT_EQ(zor_open(h.get(), nullptr), ZOR_ERROR_OPEN);
  EXPECT_EQ(zor_open(nullptr, "x"), ZOR_ERROR_OPEN);
  EXPECT_EQ(zor_create(h.get(), nullptr), ZOR_ERROR_CREATE);
  EXPECT_EQ(zor_create(h.get(), dir.file("no/such/folder.zor").c_str()), ZOR_ERROR_CREATE);
  EXPECT_EQ(zor_create(h.get(), dir.path().c_str()), ZOR_ERROR_CREATE); // a folder
  EXPECT_EQ(zor_close(nullptr), ZOR_ERROR_ARGUMENT);
  zor_handle_free(nullptr);
  // The calls that take a handle do nothing harmful with null.
  zor_video_set_format(nullptr, 1, 1, 1, 8, 1.0, 1);
  zor_audio_set_format(nullptr, 1, 1, 1, 8, 1);
  zor_video_get_format(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  zor_audio_get_format(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  zor_video_seek(nullptr, 3);
  zor_audio_seek(nullptr, 3);
  int32_t n = 5;
  uint8_t buf[4];
  EXPECT_EQ(zor_video_get_palette(nullptr, buf, &n), 0);
  EXPECT_EQ(zor_video_read(nullptr, buf), ZOR_ERROR_ARGUMENT);
  EXPECT_EQ(zor_audio_read(nullptr, buf, 1, &n), ZOR_ERROR_ARGUMENT);
  EXPECT_EQ(zor_video_write(nullptr, buf), ZOR_ERROR_ARGUMENT);
  EXPECT_EQ(zor_audio_write(nullptr, buf, 1), ZOR_ERROR_ARGUMENT);
}

#ifndef _WIN32
TEST(ZorOpen, NewFilesGetMode0666BeforeTheUmask) {
  TempDir dir;
  const std::string path = dir.file("mode.zor");
  const mode_t old = umask(022);
  Handle h = make_handle();
  ASSERT_EQ(zor_create(h.get(), path.c_str()), ZOR_OK);
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}
#endif

TEST(ZorOpen, ShortHeaderLeavesTheRestZero) {
  Builder b;
  b.header();
  b.put32(4, 32);
  b.video(104, 1, 5, 2, 2, 8, 1); // frame_count at 32 lies behind the 32 bytes
  b.audio(104, 1, 5, 10, 1, 8, 5);
  TempDir dir;
  const std::string path = dir.file("short.zor");
  write_file(path, b.bytes);
  Handle h = make_handle();
  ASSERT_EQ(zor_open(h.get(), path.c_str()), ZOR_OK);
  uint32_t frames = 9, method = 9, samples = 9;
  zor_video_get_format(h.get(), &frames, &method, nullptr, nullptr, nullptr, nullptr, nullptr);
  zor_audio_get_format(h.get(), &samples, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(frames, 0u);
  EXPECT_EQ(method, 1u); // video_method lies at 24, inside the 32 bytes
  EXPECT_EQ(samples, 0u);
  uint8_t px[4];
  EXPECT_EQ(zor_video_read(h.get(), px), ZOR_ERROR_READ); // no frame to hand out
}

TEST(ZorOpen, LargerVidHeaderIsHonoured) {
  Builder b;
  b.header();
  b.video(104, 1, 1, 2, 2, 8, 1);
  b.index_block(104, {624});
  b.vid(624, {1, 2, 3, 4}, 1, 0, /*header_size=*/44);
  b.put(660, {0xAA, 0xAA, 0xAA, 0xAA}); // bytes a 36-byte reader would take
  TempDir dir;
  const std::string path = dir.file("vid44.zor");
  write_file(path, b.bytes);
  Handle h = make_handle();
  ASSERT_EQ(zor_open(h.get(), path.c_str()), ZOR_OK);
  Bytes f(4);
  ASSERT_EQ(zor_video_read(h.get(), f.data()), ZOR_OK);
  EXPECT_EQ(f, (Bytes{1, 2, 3, 4}));
}

// Malformed structure behind a valid header: each read reports failure and
// nothing is read past the buffer that receives it (ASan watches that).
struct HostileCase {
  const char* name;
  Builder file;
  int32_t video_status;
  int32_t audio_status;
  int32_t audio_frames;
};

Builder video_file(uint32_t frames = 1) {
  Builder b;
  b.header();
  b.video(104, 1, frames, 2, 2, 8, 1);
  b.index_block(104, {624});
  b.vid(624, {1, 2, 3, 4}, 1);
  return b;
}

Builder audio_file() {
  Builder b;
  b.header();
  b.audio(104, 1, 8, 10, 1, 8, 4);
  b.index_block(104, {624, 656});
  b.aud(624, {1, 2, 3, 4}, 1, 4);
  b.aud(656, {5, 6, 7, 8}, 1, 4);
  return b;
}

TEST(ZorHostile, MalformedFilesFailTheirReads) {
  std::vector<HostileCase> cases;
  cases.push_back({"well formed", video_file(), ZOR_OK, ZOR_ERROR_ARGUMENT, 0});
  {
    Builder b = video_file();
    b.vid(624, {1, 2, 3, 4, 5}, 1); // stored payload above the frame size
    cases.push_back({"stored payload above frame size", b, ZOR_ERROR_READ, 4, 0});
  }
  {
    Builder b = video_file();
    b.put32(640, 0xFFFFFFF0); // coded payload larger than the file
    b.put32(644, 3);
    cases.push_back({"absurd coded payload", b, ZOR_ERROR_READ, 4, 0});
  }
  {
    Builder b = video_file();
    b.put32(648, 1); // palette follows, but the file ends
    cases.push_back({"palette chunk missing", b, ZOR_ERROR_READ, 4, 0});
  }
  {
    Builder b = video_file();
    b.put32(648, 1);
    b.pal(664, 200, 100, Bytes(300, 7)); // entries 200..299
    cases.push_back({"palette entries past 256", b, ZOR_ERROR_READ, 4, 0});
  }
  {
    Builder b = video_file();
    b.put32(648, 1);
    b.pal(664, 0, 256, Bytes(100, 7)); // entries cut short
    cases.push_back({"palette entries cut short", b, ZOR_ERROR_READ, 4, 0});
  }
  {
    Builder b = video_file();
    b.put64(104, 0); // entry 0: must not read the header as a chunk
    cases.push_back({"index entry 0", b, ZOR_ERROR_READ, 4, 0});
  }
  {
    Builder b = video_file();
    b.put64(104, 650); // a chunk whose header runs past the file end
    cases.push_back({"VID header cut short", b, ZOR_ERROR_READ, 4, 0});
  }
  {
    Builder b = video_file(0);
    cases.push_back({"frame_count 0 with a method", b, ZOR_ERROR_READ, 4, 0});
  }
  {
    Builder b = audio_file();
    cases.push_back({"audio well formed", b, ZOR_ERROR_ARGUMENT, ZOR_OK, 8});
  }
  {
    Builder b = audio_file();
    b.aud(656, {5, 6, 7, 8, 9}, 1, 4); // payload above block bytes
    cases.push_back({"AUD payload above block bytes", b, 4, ZOR_ERROR_READ, 4});
  }
  {
    Builder b = audio_file();
    b.put64(104 + 8, 0); // second entry unused
    cases.push_back({"audio entry 0", b, 4, ZOR_ERROR_READ, 4});
  }
  {
    Builder b = audio_file();
    b.bytes.resize(686); // second block cut short
    cases.push_back({"AUD payload cut short", b, 4, ZOR_ERROR_READ, 4});
  }
  {
    Builder b = audio_file();
    b.put32(96, 0); // block_frames 0 in the header
    cases.push_back({"block_frames 0", b, 4, ZOR_ERROR_ARGUMENT, 0});
  }
  {
    Builder b = audio_file();
    b.put32(80, 300); // 75 blocks claimed, entry 2 is unused
    cases.push_back({"more blocks claimed than indexed", b, 4, ZOR_ERROR_READ, 8});
  }
  {
    Builder b = video_file();
    b.put32(36, 0x10000);
    b.put32(40, 0x10000); // 2^32 pixels of one byte: no 32-bit frame size
    cases.push_back({"frame size past 32 bits", b, ZOR_ERROR_ARGUMENT, 4, 0});
  }

  TempDir dir;
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("hostile.zor");
    write_file(path, c.file.bytes);
    Handle h = make_handle();
    ASSERT_EQ(zor_open(h.get(), path.c_str()), ZOR_OK);
    Bytes frame(4, 0x55);
    const Bytes pal_before(768, 0x11);
    Bytes pal = pal_before;
    EXPECT_EQ(zor_video_read(h.get(), frame.data()), c.video_status);
    EXPECT_EQ(zor_video_get_palette(h.get(), pal.data(), nullptr), 0);
    EXPECT_EQ(pal, pal_before);
    Bytes samples(400);
    int32_t got = -1;
    EXPECT_EQ(zor_audio_read(h.get(), samples.data(), 100, &got), c.audio_status);
    EXPECT_EQ(got, c.audio_frames);
    if (c.audio_status == ZOR_ERROR_READ) {
      // The failing block is tried again, and fails again.
      EXPECT_EQ(zor_audio_read(h.get(), samples.data(), 100, &got), ZOR_ERROR_READ);
      EXPECT_EQ(got, 0);
    }
  }
}

TEST(ZorHostile, NextBlockZeroStopsTheAudioRead) {
  Builder b = audio_file();
  b.put32(80, 300); // claims 75 blocks of 4 frames, only 2 are indexed
  b.index_block(104, std::vector<int64_t>(64, 624));
  TempDir dir;
  const std::string path = dir.file("chain.zor");
  write_file(path, b.bytes);
  Handle h = make_handle();
  ASSERT_EQ(zor_open(h.get(), path.c_str()), ZOR_OK);
  Bytes s(300);
  int32_t got = 0;
  EXPECT_EQ(zor_audio_read(h.get(), s.data(), 300, &got), ZOR_ERROR_READ);
  EXPECT_EQ(got, 256); // 64 blocks through the first index block, then no chain
}

TEST(ZorHostile, LoopingChainIsRefused) {
  Builder b;
  b.header();
  b.video(104, 1, 0xFFFFFFFF, 1, 1, 8, 1);
  b.index_block(104, std::vector<int64_t>(64, 624), /*next=*/104); // points at itself
  b.vid(624, {7}, 1);
  TempDir dir;
  const std::string path = dir.file("loop.zor");
  write_file(path, b.bytes);
  Handle h = make_handle();
  ASSERT_EQ(zor_open(h.get(), path.c_str()), ZOR_OK);
  uint8_t px = 0;
  ASSERT_EQ(zor_video_read(h.get(), &px), ZOR_OK);
  EXPECT_EQ(px, 7);
  // Far frames would need 67 million hops around the loop: refused at once.
  zor_video_seek(h.get(), 0xFFFFFFF0);
  EXPECT_EQ(zor_video_read(h.get(), &px), ZOR_ERROR_READ);
}

} // namespace
