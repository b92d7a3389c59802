// Allocation failures inside the runtime: every C++ allocation of an open,
// read, detect and write sequence is made to fail in turn. No exception may
// reach the caller, and a call that met the failure reports a failure code.
//
// This program replaces the global operator new, so it is a test binary of
// its own: the replacement reaches into libwmvcore, whose allocations all
// come through it.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include <wmvcore/wmvcore.h>

// The replacements below pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

extern char** environ;

namespace {

// Allocation number `fail_at` (counted from arming) fails; 0 never.
long fail_at = 0;
// Counts while armed and starts again from zero for each run of a sequence.
long allocations = 0;
bool armed = false;
bool failed = false; // the planted failure happened

// Shared by the four operator new forms below. Comparing for equality makes exactly one allocation
// of a run fail; those after it succeed again, so the runtime's recovery path has memory to work
// with. Nothing is counted while disarmed, which keeps the numbering free of what gtest and the
// test itself allocate.
void* allocate(size_t n) noexcept {
  if (armed && ++allocations == fail_at) {
    failed = true;
    return nullptr;
  }
  // malloc(0) may return null, which the callers would take for a failure, so a request for zero
  // bytes becomes one byte.
  return std::malloc(n ? n : 1);
}

} // namespace

// The throwing forms turn the null into bad_alloc, while the nothrow forms hand it on. Both ways
// of meeting a failure are therefore exercised.
void* operator new(size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  return allocate(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return allocate(n);
}
// Memory from the operators above comes from malloc, so each delete form has to end in free. The
// sized forms have no use for the size.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}

namespace {

// Scratch directory, set by SetUpTestSuite before a test runs and used to build the paths of the
// sequences.
std::string dir;

// Starts args[0], looked up in PATH, and waits for it. The result is the exit code, or -1 if the
// program could not be started or did not exit normally, so comparing with 0 covers all three. The
// pointers in argv borrow from args, which outlives the wait.
int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Widens byte by byte, which is correct for ASCII alone; the temporary paths used here are ASCII.
std::u16string wide(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

// One step of a sequence: the call's result, or a note that an exception
// came out of it.
class Steps {
 public:
  // Runs one runtime call armed; false ends the sequence.
  template <class F>
  bool call(const char* what, F f) {
    // Armed just around the call itself, so a failure can be planted in the runtime but not in the
    // test's own strings and vectors.
    armed = true;
    // Tells a failure planted during this call from one that an earlier, lenient call has already
    // absorbed; only the former may be held against this call.
    const bool before = failed;
    HRESULT hr = S_OK;
    try {
      hr = f();
    } catch (...) {
      // Disarm before reporting, because building the gtest message allocates and would otherwise
      // be counted, or even fail.
      armed = false;
      ADD_FAILURE() << what << ": an exception left the runtime (allocation " << fail_at << ")";
      return false;
    }
    armed = false;
    if (!before && failed && SUCCEEDED(hr) && must_fail_) {
      ADD_FAILURE() << what << ": succeeded although allocation " << fail_at << " failed";
    }
    if (FAILED(hr)) {
      // After a planted failure a failing call is the expected end of the sequence. Without one it
      // is a defect in the sequence or the runtime and gets reported.
      if (!failed) ADD_FAILURE() << what << " failed without a planted failure: " << std::hex << hr;
      return false;
    }
    return true;
  }
  // Calls whose failed allocation may be absorbed (a spare buffer, a
  // dropped queue entry) are allowed to succeed.
  void lenient() { must_fail_ = false; }

 private:
  bool must_fail_ = true;
};

// The sequences return true when they ran to their end.
bool read_sequence(const std::string& path) {
  // Throughout the sequences a step runs only while ok holds, but the releases run regardless, so
  // a run cut short at any point still lets go of what it obtained.
  Steps s;
  s.lenient();
  IWMSyncReader* r = nullptr;
  if (!s.call("WMCreateSyncReader", [&] { return WMCreateSyncReader(nullptr, 0, &r); })) return false;
  const std::u16string name = wide(path);
  bool ok = s.call("Open", [&] { return r->Open(name.c_str()); });
  IWMProfile* profile = nullptr;
  ok = ok && s.call("QueryInterface",
                    [&] { return r->QueryInterface(IID_IWMProfile, reinterpret_cast<void**>(&profile)); });
  DWORD streams = 0;
  ok = ok && s.call("GetStreamCount", [&] { return profile->GetStreamCount(&streams); });
  for (DWORD i = 0; ok && i < streams; ++i) {
    IWMStreamConfig* config = nullptr;
    ok = s.call("GetStream", [&] { return profile->GetStream(i, &config); });
    // Tested by pointer and not by ok, so whatever the call handed out is released even when it
    // reported an error.
    if (config) config->Release();
    IWMOutputMediaProps* props = nullptr;
    ok = ok && s.call("GetOutputProps", [&] { return r->GetOutputProps(i, &props); });
    DWORD size = 0;
    ok = ok && s.call("GetMediaType", [&] { return props->GetMediaType(nullptr, &size); });
    if (props) props->Release();
  }
  if (profile) profile->Release();
  ok = ok && s.call("SetRange", [&] { return r->SetRange(0, 0); });
  int samples = 0;
  while (ok) {
    INSSBuffer* sample = nullptr;
    QWORD time = 0, duration = 0;
    DWORD flags = 0, output = 0;
    WORD number = 0;
    HRESULT hr = S_OK;
    ok = s.call("GetNextSample", [&] {
      // The end of the stream is a failure code, which Steps would report as an unexpected error.
      // It is passed on as S_OK, and hr keeps the real result for the check that leaves the loop.
      hr = r->GetNextSample(0, &sample, &time, &duration, &flags, &output, &number);
      return hr == NS_E_NO_MORE_SAMPLES ? S_OK : hr;
    });
    if (sample) sample->Release();
    // Leaves with ok still true, so the calls after the loop are swept as well.
    if (hr == NS_E_NO_MORE_SAMPLES) break;
    ++samples;
  }
  // Seeks back to half a second (5000000 units of 100 ns) after the end was reached, so the
  // allocations of a seek in a used reader are covered too.
  ok = ok && s.call("SetRange", [&] { return r->SetRange(5000000, 0); });
  IWMHeaderInfo* info = nullptr;
  ok = ok && s.call("QueryInterface",
                    [&] { return r->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&info)); });
  WORD stream = 0, length = 0;
  ok = ok && s.call("GetAttributeByName", [&] {
    const HRESULT hr = info->GetAttributeByName(&stream, u"Title", nullptr, nullptr, &length);
    // The clip is made without a title, so not finding one counts as success here.
    return hr == ASF_E_NOTFOUND ? S_OK : hr;
  });
  if (info) info->Release();
  if (r) {
    r->Close();
    r->Release();
  }
  // The clip has ten video frames, so more than ten samples means sound arrived as well. This
  // catches a lenient run that absorbed a failure by ending the stream early.
  EXPECT_TRUE(!ok || samples > 10);
  return ok;
}

bool detect_sequence(const std::string& path) {
  // Not lenient: a detector call that meets the planted failure has to return a failure code.
  Steps s;
  IMediaDet* det = nullptr;
  if (!s.call("CoCreateInstance", [&] {
        return CoCreateInstance(CLSID_MediaDet, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaDet,
                                reinterpret_cast<void**>(&det));
      }))
    return false;
  // Made outside s.call and thus unarmed; this allocation is preparation and not under test.
  BSTR name = SysAllocString(wide(path).c_str());
  bool ok = s.call("put_Filename", [&] { return det->put_Filename(name); });
  SysFreeString(name);
  LONG count = 0;
  ok = ok && s.call("get_OutputStreams", [&] { return det->get_OutputStreams(&count); });
  for (LONG i = 0; ok && i < count; ++i) {
    // Zeroed for each stream, so the cbFormat check below holds even if get_StreamMediaType is
    // never reached or fails.
    AM_MEDIA_TYPE mt{};
    double length = 0;
    ok = s.call("put_CurrentStream", [&] { return det->put_CurrentStream(i); }) &&
         s.call("get_StreamMediaType", [&] { return det->get_StreamMediaType(&mt); }) &&
         s.call("get_StreamLength", [&] { return det->get_StreamLength(&length); });
    // The format block belongs to the caller and is freed even when get_StreamLength fails after
    // it was filled.
    if (mt.cbFormat) CoTaskMemFree(mt.pbFormat);
  }
  det->Release();
  return ok;
}

// A 32x24 WMV2 stream and a WMA stream, two frames and a second of sound.
bool write_sequence(const std::string& path) {
  Steps s;
  IWMProfileManager* manager = nullptr;
  if (!s.call("WMCreateProfileManager", [&] { return WMCreateProfileManager(&manager); })) return false;
  IWMProfile* profile = nullptr;
  IWMCodecInfo* codecs = nullptr;
  IWMWriter* writer = nullptr;
  bool ok = s.call("CreateEmptyProfile", [&] { return manager->CreateEmptyProfile(WMT_VER_9_0, &profile); });
  ok = ok && s.call("QueryInterface", [&] {
    return manager->QueryInterface(IID_IWMCodecInfo, reinterpret_cast<void**>(&codecs));
  });
  DWORD video_codecs = 0;
  ok = ok &&
       s.call("GetCodecInfoCount", [&] { return codecs->GetCodecInfoCount(MEDIATYPE_Video, &video_codecs); });
  ok = ok && video_codecs > 0;
  for (int k = 0; ok && k < 2; ++k) {
    const bool video = k == 0;
    IWMStreamConfig* config = nullptr;
    ok = s.call("GetCodecFormat", [&] {
      // Takes the first codec of each kind, with format 1 for video and format 0 for audio.
      return codecs->GetCodecFormat(video ? MEDIATYPE_Video : MEDIATYPE_Audio, 0, video ? 1 : 0, &config);
    });
    IWMMediaProps* props = nullptr;
    ok = ok && s.call("QueryInterface", [&] {
      return config->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props));
    });
    DWORD size = 0;
    ok = ok && s.call("GetMediaType", [&] { return props->GetMediaType(nullptr, &size); });
    // Sized by the query before it. After a failed step the size may be 0 and mt must not be
    // touched, which the ok tests below ensure.
    std::vector<uint8_t> buf(size);
    auto* mt = reinterpret_cast<WM_MEDIA_TYPE*>(buf.data());
    ok = ok && s.call("GetMediaType", [&] { return props->GetMediaType(mt, &size); });
    if (ok && video) {
      // Edited in a local copy and written back, so nothing depends on how the format block is
      // aligned in the byte buffer.
      VIDEOINFOHEADER vih;
      std::memcpy(&vih, mt->pbFormat, sizeof vih);
      vih.bmiHeader.biWidth = 32;
      vih.bmiHeader.biHeight = 24;
      vih.rcSource = vih.rcTarget = RECT{0, 0, 32, 24};
      std::memcpy(mt->pbFormat, &vih, sizeof vih);
    }
    ok = ok && s.call("SetMediaType", [&] { return props->SetMediaType(mt); });
    // Stream numbers start at 1, whereas WriteSample below names its inputs from 0: input 0 is the
    // video, input 1 the sound.
    ok = ok && s.call("SetStreamNumber", [&] { return config->SetStreamNumber(WORD(k + 1)); });
    ok = ok && s.call("SetStreamName", [&] { return config->SetStreamName(u"A stream name"); });
    ok = ok && s.call("AddStream", [&] { return profile->AddStream(config); });
    if (props) props->Release();
    if (config) config->Release();
  }
  ok = ok && s.call("WMCreateWriter", [&] { return WMCreateWriter(nullptr, &writer); });
  ok = ok && s.call("SetProfile", [&] { return writer->SetProfile(profile); });
  const std::u16string name = wide(path);
  ok = ok && s.call("SetOutputFilename", [&] { return writer->SetOutputFilename(name.c_str()); });
  IWMHeaderInfo* header = nullptr;
  ok = ok && s.call("QueryInterface", [&] {
    return writer->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&header));
  });
  const char16_t title[] = u"A title long enough to be allocated";
  ok = ok && s.call("SetAttribute", [&] {
    return header->SetAttribute(0, u"Title", WMT_TYPE_STRING, reinterpret_cast<const BYTE*>(title),
                                sizeof title);
  });
  if (header) header->Release();
  ok = ok && s.call("BeginWriting", [&] { return writer->BeginWriting(); });
  for (int i = 0; ok && i < 2; ++i) {
    INSSBuffer* sample = nullptr;
    // One 24-bit picture: 32 * 24 * 3 = 2304 bytes. The second is brighter and stamped 400000,
    // which is 40 ms later.
    ok = s.call("AllocateSample", [&] { return writer->AllocateSample(32 * 24 * 3, &sample); });
    BYTE* data = nullptr;
    ok = ok && s.call("GetBuffer", [&] { return sample->GetBuffer(&data); });
    if (ok) std::memset(data, 40 * i, 32 * 24 * 3);
    ok = ok && s.call("SetLength", [&] { return sample->SetLength(32 * 24 * 3); });
    ok = ok && s.call("WriteSample", [&] { return writer->WriteSample(0, QWORD(i) * 400000, 0, sample); });
    if (sample) sample->Release();
  }
  {
    INSSBuffer* sample = nullptr;
    ok = ok && s.call("AllocateSample", [&] { return writer->AllocateSample(44100 * 4, &sample); });
    // Half of the buffer is declared used, 88200 of 176400 bytes, so the length written differs
    // from the capacity.
    ok = ok && s.call("SetLength", [&] { return sample->SetLength(22050 * 4); });
    BYTE* data = nullptr;
    ok = ok && s.call("GetBuffer", [&] { return sample->GetBuffer(&data); });
    if (ok) std::memset(data, 0, 22050 * 4);
    ok = ok && s.call("WriteSample", [&] { return writer->WriteSample(1, 0, 0, sample); });
    if (sample) sample->Release();
  }
  ok = ok && s.call("EndWriting", [&] { return writer->EndWriting(); });
  // Reached after EndWriting or after a failed step, so dropping a writer halfway through is
  // covered too.
  if (writer) writer->Release();
  if (codecs) codecs->Release();
  if (profile) profile->Release();
  manager->Release();
  return ok;
}

// The suite makes one clip with ffmpeg for all its tests. COM is initialised around each test
// because CoCreateInstance in the detector sequence needs it.
class WmvFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp overwrites the X's in place, so this has to be a writable array.
    char templ[] = "/tmp/wmvcore_fault_tests_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
    ASSERT_EQ(run({"ffmpeg",
                   "-nostdin",
                   "-loglevel",
                   "quiet",
                   "-y",
                   "-f",
                   "lavfi",
                   "-i",
                   "testsrc=size=30x18:rate=10",
                   "-f",
                   "lavfi",
                   "-i",
                   "sine=sample_rate=8000:duration=1",
                   "-frames:v",
                   "10",
                   "-c:v",
                   "wmv2",
                   "-c:a",
                   "wmav2",
                   dir + "/clip.wmv"}),
              0);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir); }
  void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
  void TearDown() override { CoUninitialize(); }

  // Fails allocation 1, 2, ... of the sequence until a run plants no
  // failure and completes.
  template <class F>
  void sweep(F sequence) {
    // With five allocations, runs 1 to 5 each lose one, run 6 plants nothing and must complete,
    // and 5 is printed. The numbers are found by running, so no count needs upkeep when the
    // runtime changes.
    for (long n = 1;; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      fail_at = n;
      allocations = 0;
      failed = false;
      const bool complete = sequence();
      // Whether the run met its failure decides if the sweep goes on; complete matters only for
      // the clean run, as the others may end early.
      const bool hit = failed;
      fail_at = 0;
      if (!hit) {
        EXPECT_TRUE(complete) << "the sequence fails without a planted failure";
        std::printf("%ld allocations swept\n", n - 1);
        return;
      }
      // Stops at the first run that reported something, since later runs would mostly repeat it.
      // The bound ends a sweep whose allocation count keeps growing.
      if (HasFailure() || n > 20000) return;
    }
  }
};

TEST_F(WmvFaults, ReaderSurvivesEveryFailedAllocation) {
  sweep([] { return read_sequence(dir + "/clip.wmv"); });
}

TEST_F(WmvFaults, DetectorSurvivesEveryFailedAllocation) {
  sweep([] { return detect_sequence(dir + "/clip.wmv"); });
}

TEST_F(WmvFaults, WriterSurvivesEveryFailedAllocation) {
  // All runs use the same path, so each one starts over the file its predecessor left, complete or
  // not.
  sweep([] { return write_sequence(dir + "/out.wmv"); });
}

} // namespace
