// Writable profiles, the profile manager and its codec information.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "codec_table.h"
#include "factories.h"
#include "profile_reading.h"
#include "stream_config.h"
#include "text_out.h"
#include "utf.h"

namespace wmv {

namespace {

// Reads a UTF-16 name through a Get*Name call with the size query first.
template <class F>
HRESULT read_name(F get, std::u16string* out) {
  // The first call passes no buffer and only asks for the length. The second fills a buffer of
  // that size, and the text is then cut at its first null, so a reported length that counts the
  // terminator does no harm: "abc" reported as 4 ends up as 3 characters.
  WORD length = 0;
  HRESULT hr = get(nullptr, &length);
  if (FAILED(hr)) return hr;
  std::u16string text(length, u'\0');
  hr = get(text.data(), &length);
  if (FAILED(hr)) return hr;
  text.resize(utf16_length(text.c_str()));
  *out = std::move(text);
  return S_OK;
}

} // namespace

// A copy of any stream configuration, made through its interfaces.
StreamConfig* copy_config(IWMStreamConfig* in) {
  if (!in) return nullptr;
  GUID type;
  if (FAILED(in->GetStreamType(&type))) return nullptr;
  // Held by a ComPtr so that each early return, and an exception from a string or vector
  // allocation below, releases the half-filled copy.
  ComPtr<StreamConfig> c(new (std::nothrow) StreamConfig(type));
  if (!c) return nullptr;
  // The chain stops at the first getter that fails. The two optional blocks below are then skipped
  // and the function returns null.
  bool ok =
      SUCCEEDED(in->GetStreamNumber(&c->number_)) &&
      SUCCEEDED(read_name([&](WCHAR* n, WORD* l) { return in->GetStreamName(n, l); }, &c->name_)) &&
      SUCCEEDED(read_name([&](WCHAR* n, WORD* l) { return in->GetConnectionName(n, l); }, &c->connection_)) &&
      SUCCEEDED(in->GetBitrate(&c->bitrate_)) && SUCCEEDED(in->GetBufferWindow(&c->buffer_window_));
  // A missing media type does not fail the copy; it leaves media_ empty, which AddStream and
  // ReconfigStream refuse.
  ComPtr<IWMMediaProps> props;
  if (ok && SUCCEEDED(in->QueryInterface(IID_IWMMediaProps, props.put_void()))) {
    DWORD size = 0;
    // The size is checked before the buffer is read as a WM_MEDIA_TYPE, since a shorter one would
    // be read past its end. The buffer may be larger than the struct because the format block
    // travels with it.
    if (SUCCEEDED(props->GetMediaType(nullptr, &size)) && size >= sizeof(WM_MEDIA_TYPE)) {
      std::vector<uint8_t> buf(size);
      auto* mt = reinterpret_cast<WM_MEDIA_TYPE*>(buf.data());
      if (SUCCEEDED(props->GetMediaType(mt, &size))) c->media_ = MediaType::from(mt);
    }
  }
  // Video settings are optional too: without this interface, or when a getter fails, the copy
  // still succeeds.
  ComPtr<IWMVideoMediaProps> video;
  if (ok && SUCCEEDED(in->QueryInterface(IID_IWMVideoMediaProps, video.put_void()))) {
    video->GetMaxKeyFrameSpacing(&c->key_spacing_);
    video->GetQuality(&c->quality_);
  }
  return ok ? c.release() : nullptr;
}

namespace {

// An editable list of streams that holds only its own copies. Configurations come in through
// copy_config and go out as clones through ProfileReading, so editing one that was handed out
// changes nothing here until it is passed to ReconfigStream.
class Profile final : public ProfileReading<Profile> {
 public:
  explicit Profile(WMT_VERSION version) : version_(version) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IWMProfile) return hand_out<IWMProfile>(this, object);
    return E_NOINTERFACE;
  }
  WMV_REFCOUNT_IMPL

  HRESULT RemoveStream(IWMStreamConfig* config) override {
    WORD number = 0;
    // Only the number is used, so the configuration need not be the object that was added, nor
    // match the stream in any other way.
    if (!config || FAILED(config->GetStreamNumber(&number))) return E_INVALIDARG;
    return RemoveStreamByNumber(number);
  }
  HRESULT RemoveStreamByNumber(WORD number) override {
    const int i = find(number);
    if (i < 0) return E_INVALIDARG;
    // Later streams move down one index while their numbers stay: after removing 2 from streams 1,
    // 2, 3, stream 3 goes from index 2 to index 1.
    streams_.erase(streams_.begin() + i);
    return S_OK;
  }
  // Streams need a number from 1 to 127 that no other stream has, and a
  // media type.
  HRESULT AddStream(IWMStreamConfig* config) override {
    return guard([&] {
      // The checks run on the copy, so what was checked is exactly what gets stored.
      ComPtr<StreamConfig> c(copy_config(config));
      if (!c) return E_INVALIDARG;
      if (c->number_ < 1 || c->number_ > 127 || find(c->number_) >= 0 || !c->media_) return E_INVALIDARG;
      streams_.push_back(std::move(c));
      return S_OK;
    });
  }
  HRESULT ReconfigStream(IWMStreamConfig* config) override {
    return guard([&] {
      ComPtr<StreamConfig> c(copy_config(config));
      if (!c) return E_INVALIDARG;
      // The number selects the stream to replace, so this call cannot renumber one. No range check
      // is needed, because a number found here already passed AddStream.
      const int i = find(c->number_);
      if (i < 0 || !c->media_) return E_INVALIDARG;
      // Replacing in place keeps the stream's index for GetStream.
      streams_[size_t(i)] = std::move(c);
      return S_OK;
    });
  }
  HRESULT CreateNewStream(REFGUID type, IWMStreamConfig** config) override {
    if (!config) return E_POINTER;
    *config = nullptr;
    if (type != MEDIATYPE_Video && type != MEDIATYPE_Audio) return E_INVALIDARG;
    // Picks the lowest free number: with 1, 2 and 4 taken it gives 3. The new stream is not added
    // to the profile, so the number is not reserved and a second call before AddStream gives the
    // same one.
    WORD number = 1;
    while (number <= 127 && find(number) >= 0) ++number;
    if (number > 127) return E_FAIL;
    auto* c = new (std::nothrow) StreamConfig(type);
    if (!c) return E_OUTOFMEMORY;
    c->number_ = number;
    *config = c;
    return S_OK;
  }

 private:
  // The base class casts itself to Profile and calls the private profile_ functions below.
  friend class ProfileReading<Profile>;
  ~Profile() = default;
  WMT_VERSION profile_version() const { return version_; }
  HRESULT profile_stream_count(DWORD* count) const {
    *count = static_cast<DWORD>(streams_.size());
    return S_OK;
  }
  int profile_stream_index(WORD number) const { return find(number); }
  // The index needs no check here: GetStream compares it with the count first, and
  // GetStreamByNumber takes it from find.
  StreamConfig* profile_stream_copy(size_t index) { return streams_[index]->clone(); }
  // A linear search is enough, as unique numbers from 1 to 127 keep the list to at most 127
  // entries.
  int find(WORD number) const {
    for (size_t i = 0; i < streams_.size(); ++i)
      if (streams_[i]->number_ == number) return int(i);
    return -1;
  }
  WMT_VERSION version_;
  std::vector<ComPtr<StreamConfig>> streams_;
};

class ProfileManager final : public IWMProfileManager, public IWMCodecInfo2 {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Both base interfaces contain an IUnknown. Answering through IWMProfileManager every time
    // keeps that pointer the same for each query, which COM uses to tell whether two interfaces
    // belong to one object.
    if (iid == IID_IUnknown || iid == IID_IWMProfileManager) return hand_out<IWMProfileManager>(this, object);
    if (iid == IID_IWMCodecInfo) return hand_out<IWMCodecInfo>(this, object);
    if (iid == IID_IWMCodecInfo2) return hand_out<IWMCodecInfo2>(this, object);
    return E_NOINTERFACE;
  }
  WMV_REFCOUNT_IMPL

  HRESULT CreateEmptyProfile(WMT_VERSION version, IWMProfile** profile) override {
    if (!profile) return E_POINTER;
    *profile = nullptr;
    // The version is stored and reported by GetVersion; it does not restrict which streams the
    // profile accepts.
    if (version != WMT_VER_4_0 && version != WMT_VER_7_0 && version != WMT_VER_8_0 && version != WMT_VER_9_0)
      return E_INVALIDARG;
    *profile = new (std::nothrow) Profile(version);
    return *profile ? S_OK : E_OUTOFMEMORY;
  }

  // The codec tables are made on first use, from what the linked FFmpeg
  // offers; that may allocate.
  HRESULT GetCodecInfoCount(REFGUID type, DWORD* count) override {
    if (!count) return E_POINTER;
    return guard([&] {
      if (type == MEDIATYPE_Video)
        *count = static_cast<DWORD>(video_codecs().size());
      else if (type == MEDIATYPE_Audio)
        *count = static_cast<DWORD>(audio_codecs().size());
      else
        return E_INVALIDARG;
      return S_OK;
    });
  }
  HRESULT GetCodecFormatCount(REFGUID type, DWORD codec, DWORD* count) override {
    if (!count) return E_POINTER;
    return guard([&] {
      // All codecs of a type share one format table, so the codec index is only checked, not used
      // to choose the count.
      if (type == MEDIATYPE_Video && codec < video_codecs().size())
        *count = static_cast<DWORD>(video_format_depths().size());
      else if (type == MEDIATYPE_Audio && codec < audio_codecs().size())
        *count = static_cast<DWORD>(audio_formats().size());
      else
        return E_INVALIDARG;
      return S_OK;
    });
  }
  HRESULT GetCodecFormat(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig** config) override {
    if (!config) return E_POINTER;
    *config = nullptr;
    return guard([&] {
      StreamConfig* c = make_format(type, codec, format);
      if (!c) return E_INVALIDARG;
      *config = c;
      return S_OK;
    });
  }
  HRESULT GetCodecName(REFGUID type, DWORD codec, WCHAR* name, DWORD* length) override {
    if (!length) return E_POINTER;
    return guard([&] {
      // Stays null for an unknown type or an index out of range, so one test below covers both.
      const char16_t* text = nullptr;
      if (type == MEDIATYPE_Video && codec < video_codecs().size())
        text = video_codecs()[codec].name;
      else if (type == MEDIATYPE_Audio && codec < audio_codecs().size())
        text = audio_codecs()[codec].name;
      if (!text) return E_INVALIDARG;
      return copy_text_out(text, name, length);
    });
  }
  HRESULT GetCodecFormatDesc(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig** config,
                             WCHAR* description, DWORD* length) override {
    if (!length) return E_POINTER;
    return guard([&] {
      // Built even when the caller wants no configuration, because make_format also checks the
      // type and both indexes before the tables are indexed below.
      ComPtr<StreamConfig> c(make_format(type, codec, format));
      if (!c) return E_INVALIDARG;
      std::string text;
      if (type == MEDIATYPE_Audio) {
        const AudioFormat& f = audio_formats()[format];
        // A format of 128000 bits per second, 44100 Hz and two channels reads "128 kbps, 44100 Hz,
        // stereo".
        text = std::to_string(f.bitrate / 1000) + " kbps, " + std::to_string(f.rate) + " Hz, " +
               (f.channels == 2 ? "stereo" : "mono");
      } else {
        text = std::to_string(video_format_depths()[format]) + "-bit pictures";
      }
      const HRESULT hr = copy_text_out(to_utf16(text), description, length);
      // The configuration is handed over only once the text call has succeeded; otherwise the
      // ComPtr releases it.
      if (config && SUCCEEDED(hr)) *config = c.release();
      return hr;
    });
  }

 private:
  ~ProfileManager() = default;

  // Returns a new configuration whose reference belongs to the caller, or null. The allocations
  // inside may throw, so callers run it within guard.
  static StreamConfig* make_format(REFGUID type, DWORD codec, DWORD format) {
    if (type == MEDIATYPE_Video && codec < video_codecs().size() && format < video_format_depths().size()) {
      const VideoCodec& vc = video_codecs()[codec];
      VIDEOINFOHEADER vih{};
      vih.rcSource = vih.rcTarget = RECT{0, 0, 320, 240};
      vih.dwBitRate = 1000000;
      // In units of 100 ns, so 400000 is 40 ms a frame, or 25 frames per second.
      vih.AvgTimePerFrame = 400000;
      vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
      vih.bmiHeader.biWidth = 320;
      vih.bmiHeader.biHeight = 240;
      vih.bmiHeader.biPlanes = 1;
      vih.bmiHeader.biBitCount = video_format_depths()[format];
      vih.bmiHeader.biCompression = vc.fourcc;
      ComPtr<StreamConfig> c(new (std::nothrow) StreamConfig(MEDIATYPE_Video));
      if (!c) return nullptr;
      c->bitrate_ = vih.dwBitRate;
      c->media_ = std::make_shared<MediaType>(MEDIATYPE_Video, *vc.subtype, WMFORMAT_VideoInfo, &vih,
                                              sizeof vih, false, true, 0);
      return c.release();
    }
    if (type == MEDIATYPE_Audio && codec < audio_codecs().size() && format < audio_formats().size()) {
      const AudioCodec& ac = audio_codecs()[codec];
      const AudioFormat& f = audio_formats()[format];
      WAVEFORMATEX wf{};
      wf.wFormatTag = ac.tag;
      wf.nChannels = f.channels;
      wf.nSamplesPerSec = f.rate;
      // Bits to bytes: 128000 bits per second gives 16000 bytes per second.
      wf.nAvgBytesPerSec = f.bitrate / 8;
      wf.nBlockAlign = wma_block_align(ac.id, f.rate, f.bitrate);
      wf.wBitsPerSample = 16;
      // No extra codec bytes follow the structure, so its own size is the whole format block
      // passed below.
      wf.cbSize = 0;
      ComPtr<StreamConfig> c(new (std::nothrow) StreamConfig(MEDIATYPE_Audio));
      if (!c) return nullptr;
      c->bitrate_ = f.bitrate;
      c->media_ = std::make_shared<MediaType>(MEDIATYPE_Audio, *ac.subtype, WMFORMAT_WaveFormatEx, &wf,
                                              sizeof wf, true, false, wf.nBlockAlign);
      return c.release();
    }
    return nullptr;
  }
};

} // namespace

// Gives null when memory runs out. The destructor is private, so the caller ends the object's life
// through Release, not delete.
IWMProfileManager* create_profile_manager() {
  return static_cast<IWMProfileManager*>(new (std::nothrow) ProfileManager());
}

} // namespace wmv
