// Failing writes, files above 4 GiB, and one handle per thread.
#include "zor_test_util.h"

#include <csignal>
#include <filesystem>
#include <system_error>
#include <thread>

#ifndef _WIN32
#  include <fcntl.h>
#  include <sys/resource.h>
#  include <sys/wait.h>
#  include <unistd.h>
#endif

#include "container/handle.h"

using namespace zortest;

namespace {

// Full devices and file size limits are POSIX facilities.
#ifndef _WIN32

TEST(ZorWriteFailure, FullDeviceNeverReportsSuccess) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  Handle h = make_handle();
  EXPECT_EQ(zor_create(h.get(), "/dev/full"), ZOR_ERROR_WRITE);
  zor_video_set_format(h.get(), 1, 4, 4, 8, 25.0, 1);
  zor_audio_set_format(h.get(), 1, 10, 1, 8, 4);
  const Bytes f(16, 3), s(10, 4);
  uint32_t written = 99;
  EXPECT_EQ(zor_video_write_ex(h.get(), f.data(), nullptr, &written), ZOR_ERROR_WRITE);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(zor_audio_write_ex(h.get(), s.data(), 10, &written), ZOR_ERROR_WRITE);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(zor_close(h.get()), ZOR_ERROR_WRITE); // the header rewrite fails: kept
  EXPECT_EQ(zor_close(h.get()), ZOR_ERROR_WRITE); // and can be called again
  // Put the handle back to clear for the deleter.
  h->file.adopt(-1);
  h->mode = zor::container::Mode::clear;
}

// Runs body in a child process under RLIMIT_FSIZE (a process-wide setting)
// and returns its exit code.
template <class F>
int in_child_with_fsize(rlim_t limit, F body) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN); // the write then fails with EFBIG
    rlimit rl{limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(ZorWriteFailure, FileSizeLimitGivesStatus2) {
  TempDir dir;
  const std::string path = dir.file("limit.zor");
  // Codes: 0 = as expected; others name the step that went wrong.
  const int video = in_child_with_fsize(4000, [&] {
    zor_handle* h = zor_handle_alloc();
    if (zor_create(h, path.c_str()) != ZOR_OK) return 1;
    zor_video_set_format(h, 1, 20, 20, 8, 25.0, 1); // 436-byte chunks
    int first_failure = -1;
    const Bytes f(400, 1);
    for (int i = 0; i < 20; ++i) {
      const int32_t st = zor_video_write(h, f.data());
      if (st == ZOR_ERROR_WRITE && first_failure < 0)
        first_failure = i;
      else if (st != ZOR_OK && st != ZOR_ERROR_WRITE)
        return 2;
    }
    // 104 + 520 + 7 * 436 = 3676; the 8th chunk crosses 4000.
    if (first_failure != 7) return 3;
    // Index and header lie below the limit and are written, but the
    // file is not whole and close says so.
    if (zor_close(h) != ZOR_ERROR_WRITE) return 4;
    zor_handle_free(h);
    return 0;
  });
  EXPECT_EQ(video, 0);

  // Only the last, short audio block lies beyond the limit: close is the
  // only call that can report it.
  const int audio = in_child_with_fsize(2000, [&] {
    zor_handle* h = zor_handle_alloc();
    if (zor_create(h, path.c_str()) != ZOR_OK) return 1;
    zor_audio_set_format(h, 1, 1000, 1, 8, 1000);
    const Bytes s(1000 + 600, 5);
    if (zor_audio_write(h, s.data(), 1000 + 600) != ZOR_OK) // block at 624..1651
      return 2;
    if (zor_close(h) != ZOR_ERROR_WRITE) // 600 more bytes from 1652 cross 2000
      return 3;
    zor_handle_free(h);
    return 0;
  });
  EXPECT_EQ(audio, 0);
}

TEST(ZorWriteFailure, CloseRetriesAFailedHeaderRewrite) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  const std::string path = dir.file("retry.zor");
  Handle h = make_handle();
  ASSERT_EQ(zor_create(h.get(), path.c_str()), ZOR_OK);
  zor_video_set_format(h.get(), 1, 2, 2, 8, 25.0, 1);
  const Bytes f = {1, 2, 3, 4};
  ASSERT_EQ(zor_video_write(h.get(), f.data()), ZOR_OK);
  // The disk fills up just before close.
  const int good = h->file.release_fd();
  h->file.adopt(open("/dev/full", O_WRONLY | O_CLOEXEC));
  EXPECT_EQ(zor_close(h.get()), ZOR_ERROR_WRITE);
  EXPECT_EQ(read_file(path).size(), 104u + 520 + 40);
  EXPECT_EQ(le32(read_file(path), 32), 0u); // header still provisional
  // Space again: the retry writes the index and the header.
  h->file.adopt(good);
  EXPECT_EQ(zor_close(h.get()), ZOR_OK);
  const Bytes b = read_file(path);
  EXPECT_EQ(le32(b, 32), 1u);
  EXPECT_EQ(le64(b, 104), 624);
  ASSERT_EQ(zor_open(h.get(), path.c_str()), ZOR_OK);
  Bytes got(4);
  ASSERT_EQ(zor_video_read(h.get(), got.data()), ZOR_OK);
  EXPECT_EQ(got, f);
}

#endif // _WIN32

constexpr int64_t kBeyond4G = (int64_t(5) << 30) + 12345;

bool sparse_ok(const std::string& path) {
  // Some file systems (or quotas) refuse a 5 GiB sparse file.
  std::error_code ec;
  write_file(path, {});
  std::filesystem::resize_file(path, uintmax_t(kBeyond4G + 4096), ec);
  const bool ok = !ec;
  std::filesystem::remove(path, ec);
  return ok;
}

TEST(ZorLargeFile, ReadsAChunkBeyond4GiB) {
  TempDir dir;
  const std::string path = dir.file("big.zor");
  if (!sparse_ok(path)) GTEST_SKIP() << "no room for a sparse file above 4 GiB";
  // Hand-made: the index points at a VID chunk at 5 GiB + 12345, the audio
  // index lies there too.
  Builder b;
  b.header();
  b.video(104, 1, 1, 2, 2, 8, 1);
  b.audio(624, 1, 4, 10, 1, 8, 4);
  b.index_block(104, {kBeyond4G});
  b.index_block(624, {kBeyond4G + 40});
  Builder tail;
  tail.vid(0, {9, 8, 7, 6}, 1);
  tail.aud(40, {1, 2, 3, 4}, 1, 4);
  {
    zor::container::File raw; // 64-bit offsets on every platform
    ASSERT_TRUE(raw.create(path.c_str()));
    ASSERT_EQ(raw.write_at(0, b.bytes.data(), b.bytes.size()), b.bytes.size());
    ASSERT_EQ(raw.write_at(kBeyond4G, tail.bytes.data(), tail.bytes.size()), tail.bytes.size());
  }

  Handle h = make_handle();
  ASSERT_EQ(zor_open(h.get(), path.c_str()), ZOR_OK);
  Bytes f(4), s(4);
  ASSERT_EQ(zor_video_read(h.get(), f.data()), ZOR_OK);
  EXPECT_EQ(f, (Bytes{9, 8, 7, 6}));
  int32_t got = 0;
  ASSERT_EQ(zor_audio_read(h.get(), s.data(), 4, &got), ZOR_OK);
  EXPECT_EQ(got, 4);
  EXPECT_EQ(s, (Bytes{1, 2, 3, 4}));
}

TEST(ZorLargeFile, WriterKeeps64BitOffsets) {
  TempDir dir;
  const std::string path = dir.file("bigw.zor");
  if (!sparse_ok(path)) GTEST_SKIP() << "no room for a sparse file above 4 GiB";
  Handle h = make_handle();
  ASSERT_EQ(zor_create(h.get(), path.c_str()), ZOR_OK);
  zor_video_set_format(h.get(), 1, 2, 2, 8, 25.0, 1);
  zor_audio_set_format(h.get(), 1, 10, 1, 8, 4);
  // As if 5 GiB of chunks had been written already.
  h->write_end = kBeyond4G;
  for (uint8_t i = 0; i < 66; ++i) { // a second index block, also beyond 4 GiB
    const Bytes f(4, i), s(4, uint8_t(i + 100));
    ASSERT_EQ(zor_video_write(h.get(), f.data()), ZOR_OK);
    ASSERT_EQ(zor_audio_write(h.get(), s.data(), 4), ZOR_OK);
  }
  ASSERT_EQ(zor_close(h.get()), ZOR_OK);
  ASSERT_EQ(zor_open(h.get(), path.c_str()), ZOR_OK);
  EXPECT_EQ(h->header.video_index_offset, kBeyond4G);
  for (uint8_t i = 0; i < 66; ++i) {
    Bytes f(4), s(4);
    int32_t got = 0;
    ASSERT_EQ(zor_video_read(h.get(), f.data()), ZOR_OK);
    ASSERT_EQ(zor_audio_read(h.get(), s.data(), 4, &got), ZOR_OK);
    EXPECT_EQ(f, Bytes(4, i));
    EXPECT_EQ(s, Bytes(4, uint8_t(i + 100)));
  }
  zor_video_seek(h.get(), 3);
  Bytes f(4);
  ASSERT_EQ(zor_video_read(h.get(), f.data()), ZOR_OK); // back to the first block
  EXPECT_EQ(f, Bytes(4, 3));
}

TEST(ZorThreads, OneHandlePerThread) {
  TempDir dir;
  constexpr int kThreads = 6;
  int failures[kThreads] = {};
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t) {
    pool.emplace_back([&, t] {
      const std::string path = dir.file("thread" + std::to_string(t) + ".zor");
      const int32_t method = 1 + t % 4;
      for (int round = 0; round < 3; ++round) {
        zor_handle* h = zor_handle_alloc();
        bool ok = zor_create(h, path.c_str()) == ZOR_OK;
        zor_video_set_format(h, method, 32, 16, 24, 25.0, 5);
        zor_audio_set_format(h, 1, 8000, 2, 16, 300);
        for (uint32_t i = 0; i < 20 && ok; ++i) {
          ok = zor_video_write(h, make_frame(32, 16, 24, i, uint32_t(t)).data()) == ZOR_OK;
          const Bytes s = make_samples(400, i * 400);
          ok = ok && zor_audio_write(h, s.data(), 100) == ZOR_OK;
        }
        ok = zor_close(h) == ZOR_OK && ok;
        ok = ok && zor_open(h, path.c_str()) == ZOR_OK;
        Bytes f(32 * 16 * 3), s(8000);
        for (uint32_t i = 0; i < 20 && ok; ++i)
          ok = zor_video_read(h, f.data()) == ZOR_OK && f == make_frame(32, 16, 24, i, uint32_t(t));
        int32_t got = 0;
        ok = ok && zor_audio_read(h, s.data(), 2000, &got) == ZOR_OK && got == 2000 &&
             s == make_samples(8000, 0);
        zor_close(h);
        zor_handle_free(h);
        if (!ok) ++failures[t];
      }
    });
  }
  for (std::thread& th : pool) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST(ZorHandle, ReuseAndReopenRelease) {
  TempDir dir;
  const std::string a = dir.file("a.zor"), b = dir.file("b.zor");
  Handle h = make_handle();
  ASSERT_EQ(zor_create(h.get(), a.c_str()), ZOR_OK);
  zor_video_set_format(h.get(), 1, 1, 1, 8, 1.0, 1);
  const uint8_t px = 1;
  ASSERT_EQ(zor_video_write(h.get(), &px), ZOR_OK);
  ASSERT_EQ(zor_close(h.get()), ZOR_OK);
  // A failed open leaves the file open; opening again on the same handle
  // releases it instead of leaking it (ASan's leak check and the fd count
  // watch this).
  write_file(b, Bytes{'n', 'o', 'p', 'e'});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(zor_open(h.get(), b.c_str()), ZOR_ERROR_NOT_ZOR);
  EXPECT_EQ(zor_open(h.get(), a.c_str()), ZOR_OK);
  uint8_t got = 0;
  EXPECT_EQ(zor_video_read(h.get(), &got), ZOR_OK);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(zor_create(h.get(), b.c_str()), ZOR_OK);
  EXPECT_EQ(zor_close(h.get()), ZOR_OK);
  EXPECT_EQ(read_file(b).size(), 104u);
}

} // namespace

// A coded payload that ends long before its frame is full: the decoder is
// given no length and goes on reading codes, so the bytes behind the payload
// must still lie inside the reader's own buffer (ASan tells). Literal codes
// of 0xFF bytes, then zero bits that read as runs, fill a 64x64 frame only
// about 50 bytes past a 4-byte payload.
TEST(ZorHostileFile, ShortCodedPayloadStaysInTheReadersBuffer) {
  TempDir dir;
  for (uint32_t coding : {2u, 3u, 4u}) {
    SCOPED_TRACE(coding);
    Builder b;
    b.header();
    b.video(104, coding, 1, 64, 64, 8, 1);
    b.index_block(104, {624});
    b.vid(624, Bytes(4, 0xFF), coding);
    const std::string path = dir.file("short_payload.zor");
    write_file(path, b.bytes);

    Handle h = make_handle();
    ASSERT_EQ(zor_open(h.get(), path.c_str()), ZOR_OK);
    Bytes frame(64 * 64, 0xAA);
    EXPECT_EQ(zor_video_read(h.get(), frame.data()), ZOR_OK);
  }
}
