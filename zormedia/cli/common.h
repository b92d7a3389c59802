// Pieces every command of the zor tool shares: errors with their exit
// status, the output written under a temporary name, the progress line and
// the stop request from SIGINT/SIGTERM.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace zorcli {

// Exit statuses: 0 done, 1 bad input (or an output that cannot be written),
// 2 bad usage, 128 + signal for a conversion of a file cut short by a signal.
constexpr int kExitInput = 1;
constexpr int kExitUsage = 2;

// An error that ends the command with one line on stderr.
struct Failure : std::runtime_error {
  int status;
  Failure(int s, const std::string& message) : std::runtime_error(message), status(s) {}
};

[[noreturn]] void fail_input(const std::string& message);
[[noreturn]] void fail_usage(const std::string& message);

// Text of an FFmpeg error code.
std::string av_error_text(int code);

// Options every command takes.
struct Common {
  bool quiet = false;
};

// The signal that asked the tool to stop (SIGINT or SIGTERM), 0 while none
// came. The first one asks for a clean end; one that comes two seconds or
// more after it ends the process at once.
extern std::atomic<int> g_stop_signal;
void install_stop_handlers();
inline bool stop_requested() {
  return g_stop_signal.load(std::memory_order_relaxed) != 0;
}

// A file (or, for image sequences, a folder of files) written under a
// temporary name beside its final name and renamed there by commit(), so
// that nothing half-written is ever found under the output name. The
// destructor removes whatever was not committed.
class OutputFile {
 public:
  explicit OutputFile(std::string final_name, bool directory = false);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& temp_name() const { return temp_; }
  const std::string& name() const { return final_; }
  // Renames into place; throws Failure naming the output on failure.
  void commit();
  void discard();

 private:
  std::string final_;
  std::string temp_;
  bool directory_;
  bool direct_ = false;
  bool done_ = false;
};

// Size of a file, or -1.
int64_t file_size(const std::string& name);

// Human-readable byte count ("12.3 MiB").
std::string human_bytes(double bytes);

// The progress line on stderr: redrawn a few times a second when stderr is
// a terminal, one summary line at the end otherwise, nothing when quiet.
class Progress {
 public:
  Progress(std::string verb, bool quiet, bool capture = false);
  // done/total frames (total 0 = unknown), media seconds done, output
  // bytes so far, frames dropped (capture).
  void update(uint64_t done, uint64_t total, double media_seconds, int64_t out_bytes, uint64_t dropped = 0);
  // The final line (or the summary when stderr is no terminal).
  void finish(const std::string& summary);
  double elapsed() const;

 private:
  std::string line(uint64_t done, uint64_t total, double media_seconds, int64_t out_bytes,
                   uint64_t dropped) const;
  std::string verb_;
  bool quiet_;
  bool tty_;
  bool capture_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

} // namespace zorcli
