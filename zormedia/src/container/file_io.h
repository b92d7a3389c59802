// File access for the container: a descriptor with 64-bit offsets and
// positioned reads and writes, no buffering layer. The file position is
// kept by the caller, which makes the handle's state the only truth about
// where the next chunk goes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zor::container {

class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept;
  ~File() { close(); }

  // name is UTF-8. Both return false when the file cannot be opened.
  bool open_read(const char* name);
  bool create(const char* name); // write-only, create or truncate, 0666

  bool is_open() const { return fd_ >= 0; }
  // Closes the descriptor; false when the system reports an error (for a
  // written file that means data may not have reached it).
  bool close();

  // Bytes read at offset (fewer only at the end of the file or on an
  // error). A negative offset reads nothing.
  size_t read_at(int64_t offset, void* data, size_t n);
  // Bytes written at offset (fewer on an error such as a full disk).
  size_t write_at(int64_t offset, const void* data, size_t n);
  // Size of the file, -1 when it cannot be found.
  int64_t size();

  // Adopts a descriptor (used by tests to put the handle onto a failing
  // device); the previous one is closed.
  void adopt(int fd);
  int release_fd();

 private:
  int fd_ = -1;
};

// Converts zero-terminated UTF-8 to zero-terminated UTF-16 in out (room for
// capacity code units including the terminator). False when the input is not
// valid UTF-8 (overlong forms, surrogates, values above U+10FFFF) or does not
// fit whole.
bool utf8_to_utf16(const char* in, char16_t* out, size_t capacity);

// Room for a name on the wide-character open, terminator included.
inline constexpr size_t kWideNameCapacity = 260;

} // namespace zor::container
