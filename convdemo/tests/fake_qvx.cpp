/*
 * Answers the library's C functions from one Registry, which owns the objects handed out, names
 * them by kind and number and remembers which were released. Each C function records its call and
 * then applies its effect, if it has one, to live handles; the create functions make their object
 * first. Since record runs the test's onCall hook and can throw on request, a call may stand in
 * the log without having taken effect.
 */
#include "fake_qvx.h"

#include <QColor>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QPainter>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

struct QvxConverterObj {
  fakeqvx::Callbacks callbacks;
  bool aborted = false;
};
struct QvxListObj {
  std::vector<std::string> names;
};
struct QvxSourceObj {
  bool answered = false;
  bool finished = false;
  std::string file;
};
struct QvxImageObj {};
struct QvxTextObj {};

namespace fakeqvx {
namespace {

struct Handle {
  std::string name;
  bool live = true;
};

// The unique_ptr stores keep each object's address fixed while the vectors grow, which matters
// because the handle map is keyed by address. Nothing is removed before reset, so no address is
// reused until then.
struct Registry {
  State state;
  std::map<const void*, Handle> handles;
  std::map<std::string, int> counters;
  std::vector<std::unique_ptr<QvxConverterObj>> converters;
  std::vector<std::unique_ptr<QvxListObj>> lists;
  std::vector<std::unique_ptr<QvxSourceObj>> sources;
  std::vector<std::unique_ptr<QvxImageObj>> images;
  std::vector<std::unique_ptr<QvxTextObj>> texts;
};

Registry& registry() {
  static Registry r;
  return r;
}

template <typename T>
T* make(std::vector<std::unique_ptr<T>>& store, const std::string& kind) {
  Registry& r = registry();
  store.push_back(std::make_unique<T>());
  T* obj = store.back().get();
  // Counters start at 0 for each kind and are raised before use: the first two lists are list1 and
  // list2, and the first converter is still conv1.
  r.handles[obj] = Handle{kind + std::to_string(++r.counters[kind]), true};
  return obj;
}

// Released objects stay allocated so that a late use shows up in the log
// by name instead of as a crash.
void release(const void* p) {
  auto it = registry().handles.find(p);
  if (it != registry().handles.end()) it->second.live = false;
}

bool live(const void* p) {
  auto it = registry().handles.find(p);
  return it != registry().handles.end() && it->second.live;
}

std::string name(const void* p) {
  if (!p) return "null";
  auto it = registry().handles.find(p);
  if (it == registry().handles.end()) return "unknown";
  return it->second.live ? it->second.name : "freed:" + it->second.name;
}

// A null pointer is logged bare and an empty string as a pair of quotes, so the log tells the two
// apart.
std::string str(const char* s) {
  if (!s) return "null";
  std::string quoted(1, '"');
  quoted.append(s).push_back('"');
  return quoted;
}

std::string num(long long v) {
  return std::to_string(v);
}

// %g keeps six significant digits: 2.5 is logged as 2.5, but 1234567 as 1.23457e+06.
std::string numd(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// Joins the parts with commas, so record("QvxRGB", num(1), num(2), num(3)) logs QvxRGB(1,2,3).
// Parts must already be text: a bare integer would compile but be appended as a single character.
template <typename... Parts>
void record(const char* function, const Parts&... args) {
  std::string line = function;
  line += '(';
  bool first = true;
  ((line += (first ? "" : ","), line += args, first = false), ...);
  line += ')';
  if (QGuiApplication::overrideCursor()) line += " [wait]";
  State& s = registry().state;
  s.calls.push_back(line);
  // The line is stored before the hook runs, and the hook runs before the throw, so the log and
  // the hook both see the failing call.
  if (s.onCall) s.onCall(line);
  if (s.throwIn == function) throw std::runtime_error(s.throwText);
}

QvxConverterObj* converter(QvxConverter c) {
  return live(c) ? c : nullptr;
}

// A name without an entry counts as 0 and a repeated name counts each time: with a.avi set to 10,
// a list of a.avi, a.avi and b.avi totals 20.
int32_t total(QvxList list, const std::map<std::string, int32_t>& counts) {
  if (!live(list)) return 0;
  int32_t sum = 0;
  for (const std::string& n : list->names) {
    auto it = counts.find(n);
    if (it != counts.end()) sum += it->second;
  }
  return sum;
}

} // namespace

State& state() {
  return registry().state;
}

void reset() {
  // Destroys the objects and restarts the numbering at 1, so handles from before must not be used
  // again. The Registry itself stays in place, and a reference obtained from state() remains
  // valid.
  registry() = Registry{};
}

Callbacks callbacks(QvxConverter c) {
  return live(c) ? c->callbacks : Callbacks{};
}

// A released converter answers false, so ask before QvxFree, for example from the convert script.
bool aborted(QvxConverter c) {
  return live(c) && c->aborted;
}

QvxSource makeSource() {
  return make(registry().sources, "source");
}
QvxImage makeImage() {
  return make(registry().images, "image");
}
QvxConverter makeConverter() {
  return QvxCreate();
}

// The bound is inclusive: maxIndex 16 allows 17 calls, which stops a callback that never reports
// the end. For a list of one file the callback runs for index 0 and 1, and one name is returned.
std::vector<std::string> drainSource(QvxSourceFunc func, int32_t maxIndex) {
  std::vector<std::string> files;
  for (int32_t i = 0; i <= maxIndex; ++i) {
    QvxSource source = makeSource();
    func(source, i);
    if (!source->answered || source->finished) break;
    files.push_back(source->file);
  }
  return files;
}

} // namespace fakeqvx

using fakeqvx::name;
using fakeqvx::num;
using fakeqvx::numd;
using fakeqvx::record;
using fakeqvx::str;

extern "C" {

QvxConverter QvxCreate(void) {
  QvxConverter c = fakeqvx::make(fakeqvx::registry().converters, "conv");
  record("QvxCreate");
  return c;
}

void QvxFree(QvxConverter c) {
  // Recorded before the release, so the first free shows conv1 and a second one freed:conv1.
  record("QvxFree", name(c));
  fakeqvx::release(c);
}

// Defines one registration function per callback. The log gets "func" or "null" instead of an
// address, which could differ between runs; on a released converter the call is logged but nothing
// is stored.
#define FAKE_ASSIGN(fn, field, type)                                        \
  int32_t fn(QvxConverter c, type func) {                                   \
    record(#fn, name(c), func ? std::string("func") : std::string("null")); \
    if (auto* obj = fakeqvx::converter(c)) obj->callbacks.field = func;     \
    return 1;                                                               \
  }
FAKE_ASSIGN(QvxAssignVideoSource, videoSource, QvxSourceFunc)
FAKE_ASSIGN(QvxAssignVideoFunc, video, QvxVideoFunc)
FAKE_ASSIGN(QvxAssignAudioSource, audioSource, QvxSourceFunc)
FAKE_ASSIGN(QvxAssignAudioFunc, audio, QvxAudioFunc)
FAKE_ASSIGN(QvxAssignProgress, progress, QvxProgressFunc)
FAKE_ASSIGN(QvxAssignError, error, QvxErrorFunc)
#undef FAKE_ASSIGN

int32_t QvxSetFormatPreset(QvxConverter c, int32_t preset, int32_t option) {
  record("QvxSetFormatPreset", name(c), num(preset), num(option));
  return 1;
}

int32_t QvxVideoSetKeepDuration(QvxConverter c, int32_t flag) {
  record("QvxVideoSetKeepDuration", name(c), num(flag));
  return 1;
}

int32_t QvxVideoSetFileName(QvxConverter c, const char* file) {
  record("QvxVideoSetFileName", name(c), str(file));
  return 1;
}

int32_t QvxAudioSetFileName(QvxConverter c, const char* file) {
  record("QvxAudioSetFileName", name(c), str(file));
  return 1;
}

int32_t QvxConvert(QvxConverter c) {
  record("QvxConvert", name(c));
  auto& s = fakeqvx::state();
  // The script plays the library's part and calls the callbacks on this same stack. Without a
  // script no callback runs.
  if (s.convert && fakeqvx::converter(c)) s.convert(c);
  return fakeqvx::aborted(c) ? 2 : 1;
}

void QvxAbort(QvxConverter c) {
  record("QvxAbort", name(c));
  // Only raises a flag. The convert script has to look at aborted() itself to end early;
  // QvxConvert then returns 2.
  if (auto* obj = fakeqvx::converter(c)) obj->aborted = true;
}

int32_t QvxAudioGetFormat(QvxConverter c, int32_t* rate, int32_t* channels) {
  record("QvxAudioGetFormat", name(c));
  if (rate) *rate = 0;
  if (channels) *channels = 0;
  return 0;
}

double QvxGetElapsedTime(QvxConverter c) {
  record("QvxGetElapsedTime", name(c));
  return fakeqvx::state().elapsed;
}

double QvxGetRemainingTime(QvxConverter c, int32_t frames, int32_t samples) {
  record("QvxGetRemainingTime", name(c), num(frames), num(samples));
  return fakeqvx::state().remaining;
}

int32_t QvxGetError(void) {
  record("QvxGetError");
  return fakeqvx::state().error;
}

const char* QvxGetErrorStr(void) {
  record("QvxGetErrorStr");
  return fakeqvx::state().errorText.c_str();
}

QvxList QvxListCreate(void) {
  QvxList l = fakeqvx::make(fakeqvx::registry().lists, "list");
  record("QvxListCreate");
  return l;
}

void QvxListFree(QvxList l) {
  record("QvxListFree", name(l));
  fakeqvx::release(l);
}

int32_t QvxListAdd(QvxList l, const char* file, int32_t kind, void* r1, void* r2) {
  record("QvxListAdd", name(l), str(file), num(kind), r1 ? std::string("ptr") : "null",
         r2 ? std::string("ptr") : "null");
  // A blank name is refused, so an empty form field leaves the list empty and its total at 0.
  if (!fakeqvx::live(l) || !file || !*file) return 0;
  l->names.emplace_back(file);
  return 1;
}

int32_t QvxListGetFrameCount(QvxList l) {
  record("QvxListGetFrameCount", name(l));
  return fakeqvx::total(l, fakeqvx::state().frames);
}

int32_t QvxListGetSampleCount(QvxList l) {
  record("QvxListGetSampleCount", name(l));
  return fakeqvx::total(l, fakeqvx::state().samples);
}

int32_t QvxListGetName(QvxList l, int32_t index, char* buffer) {
  record("QvxListGetName", name(l), num(index));
  if (!buffer) return 0;
  // Emptied first, so a refused index leaves an empty string. The buffer must hold QVX_NAME_MAX
  // bytes; a longer name is cut to fit with its terminator.
  buffer[0] = '\0';
  if (!fakeqvx::live(l) || index < 0 || static_cast<size_t>(index) >= l->names.size()) return 0;
  std::snprintf(buffer, QVX_NAME_MAX, "%s", l->names[static_cast<size_t>(index)].c_str());
  return 1;
}

int32_t QvxSourceSetFile(QvxSource s, const char* file) {
  record("QvxSourceSetFile", name(s), str(file));
  if (fakeqvx::live(s)) {
    s->answered = true;
    s->finished = !file || !*file;
    s->file = file ? file : "";
  }
  return 1;
}

int32_t QvxSourceFinished(QvxSource s) {
  record("QvxSourceFinished", name(s));
  if (fakeqvx::live(s)) {
    s->answered = true;
    s->finished = true;
  }
  return 1;
}

QvxText QvxTextCreate(void) {
  QvxText t = fakeqvx::make(fakeqvx::registry().texts, "text");
  record("QvxTextCreate");
  return t;
}

void QvxTextFree(QvxText t) {
  record("QvxTextFree", name(t));
  fakeqvx::release(t);
}

int32_t QvxTextSetFont(QvxText t, const char* family, int32_t size, int32_t bold, int32_t antialias) {
  record("QvxTextSetFont", name(t), str(family), num(size), num(bold), num(antialias));
  return 1;
}

int32_t QvxTextSetColor(QvxText t, int32_t text, int32_t shadow, int32_t background, int32_t transparent) {
  char colours[64];
  std::snprintf(colours, sizeof colours, "0x%06X,0x%06X,0x%06X", static_cast<unsigned>(text),
                static_cast<unsigned>(shadow), static_cast<unsigned>(background));
  record("QvxTextSetColor", name(t), std::string(colours), num(transparent));
  return 1;
}

int32_t QvxTextShadow(QvxText t, int32_t depth, int32_t dx, int32_t dy) {
  record("QvxTextShadow", name(t), num(depth), num(dx), num(dy));
  return 1;
}

int32_t QvxRGB(int32_t r, int32_t g, int32_t b) {
  record("QvxRGB", num(r), num(g), num(b));
  // Red sits in the lowest byte: (1, 2, 3) gives 0x030201. Only the low eight bits of each channel
  // count, so 256 becomes 0.
  return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16);
}

int32_t QvxImgText(QvxImage image, QvxText t, int32_t x, int32_t y, const char* text) {
  record("QvxImgText", name(image), name(t), num(x), num(y), str(text));
  return 1;
}

// Paints the rectangle solid red so a test can see that the device it was
// given is really the preview's picture.
int32_t QvxImgShowInRect(QvxImage image, void* device, int32_t x, int32_t y, int32_t w, int32_t h,
                         int32_t mode) {
  record("QvxImgShowInRect", name(image), device ? std::string("device") : "null", num(x), num(y), num(w),
         num(h), num(mode));
  if (device) {
    // The cast is right only for a pointer that was a QPaintDevice* before it became void*, as in
    // VideoFrameProc. The painter ends with this block, so the caller can repaint at once.
    QPainter painter(static_cast<QPaintDevice*>(device));
    painter.fillRect(x, y, w, h, QColor(255, 0, 0));
  }
  return 1;
}

int32_t QvxImgGetWidth(QvxImage image) {
  record("QvxImgGetWidth", name(image));
  return 0;
}

int32_t QvxImgGetHeight(QvxImage image) {
  record("QvxImgGetHeight", name(image));
  return 0;
}

uint8_t* QvxImgGetBits(QvxImage image, int32_t* stride) {
  record("QvxImgGetBits", name(image));
  if (stride) *stride = 0;
  return nullptr;
}

// A fixed form the tests can predict: "T" and the seconds.
int32_t QvxMakeTimeStr(double seconds, char* buffer) {
  record("QvxMakeTimeStr", numd(seconds));
  if (!buffer) return 0;
  return std::snprintf(buffer, QVX_TIME_STR_MAX, "T%g", seconds);
}

int32_t QvxLogStart(const char* file) {
  // Only the call is logged; no trace file is written.
  record("QvxLogStart", str(file));
  return 1;
}

void QvxLogExtra(int32_t level) {
  record("QvxLogExtra", num(level));
}

} // extern "C"
