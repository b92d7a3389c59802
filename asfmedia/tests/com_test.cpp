// COM initialisation paired with the life of handles, and the load-time
// binding of the runtime.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <wmvcore/wmvcore.h>

#include "asfmedia.h"
#include "media_fixture.h"

using namespace asftest;

namespace {

// Each scenario runs in a child process (a death test), so that COM and the
// library's globals start from a known state. The child reports the line
// of the first failed check as its exit code.
#define CHECK_OR_EXIT(cond)                 \
  do {                                      \
    if (!(cond)) return __LINE__ % 250 + 1; \
  } while (0)

std::string good() {
  return media_file(media_cases()[0]);
}
std::string missing() {
  return media_dir() + "/missing.wmv";
}

// True when COM is initialised on this thread; leaves the count unchanged.
bool com_initialised() {
  const HRESULT hr = CoInitialize(nullptr);
  CoUninitialize();
  return hr == S_FALSE;
}

// Brings the library back to "no handles, COM not initialised by it".
int normalise() {
  wm_close(wm_open(good().c_str(), nullptr));
  return com_initialised() ? 1 : 0;
}

int open_fail_close() {
  CHECK_OR_EXIT(normalise() == 0);
  wm_handle* a = wm_open(good().c_str(), nullptr);
  CHECK_OR_EXIT(a);
  CHECK_OR_EXIT(com_initialised());
  CHECK_OR_EXIT(wm_open(missing().c_str(), nullptr) == nullptr);
  CHECK_OR_EXIT(com_initialised()); // the failed open changed no count
  CHECK_OR_EXIT(wm_close(a) == 1);
  CHECK_OR_EXIT(!com_initialised()); // uninitialised at the close of A
  return 0;
}

int two_handles() {
  CHECK_OR_EXIT(normalise() == 0);
  wm_handle* a = wm_open(good().c_str(), nullptr);
  wm_handle* b = wm_open(good().c_str(), nullptr);
  CHECK_OR_EXIT(a && b);
  wm_close(a);
  CHECK_OR_EXIT(com_initialised());
  wm_close(b);
  CHECK_OR_EXIT(!com_initialised());
  return 0;
}

int failed_open_keeps_com() {
  CHECK_OR_EXIT(normalise() == 0);
  CHECK_OR_EXIT(wm_open(missing().c_str(), nullptr) == nullptr);
  CHECK_OR_EXIT(com_initialised()); // until a close brings the count to 0
  wm_close(wm_open(good().c_str(), nullptr));
  CHECK_OR_EXIT(!com_initialised());
  return 0;
}

int borrowed_com_is_never_released() {
  CHECK_OR_EXIT(normalise() == 0);
  CHECK_OR_EXIT(CoInitialize(nullptr) == S_OK); // the thread's own
  for (int i = 0; i < 2; ++i) {
    wm_handle* a = wm_open(good().c_str(), nullptr);
    CHECK_OR_EXIT(a);
    CHECK_OR_EXIT(wm_close(a) == 1);
  }
  CoUninitialize(); // the thread's own pairing
  // Still initialised: the library took the thread's COM as borrowed and
  // never uninitialised it.
  CHECK_OR_EXIT(com_initialised());
  return 0;
}

TEST(AsfCom, OpenFailClose) {
  good();
  EXPECT_EXIT(std::exit(open_fail_close()), ::testing::ExitedWithCode(0), "");
}
TEST(AsfCom, TwoHandles) {
  good();
  EXPECT_EXIT(std::exit(two_handles()), ::testing::ExitedWithCode(0), "");
}
TEST(AsfCom, FailedOpenKeepsComUntilClose) {
  good();
  EXPECT_EXIT(std::exit(failed_open_keeps_com()), ::testing::ExitedWithCode(0), "");
}
TEST(AsfCom, BorrowedComIsNeverReleased) {
  good();
  EXPECT_EXIT(std::exit(borrowed_com_is_never_released()), ::testing::ExitedWithCode(0), "");
}

// ---- Load-time binding ----

namespace fs = std::filesystem;

// Places a copy of libasfmedia in <root>/lib with the runtime copy (if
// any) where its run path looks, ../platform/wmvcore, and loads it in a
// process of its own. Returns the probe's exit code; `message` gets the
// loader's text on failure.
int load_copy(const std::string& root, const char* runtime, std::string* message) {
  fs::create_directories(root + "/lib");
  fs::copy_file(ASFMEDIA_LIB, root + "/lib/libasfmedia.so", fs::copy_options::overwrite_existing);
  if (runtime) {
    fs::create_directories(root + "/platform/wmvcore");
    fs::copy_file(runtime, root + "/platform/wmvcore/libwmvcore.so.1", fs::copy_options::overwrite_existing);
  }
  const std::string out = root + "/dlerror.txt";
  const int rc = run_program({LOAD_PROBE, root + "/lib/libasfmedia.so", out});
  const auto text = read_file(out);
  *message = std::string(text.begin(), text.end());
  return rc;
}

TEST(AsfLoad, NeedsTheRuntimeWithAllFourEntryPoints) {
  std::string message;
  EXPECT_EQ(load_copy(scratch_dir("load_full"), WMVCORE_LIB, &message), 0) << message;

  EXPECT_EQ(load_copy(scratch_dir("load_missing"), nullptr, &message), 1);
  EXPECT_NE(message.find("libwmvcore"), std::string::npos) << message;

  EXPECT_EQ(load_copy(scratch_dir("load_no_indexer"), WMVCORE_NO_INDEXER_LIB, &message), 1);
  EXPECT_NE(message.find("WMCreateIndexer"), std::string::npos) << message;
}

} // namespace

#include <dlfcn.h>

extern "C" int asfmedia_header_c_check(void);

namespace {

// Every export of the header is there by name, and nothing of the
// implementation is visible beside them.
TEST(AsfLoad, ExportsExactlyTheDeclaredNames) {
  EXPECT_EQ(asfmedia_header_c_check(),
            int(sizeof(wm_wave_format)) + 4 + int(WM_FOURCC_WMV2 % 2) + ASFMEDIA_VERSION_MAJOR);
  void* lib = dlopen(ASFMEDIA_LIB, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  for (const char* name : {"wm_close",
                           "wm_open",
                           "wm_video_info",
                           "wm_video_seek",
                           "wm_video_read",
                           "wm_audio_info",
                           "wm_audio_seek",
                           "wm_audio_read",
                           "wm_get_title",
                           "wm_get_author",
                           "wm_get_copyright",
                           "wm_get_description",
                           "wm_get_genre",
                           "wm_get_year",
                           "wm_create",
                           "wm_video_write",
                           "wm_audio_write",
                           "wm_set_title",
                           "wm_set_author",
                           "wm_set_copyright",
                           "wm_set_description",
                           "wm_set_genre",
                           "wm_set_year",
                           "wm_codecs_video_init",
                           "wm_codecs_video_get_name",
                           "wm_codecs_video_get_codec_id",
                           "wm_codecs_video_get_bpp",
                           "wm_codecs_audio_init",
                           "wm_codecs_audio_get_name",
                           "wm_codecs_audio_get_codec_id",
                           "wm_encoder_installed"})
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  for (const char* hidden : {"_ZN8asfmedia11wm_com_initEv", "wm_com_init", "wm_begin_writing",
                             "wm_write_sample", "wm_get_attribute"})
    EXPECT_EQ(dlsym(lib, hidden), nullptr) << hidden;
  dlclose(lib);
}

} // namespace
