/*
 * wmvcore: the Windows Media Format runtime of this kit, over FFmpeg.
 *
 * The runtime reads ASF files (any stream FFmpeg can demux and decode) and
 * writes ASF files with Windows Media Video 7/8 and Windows Media Audio 1/2.
 * Its objects are COM-style C++ interfaces: every object starts with one
 * reference owned by whoever received it, QueryInterface hands out another
 * interface of the same object with one more reference, Release drops one and
 * frees the object at zero. Results are HRESULTs with the platform's values.
 *
 * Decoded output (reader):
 *   - video: 24-bit BGR, `width` x 3 bytes per row with no row padding, rows
 *     bottom-up (the last row of the picture comes first), described as
 *     WMFORMAT_VideoInfo with a VIDEOINFOHEADER whose biHeight is positive;
 *   - audio: interleaved signed 16-bit little-endian PCM at the stream's
 *     rate and channel count, described as WMFORMAT_WaveFormatEx.
 *   Sample times are 100 ns units counted from the start of the presentation
 *   (the ASF preroll and each stream's start offset are taken off).
 *
 * Default inputs (writer): the same layouts as the reader's output: video
 * 24-bit BGR rows bottom-up at the profile's width and height, `width` x 3
 * bytes per row without padding; audio interleaved signed 16-bit PCM at the
 * chosen format's rate and channel count. The writer converts to what the
 * encoders take and gathers audio into whole encoder frames itself.
 *
 * Failures: no method and no exported function lets an exception out to
 * its caller. Memory that cannot be allocated gives E_OUTOFMEMORY (or the
 * failure the method documents for it), any other internal failure E_FAIL;
 * the object stays usable or, for a failed Open, closed.
 *
 * Threads: objects are not locked; use one object from one thread at a time.
 * COM initialisation is counted per thread, as on the platform.
 *
 * FFmpeg's log: the runtime leaves FFmpeg's process-wide log level and
 * callback (av_log_set_level, av_log_set_callback) to the host and never
 * changes them. Every decoder, encoder and resampler it opens, the probing
 * decoders of a file's stream analysis included, logs 32 levels below the
 * level FFmpeg gives its message (log_level_offset): an error becomes a
 * debug message, so at FFmpeg's default level (AV_LOG_INFO) encoder chatter
 * and the decoders' complaints about damaged pictures never reach stderr,
 * and a host that raises the level still sees them.
 * What may still reach the host's log at the default level: messages of the
 * ASF demuxer and muxer (AVFormatContext) and of the picture converter
 * (swscale), for which FFmpeg has no per-context level, mostly warnings
 * and errors about damaged or truncated files. A host that wants none of
 * them sets FFmpeg's level or callback itself.
 */
#ifndef WMVCORE_H
#define WMVCORE_H

#ifndef __cplusplus
#error "wmvcore.h declares C++ interfaces; include it from C++"
#else /* the rest is C++ alone, so that a C compiler stops at the one error */

#include <stddef.h>
#include <stdint.h>

#if defined(WMVCORE_BUILD)
#define WMVCORE_API __attribute__((visibility("default")))
#else
#define WMVCORE_API
#endif

#define WMVCORE_VERSION_MAJOR 1
#define WMVCORE_VERSION_MINOR 0
#define WMVCORE_VERSION_PATCH 0

/* ---- Basic types -------------------------------------------------------- */

typedef int32_t HRESULT;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef int32_t BOOL;
typedef int32_t LONG;
typedef uint64_t QWORD;
typedef int64_t LONGLONG;
typedef int64_t REFERENCE_TIME;
typedef char16_t WCHAR;            /* one UTF-16 code unit */
typedef const WCHAR* LPCWSTR;
typedef WCHAR* LPWSTR;
typedef WCHAR* BSTR;               /* length-prefixed, from SysAllocString */

typedef struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;

typedef const GUID& REFGUID;
typedef const GUID& REFIID;
typedef const GUID& REFCLSID;
inline bool operator==(const GUID& a, const GUID& b) {
  const auto* x = reinterpret_cast<const unsigned char*>(&a);
  const auto* y = reinterpret_cast<const unsigned char*>(&b);
  for (int i = 0; i < 16; ++i)
    if (x[i] != y[i]) return false;
  return true;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif

/* ---- HRESULT values ------------------------------------------------------ */

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

#define S_OK ((HRESULT)0x00000000)
#define S_FALSE ((HRESULT)0x00000001)
#define E_NOTIMPL ((HRESULT)0x80004001)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_POINTER ((HRESULT)0x80004003)
#define E_FAIL ((HRESULT)0x80004005)
#define E_UNEXPECTED ((HRESULT)0x8000FFFF)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_INVALIDARG ((HRESULT)0x80070057)
/* HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER): a caller's buffer is too small. */
#define ASF_E_BUFFERTOOSMALL ((HRESULT)0x8007007A)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0)
/* GetNextSample: the stream has no further samples in the current range. */
#define NS_E_NO_MORE_SAMPLES ((HRESULT)0xC00D0BCF)
/* A call that the object's state does not allow (not open, not selected...). */
#define NS_E_INVALID_REQUEST ((HRESULT)0xC00D002B)
/* A file that is not ASF or whose header is damaged. */
#define NS_E_INVALID_DATA ((HRESULT)0xC00D002F)
/* The named attribute does not exist. */
#define ASF_E_NOTFOUND ((HRESULT)0xC00D07F0)

#define CLSCTX_INPROC_SERVER 0x1

/* ---- Media types ----------------------------------------------------------- */

typedef struct RECT {
  LONG left, top, right, bottom;
} RECT;

typedef struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;   /* positive: rows bottom-up */
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression; /* 0 (BI_RGB) or a FourCC */
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER;

typedef struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame; /* 100 ns units */
  BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER;

#pragma pack(push, 2)
typedef struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize; /* extra format bytes that follow */
} WAVEFORMATEX;
#pragma pack(pop)

#define WAVE_FORMAT_PCM 0x0001
#define WAVE_FORMAT_MSAUDIO1 0x0160
#define WAVE_FORMAT_WMAUDIO2 0x0161
#define BI_RGB 0

struct IUnknown;

/*
 * A media type. GetMediaType fills a caller buffer of the size it reported:
 * this record, then the cbFormat bytes of the format block, with pbFormat
 * pointing at them inside the same buffer. A media type that travels alone
 * (IMediaDet) has its format block from CoTaskMemAlloc instead.
 */
typedef struct WM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;
} WM_MEDIA_TYPE;
typedef WM_MEDIA_TYPE AM_MEDIA_TYPE;

typedef enum WMT_ATTR_DATATYPE {
  WMT_TYPE_DWORD = 0,
  WMT_TYPE_STRING = 1, /* zero-terminated UTF-16; the length counts bytes */
  WMT_TYPE_BINARY = 2,
  WMT_TYPE_BOOL = 3,   /* 4 bytes */
  WMT_TYPE_QWORD = 4,
  WMT_TYPE_WORD = 5,
  WMT_TYPE_GUID = 6
} WMT_ATTR_DATATYPE;

typedef enum WMT_STREAM_SELECTION {
  WMT_OFF = 0,
  WMT_CLEANPOINT_ONLY = 1,
  WMT_ON = 2
} WMT_STREAM_SELECTION;

typedef enum WMT_VERSION {
  WMT_VER_4_0 = 0x40000,
  WMT_VER_7_0 = 0x70000,
  WMT_VER_8_0 = 0x80000,
  WMT_VER_9_0 = 0x90000
} WMT_VERSION;

/* GetNextSample flags. */
#define WM_SF_CLEANPOINT 0x1
#define WM_SF_DISCONTINUITY 0x2

/* ---- GUIDs (the platform's public values) -------------------------------- */

extern "C" {
WMVCORE_API extern const GUID IID_IUnknown;
WMVCORE_API extern const GUID IID_INSSBuffer;
WMVCORE_API extern const GUID IID_IWMMediaProps;
WMVCORE_API extern const GUID IID_IWMVideoMediaProps;
WMVCORE_API extern const GUID IID_IWMOutputMediaProps;
WMVCORE_API extern const GUID IID_IWMStreamConfig;
WMVCORE_API extern const GUID IID_IWMProfile;
WMVCORE_API extern const GUID IID_IWMProfileManager;
WMVCORE_API extern const GUID IID_IWMCodecInfo;
WMVCORE_API extern const GUID IID_IWMCodecInfo2;
WMVCORE_API extern const GUID IID_IWMHeaderInfo;
WMVCORE_API extern const GUID IID_IWMHeaderInfo2;
WMVCORE_API extern const GUID IID_IWMHeaderInfo3;
WMVCORE_API extern const GUID IID_IWMSyncReader;
WMVCORE_API extern const GUID IID_IWMWriter;
WMVCORE_API extern const GUID IID_IWMIndexer;
WMVCORE_API extern const GUID IID_IMediaDet;
WMVCORE_API extern const GUID CLSID_MediaDet;
WMVCORE_API extern const GUID MEDIATYPE_Video;
WMVCORE_API extern const GUID MEDIATYPE_Audio;
WMVCORE_API extern const GUID WMMEDIASUBTYPE_RGB24;
WMVCORE_API extern const GUID WMMEDIASUBTYPE_PCM;
WMVCORE_API extern const GUID WMMEDIASUBTYPE_WMV1;
WMVCORE_API extern const GUID WMMEDIASUBTYPE_WMV2;
WMVCORE_API extern const GUID WMMEDIASUBTYPE_MSAUDIO1;
WMVCORE_API extern const GUID WMMEDIASUBTYPE_WMAudioV2;
/* Format types: they differ only in their first byte (0x80 and 0x81). */
WMVCORE_API extern const GUID WMFORMAT_VideoInfo;
WMVCORE_API extern const GUID WMFORMAT_WaveFormatEx;
}

/* ---- Interfaces ------------------------------------------------------------ */

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

/* A sample: a byte buffer with a used length. */
struct INSSBuffer : IUnknown {
  virtual HRESULT GetLength(DWORD* length) = 0;
  /* Sets the used length; above the capacity it fails with E_INVALIDARG. */
  virtual HRESULT SetLength(DWORD length) = 0;
  virtual HRESULT GetMaxLength(DWORD* length) = 0;
  virtual HRESULT GetBuffer(BYTE** buffer) = 0;
  virtual HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) = 0;

 protected:
  ~INSSBuffer() = default;
};

/*
 * Media type of a stream or an output. GetMediaType(nullptr, &size) gives the
 * size; GetMediaType(buffer, &size) with size at least that fills the buffer,
 * and a smaller size fails with ASF_E_BUFFERTOOSMALL.
 */
struct IWMMediaProps : IUnknown {
  virtual HRESULT GetType(GUID* type) = 0;
  virtual HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) = 0;
  virtual HRESULT SetMediaType(WM_MEDIA_TYPE* type) = 0;

 protected:
  ~IWMMediaProps() = default;
};

struct IWMVideoMediaProps : IWMMediaProps {
  /* 100 ns units. */
  virtual HRESULT GetMaxKeyFrameSpacing(LONGLONG* time) = 0;
  virtual HRESULT SetMaxKeyFrameSpacing(LONGLONG time) = 0;
  /* 0 (smoothest motion) to 100 (sharpest pictures). */
  virtual HRESULT GetQuality(DWORD* quality) = 0;
  virtual HRESULT SetQuality(DWORD quality) = 0;

 protected:
  ~IWMVideoMediaProps() = default;
};

struct IWMOutputMediaProps : IWMMediaProps {
  virtual HRESULT GetStreamGroupName(WCHAR* name, WORD* length) = 0;
  virtual HRESULT GetConnectionName(WCHAR* name, WORD* length) = 0;

 protected:
  ~IWMOutputMediaProps() = default;
};

/*
 * One stream of a profile. Stream numbers run from 1 to 127. Names are
 * UTF-16; the Get* name calls take a length in units including the zero,
 * report the units needed when the buffer is null, and fail with
 * ASF_E_BUFFERTOOSMALL when it is too small. QueryInterface also gives
 * IWMMediaProps and, for video, IWMVideoMediaProps.
 */
struct IWMStreamConfig : IUnknown {
  virtual HRESULT GetStreamType(GUID* type) = 0;
  virtual HRESULT GetStreamNumber(WORD* number) = 0;
  virtual HRESULT SetStreamNumber(WORD number) = 0;
  virtual HRESULT GetStreamName(WCHAR* name, WORD* length) = 0;
  virtual HRESULT SetStreamName(LPCWSTR name) = 0;
  virtual HRESULT GetConnectionName(WCHAR* name, WORD* length) = 0;
  virtual HRESULT SetConnectionName(LPCWSTR name) = 0;
  /* Bits per second. */
  virtual HRESULT GetBitrate(DWORD* bitrate) = 0;
  virtual HRESULT SetBitrate(DWORD bitrate) = 0;
  /* Milliseconds. */
  virtual HRESULT GetBufferWindow(DWORD* window) = 0;
  virtual HRESULT SetBufferWindow(DWORD window) = 0;

 protected:
  ~IWMStreamConfig() = default;
};

/*
 * A profile: the streams of a file. A reader's profile (QueryInterface on
 * the reader) is read-only. A profile from the profile manager starts empty:
 * CreateNewStream gives a configuration of the given major type numbered
 * with the next free number, which AddStream copies into the profile;
 * ReconfigStream replaces the stream of the same number with a copy of the
 * configuration. GetStream gives a copy of the stream at an index.
 */
struct IWMProfile : IUnknown {
  virtual HRESULT GetVersion(WMT_VERSION* version) = 0;
  virtual HRESULT GetStreamCount(DWORD* count) = 0;
  virtual HRESULT GetStream(DWORD index, IWMStreamConfig** config) = 0;
  virtual HRESULT GetStreamByNumber(WORD number, IWMStreamConfig** config) = 0;
  virtual HRESULT RemoveStream(IWMStreamConfig* config) = 0;
  virtual HRESULT RemoveStreamByNumber(WORD number) = 0;
  virtual HRESULT AddStream(IWMStreamConfig* config) = 0;
  virtual HRESULT ReconfigStream(IWMStreamConfig* config) = 0;
  virtual HRESULT CreateNewStream(REFGUID type, IWMStreamConfig** config) = 0;

 protected:
  ~IWMProfile() = default;
};

/*
 * The codecs the writer can encode with, and the stream formats each
 * offers. Counts and indexes are per major type (MEDIATYPE_Video,
 * MEDIATYPE_Audio). GetCodecFormat gives a new stream configuration whose
 * media type is the format.
 */
struct IWMCodecInfo : IUnknown {
  virtual HRESULT GetCodecInfoCount(REFGUID type, DWORD* count) = 0;
  virtual HRESULT GetCodecFormatCount(REFGUID type, DWORD codec, DWORD* count) = 0;
  virtual HRESULT GetCodecFormat(REFGUID type, DWORD codec, DWORD format,
                                 IWMStreamConfig** config) = 0;

 protected:
  ~IWMCodecInfo() = default;
};

struct IWMCodecInfo2 : IWMCodecInfo {
  /* Length in UTF-16 units including the zero; null name: report it. */
  virtual HRESULT GetCodecName(REFGUID type, DWORD codec, WCHAR* name, DWORD* length) = 0;
  virtual HRESULT GetCodecFormatDesc(REFGUID type, DWORD codec, DWORD format,
                                     IWMStreamConfig** config, WCHAR* description,
                                     DWORD* length) = 0;

 protected:
  ~IWMCodecInfo2() = default;
};

struct IWMProfileManager : IUnknown {
  virtual HRESULT CreateEmptyProfile(WMT_VERSION version, IWMProfile** profile) = 0;

 protected:
  ~IWMProfileManager() = default;
};

/*
 * File attributes. Stream 0 means the whole file. GetAttributeByName with a
 * null value reports the length in bytes; a buffer shorter than that fails
 * with ASF_E_BUFFERTOOSMALL; an unknown name fails with ASF_E_NOTFOUND.
 * Reader attributes: "Duration" (QWORD, 100 ns, play duration less preroll),
 * "Seekable" (BOOL), and the strings "Title", "Author", "Copyright",
 * "Description", "WM/Genre", "WM/Year" when the file carries them.
 */
struct IWMHeaderInfo : IUnknown {
  virtual HRESULT GetAttributeCount(WORD stream, WORD* count) = 0;
  virtual HRESULT GetAttributeByName(WORD* stream, LPCWSTR name, WMT_ATTR_DATATYPE* type,
                                     BYTE* value, WORD* length) = 0;
  virtual HRESULT SetAttribute(WORD stream, LPCWSTR name, WMT_ATTR_DATATYPE type,
                               const BYTE* value, WORD length) = 0;

 protected:
  ~IWMHeaderInfo() = default;
};

struct IWMHeaderInfo2 : IWMHeaderInfo {
  virtual HRESULT GetCodecInfoCount(DWORD* count) = 0;

 protected:
  ~IWMHeaderInfo2() = default;
};

/*
 * Writer attributes: string attributes of stream 0, added before
 * BeginWriting. "Title", "Author", "Copyright" and "Description" go into the
 * content description, "WM/Genre" and "WM/Year" (and any other name) into
 * the extended content description.
 */
struct IWMHeaderInfo3 : IWMHeaderInfo2 {
  virtual HRESULT AddAttribute(WORD stream, LPCWSTR name, WORD* index, WMT_ATTR_DATATYPE type,
                               WORD language, const BYTE* value, DWORD length) = 0;

 protected:
  ~IWMHeaderInfo3() = default;
};

/*
 * Synchronous reader. Open parses the file; every stream starts selected.
 * Outputs are numbered from 0 in stream order. SetRange(start, duration)
 * positions every selected stream frame-accurately at `start` (100 ns from
 * the start of the presentation; duration 0 means to the end): the first
 * sample delivered afterwards is the one at or after `start`. GetNextSample
 * for a stream number gives that stream's next sample (0: the next of any
 * selected stream), or NS_E_NO_MORE_SAMPLES at the end of the range.
 * QueryInterface also gives IWMHeaderInfo and IWMProfile.
 */
struct IWMSyncReader : IUnknown {
  virtual HRESULT Open(LPCWSTR filename) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT SetRange(QWORD start, LONGLONG duration) = 0;
  virtual HRESULT GetNextSample(WORD stream, INSSBuffer** sample, QWORD* time, QWORD* duration,
                                DWORD* flags, DWORD* output, WORD* stream_out) = 0;
  virtual HRESULT SetStreamsSelected(WORD count, WORD* streams,
                                     WMT_STREAM_SELECTION* selections) = 0;
  virtual HRESULT GetStreamSelected(WORD stream, WMT_STREAM_SELECTION* selection) = 0;
  /* TRUE: the stream's compressed samples as stored; FALSE: decoded output. */
  virtual HRESULT SetReadStreamSamples(WORD stream, BOOL compressed) = 0;
  virtual HRESULT GetReadStreamSamples(WORD stream, BOOL* compressed) = 0;
  virtual HRESULT GetOutputCount(DWORD* count) = 0;
  virtual HRESULT GetOutputProps(DWORD output, IWMOutputMediaProps** props) = 0;
  virtual HRESULT GetOutputNumberForStream(WORD stream, DWORD* output) = 0;
  virtual HRESULT GetStreamNumberForOutput(DWORD output, WORD* stream) = 0;
  /* The largest decoded sample GetNextSample gives for the output, in bytes. */
  virtual HRESULT GetMaxOutputSampleSize(DWORD output, DWORD* size) = 0;

 protected:
  ~IWMSyncReader() = default;
};

/*
 * Writer. SetProfile, SetOutputFilename, then BeginWriting; WriteSample takes
 * a buffer from AllocateSample in the input's default format (see the top of
 * this header) with its presentation time in 100 ns; EndWriting flushes the
 * encoders and finishes the file. Inputs are numbered from 0 in the
 * profile's stream order. QueryInterface also gives IWMHeaderInfo3.
 */
struct IWMWriter : IUnknown {
  virtual HRESULT SetProfile(IWMProfile* profile) = 0;
  virtual HRESULT SetOutputFilename(LPCWSTR filename) = 0;
  virtual HRESULT GetInputCount(DWORD* count) = 0;
  virtual HRESULT BeginWriting() = 0;
  virtual HRESULT EndWriting() = 0;
  virtual HRESULT AllocateSample(DWORD size, INSSBuffer** sample) = 0;
  virtual HRESULT WriteSample(DWORD input, QWORD time, DWORD flags, INSSBuffer* sample) = 0;
  virtual HRESULT Flush() = 0;

 protected:
  ~IWMWriter() = default;
};

struct IWMIndexer : IUnknown {
  virtual HRESULT StartIndexing(LPCWSTR filename, void* callback, void* context) = 0;
  virtual HRESULT Cancel() = 0;

 protected:
  ~IWMIndexer() = default;
};

/*
 * Media detector (CoCreateInstance with CLSID_MediaDet). After put_Filename,
 * streams are numbered from 0 in file order. get_StreamMediaType fills a
 * caller record whose format block comes from CoTaskMemAlloc (free it with
 * CoTaskMemFree) and whose pUnk is null. get_FrameRate: frames per second of
 * the current video stream, as measured from its timestamps.
 * get_StreamLength: seconds.
 */
struct IMediaDet : IUnknown {
  virtual HRESULT get_OutputStreams(LONG* count) = 0;
  virtual HRESULT get_CurrentStream(LONG* stream) = 0;
  virtual HRESULT put_CurrentStream(LONG stream) = 0;
  virtual HRESULT get_StreamType(GUID* type) = 0;
  virtual HRESULT get_StreamLength(double* seconds) = 0;
  virtual HRESULT get_Filename(BSTR* name) = 0;
  virtual HRESULT put_Filename(BSTR name) = 0;
  virtual HRESULT get_StreamMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT get_FrameRate(double* rate) = 0;

 protected:
  ~IMediaDet() = default;
};

extern "C" {

/* ---- Entry points ---------------------------------------------------------- */

/* certificate: must be null; rights: 0. */
WMVCORE_API HRESULT WMCreateSyncReader(IUnknown* certificate, DWORD rights,
                                       IWMSyncReader** reader);
WMVCORE_API HRESULT WMCreateWriter(IUnknown* certificate, IWMWriter** writer);
WMVCORE_API HRESULT WMCreateProfileManager(IWMProfileManager** manager);
/* Present so that callers can bind it; indexing is not offered (E_NOTIMPL). */
WMVCORE_API HRESULT WMCreateIndexer(IWMIndexer** indexer);

/* ---- COM and OLE automation ------------------------------------------------ */

/*
 * Per-thread initialisation count: S_OK when the thread goes from 0 to 1,
 * S_FALSE when it was already initialised. Each successful call is paired
 * with one CoUninitialize.
 */
WMVCORE_API HRESULT CoInitialize(void* reserved);
WMVCORE_API void CoUninitialize(void);
/*
 * Knows CLSID_MediaDet, in process only (CLSCTX_INPROC_SERVER), without an
 * outer object. CO_E_NOTINITIALIZED when COM is not initialised on the thread.
 */
WMVCORE_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context,
                                     REFIID iid, void** object);
WMVCORE_API void* CoTaskMemAlloc(size_t size);
WMVCORE_API void CoTaskMemFree(void* memory);
/* A copy of a zero-terminated UTF-16 text; null gives null. */
WMVCORE_API BSTR SysAllocString(const WCHAR* text);
WMVCORE_API void SysFreeString(BSTR text);
/* Units of a BSTR, without the terminating zero. */
WMVCORE_API uint32_t SysStringLen(BSTR text);
}

#endif /* __cplusplus */
#endif /* WMVCORE_H */
