#include "container/file_io.h"

#include <cerrno>
#include <climits>

#ifdef _WIN32
#  include <fcntl.h>
#  include <io.h>
#  include <stdio.h>
#  include <sys/stat.h>
#  include <wchar.h>
#else
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace zor::container {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void File::adopt(int fd) {
  close();
  fd_ = fd;
}

int File::release_fd() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool utf8_to_utf16(const char* in, char16_t* out, size_t capacity) {
  const auto* s = reinterpret_cast<const unsigned char*>(in);
  size_t n = 0;
  while (*s) {
    uint32_t cp;
    int extra;
    if (*s < 0x80) {
      cp = *s;
      extra = 0;
    } else if ((*s & 0xE0) == 0xC0) {
      cp = *s & 0x1Fu;
      extra = 1;
    } else if ((*s & 0xF0) == 0xE0) {
      cp = *s & 0x0Fu;
      extra = 2;
    } else if ((*s & 0xF8) == 0xF0) {
      cp = *s & 0x07u;
      extra = 3;
    } else {
      return false;
    }
    ++s;
    for (int i = 0; i < extra; ++i, ++s) {
      if ((*s & 0xC0) != 0x80) return false; // also stops at the terminator
      cp = cp << 6 | (*s & 0x3Fu);
    }
    static constexpr uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x10000) {
      if (n + 2 >= capacity) return false;
      cp -= 0x10000;
      out[n++] = char16_t(0xD800 + (cp >> 10));
      out[n++] = char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      if (n + 1 >= capacity) return false;
      out[n++] = char16_t(cp);
    }
  }
  if (n >= capacity) return false;
  out[n] = 0;
  return true;
}

#ifdef _WIN32

// Windows: the name goes to the wide-character open (the narrow one would
// take it in the ANSI code page); binary mode, no inheritance into child
// processes, 64-bit seeks. There is no positioned read there, so each access
// seeks first; a handle is used by one thread at a time, so this is safe.

static int open_wide(const char* name, int flags, int mode) {
  char16_t wide[kWideNameCapacity];
  if (!utf8_to_utf16(name, wide, kWideNameCapacity)) return -1;
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return _wopen(reinterpret_cast<const wchar_t*>(wide), flags, mode);
}

bool File::open_read(const char* name) {
  adopt(open_wide(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT, 0));
  return fd_ >= 0;
}

bool File::create(const char* name) {
  adopt(open_wide(name, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE));
  return fd_ >= 0;
}

bool File::close() {
  if (fd_ < 0) return true;
  const int r = _close(fd_);
  fd_ = -1;
  return r == 0;
}

size_t File::read_at(int64_t offset, void* data, size_t n) {
  if (fd_ < 0 || offset < 0 || _lseeki64(fd_, offset, SEEK_SET) != offset) return 0;
  size_t done = 0;
  auto* p = static_cast<char*>(data);
  while (done < n) {
    const size_t left = n - done;
    const unsigned chunk = left > (1u << 30) ? (1u << 30) : unsigned(left);
    const int r = _read(fd_, p + done, chunk);
    if (r <= 0) break;
    done += size_t(r);
  }
  return done;
}

size_t File::write_at(int64_t offset, const void* data, size_t n) {
  if (fd_ < 0 || offset < 0 || _lseeki64(fd_, offset, SEEK_SET) != offset) return 0;
  size_t done = 0;
  const auto* p = static_cast<const char*>(data);
  while (done < n) {
    const size_t left = n - done;
    const unsigned chunk = left > (1u << 30) ? (1u << 30) : unsigned(left);
    const int r = _write(fd_, p + done, chunk);
    if (r <= 0) break;
    done += size_t(r);
  }
  return done;
}

int64_t File::size() {
  struct _stati64 st;
  if (fd_ < 0 || _fstati64(fd_, &st) != 0) return -1;
  return int64_t(st.st_size);
}

#else

static_assert(sizeof(off_t) == 8, "the container needs 64-bit file offsets");

bool File::open_read(const char* name) {
  int fd;
  do fd = ::open(name, O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  adopt(fd);
  return fd_ >= 0;
}

bool File::create(const char* name) {
  int fd;
  do fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  adopt(fd);
  return fd_ >= 0;
}

bool File::close() {
  if (fd_ < 0) return true;
  // No retry on EINTR: on Linux the descriptor is gone either way.
  const int r = ::close(fd_);
  fd_ = -1;
  return r == 0;
}

// pread and pwrite may move fewer bytes than asked or be interrupted: both
// are driven to the whole count, or until the call stops making progress.
template <typename Byte, typename Call>
static size_t transfer_at(int fd, int64_t offset, Byte* p, size_t n, Call call) {
  if (fd < 0 || offset < 0) return 0;
  size_t done = 0;
  while (done < n) {
    if (offset > INT64_MAX - int64_t(done)) break;
    const size_t left = n - done;
    const ssize_t r = call(fd, p + done, left > SSIZE_MAX ? SSIZE_MAX : left, off_t(offset + int64_t(done)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += size_t(r);
  }
  return done;
}

size_t File::read_at(int64_t offset, void* data, size_t n) {
  return transfer_at(fd_, offset, static_cast<char*>(data), n, ::pread);
}

size_t File::write_at(int64_t offset, const void* data, size_t n) {
  return transfer_at(fd_, offset, static_cast<const char*>(data), n, ::pwrite);
}

int64_t File::size() {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return int64_t(st.st_size);
}

#endif

} // namespace zor::container
