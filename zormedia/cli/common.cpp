/*
 * Carries errors, stop requests, output files and progress for the commands. Errors are thrown as
 * Failure, so unwinding runs the destructors that remove unfinished output. A signal handler
 * records the first stop signal in a global that the commands poll between steps. An OutputFile
 * picks its temporary name on construction; the command writes there, closes the file and then
 * calls commit(), while any other way out ends in discard(). Progress limits how often it redraws
 * and clears its line before a summary is printed.
 */
#include "common.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/error.h>
}

namespace zorcli {

// on_stop changes this only from 0, so it keeps the first signal for the exit status.
std::atomic<int> g_stop_signal{0};

void fail_input(const std::string& message) {
  throw Failure(kExitInput, message);
}
void fail_usage(const std::string& message) {
  throw Failure(kExitUsage, message);
}

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

namespace {

// The monotonic second at which the first stop request came.
std::atomic<int64_t> g_first_stop{0};

// Whole seconds from a clock that changes of the system time do not move. clock_gettime may be
// called inside a signal handler.
int64_t now_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec);
}

// Runs as a signal handler, so it keeps to atomics and calls that are allowed there.
void on_stop(int sig) {
  int expected = 0;
  if (g_stop_signal.compare_exchange_strong(expected, sig)) {
    g_first_stop = now_seconds();
    return;
  }
  // A second request ends the process at once, unless it came together
  // with the first (tools like timeout signal the process and then its
  // whole group).
  if (now_seconds() - g_first_stop.load() >= 2) {
    // The signal is blocked while its handler runs, so the raised one takes effect on return. The
    // process then dies by the signal itself, without destructors, and a temporary output stays
    // behind.
    signal(sig, SIG_DFL);
    raise(sig);
  }
}

// Keeps the slash, so a name can be appended directly: "out/a.mkv" gives "out/", and "a.mkv" gives
// an empty string, the current folder.
std::string folder_of(const std::string& name) {
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string base_of(const std::string& name) {
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The mask can only be read by setting it. Between the two calls the whole process runs with mask
// 0, so call this while no other thread creates files.
mode_t current_umask() {
  const mode_t m = umask(0);
  umask(m);
  return m;
}

} // namespace

void install_stop_handlers() {
  struct sigaction sa = {};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a blocking read returns EINTR and the loop sees the
  // request.
  sa.sa_flags = 0;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

OutputFile::OutputFile(std::string final_name, bool directory)
    : final_(std::move(final_name)), directory_(directory) {
  if (final_.empty()) fail_usage("an output name is needed");
  struct stat st;
  if (!directory_ && stat(final_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    // A device or a pipe (/dev/null, /dev/full, a FIFO) is written as it
    // is: it cannot be renamed over, nor removed.
    if (S_ISDIR(st.st_mode)) fail_input(final_ + ": is a folder");
    // With both names equal the caller writes straight to the target, and direct_ turns commit()
    // and discard() into no-ops.
    temp_ = final_;
    direct_ = true;
    return;
  }
  // The temporary folder of an image sequence must not hold the pattern
  // itself, which the image writer would fill in.
  std::string base = base_of(final_);
  if (directory_) std::replace(base.begin(), base.end(), '%', '_');
  // "out/clip.mkv" becomes "out/.clip.mkv.XXXXXX". Staying in the same folder keeps the later
  // rename within one file system. The extension is no longer last, so the format must be chosen
  // from the final name.
  std::string tmpl = folder_of(final_) + "." + base + ".XXXXXX";
  // mkdtemp and mkstemp write the chosen letters over the X's, so they need a writable,
  // null-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (directory_) {
    if (!mkdtemp(buf.data())) fail_input(final_ + ": cannot write: " + std::strerror(errno));
  } else {
    const int fd = mkstemp(buf.data());
    if (fd < 0) fail_input(final_ + ": cannot write: " + std::strerror(errno));
    // mkstemp makes the file private; the finished file gets the mode
    // any new file would get.
    fchmod(fd, 0666 & ~current_umask());
    // The file only reserves the name; the writer opens it again by that name.
    close(fd);
  }
  temp_ = buf.data();
}

OutputFile::~OutputFile() {
  discard();
}

// Does nothing after a commit or an earlier discard. Errors go into ec, because the destructor
// calls this and must not throw.
void OutputFile::discard() {
  if (done_ || temp_.empty() || direct_) return;
  done_ = true;
  std::error_code ec;
  std::filesystem::remove_all(temp_, ec);
}

// Call it after the writer has closed its files. done_ is set last, so when a rename fails the
// destructor still removes what is left; images already moved stay in place.
void OutputFile::commit() {
  if (done_ || direct_) return;
  if (directory_) {
    // The files of an image sequence move one by one into the folder of
    // the pattern.
    std::error_code ec;
    const std::string folder = folder_of(final_);
    for (const auto& entry : std::filesystem::directory_iterator(temp_, ec)) {
      const std::string to = folder + entry.path().filename().string();
      if (std::rename(entry.path().c_str(), to.c_str()) != 0)
        fail_input(to + ": cannot write: " + std::strerror(errno));
    }
    if (ec) fail_input(final_ + ": cannot write: " + ec.message());
    rmdir(temp_.c_str());
  } else if (std::rename(temp_.c_str(), final_.c_str()) != 0) {
    fail_input(final_ + ": cannot write: " + std::strerror(errno));
  }
  done_ = true;
}

int64_t file_size(const std::string& name) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return -1;
  return int64_t(st.st_size);
}

// 500 gives "500 B" and 1536 gives "1.5 KiB". The limit on u keeps the index inside the table, so
// larger counts stay in TiB.
std::string human_bytes(double bytes) {
  static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  while (bytes >= 1024.0 && u < 4) {
    bytes /= 1024.0;
    ++u;
  }
  char text[32];
  std::snprintf(text, sizeof text, u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
  return text;
}

Progress::Progress(std::string verb, bool quiet, bool capture)
    : verb_(std::move(verb)),
      quiet_(quiet),
      tty_(isatty(STDERR_FILENO) == 1),
      capture_(capture),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

double Progress::elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

// Rounds to the nearest second: 3725.6 becomes 3726 and prints as 1:02:06. Negative input is set
// to 0 before the unsigned conversion.
static std::string clock_text(double seconds) {
  if (seconds < 0) seconds = 0;
  const auto s = uint64_t(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", (unsigned long long)(s / 3600),
                (unsigned long long)(s / 60 % 60), (unsigned long long)(s % 60));
  return text;
}

std::string Progress::line(uint64_t done, uint64_t total, double media_seconds, int64_t out_bytes,
                           uint64_t dropped) const {
  const double t = elapsed();
  const double fps = t > 0 ? double(done) / t : 0.0;
  char text[256];
  int n = 0;
  if (capture_) {
    n = std::snprintf(text, sizeof text, "%s %llu frames, %s elapsed, %llu dropped, %.1f fps", verb_.c_str(),
                      (unsigned long long)done, clock_text(t).c_str(), (unsigned long long)dropped, fps);
  } else if (total > 0) {
    n = std::snprintf(text, sizeof text, "%s %llu/%llu frames (%.1f%%), %.1f fps", verb_.c_str(),
                      (unsigned long long)done, (unsigned long long)total,
                      100.0 * double(done) / double(total), fps);
  } else {
    n = std::snprintf(text, sizeof text, "%s %llu frames, %.1f fps", verb_.c_str(), (unsigned long long)done,
                      fps);
  }
  std::string s(text, size_t(n > 0 ? n : 0));
  // Speed against playing time: 60 seconds of media done in 30 seconds print as 2.00x.
  if (!capture_ && t > 0 && media_seconds > 0) {
    std::snprintf(text, sizeof text, ", %.2fx", media_seconds / t);
    s += text;
  }
  if (out_bytes >= 0) s += ", " + human_bytes(double(out_bytes));
  // Assumes the pace so far: 25 of 100 frames in 10 seconds leave 10 * 75 / 25 = 30 seconds. done
  // < total also keeps the unsigned subtraction from wrapping.
  if (!capture_ && total > 0 && done > 0 && done < total)
    s += ", " + clock_text(t * double(total - done) / double(done)) + " left";
  return s;
}

void Progress::update(uint64_t done, uint64_t total, double media_seconds, int64_t out_bytes,
                      uint64_t dropped) {
  if (quiet_ || !tty_) return;
  const auto now = std::chrono::steady_clock::now();
  // The first call draws at once; later ones are dropped until 250 ms have passed.
  if (drawn_ && now - last_ < std::chrono::milliseconds(250)) return;
  last_ = now;
  drawn_ = true;
  // Returns to the start of the line and erases what a longer earlier text left behind.
  std::fprintf(stderr, "\r%s\033[K", line(done, total, media_seconds, out_bytes, dropped).c_str());
  std::fflush(stderr);
}

// An empty summary just clears the line, which check uses before it prints its verdict on stdout.
void Progress::finish(const std::string& summary) {
  if (quiet_) return;
  if (tty_ && drawn_) std::fprintf(stderr, "\r\033[K");
  drawn_ = false;
  if (!summary.empty()) std::fprintf(stderr, "%s\n", summary.c_str());
}

} // namespace zorcli
