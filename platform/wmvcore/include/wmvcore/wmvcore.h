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
#  error "wmvcore.h declares C++ interfaces; include it from C++"
#else /* the rest is C++ alone, so that a C compiler stops at the one error */

#  include <stddef.h>
#  include <stdint.h>

#  if defined(WMVCORE_BUILD)
#    define WMVCORE_API __attribute__((visibility("default")))
#  else
#    define WMVCORE_API
#  endif

#  define WMVCORE_VERSION_MAJOR 1
#  define WMVCORE_VERSION_MINOR 0
#  define WMVCORE_VERSION_PATCH 0

/* ---- Basic types -------------------------------------------------------- */

/*
 * The platform's names at the platform's widths, so that records such as
 * WAVEFORMATEX keep their stored layout. These names are global: that is
 * why the header lives in a folder of its own (<wmvcore/wmvcore.h>) and
 * must not be mixed with another header that declares them.
 */
typedef int32_t HRESULT; /* below 0: failure; see SUCCEEDED and FAILED */
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef int32_t BOOL; /* 4 bytes, TRUE or FALSE */
typedef int32_t LONG;
typedef uint64_t QWORD;
typedef int64_t LONGLONG;
typedef int64_t REFERENCE_TIME; /* 100 ns units */
typedef char16_t WCHAR;         /* one UTF-16 code unit */
typedef const WCHAR* LPCWSTR;
typedef WCHAR* LPWSTR;
typedef WCHAR* BSTR; /* length-prefixed, from SysAllocString */

/* 16 bytes in the platform's layout; compared byte for byte. */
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
inline bool operator!=(const GUID& a, const GUID& b) {
  return !(a == b);
}

/* Left alone when the host defines them already. */
#  ifndef FALSE
#    define FALSE 0
#  endif
#  ifndef TRUE
#    define TRUE 1
#  endif

/* ---- HRESULT values ------------------------------------------------------ */

#  define SUCCEEDED(hr)         (((HRESULT)(hr)) >= 0)
#  define FAILED(hr)            (((HRESULT)(hr)) < 0)

/* The platform's numbers, so that callers written for it test the same. */
#  define S_OK                  ((HRESULT)0x00000000)
/* Success with a remark; CoInitialize: the thread was initialised already. */
#  define S_FALSE               ((HRESULT)0x00000001)
/* Not offered by this runtime (WMCreateIndexer, SetMediaType on an output). */
#  define E_NOTIMPL             ((HRESULT)0x80004001)
/* QueryInterface: the object has no such interface; *object is null. */
#  define E_NOINTERFACE         ((HRESULT)0x80004002)
/* A required pointer argument was null. */
#  define E_POINTER             ((HRESULT)0x80004003)
/* Any other failure inside the runtime or FFmpeg. */
#  define E_FAIL                ((HRESULT)0x80004005)
#  define E_UNEXPECTED          ((HRESULT)0x8000FFFF)
/* Memory ran out; the object stays usable. */
#  define E_OUTOFMEMORY         ((HRESULT)0x8007000E)
/* An argument out of its range, or an index or number that is not there. */
#  define E_INVALIDARG          ((HRESULT)0x80070057)
/* HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER): a caller's buffer is too small. */
#  define ASF_E_BUFFERTOOSMALL  ((HRESULT)0x8007007A)
/* CoCreateInstance: an outer object was given, a class is not known, COM
   is not initialised on the calling thread. */
#  define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110)
#  define REGDB_E_CLASSNOTREG   ((HRESULT)0x80040154)
#  define CO_E_NOTINITIALIZED   ((HRESULT)0x800401F0)
/* GetNextSample: the stream has no further samples in the current range. */
#  define NS_E_NO_MORE_SAMPLES  ((HRESULT)0xC00D0BCF)
/* A call that the object's state does not allow (not open, not selected...). */
#  define NS_E_INVALID_REQUEST  ((HRESULT)0xC00D002B)
/* A file that is not ASF or whose header is damaged. */
#  define NS_E_INVALID_DATA     ((HRESULT)0xC00D002F)
/* The named attribute does not exist. */
#  define ASF_E_NOTFOUND        ((HRESULT)0xC00D07F0)

/* CoCreateInstance's context: only in-process objects exist here. */
#  define CLSCTX_INPROC_SERVER  0x1

/* ---- Media types ----------------------------------------------------------- */

/* The platform's media records, field for field in their stored order. */

/* A rectangle in pixels; right and bottom lie just outside it. */
typedef struct RECT {
  LONG left, top, right, bottom;
} RECT;

/* The picture of a video format. */
typedef struct BITMAPINFOHEADER {
  DWORD biSize; /* sizeof(BITMAPINFOHEADER) */
  LONG biWidth;
  LONG biHeight;       /* positive: rows bottom-up */
  WORD biPlanes;       /* 1 */
  WORD biBitCount;     /* bits per pixel: 24 for the reader's output */
  DWORD biCompression; /* 0 (BI_RGB) or a FourCC */
  DWORD biSizeImage;   /* bytes of one picture, 0 when compressed */
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER;

/* The format block of WMFORMAT_VideoInfo. */
typedef struct VIDEOINFOHEADER {
  RECT rcSource; /* the whole picture: 0, 0, width, height */
  RECT rcTarget;
  DWORD dwBitRate; /* bits per second */
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame; /* 100 ns units */
  BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER;

/* The format block of WMFORMAT_WaveFormatEx: 18 bytes, packed as stored. */
#  pragma pack(push, 2)
typedef struct WAVEFORMATEX {
  WORD wFormatTag; /* WAVE_FORMAT_* */
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec; /* x 8 is the format's bit rate */
  WORD nBlockAlign;      /* bytes of one sample frame (PCM) or packet (WMA) */
  WORD wBitsPerSample;   /* 16 for the reader's output */
  WORD cbSize;           /* extra format bytes that follow */
} WAVEFORMATEX;
#  pragma pack(pop)

/* Format tags: the reader's output, and the two encoders (WMA 1 and 2). */
#  define WAVE_FORMAT_PCM      0x0001
#  define WAVE_FORMAT_MSAUDIO1 0x0160
#  define WAVE_FORMAT_WMAUDIO2 0x0161
/* biCompression of pictures without compression. */
#  define BI_RGB               0

struct IUnknown;

/*
 * A media type. GetMediaType fills a caller buffer of the size it reported:
 * this record, then the cbFormat bytes of the format block, with pbFormat
 * pointing at them inside the same buffer. A media type that travels alone
 * (IMediaDet) has its format block from CoTaskMemAlloc instead.
 */
typedef struct WM_MEDIA_TYPE {
  GUID majortype;            /* MEDIATYPE_Video or MEDIATYPE_Audio */
  GUID subtype;              /* WMMEDIASUBTYPE_* */
  BOOL bFixedSizeSamples;    /* TRUE for the reader's decoded outputs */
  BOOL bTemporalCompression; /* TRUE for the video encoders' formats */
  ULONG lSampleSize;         /* bytes of a fixed-size sample, else 0 */
  GUID formattype;           /* WMFORMAT_VideoInfo or WMFORMAT_WaveFormatEx */
  IUnknown* pUnk;            /* null in every record the runtime fills */
  ULONG cbFormat;            /* bytes of the format block */
  BYTE* pbFormat;            /* the format block; null when cbFormat is 0 */
} WM_MEDIA_TYPE;
typedef WM_MEDIA_TYPE AM_MEDIA_TYPE;

typedef enum WMT_ATTR_DATATYPE {
  WMT_TYPE_DWORD = 0,
  WMT_TYPE_STRING = 1, /* zero-terminated UTF-16; the length counts bytes */
  WMT_TYPE_BINARY = 2,
  WMT_TYPE_BOOL = 3, /* 4 bytes */
  WMT_TYPE_QWORD = 4,
  WMT_TYPE_WORD = 5,
  WMT_TYPE_GUID = 6
} WMT_ATTR_DATATYPE;

/* The reader delivers every sample of a stream that is not WMT_OFF. */
typedef enum WMT_STREAM_SELECTION { WMT_OFF = 0, WMT_CLEANPOINT_ONLY = 1, WMT_ON = 2 } WMT_STREAM_SELECTION;

/* The format version a profile is made for; the writer writes the same ASF
   for all four. */
typedef enum WMT_VERSION {
  WMT_VER_4_0 = 0x40000,
  WMT_VER_7_0 = 0x70000,
  WMT_VER_8_0 = 0x80000,
  WMT_VER_9_0 = 0x90000
} WMT_VERSION;

/* GetNextSample flags. CLEANPOINT: decoding can start at this sample (a
   key frame, every audio sample). The reader never sets DISCONTINUITY. */
#  define WM_SF_CLEANPOINT     0x1
#  define WM_SF_DISCONTINUITY  0x2

/* ---- GUIDs (the platform's public values) -------------------------------- */

/* Interface identifiers for QueryInterface, the detector's class, the major
   types, subtypes and format types of WM_MEDIA_TYPE. */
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

/*
 * Every object: QueryInterface sets *object to the interface with one more
 * reference (S_OK), or to null (E_NOINTERFACE; E_POINTER for a null
 * `object`). AddRef and Release return the new count; the object is freed
 * when it reaches 0. The destructor is protected: Release is the only way
 * to free an object (wmv::ComPtr in <wmvcore/com_ptr.h> does it).
 */
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

/*
 * A sample: a byte buffer of a fixed capacity with a used length. The bytes
 * belong to the buffer object and stay valid until its last Release; a
 * buffer from AllocateSample starts with a used length of 0 and bytes that
 * are not initialised. Every out-parameter must be non-null (E_POINTER).
 */
struct INSSBuffer : IUnknown {
  /* The used length in bytes. S_OK. */
  virtual HRESULT GetLength(DWORD* length) = 0;
  /* Sets the used length; above the capacity it fails with E_INVALIDARG. */
  virtual HRESULT SetLength(DWORD length) = 0;
  /* The capacity in bytes. S_OK. */
  virtual HRESULT GetMaxLength(DWORD* length) = 0;
  /* The first byte. S_OK. */
  virtual HRESULT GetBuffer(BYTE** buffer) = 0;
  /* The first byte and the used length. S_OK. */
  virtual HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) = 0;

 protected:
  ~INSSBuffer() = default;
};

/*
 * Media type of a stream or an output.
 */
struct IWMMediaProps : IUnknown {
  /* The major type (MEDIATYPE_Video or MEDIATYPE_Audio). E_POINTER if null. */
  virtual HRESULT GetType(GUID* type) = 0;
  /*
   * The media type as one block: the WM_MEDIA_TYPE record followed by its
   * format block, pbFormat pointing into the caller's buffer (null without
   * a format block) and pUnk null. `size` (bytes) must not be null
   * (E_POINTER). A null `type` only sets *size to the size needed (S_OK); a
   * *size smaller than that gives ASF_E_BUFFERTOOSMALL with *size set to
   * the size needed. A stream configuration without a media type yet gives
   * NS_E_INVALID_REQUEST.
   */
  virtual HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) = 0;
  /*
   * Copies the record and its format block (the caller keeps its own).
   * E_POINTER for null; E_INVALIDARG when the major type is not the
   * stream's, the format block is missing while cbFormat says otherwise, or
   * (video) a video-info block is shorter than VIDEOINFOHEADER or a known
   * encoder's picture has a width or height below 1 or an odd width. A reader output gives E_NOTIMPL: it delivers its one format.
   */
  virtual HRESULT SetMediaType(WM_MEDIA_TYPE* type) = 0;

 protected:
  ~IWMMediaProps() = default;
};

/* The encoder settings of a video stream. Getters: E_POINTER for null. */
struct IWMVideoMediaProps : IWMMediaProps {
  /* The longest time between key frames, 100 ns units, 0 by default. A
     negative time gives E_INVALIDARG. */
  virtual HRESULT GetMaxKeyFrameSpacing(LONGLONG* time) = 0;
  virtual HRESULT SetMaxKeyFrameSpacing(LONGLONG time) = 0;
  /* 0 (smoothest motion) to 100 (sharpest pictures), 50 by default; above
     100 gives E_INVALIDARG. */
  virtual HRESULT GetQuality(DWORD* quality) = 0;
  virtual HRESULT SetQuality(DWORD quality) = 0;

 protected:
  ~IWMVideoMediaProps() = default;
};

/* The media type of a reader output (IWMSyncReader::GetOutputProps). Both
   names are empty; they follow the name rules of IWMStreamConfig. */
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
  /* Getters: E_POINTER for a null out-parameter. */
  /* The major type. E_POINTER for null. */
  virtual HRESULT GetStreamType(GUID* type) = 0;
  /* E_POINTER for null. Setting a number outside 1-127 gives E_INVALIDARG. */
  virtual HRESULT GetStreamNumber(WORD* number) = 0;
  virtual HRESULT SetStreamNumber(WORD number) = 0;
  /* Set*Name: a copy of the zero-terminated text; E_POINTER for null. */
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
 * the reader) is read-only: its Remove*, AddStream, ReconfigStream and
 * CreateNewStream give NS_E_INVALID_REQUEST. A profile from the profile manager starts empty:
 * CreateNewStream gives a configuration of the given major type numbered
 * with the next free number, which AddStream copies into the profile;
 * ReconfigStream replaces the stream of the same number with a copy of the
 * configuration. GetStream gives a copy of the stream at an index.
 */
struct IWMProfile : IUnknown {
  /* The version the profile was made for (WMT_VER_9_0 for a reader's).
     E_POINTER for null. */
  virtual HRESULT GetVersion(WMT_VERSION* version) = 0;
  /* E_POINTER for null; a closed reader gives NS_E_INVALID_REQUEST. */
  virtual HRESULT GetStreamCount(DWORD* count) = 0;
  /*
   * A new configuration (the caller's reference) copying the stream at
   * `index` (0 to count - 1), or the stream of that number. E_POINTER for
   * a null `config`, E_INVALIDARG for no such stream (*config is null),
   * E_OUTOFMEMORY.
   */
  virtual HRESULT GetStream(DWORD index, IWMStreamConfig** config) = 0;
  virtual HRESULT GetStreamByNumber(WORD number, IWMStreamConfig** config) = 0;
  /* The stream of the configuration's number, or of `number`. E_INVALIDARG
     for a null configuration or no such stream. */
  virtual HRESULT RemoveStream(IWMStreamConfig* config) = 0;
  virtual HRESULT RemoveStreamByNumber(WORD number) = 0;
  /* A copy of the configuration (the caller keeps its reference). Its
     number must be free and within 1-127, and it must have a media type;
     otherwise, and for null, E_INVALIDARG. */
  virtual HRESULT AddStream(IWMStreamConfig* config) = 0;
  /* E_INVALIDARG for null, no stream of that number or no media type. */
  virtual HRESULT ReconfigStream(IWMStreamConfig* config) = 0;
  /* E_POINTER for null; E_INVALIDARG for a type other than video or audio;
     E_FAIL when all 127 numbers are taken. The configuration is not added. */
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
  /* E_POINTER for null; E_INVALIDARG for a type other than video or audio. */
  virtual HRESULT GetCodecInfoCount(REFGUID type, DWORD* count) = 0;
  /* E_POINTER for null; E_INVALIDARG for no such codec. */
  virtual HRESULT GetCodecFormatCount(REFGUID type, DWORD codec, DWORD* count) = 0;
  /* The caller's new reference. E_POINTER for null; E_INVALIDARG for no
     such codec or format (*config is null). */
  virtual HRESULT GetCodecFormat(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig** config) = 0;

 protected:
  ~IWMCodecInfo() = default;
};

struct IWMCodecInfo2 : IWMCodecInfo {
  /*
   * Length in UTF-16 units including the zero; a null name (or
   * description) only reports it, a shorter buffer gives
   * ASF_E_BUFFERTOOSMALL with the length needed. E_POINTER for a null
   * `length`, E_INVALIDARG for no such codec or format. GetCodecFormatDesc
   * also hands out the format's configuration when `config` is not null.
   */
  virtual HRESULT GetCodecName(REFGUID type, DWORD codec, WCHAR* name, DWORD* length) = 0;
  virtual HRESULT GetCodecFormatDesc(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig** config,
                                     WCHAR* description, DWORD* length) = 0;

 protected:
  ~IWMCodecInfo2() = default;
};

/* Also gives IWMCodecInfo and IWMCodecInfo2 through QueryInterface. */
struct IWMProfileManager : IUnknown {
  /* A new empty profile (the caller's reference). E_POINTER for null,
     E_INVALIDARG for a version other than 4.0, 7.0, 8.0 or 9.0. */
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
  /* 0 for any stream but 0. E_POINTER for null; a closed reader gives
     NS_E_INVALID_REQUEST. */
  virtual HRESULT GetAttributeCount(WORD stream, WORD* count) = 0;
  /* `stream`, `name` and `length` must not be null (E_POINTER); a closed
     reader gives NS_E_INVALID_REQUEST; `type` may be null. */
  virtual HRESULT GetAttributeByName(WORD* stream, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value,
                                     WORD* length) = 0;
  /* A reader's header is read-only (NS_E_INVALID_REQUEST); on the writer,
     the same as AddAttribute. */
  virtual HRESULT SetAttribute(WORD stream, LPCWSTR name, WMT_ATTR_DATATYPE type, const BYTE* value,
                               WORD length) = 0;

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
  /*
   * `value` is UTF-16 up to its first zero within `length` bytes; the name
   * and text are copied, and an attribute added again under the same name
   * wins. E_POINTER for a null name, or a null value with a length;
   * E_INVALIDARG for a stream other than 0 or a type other than
   * WMT_TYPE_STRING; NS_E_INVALID_REQUEST once writing has begun. `index`
   * (may be null) receives the attribute's index.
   */
  virtual HRESULT AddAttribute(WORD stream, LPCWSTR name, WORD* index, WMT_ATTR_DATATYPE type, WORD language,
                               const BYTE* value, DWORD length) = 0;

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
  /*
   * Opens a local file (the name is always a path, never a URL): reads the
   * ASF header, finds every video and audio stream and opens its decoder.
   * E_POINTER for null; NS_E_INVALID_REQUEST when a file is already open;
   * NS_E_INVALID_DATA when the file cannot be read, is not ASF or holds no
   * video or audio stream; E_OUTOFMEMORY. On any failure the reader is
   * closed and may open another file. A stream without a usable decoder
   * stays listed (its compressed samples can still be read) but has no
   * decoded output.
   */
  virtual HRESULT Open(LPCWSTR filename) = 0;
  /* Closes the file, if any; the reader can open another. Always S_OK. */
  virtual HRESULT Close() = 0;
  /* NS_E_INVALID_REQUEST when closed; E_INVALIDARG for a negative duration
     or a start beyond 2^62; E_FAIL when the file cannot be positioned. */
  virtual HRESULT SetRange(QWORD start, LONGLONG duration) = 0;
  /*
   * The next sample: a new buffer in *sample (the caller's reference; null
   * on any failure, so `sample` must not be null: E_POINTER), its time and
   * duration in 100 ns, flags (WM_SF_CLEANPOINT on key frames and on
   * every audio sample), the output number and the stream number. Every
   * other out-parameter may be null. Video samples are one whole picture;
   * audio samples at most GetMaxOutputSampleSize bytes, whole sample
   * frames. NS_E_INVALID_REQUEST when closed, or for a stream that is not
   * there or not selected; NS_E_NO_MORE_SAMPLES at the end of the range;
   * E_OUTOFMEMORY. A picture the decoder could not deliver in the output
   * format is handed out as zeros.
   */
  virtual HRESULT GetNextSample(WORD stream, INSSBuffer** sample, QWORD* time, QWORD* duration, DWORD* flags,
                                DWORD* output, WORD* stream_out) = 0;
  /* `count` pairs of stream number and selection. E_POINTER for null;
     NS_E_INVALID_REQUEST when closed; E_INVALIDARG for an unknown stream or
     selection (nothing is changed then). A stream switched off drops what
     it had queued. */
  virtual HRESULT SetStreamsSelected(WORD count, WORD* streams, WMT_STREAM_SELECTION* selections) = 0;
  /* E_POINTER for null, E_INVALIDARG for an unknown stream. */
  virtual HRESULT GetStreamSelected(WORD stream, WMT_STREAM_SELECTION* selection) = 0;
  /* TRUE: the stream's compressed samples as stored; FALSE (the default):
     decoded output. A change drops the samples already decoded.
     E_INVALIDARG for an unknown stream; the getter also E_POINTER. */
  virtual HRESULT SetReadStreamSamples(WORD stream, BOOL compressed) = 0;
  virtual HRESULT GetReadStreamSamples(WORD stream, BOOL* compressed) = 0;
  /* One output per stream. E_POINTER for null; closed: NS_E_INVALID_REQUEST. */
  virtual HRESULT GetOutputCount(DWORD* count) = 0;
  /* The caller's new reference. E_POINTER for null, E_INVALIDARG for no such
     output, NS_E_INVALID_DATA for an output without decoded format (no
     decoder), E_OUTOFMEMORY. */
  virtual HRESULT GetOutputProps(DWORD output, IWMOutputMediaProps** props) = 0;
  /* E_POINTER for null, E_INVALIDARG for no such stream or output. */
  virtual HRESULT GetOutputNumberForStream(WORD stream, DWORD* output) = 0;
  virtual HRESULT GetStreamNumberForOutput(DWORD output, WORD* stream) = 0;
  /* The largest decoded sample GetNextSample gives for the output, in bytes.
     E_POINTER for null; E_INVALIDARG for no such output or one without
     decoded format. */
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
  /*
   * Copies the profile's streams (the caller keeps its profile). Every
   * stream needs a media type the encoders take: video WMV1 or WMV2 in a
   * VIDEOINFOHEADER with an even width, both sides 1 to 8192; audio WMA 1
   * or 2 in a WAVEFORMATEX at 8000 to 48000 Hz with 1 or 2 channels.
   * E_POINTER for null; E_INVALIDARG for no stream or a stream the
   * encoders cannot take; NS_E_INVALID_REQUEST while writing; E_OUTOFMEMORY.
   */
  virtual HRESULT SetProfile(IWMProfile* profile) = 0;
  /*
   * A local path; the file itself is made by BeginWriting. E_POINTER for
   * null; E_INVALIDARG for an empty name; 0x80070003 (path not found) when
   * the folder is missing; 0x80070005 (access denied) when it is not
   * writable or the name is a folder; NS_E_INVALID_REQUEST while writing.
   */
  virtual HRESULT SetOutputFilename(LPCWSTR filename) = 0;
  /* One input per profile stream. E_POINTER for null. */
  virtual HRESULT GetInputCount(DWORD* count) = 0;
  /* Opens the encoders and writes the file's header with the attributes
     added so far. NS_E_INVALID_REQUEST when already writing or without a
     profile or name; 0x80070005 when the file cannot be made; E_FAIL. A
     file whose header could not be written is removed. */
  virtual HRESULT BeginWriting() = 0;
  /* Flushes the encoders and finishes the file. NS_E_INVALID_REQUEST when
     not writing; E_FAIL when finishing failed (the file is then not
     usable). Releasing a writer that is writing ends it first. */
  virtual HRESULT EndWriting() = 0;
  /* A new buffer of `size` bytes (the caller's reference). E_POINTER for
     null, E_OUTOFMEMORY. */
  virtual HRESULT AllocateSample(DWORD size, INSSBuffer** sample) = 0;
  /*
   * Encodes the used bytes of `sample` (any INSSBuffer; the caller keeps
   * its reference) for `input`. Video: exactly one picture, and a time
   * after the input's last; audio: whole sample frames, timed by their
   * count (`time` is not used). `flags` is not used. E_POINTER for null;
   * NS_E_INVALID_REQUEST when not writing; E_INVALIDARG for no such input,
   * a picture of the wrong size, a time that does not move forward or
   * audio cut inside a sample frame; E_OUTOFMEMORY; E_FAIL.
   */
  virtual HRESULT WriteSample(DWORD input, QWORD time, DWORD flags, INSSBuffer* sample) = 0;
  /* S_OK while writing (encoders keep what they hold until EndWriting),
     else NS_E_INVALID_REQUEST. */
  virtual HRESULT Flush() = 0;

 protected:
  ~IWMWriter() = default;
};

/* Declared so that callers can bind WMCreateIndexer; no object exists. */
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
  /* The video and audio streams of the file. E_POINTER for null,
     E_INVALIDARG before a file is open. */
  virtual HRESULT get_OutputStreams(LONG* count) = 0;
  /* The stream the get_Stream* calls describe, 0 after put_Filename.
     E_POINTER for null; put: E_INVALIDARG without a file or out of range. */
  virtual HRESULT get_CurrentStream(LONG* stream) = 0;
  virtual HRESULT put_CurrentStream(LONG stream) = 0;
  /* MEDIATYPE_Video or MEDIATYPE_Audio. E_POINTER for null, E_INVALIDARG
     without a file. */
  virtual HRESULT get_StreamType(GUID* type) = 0;
  /* Where the stream's last packet ends, from its first timestamp.
     E_POINTER for null, E_INVALIDARG without a file. */
  virtual HRESULT get_StreamLength(double* seconds) = 0;
  /* A new BSTR of the name last given (free it with SysFreeString).
     E_POINTER for null, E_OUTOFMEMORY. */
  virtual HRESULT get_Filename(BSTR* name) = 0;
  /* Opens any file FFmpeg can demux (a local path). E_POINTER for null;
     E_FAIL when the file cannot be opened or probed (no file is open then);
     E_OUTOFMEMORY. */
  virtual HRESULT put_Filename(BSTR name) = 0;
  /* Overwrites every field of `type`. E_POINTER for null, E_INVALIDARG
     without a file, E_OUTOFMEMORY. */
  virtual HRESULT get_StreamMediaType(AM_MEDIA_TYPE* type) = 0;
  /* E_POINTER for null, E_INVALIDARG without a file, E_FAIL for an audio
     stream; 0 when the rate cannot be measured. */
  virtual HRESULT get_FrameRate(double* rate) = 0;

 protected:
  ~IMediaDet() = default;
};

extern "C" {

/* ---- Entry points ---------------------------------------------------------- */

/*
 * Each gives a new object with one reference, the caller's. E_POINTER for a
 * null out-parameter; E_INVALIDARG for a certificate that is not null (no
 * rights management is offered; `rights` is not used); E_OUTOFMEMORY, with
 * *out null.
 */
WMVCORE_API HRESULT WMCreateSyncReader(IUnknown* certificate, DWORD rights, IWMSyncReader** reader);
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
/* Drops one count of the calling thread; at 0 it does nothing. */
WMVCORE_API void CoUninitialize(void);
/*
 * Knows CLSID_MediaDet, in process only (CLSCTX_INPROC_SERVER), without an
 * outer object. CO_E_NOTINITIALIZED when COM is not initialised on the thread.
 */
WMVCORE_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                                     void** object);
/* Memory that crosses the interface (IMediaDet's format blocks); size 0
   gives a valid block, null when memory runs out. Freeing null does
   nothing. */
WMVCORE_API void* CoTaskMemAlloc(size_t size);
WMVCORE_API void CoTaskMemFree(void* memory);
/* A copy of a zero-terminated UTF-16 text; null gives null. */
/* Also null when memory runs out. Free it with SysFreeString (null does
   nothing). */
WMVCORE_API BSTR SysAllocString(const WCHAR* text);
WMVCORE_API void SysFreeString(BSTR text);
/* Units of a BSTR, without the terminating zero; 0 for null. */
WMVCORE_API uint32_t SysStringLen(BSTR text);
}

#endif /* __cplusplus */
#endif /* WMVCORE_H */
