// zormedia.dll as a Windows caller meets it: UTF-8 names reach the file
// system as the same UTF-16 names, the 260-unit name limit counts UTF-16
// units, malformed names create nothing, files are binary, chunks lying
// beyond 4 GiB are found, and a 32-bit DLL stores frames whose rows are too
// long for the window coder's tables. Public API only.
#include "interop_cases.h"

#include <zormedia.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#  include <fcntl.h>
#  include <io.h>
#  include <sys/stat.h>
#  include <windows.h>
#  include <winioctl.h>
#else
#  include <fcntl.h>
#  include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

[[maybe_unused]] std::string utf8(const std::u8string& s) {
  return std::string(s.begin(), s.end());
}

[[maybe_unused]] fs::path path_of(const std::string& utf8_name) {
  return fs::path(std::u8string(utf8_name.begin(), utf8_name.end()));
}

// UTF-16 code units of a valid UTF-8 string: one per sequence, two for the
// four-byte sequences that become surrogate pairs.
[[maybe_unused]] size_t utf16_units(const std::string& s) {
  size_t n = 0;
  for (unsigned char b : s) {
    if ((b & 0xC0) != 0x80) ++n;
    if (b >= 0xF0) ++n;
  }
  return n;
}

struct Handle {
  zor_handle* h = zor_handle_alloc();
  ~Handle() {
    zor_close(h);
    zor_handle_free(h);
  }
};

class ZorWindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    dir_ = fs::temp_directory_path(ec) / ("zorwin-" + std::to_string(std::random_device{}()));
    ASSERT_FALSE(ec);
    ASSERT_TRUE(fs::create_directory(dir_, ec)) << ec.message();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The folder's own entries, as UTF-8 names.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_))
      names.push_back(utf8(e.path().filename()));
    return names;
  }

  fs::path dir_;
};

// One 2 x 2 frame at 24 bits, stored: 672 bytes on disk.
const uint8_t kFrame[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

int32_t write_small_file(const std::string& name) {
  Handle f;
  if (int32_t st = zor_create(f.h, name.c_str()); st != ZOR_OK) return st;
  zor_video_set_format(f.h, 1, 2, 2, 24, 25.0, 1);
  if (int32_t st = zor_video_write(f.h, kFrame); st != ZOR_OK) return st;
  return zor_close(f.h);
}

void expect_small_file(const std::string& name) {
  Handle f;
  ASSERT_EQ(zor_open(f.h, name.c_str()), ZOR_OK);
  uint8_t got[12] = {};
  ASSERT_EQ(zor_video_read(f.h, got), ZOR_OK);
  EXPECT_EQ(std::memcmp(got, kFrame, sizeof got), 0);
}

TEST_F(ZorWindowsFiles, NonAsciiNamesReachTheFileSystemUnchanged) {
  struct Case {
    const char* what;
    std::u8string name;
  };
  const Case cases[] = {
      {"two-byte sequences", u8"café-ñandú-über.zor"},
      {"three-byte sequences", u8"日本語の動画.zor"},
      {"surrogate pairs", u8"clip-😀-𝄞.zor"},
      {"Cyrillic, Greek and a space", u8"видео файл Ω.zor"},
  };
  ASSERT_EQ(write_small_file(utf8(dir_ / "plain.zor")), ZOR_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = utf8(c.name);
    const std::string full = utf8(dir_) + "/" + name;
    ASSERT_EQ(write_small_file(full), ZOR_OK);
    // The file system holds exactly this name, not a mangled one.
    EXPECT_TRUE(fs::exists(dir_ / c.name));
    EXPECT_EQ(fs::file_size(dir_ / c.name), 672u);
    expect_small_file(full);

    // A file made under the name by other means opens by its UTF-8 name.
    const std::u8string copy = u8"copy-" + c.name;
    fs::copy_file(dir_ / "plain.zor", dir_ / copy);
    expect_small_file(utf8(dir_) + "/" + utf8(copy));
  }
  std::vector<std::string> names = entries();
  EXPECT_EQ(names.size(), 1 + 2 * std::size(cases));
  for (const Case& c : cases)
    EXPECT_NE(std::find(names.begin(), names.end(), utf8(c.name)), names.end()) << utf8(c.name);
}

// On Windows a name must fit 260 UTF-16 units with its terminating zero.
// The padding mixes characters whose UTF-8 byte count, code point count and
// UTF-16 unit count differ, so that a limit counted in anything but UTF-16
// units gives a different answer.
TEST_F(ZorWindowsFiles, NameLimitIsCountedInUtf16Units) {
#ifndef _WIN32
  GTEST_SKIP() << "the 260-unit name limit is a Windows rule";
#else
  const std::string base = utf8(dir_);
  // A folder of two-byte characters keeps each component within the
  // 255-byte limit of the host file system under Wine.
  const size_t room = 259 - utf16_units(base) - 2;
  if (room < 120) GTEST_SKIP() << "temporary folder name too long: " << base;
  std::string sub;
  for (size_t i = 0; i < 100; ++i) sub += "\xC3\xA9"; // é: 2 bytes, 1 unit
  ASSERT_TRUE(fs::create_directory(path_of(base + "/" + sub)));

  struct Case {
    const char* what;
    size_t units; // of the whole name, terminator not counted
    bool with_astral;
    bool fits;
  };
  const Case cases[] = {
      {"259 units", 259, false, true},
      {"259 units with a surrogate pair", 259, true, true},
      {"260 units", 260, false, false},
      {"260 units, 259 code points", 260, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = base + "/" + sub + "/";
    if (c.with_astral) name += "\xF0\x9F\x98\x80"; // U+1F600: 4 bytes, 2 units
    while (utf16_units(name) + 4 < c.units) name += "\xC3\xA9";
    name += ".zor";
    ASSERT_EQ(utf16_units(name), c.units);

    Handle f;
    if (c.fits) {
      EXPECT_EQ(zor_create(f.h, name.c_str()), ZOR_OK);
      EXPECT_EQ(zor_close(f.h), ZOR_OK);
      EXPECT_EQ(zor_open(f.h, name.c_str()), ZOR_OK);
      EXPECT_EQ(zor_close(f.h), ZOR_OK);
      fs::remove(path_of(name));
    } else {
      EXPECT_EQ(zor_create(f.h, name.c_str()), ZOR_ERROR_CREATE);
      EXPECT_EQ(zor_close(f.h), ZOR_OK);
      EXPECT_EQ(zor_open(f.h, name.c_str()), ZOR_ERROR_OPEN);
    }
  }
  EXPECT_TRUE(fs::is_empty(path_of(base + "/" + sub)));
#endif
}

// A name that is not valid UTF-8 must not be "repaired" (with U+FFFD or by
// dropping bytes) into some other file's name.
TEST_F(ZorWindowsFiles, MalformedUtf8NamesCreateNothing) {
#ifndef _WIN32
  GTEST_SKIP() << "Linux file names are bytes, not UTF-8";
#else
  struct Case {
    const char* what;
    const char* name;
  };
  const Case cases[] = {
      {"bytes never used in UTF-8", "\xFF\xFE.zor"},          {"sequence cut short at the end", "cut\xC3"},
      {"sequence cut short before ASCII", "cut\xE6\x97.zor"}, {"overlong slash", "over\xC0\xAFlong.zor"},
      {"encoded surrogate", "half\xED\xA0\x80.zor"},          {"above U+10FFFF", "big\xF4\x90\x80\x80.zor"},
      {"stray continuation byte", "stray\x80.zor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = utf8(dir_) + "/" + c.name;
    Handle f;
    EXPECT_EQ(zor_create(f.h, name.c_str()), ZOR_ERROR_CREATE);
    EXPECT_EQ(zor_close(f.h), ZOR_OK);
    EXPECT_EQ(zor_open(f.h, name.c_str()), ZOR_ERROR_OPEN);
  }
  EXPECT_TRUE(entries().empty());
#endif
}

// Windows refuses a second open of a file when the first one denies sharing;
// two readers of one file (a player and a thumbnailer) must both work.
TEST_F(ZorWindowsFiles, TwoHandlesReadOneFileAtOnce) {
  const std::string name = utf8(dir_ / "shared.zor");
  ASSERT_EQ(write_small_file(name), ZOR_OK);
  Handle a, b;
  ASSERT_EQ(zor_open(a.h, name.c_str()), ZOR_OK);
  ASSERT_EQ(zor_open(b.h, name.c_str()), ZOR_OK);
  uint8_t fa[12] = {}, fb[12] = {};
  ASSERT_EQ(zor_video_read(b.h, fb), ZOR_OK);
  ASSERT_EQ(zor_video_read(a.h, fa), ZOR_OK);
  EXPECT_EQ(std::memcmp(fa, kFrame, sizeof fa), 0);
  EXPECT_EQ(std::memcmp(fb, kFrame, sizeof fb), 0);
}

// Every byte value, CR, LF and Ctrl-Z among them, goes through the file
// unchanged: a text-mode descriptor would grow the file at each LF and end
// reading at the first Ctrl-Z.
TEST_F(ZorWindowsFiles, FilesAreBinary) {
  std::vector<uint8_t> bytes(256);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(255 - i);
  const std::string name = utf8(dir_ / "binary.zor");
  {
    Handle f;
    ASSERT_EQ(zor_create(f.h, name.c_str()), ZOR_OK);
    zor_video_set_format(f.h, 1, 16, 16, 8, 25.0, 1);
    zor_audio_set_format(f.h, 1, 8000, 1, 8, 256);
    ASSERT_EQ(zor_video_write(f.h, bytes.data()), ZOR_OK);
    ASSERT_EQ(zor_audio_write(f.h, bytes.data(), 256), ZOR_OK);
    ASSERT_EQ(zor_close(f.h), ZOR_OK);
  }
  // Header, video index, VID chunk, audio index, AUD chunk.
  EXPECT_EQ(fs::file_size(dir_ / "binary.zor"), 104u + 520 + (36 + 256) + 520 + (28 + 256));

  Handle f;
  ASSERT_EQ(zor_open(f.h, name.c_str()), ZOR_OK);
  std::vector<uint8_t> frame(256), samples(256);
  ASSERT_EQ(zor_video_read(f.h, frame.data()), ZOR_OK);
  EXPECT_EQ(frame, bytes);
  int32_t n = 0;
  ASSERT_EQ(zor_audio_read(f.h, samples.data(), 256, &n), ZOR_OK);
  EXPECT_EQ(n, 256);
  EXPECT_EQ(samples, bytes);
}

// Writes at 64-bit offsets into a file that stays sparse where the file
// system allows, so that a 6 GiB file costs a few kilobytes.
class RawFile {
 public:
  explicit RawFile(const fs::path& p) {
#ifdef _WIN32
    fd_ = _wopen(p.c_str(), _O_CREAT | _O_TRUNC | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd_ >= 0) {
      DWORD unused = 0;
      // Without this NTFS fills the holes with zeros on disk; Wine
      // may refuse it and keep the holes anyway.
      DeviceIoControl(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0,
                      &unused, nullptr);
    }
#else
    fd_ = ::open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0666);
#endif
  }
  ~RawFile() {
#ifdef _WIN32
    if (fd_ >= 0) _close(fd_);
#else
    if (fd_ >= 0) ::close(fd_);
#endif
  }
  bool write_at(int64_t offset, const std::vector<uint8_t>& b) {
    if (fd_ < 0) return false;
#ifdef _WIN32
    return _lseeki64(fd_, offset, SEEK_SET) == offset &&
           _write(fd_, b.data(), static_cast<unsigned>(b.size())) == static_cast<int>(b.size());
#else
    return ::pwrite(fd_, b.data(), b.size(), offset) == static_cast<ssize_t>(b.size());
#endif
  }

 private:
  int fd_ = -1;
};

// Little-endian record builder.
struct Record {
  std::vector<uint8_t> b;
  explicit Record(size_t n) : b(n) {}
  void u32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void i64(size_t at, int64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
  }
  void tag(const char* t) { std::memcpy(b.data(), t, 4); }
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A hand-laid file whose index blocks and chunks lie beyond 4 GiB and
// between 2 and 4 GiB. An offset cut to 32 bits lands in the header or in a
// hole of zeros; one taken as signed 32 bits goes negative.
TEST_F(ZorWindowsFiles, ReadsChunksBeyond4GiB) {
  constexpr int64_t GiB = int64_t{1} << 30;
  constexpr int64_t video_index = 5 * GiB + 4096, frame0 = video_index + 520, frame1 = 6 * GiB + 7;
  constexpr int64_t audio_index = 4 * GiB + 104, block0 = audio_index + 520, block1 = 3 * GiB + 5;

  Record header(104);
  header.tag("ZOR");
  header.u32(4, 104);
  header.u32(8, ZOR_FORMAT_VERSION);
  header.u32(12, ZOR_FORMAT_VERSION);
  header.i64(16, video_index);
  header.u32(24, 1);  // stored frames
  header.u32(32, 2);  // frame_count
  header.u32(36, 4);  // width
  header.u32(40, 2);  // height
  header.u32(44, 24); // bits_per_pixel
  header.u32(48, 25); // rate
  header.u32(56, 1);  // key_interval
  header.i64(64, audio_index);
  header.u32(72, 1);   // audio_format
  header.u32(80, 300); // sample_count
  header.u32(84, 8000);
  header.u32(88, 1);
  header.u32(92, 8);
  header.u32(96, 256); // block_frames: blocks of 256 and 44

  auto index = [](int64_t first, int64_t second) {
    Record r(520);
    r.i64(0, first);
    r.i64(8, second);
    return r.b;
  };
  auto vid = [](const std::vector<uint8_t>& payload) {
    Record r(36);
    r.tag("VID");
    r.u32(4, 36);
    r.u32(8, ZOR_FORMAT_VERSION);
    r.u32(12, static_cast<uint32_t>(36 + payload.size()));
    r.u32(16, static_cast<uint32_t>(payload.size()));
    r.u32(20, 1); // stored
    return concat(r.b, payload);
  };
  auto aud = [](const std::vector<uint8_t>& payload) {
    Record r(28);
    r.tag("AUD");
    r.u32(4, 28);
    r.u32(8, ZOR_FORMAT_VERSION);
    r.u32(12, static_cast<uint32_t>(28 + payload.size()));
    r.u32(16, static_cast<uint32_t>(payload.size()));
    r.u32(20, 1);
    r.u32(24, 256);
    return concat(r.b, payload);
  };
  const std::vector<uint8_t> f0 = pattern(24, 1), f1 = pattern(24, 100);
  const std::vector<uint8_t> a0 = pattern(256, 50), a1 = pattern(44, 200);

  const fs::path file = dir_ / "large.zor";
  {
    RawFile raw(file);
    const bool made = raw.write_at(0, header.b) && raw.write_at(video_index, index(frame0, frame1)) &&
                      raw.write_at(frame0, vid(f0)) && raw.write_at(frame1, vid(f1)) &&
                      raw.write_at(audio_index, index(block0, block1)) && raw.write_at(block0, aud(a0)) &&
                      raw.write_at(block1, aud(a1));
    if (!made) GTEST_SKIP() << "this file system cannot hold a sparse 6 GiB file";
  }
  ASSERT_GT(fs::file_size(file), static_cast<uintmax_t>(6 * GiB));

  Handle f;
  ASSERT_EQ(zor_open(f.h, utf8(file).c_str()), ZOR_OK);
  uint32_t frames = 0;
  zor_video_get_format(f.h, &frames, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(frames, 2u);
  std::vector<uint8_t> got(24);
  ASSERT_EQ(zor_video_read(f.h, got.data()), ZOR_OK);
  EXPECT_EQ(got, f0);
  ASSERT_EQ(zor_video_read(f.h, got.data()), ZOR_OK);
  EXPECT_EQ(got, f1);
  zor_video_seek(f.h, 0);
  ASSERT_EQ(zor_video_read(f.h, got.data()), ZOR_OK);
  EXPECT_EQ(got, f0);

  std::vector<uint8_t> samples(300);
  int32_t n = 0;
  ASSERT_EQ(zor_audio_read(f.h, samples.data(), 300, &n), ZOR_OK);
  ASSERT_EQ(n, 300);
  EXPECT_EQ(samples, concat(a0, a1));
  zor_audio_seek(f.h, 260);
  ASSERT_EQ(zor_audio_read(f.h, samples.data(), 300, &n), ZOR_OK);
  ASSERT_EQ(n, 40);
  EXPECT_TRUE(std::equal(a1.begin() + 4, a1.end(), samples.begin()));
}

// A row of 8 MiB needs over 4 GiB of window coder tables: a 32-bit DLL
// cannot have them and must store the frame, as zor_encode promises for
// tables that cannot be allocated, rather than wrap the size and overrun a
// small block. A 64-bit build would really allocate them, so it skips.
TEST(ZorWindowsCodec, RowsTooLongForTheWindowTablesAreStored) {
  if (sizeof(void*) > 4) GTEST_SKIP() << "the tables fit a 64-bit address space";
  struct Case {
    const char* name;
    uint32_t width, bpp;
    int32_t method;
    bool reference;
  };
  constexpr Case cases[] = {
      {"8 MiB row, 8 bits, method 3", 8u << 20, 8, 3, false},
      {"8 MiB row, 8 bits, method 4 against a reference", 8u << 20, 8, 4, true},
      {"8 MiB + 1 row, 24 bits, method 3 against a reference", 2796203, 24, 3, true},
      {"8 MiB + 1 row, 24 bits, method 4", 2796203, 24, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t size = size_t(c.width) * (c.bpp / 8);
    // Flat frames, so that any coder that did get its tables would code
    // them to a few bytes instead of storing them.
    const std::vector<uint8_t> frame(size, 0x21), ref(size, 0x21);
    std::vector<uint8_t> out(size, 0);
    int32_t coding = -1;
    const uint32_t n = zor_encode(out.data(), frame.data(), c.reference ? ref.data() : nullptr, c.width, 1,
                                  c.bpp, c.method, &coding);
    EXPECT_EQ(coding, 1);
    ASSERT_EQ(n, size);
    EXPECT_TRUE(out == frame);
  }
}

// The interop cases written and read back by this build alone, as a test
// that names the failing case.
TEST_F(ZorWindowsFiles, InteropCasesRoundTrip) {
  for (const zorwin::InteropCase& c : zorwin::interop_cases()) {
    SCOPED_TRACE(c.name);
    const std::string name = utf8(dir_ / (std::string(c.name) + ".zor"));
    ASSERT_EQ(zorwin::write_case(c, name), "");
    EXPECT_EQ(zorwin::check_case(c, name), "");
  }
}

} // namespace
