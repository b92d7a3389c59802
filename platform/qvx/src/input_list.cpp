// Input lists: file names with the kind of media each one feeds.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "error_state.h"
#include "media_probe.h"
#include "qvx_guard.h"
#include "qvx.h"
#include "text_format.h"

// Entries keep the order they were added in, which is the index QvxListGetName() takes, and
// duplicates are allowed. The kind is a bit mask, so one file can count towards both totals.
struct QvxListObj {
  struct Entry {
    std::string name;
    int32_t kind;
  };
  std::vector<Entry> entries;
};

namespace {

int32_t capped(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// Probes each matching file anew on every call, so the cost grows with the list and nothing is
// cached. A file that cannot be opened adds 0 instead of failing the total.
template <typename Field>
int32_t list_total(QvxList list, int32_t kind, Field field) {
  if (list == nullptr) return 0;
  int64_t total = 0;
  for (const auto& e : list->entries) {
    if ((e.kind & kind) == 0) continue;
    int64_t n = field(qvx::probe_file(e.name));
    // The limit is tested before adding because signed overflow is undefined, and a single probe
    // can already return INT64_MAX. capped() then reduces the sum to at most 2147483647.
    total = (n > INT64_MAX - total) ? INT64_MAX : total + n;
  }
  return capped(total);
}

} // namespace

extern "C" {

QVX_API QvxList QvxListCreate(void) {
  QvxList list = new (std::nothrow) QvxListObj;
  if (list == nullptr) qvx::set_error_fixed(QVX_ERR_MEMORY, "Out of memory creating an input list");
  return list;
}

QVX_API void QvxListFree(QvxList list) {
  delete list;
}

static int32_t list_add(QvxList list, const char* file_name, int32_t kind) {
  if (list == nullptr) {
    qvx::set_error_fixed(QVX_ERR_ARGUMENT, "QvxListAdd: no list");
    return 0;
  }
  if (file_name == nullptr || *file_name == '\0') return 0;
  size_t len = std::strlen(file_name);
  if (len >= QVX_NAME_MAX) {
    // A shortened name would name some other file, so the whole name is
    // refused rather than cut to fit QvxListGetName's buffer.
    qvx::set_error(QVX_ERR_NAME_TOO_LONG,
                   qvx::format("File name too long (%zu bytes, at most %d): \"%.60s...\"", len,
                               QVX_NAME_MAX - 1, file_name));
    return 0;
  }
  // Accepts 8, 16 or both as 24. A value such as 9 is refused for its extra bit, and 0 because the
  // entry would match neither total.
  if (kind <= 0 || (kind & ~(QVX_KIND_VIDEO | QVX_KIND_AUDIO)) != 0) {
    qvx::set_error(QVX_ERR_ARGUMENT, qvx::format("QvxListAdd: unknown kind %d for \"%s\" (8 video, 16 audio)",
                                                 kind, file_name));
    return 0;
  }
  list->entries.push_back({std::string(file_name, len), kind});
  return 1;
}

// The last two pointers are accepted but ignored.
QVX_API int32_t QvxListAdd(QvxList list, const char* file_name, int32_t kind, void*, void*) {
  return qvx::guarded(0, [&] { return list_add(list, file_name, kind); });
}

QVX_API int32_t QvxListGetFrameCount(QvxList list) {
  return qvx::guarded(0, [&] {
    return list_total(list, QVX_KIND_VIDEO, [](const qvx::ProbeResult& r) { return r.video_frames; });
  });
}

QVX_API int32_t QvxListGetSampleCount(QvxList list) {
  return qvx::guarded(0, [&] {
    return list_total(list, QVX_KIND_AUDIO, [](const qvx::ProbeResult& r) { return r.audio_samples; });
  });
}

// The buffer must hold QVX_NAME_MAX bytes, as no size is passed. It is emptied first, so a bad
// list or index leaves a valid empty string. The negative test has to precede the cast to size_t.
QVX_API int32_t QvxListGetName(QvxList list, int32_t index, char* buffer) {
  if (buffer == nullptr) return 0;
  buffer[0] = '\0';
  if (list == nullptr || index < 0 || static_cast<size_t>(index) >= list->entries.size()) return 0;
  const std::string& name = list->entries[static_cast<size_t>(index)].name;
  // QvxListAdd admits only names that fit with their terminator.
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return 1;
}
}
