// The runtime's own contract: COM basics, the ASF header parser, and the
// reader's size-query and state rules.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <wmvcore/wmvcore.h>

#include "asf_header.h"

extern "C" {
#include <libavutil/log.h>
}

extern char** environ;

namespace {

// Follows the count through S_OK for the first initialisation of a thread and S_FALSE for a nested
// one. Each call, nested or not, needs its own CoUninitialize.
TEST(WmvCom, InitialisationIsCountedPerThread) {
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  HRESULT other = E_FAIL;
  // Joined at once, so the result is written before it is read, while this thread still holds its
  // two initialisations.
  std::thread([&] {
    other = CoInitialize(nullptr);
    CoUninitialize();
  }).join();
  EXPECT_EQ(other, S_OK) << "another thread starts uninitialised";
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(CoInitialize(nullptr), S_OK) << "back to zero after two uninitialisations";
  CoUninitialize();
  CoUninitialize(); // one too many does no harm
  // S_OK shows that the surplus call left the count at zero and not below it.
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  CoUninitialize();
}

TEST(WmvCom, CreateInstanceKnowsOnlyTheMediaDetector) {
  // A non-null start value, so the null check below proves that a failing call clears the out
  // pointer.
  void* obj = reinterpret_cast<void*>(1);
  // Has to come before CoInitialize, and relies on other tests leaving this thread's count at
  // zero.
  EXPECT_EQ(CoCreateInstance(CLSID_MediaDet, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaDet, &obj),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(obj, nullptr);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoCreateInstance(IID_IWMProfile, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &obj),
            REGDB_E_CLASSNOTREG);
  // A real object, which serves as the outer unknown of the aggregation attempt and then as the
  // target of QueryInterface.
  IUnknown* outer = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_MediaDet, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&outer)),
            S_OK);
  EXPECT_EQ(CoCreateInstance(CLSID_MediaDet, outer, CLSCTX_INPROC_SERVER, IID_IMediaDet, &obj),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(CoCreateInstance(CLSID_MediaDet, nullptr, CLSCTX_INPROC_SERVER, IID_IWMWriter, &obj),
            E_NOINTERFACE);
  IMediaDet* det = nullptr;
  EXPECT_EQ(outer->QueryInterface(IID_IMediaDet, reinterpret_cast<void**>(&det)), S_OK);
  // One reference is left after this, the one held through outer. Any reference kept by the
  // refused aggregation would show up in these two counts.
  EXPECT_EQ(det->Release(), 1u);
  EXPECT_EQ(outer->Release(), 0u);
  CoUninitialize();
}

// The length is in UTF-16 units: the accented letter counts as one, although it takes two bytes in
// UTF-8. A null text gives a null string, and freeing null is allowed.
TEST(WmvCom, StringsKeepTheirLength) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  BSTR s = SysAllocString(u"h\u00e9llo");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 5u);
  EXPECT_EQ(std::u16string(s), u"h\u00e9llo");
  SysFreeString(s);
  SysFreeString(nullptr);
}

TEST(WmvCom, IndexerIsNotOffered) {
  // Starts non-null to show that the refusal also clears the pointer.
  IWMIndexer* indexer = reinterpret_cast<IWMIndexer*>(1);
  EXPECT_EQ(WMCreateIndexer(&indexer), E_NOTIMPL);
  EXPECT_EQ(indexer, nullptr);
}

// ---- ASF header ----

std::vector<uint8_t> header(uint32_t flags, uint64_t play, uint64_t preroll_ms) {
  std::vector<uint8_t> h(30 + 104, 0);
  const uint8_t hdr[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                           0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  const uint8_t fp[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                          0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
  // Writes n bytes with the lowest first, so put(16, 134, 8) stores 0x86 and seven zeros.
  auto put = [&](size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) h[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  std::memcpy(h.data(), hdr, 16);
  put(16, h.size(), 8);
  put(24, 1, 4);
  std::memcpy(h.data() + 30, fp, 16);
  put(30 + 16, 104, 8);
  put(30 + 64, play, 8);
  put(30 + 80, preroll_ms, 8);
  put(30 + 88, flags, 4);
  return h;
}

TEST(WmvAsfHeader, ReadsDurationAndFlags) {
  const auto h = header(2, 35000000, 3100);
  wmv::AsfFileInfo info;
  ASSERT_TRUE(wmv::parse_asf_header(h.data(), h.size(), h.size(), &info));
  EXPECT_TRUE(info.seekable());
  // The stored play time includes the preroll: 3100 ms are 31000000 units, which leaves 4000000,
  // or 0.4 s.
  EXPECT_EQ(info.duration(), 35000000u - 31000000u);
  const auto early = header(1, 100, 3100); // preroll longer than the play
  ASSERT_TRUE(wmv::parse_asf_header(early.data(), early.size(), early.size(), &info));
  EXPECT_FALSE(info.seekable());
  // 100 - 31000000 would wrap to a huge unsigned value, so the duration has to stop at zero.
  EXPECT_EQ(info.duration(), 0u);
}

TEST(WmvAsfHeader, RefusesDamagedHeaders) {
  // Each case below changes one byte of this header, or shortens it, and the parser must refuse
  // the result.
  const auto good = header(2, 1, 0);
  const struct {
    const char* name;
    size_t offset;
    uint8_t value;
    size_t keep; // bytes given to the parser
    // Passed apart from keep, so a header can be cut short while the file still claims its full
    // size.
    uint64_t file_size;
  } cases[] = {
      {"not an ASF GUID", 0, 0x31, good.size(), good.size()},
      {"header larger than the file", 17, 0x10, good.size(), good.size()},
      {"object size past the header", 30 + 17, 0x10, good.size(), good.size()},
      {"object size below its own header", 30 + 16, 0x05, good.size(), good.size()},
      {"file properties too short", 30 + 16, 0x50, good.size(), good.size()},
      {"truncated header", 0, 0x30, 60, good.size()},
      {"no file properties", 30, 0x00, good.size(), good.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy, so the damage of one case does not carry over into the next.
    auto h = good;
    h[c.offset] = c.value;
    wmv::AsfFileInfo info;
    EXPECT_FALSE(wmv::parse_asf_header(h.data(), c.keep, c.file_size, &info));
  }
}

// ---- Reader ----

class WmvReader : public ::testing::Test {
 protected:
  // Makes one clip for the whole suite, ten frames at 10 fps and a second of sound. The tests only
  // read it, while SetUp gives each its own opened reader, so ranges and selections do not leak
  // between them.
  static void SetUpTestSuite() {
    char templ[] = "/tmp/wmvcore_tests_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    path_ = dir_ + "/clip.wmv";
    const char* argv[] = {"ffmpeg",
                          "-nostdin",
                          "-loglevel",
                          "quiet",
                          "-y",
                          "-f",
                          "lavfi",
                          "-i",
                          "testsrc=size=64x48:rate=10",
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
                          path_.c_str(),
                          nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    // A missing encoder or a crash of ffmpeg ends here and not as a puzzling reader error later.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
  void SetUp() override {
    ASSERT_EQ(WMCreateSyncReader(nullptr, 0, &reader_), S_OK);
    std::u16string name(path_.begin(), path_.end());
    ASSERT_EQ(reader_->Open(name.c_str()), S_OK);
  }
  void TearDown() override {
    // Also runs when SetUp failed, in which case there may be no reader.
    if (reader_) reader_->Release();
  }
  // Static because SetUpTestSuite runs without a fixture object.
  static std::string dir_, path_;
  IWMSyncReader* reader_ = nullptr;
};
std::string WmvReader::dir_, WmvReader::path_;

TEST_F(WmvReader, MediaTypeSizeQueryFirst) {
  DWORD count = 0;
  ASSERT_EQ(reader_->GetOutputCount(&count), S_OK);
  ASSERT_EQ(count, 2u);
  IWMOutputMediaProps* props = nullptr;
  ASSERT_EQ(reader_->GetOutputProps(0, &props), S_OK);
  DWORD size = 0;
  ASSERT_EQ(props->GetMediaType(nullptr, &size), S_OK);
  EXPECT_EQ(size, sizeof(WM_MEDIA_TYPE) + sizeof(VIDEOINFOHEADER));
  std::vector<uint8_t> buf(size);
  auto* mt = reinterpret_cast<WM_MEDIA_TYPE*>(buf.data());
  // One byte short is enough for a refusal. It is kept in a variable of its own, so size still
  // holds the full value for the next call.
  DWORD small = size - 1;
  EXPECT_EQ(props->GetMediaType(mt, &small), ASF_E_BUFFERTOOSMALL);
  ASSERT_EQ(props->GetMediaType(mt, &size), S_OK);
  EXPECT_TRUE(mt->majortype == MEDIATYPE_Video);
  EXPECT_TRUE(mt->formattype == WMFORMAT_VideoInfo);
  VIDEOINFOHEADER vih;
  std::memcpy(&vih, mt->pbFormat, sizeof vih);
  EXPECT_EQ(vih.bmiHeader.biWidth, 64);
  EXPECT_EQ(vih.bmiHeader.biHeight, 48);
  EXPECT_EQ(vih.bmiHeader.biBitCount, 24);
  // The format block lies in the caller's buffer right behind the structure. It needs no freeing
  // of its own, but mt->pbFormat is valid only as long as buf is.
  EXPECT_EQ(mt->pbFormat, buf.data() + sizeof(WM_MEDIA_TYPE));
  props->Release();
  // The two format types differ only in their first byte.
  EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&WMFORMAT_VideoInfo) + 1,
                        reinterpret_cast<const uint8_t*>(&WMFORMAT_WaveFormatEx) + 1, 15),
            0);
}

TEST_F(WmvReader, AttributesTellTheirSize) {
  IWMHeaderInfo* info = nullptr;
  ASSERT_EQ(reader_->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&info)), S_OK);
  // The length goes in as the capacity and comes out as the size, in bytes, so it is set again
  // before each call that passes a buffer.
  WORD stream = 0, length = 0;
  WMT_ATTR_DATATYPE type{};
  ASSERT_EQ(info->GetAttributeByName(&stream, u"Duration", &type, nullptr, &length), S_OK);
  EXPECT_EQ(type, WMT_TYPE_QWORD);
  EXPECT_EQ(length, 8);
  QWORD duration = 0;
  // Half of what a QWORD takes, to provoke the refusal.
  length = 4;
  EXPECT_EQ(
      info->GetAttributeByName(&stream, u"Duration", &type, reinterpret_cast<BYTE*>(&duration), &length),
      ASF_E_BUFFERTOOSMALL);
  length = 8;
  ASSERT_EQ(
      info->GetAttributeByName(&stream, u"Duration", &type, reinterpret_cast<BYTE*>(&duration), &length),
      S_OK);
  EXPECT_NEAR(double(duration), 1e7, 1e6); // about one second
  BOOL seekable = 0;
  // A BOOL attribute takes four bytes, not one.
  length = 4;
  ASSERT_EQ(
      info->GetAttributeByName(&stream, u"Seekable", &type, reinterpret_cast<BYTE*>(&seekable), &length),
      S_OK);
  EXPECT_EQ(seekable, TRUE);
  EXPECT_EQ(info->GetAttributeByName(&stream, u"WM/Year", &type, nullptr, &length), ASF_E_NOTFOUND);
  info->Release();
}

TEST_F(WmvReader, RangesAndSelection) {
  WORD video = 0;
  // GetNextSample and SetStreamsSelected want a stream number, not the output index, so it is
  // looked up first.
  ASSERT_EQ(reader_->GetStreamNumberForOutput(0, &video), S_OK);
  INSSBuffer* s = nullptr;
  QWORD t = 0, d = 0;
  DWORD flags = 0, out = 0;
  WORD n = 0;
  // Past the end: nothing to deliver.
  ASSERT_EQ(reader_->SetRange(QWORD(50) * 10000000, 0), S_OK);
  // The range starts at 50 s in a clip of one second. SetRange accepts that, and the end shows
  // when reading.
  EXPECT_EQ(reader_->GetNextSample(video, &s, &t, &d, &flags, &out, &n), NS_E_NO_MORE_SAMPLES);
  // A duration ends the range: frames 3 and 4 of a 10 fps clip.
  ASSERT_EQ(reader_->SetRange(3000000, 2000000), S_OK);
  // Frames are 1000000 units apart. The range runs from 3000000 up to but not including 5000000,
  // so the frame at 5000000 is left out.
  std::vector<QWORD> times;
  while (reader_->GetNextSample(video, &s, &t, &d, &flags, &out, &n) == S_OK) {
    times.push_back(t);
    s->Release();
  }
  // Comparing the whole list also catches a loop that ended early because of an error.
  EXPECT_EQ(times, (std::vector<QWORD>{3000000, 4000000}));
  WMT_STREAM_SELECTION off = WMT_OFF;
  ASSERT_EQ(reader_->SetStreamsSelected(1, &video, &off), S_OK);
  // Asking for a deselected stream by number is an error of the caller and is told apart from the
  // end of the stream.
  EXPECT_EQ(reader_->GetNextSample(video, &s, &t, &d, &flags, &out, &n), NS_E_INVALID_REQUEST);
  WORD bogus = 99;
  EXPECT_EQ(reader_->SetStreamsSelected(1, &bogus, &off), E_INVALIDARG);
  EXPECT_EQ(reader_->Close(), S_OK);
  // Close leaves the object alive, but range calls need an open file. The final Release is still
  // made by TearDown.
  EXPECT_EQ(reader_->SetRange(0, 0), NS_E_INVALID_REQUEST);
}

} // namespace

namespace {

// Every audio format the codec information offers is one the encoders
// take: one second of each is written, and read back whole.
TEST_F(WmvReader, EveryOfferedAudioFormatEncodes) {
  // For each format the media type is read to learn rate and channels, a profile with that single
  // stream is written to a file, and the file is read back to count the sample frames.
  IWMProfileManager* manager = nullptr;
  ASSERT_EQ(WMCreateProfileManager(&manager), S_OK);
  IWMCodecInfo* info = nullptr;
  ASSERT_EQ(manager->QueryInterface(IID_IWMCodecInfo, reinterpret_cast<void**>(&info)), S_OK);
  DWORD codecs = 0;
  ASSERT_EQ(info->GetCodecInfoCount(MEDIATYPE_Audio, &codecs), S_OK);
  ASSERT_EQ(codecs, 2u);
  // One file for all formats; it has to be finished and its reader released before the next round
  // writes it again.
  const std::string path = dir_ + "/format.wma";
  const std::u16string name(path.begin(), path.end());
  int tried = 0;
  for (DWORD c = 0; c < codecs; ++c) {
    DWORD formats = 0;
    ASSERT_EQ(info->GetCodecFormatCount(MEDIATYPE_Audio, c, &formats), S_OK);
    for (DWORD f = 0; f < formats; ++f) {
      IWMStreamConfig* config = nullptr;
      ASSERT_EQ(info->GetCodecFormat(MEDIATYPE_Audio, c, f, &config), S_OK);
      IWMMediaProps* props = nullptr;
      ASSERT_EQ(config->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props)), S_OK);
      DWORD size = 0;
      ASSERT_EQ(props->GetMediaType(nullptr, &size), S_OK);
      std::vector<uint8_t> buf(size);
      auto* mt = reinterpret_cast<WM_MEDIA_TYPE*>(buf.data());
      ASSERT_EQ(props->GetMediaType(mt, &size), S_OK);
      WAVEFORMATEX wf;
      // A copy of the common part, as rate and channel count are needed until the end of the
      // round.
      std::memcpy(&wf, mt->pbFormat, sizeof wf);
      props->Release();
      SCOPED_TRACE(std::to_string(wf.wFormatTag) + " " + std::to_string(wf.nSamplesPerSec) + " Hz " +
                   std::to_string(wf.nChannels) + " ch " + std::to_string(wf.nAvgBytesPerSec * 8) + " bit/s");
      IWMProfile* profile = nullptr;
      ASSERT_EQ(manager->CreateEmptyProfile(WMT_VER_9_0, &profile), S_OK);
      // The number is set before AddStream, and reading back below asks for this same stream 1.
      ASSERT_EQ(config->SetStreamNumber(1), S_OK);
      ASSERT_EQ(profile->AddStream(config), S_OK);
      config->Release();
      IWMWriter* writer = nullptr;
      ASSERT_EQ(WMCreateWriter(nullptr, &writer), S_OK);
      ASSERT_EQ(writer->SetProfile(profile), S_OK);
      profile->Release();
      ASSERT_EQ(writer->SetOutputFilename(name.c_str()), S_OK);
      ASSERT_EQ(writer->BeginWriting(), S_OK);
      // Bytes per sample frame of 16-bit PCM: 2 for mono, 4 for stereo.
      const DWORD block = 2u * wf.nChannels;
      for (DWORD done = 0; done < wf.nSamplesPerSec; done += 4000) {
        // The last piece may be short: 44100 frames are eleven pieces of 4000 and one of 100.
        const DWORD n = std::min<DWORD>(4000, wf.nSamplesPerSec - done);
        INSSBuffer* s = nullptr;
        ASSERT_EQ(writer->AllocateSample(n * block, &s), S_OK);
        BYTE* data = nullptr;
        DWORD cap = 0;
        s->GetBufferAndLength(&data, &cap);
        // n * block / 2 counts 16-bit values across all channels. The data is a repeating ramp
        // from -10000 to 9999; the unsigned subtraction wraps, and the cast to int16_t brings back
        // the negative values.
        for (DWORD i = 0; i < n * block / 2; ++i)
          reinterpret_cast<int16_t*>(data)[i] = int16_t((done + i) * 37 % 20000 - 10000);
        s->SetLength(n * block);
        // Widened before multiplying, since 4000 * 10000000 already exceeds 32 bits. At 44100 Hz
        // the second piece is stamped 907029.
        ASSERT_EQ(writer->WriteSample(0, QWORD(done) * 10000000 / wf.nSamplesPerSec, 0, s), S_OK);
        s->Release();
      }
      // Finishes the file, which must happen before the reader below opens it.
      ASSERT_EQ(writer->EndWriting(), S_OK);
      writer->Release();

      IWMSyncReader* reader = nullptr;
      ASSERT_EQ(WMCreateSyncReader(nullptr, 0, &reader), S_OK);
      ASSERT_EQ(reader->Open(name.c_str()), S_OK);
      DWORD total = 0;
      INSSBuffer* s = nullptr;
      QWORD t, d;
      DWORD flags, out;
      WORD sn;
      while (reader->GetNextSample(1, &s, &t, &d, &flags, &out, &sn) == S_OK) {
        DWORD len = 0;
        s->GetLength(&len);
        // Counts sample frames, not bytes, so mono and stereo compare with the rate alike.
        total += len / block;
        s->Release();
      }
      reader->Release();
      // Exactly one second has to come back: padding or delay left in by a codec would make it
      // more, a lost last block less.
      EXPECT_EQ(total, wf.nSamplesPerSec);
      ++tried;
    }
  }
  // Pins the number of offered formats, so a loop that silently skipped some would not pass. It
  // has to follow when formats are added or removed.
  EXPECT_EQ(tried, 64);
  info->Release();
  manager->Release();
}

// ---- FFmpeg's log ----

// What reached FFmpeg's log callback from decoder and encoder contexts.
struct LogCapture {
  int codec_messages_shown = 0;  // at a level FFmpeg prints by default
  int codec_messages_hidden = 0; // moved below it
  int host_messages = 0;
};
// Global because FFmpeg's callback has no parameter for user data.
LogCapture log_capture;

// An FFmpeg context begins with a pointer to its AVClass, which is how the sender is recognised.
// Messages without a class count only if they are the test's own; those of other classes, such as
// demuxers, are ignored.
void capture_log(void* context, int level, const char* format, va_list) {
  const AVClass* cls = context ? *static_cast<AVClass**>(context) : nullptr;
  if (!cls) {
    if (std::strcmp(format, "host message\n") == 0) ++log_capture.host_messages;
    return;
  }
  if (std::strcmp(cls->class_name, "AVCodecContext") != 0) return;
  // Levels rise as messages lose importance, so an error (16) counts as shown and a verbose
  // message (40) as hidden.
  if (level <= AV_LOG_INFO)
    ++log_capture.codec_messages_shown;
  else
    ++log_capture.codec_messages_hidden;
}

// The host's log level and callback stay the host's; decoder complaints
// about a damaged stream still reach the callback, but below the default
// level, so nothing lands on stderr.
TEST(WmvLog, LeavesTheHostLogAlone) {
  char templ[] = "/tmp/wmvcore_log_XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const std::string path = std::string(templ) + "/noisy.wmv";
  // The noise filter damages coded pictures, not the file's framing.
  const char* argv[] = {"ffmpeg",     "-nostdin", "-loglevel",
                        "quiet",      "-y",       "-f",
                        "lavfi",      "-i",       "testsrc=size=64x48:rate=10",
                        "-frames:v",  "10",       "-c:v",
                        "wmv2",       "-bsf:v",   "noise=amount=30",
                        path.c_str(), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // Set before the runtime is first used here, so a level or callback changed by opening or
  // decoding would be noticed below.
  av_log_set_level(AV_LOG_INFO);
  av_log_set_callback(capture_log);
  log_capture = {};
  IWMSyncReader* reader = nullptr;
  ASSERT_EQ(WMCreateSyncReader(nullptr, 0, &reader), S_OK);
  const std::u16string name(path.begin(), path.end());
  ASSERT_EQ(reader->Open(name.c_str()), S_OK);
  INSSBuffer* s = nullptr;
  QWORD t, d;
  DWORD flags, out;
  WORD sn;
  int frames = 0;
  // Stream 0 selects no particular stream; the file has just the video.
  while (reader->GetNextSample(0, &s, &t, &d, &flags, &out, &sn) == S_OK) {
    s->Release();
    ++frames;
  }
  reader->Release();
  // The damage must leave something to decode, or the log checks would say little about the
  // decoder.
  EXPECT_GT(frames, 0);
  EXPECT_EQ(av_log_get_level(), AV_LOG_INFO);
  // Sent without a context and at a shown level, it is counted only if capture_log is still
  // installed.
  av_log(nullptr, AV_LOG_INFO, "host message\n");
  EXPECT_EQ(log_capture.host_messages, 1) << "the host's log callback was replaced";
  EXPECT_EQ(log_capture.codec_messages_shown, 0);
  // Keeps the check above from passing merely because the decoder never complained.
  EXPECT_GT(log_capture.codec_messages_hidden, 0) << "the damaged file made no decoder message";
  // The callback is global to the process, so it is put back for the tests that follow.
  av_log_set_callback(av_log_default_callback);
  std::filesystem::remove_all(templ);
}

} // namespace
