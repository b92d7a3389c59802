/*
 * asfmedia: reading and writing Windows Media (ASF) files through the
 * Windows Media Format runtime (libwmvcore).
 *
 * The library does no media work of its own: the runtime parses, decodes,
 * encodes and writes. asfmedia chooses streams, works out frame rates,
 * frame and sample counts, turns frame and sample numbers into times, cuts
 * the runtime's audio samples into exactly the sample frames asked for and
 * turns the runtime's bottom-up pictures into top-down rows.
 *
 * Loading: libasfmedia is linked to libwmvcore with immediate binding and
 * refers to the runtime's four entry points (WMCreateSyncReader,
 * WMCreateIndexer, WMCreateWriter, WMCreateProfileManager), so loading it
 * fails when libwmvcore is missing or lacks any of them.
 *
 * Threads: the library initialises COM for the calling thread and keeps its
 * state (COM state, count of open handles, codec lists) in unprotected
 * globals. Make every call from one thread.
 *
 * COM: the first wm_open (or wm_create, or codec list) on a thread
 * initialises COM. When the library initialised it, the wm_close that
 * brings the number of open handles to 0 uninitialises it again. When the
 * thread had COM initialised already, the library never uninitialises it.
 *
 * Failures: wm_open returns null and stores a static message text through
 * its `error` argument; the other exports return the values their contract
 * names. Message texts belong to the library and stay valid while it is
 * loaded; never free them. Nothing is logged. No exception ever leaves the
 * library: out of memory in it or in the runtime gives the call's failure
 * (wm_open: null with "Could not create reader"; wm_create: null with
 * "Failed to Create WMWriter"; wm_video_read: a frame of zeros; wm_audio_read:
 * -1; the other calls 0).
 *
 * Texts: file names and attribute texts are zero-terminated UTF-8.
 * Invalid UTF-8 sequences in a name become U+FFFD.
 */
#ifndef ASFMEDIA_H
#define ASFMEDIA_H

#include <stddef.h>
#include <stdint.h>

#define ASFMEDIA_VERSION_MAJOR 1
#define ASFMEDIA_VERSION_MINOR 0
#define ASFMEDIA_VERSION_PATCH 0

#if defined(ASFMEDIA_BUILD)
#  define ASFMEDIA_API __attribute__((visibility("default")))
#else
#  define ASFMEDIA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The per-file record behind every handle; callers never look inside. A
 * handle is a reader (from wm_open) or a writer (from wm_create). */
typedef struct wm_handle wm_handle;

/* The decoded audio format as wm_audio_info hands it out: 18 bytes, packed,
 * little-endian, a copy of the runtime's output format without extra bytes. */
#pragma pack(push, 2)
typedef struct wm_wave_format {
  uint16_t format_tag; /* 1: PCM */
  uint16_t channels;
  uint32_t samples_per_sec; /* sample frames per second */
  uint32_t avg_bytes_per_sec;
  uint16_t block_align; /* bytes of one sample frame */
  uint16_t bits_per_sample;
  uint16_t extra_size; /* extra format bytes (not copied) */
} wm_wave_format;
#pragma pack(pop)

/* Size of the caller's buffer for attribute texts, terminator included. */
#define WM_TEXT_SIZE 256

/* ---- Handles ------------------------------------------------------------ */

/*
 * Closes a handle and frees it; the handle is invalid afterwards.
 * A writer whose writing has begun is finished first. The file is begun by
 * the first write, so a writer closed before any write (metadata set or
 * not) leaves no file behind.
 * Returns 1, or 0 when finishing a written file failed (the handle is freed
 * all the same). A null handle does nothing and returns 1.
 */
ASFMEDIA_API int32_t wm_close(wm_handle* handle);

/* ---- Reading ------------------------------------------------------------ */

/*
 * Opens a Windows Media file for reading.
 *   name:  zero-terminated UTF-8 file name (at most 259 UTF-16 units).
 *   error: receives null, then on failure one of these texts (it may be
 *          null when the caller wants no text):
 *     "Invalid input filename"        name is null
 *     "Could not create reader"       the runtime gave no reader, or the
 *                                     handle record could not be allocated
 *     "Could not open file"           missing, unreadable or not ASF, or the
 *                                     name is too long
 *     "Could not get info from file"  no duration or seekable attribute, or
 *                                     the file cannot be sought
 *     "Could not QI for IWMProfile"
 *     "GetStreamCount on IWMProfile failed"
 *     "File not supported"            no usable video and no usable audio
 *     "Could not set sample range"
 * Returns the reader handle, or null. When COM cannot be initialised on the
 * thread, null with `error` left null.
 *
 * Opening decodes three video frames at the start, the last second of the
 * video (when its timing is regular) and the last second of the audio, to
 * learn the frame rate, the frame count and the sample count. A video
 * stream is usable when its decoded pictures have a width and a height
 * above 0; an audio stream when its sample frames are 1 to 4 bytes (up to
 * 16-bit stereo) at a rate above 0. When a media type record cannot be
 * allocated during the stream survey, that stream is passed over.
 */
ASFMEDIA_API wm_handle* wm_open(const char* name, const char** error);

/*
 * Video format of a reader: width and height in pixels, bits per pixel of
 * the decoded output (24 on this runtime: blue, green, red), the number of
 * frames and the frame rate in frames per second. Null pointers are skipped;
 * a null handle or a handle without usable video stores zeros.
 * The frame count comes from the time of the file's last frame, so it is
 * the number of frames the file really holds. Computed frame counts within
 * 1/1000 of a frame below a whole number count as that number, so that
 * rounding in times never loses the last frame.
 */
ASFMEDIA_API void wm_video_info(wm_handle* handle, int32_t* width, int32_t* height, int32_t* bits_per_pixel,
                                int32_t* frame_count, double* frame_rate);

/*
 * Positions the video so that the next wm_video_read delivers frame `frame`
 * (from 0). Seeking to the current frame does nothing unless an audio seek
 * has moved the shared reader since. Video and audio share one reader:
 * after a video seek, call wm_audio_seek before reading audio again.
 * Returns 1, or 0 when the runtime refused the position (the position is
 * updated all the same) or the handle is null or not a reader.
 */
ASFMEDIA_API int32_t wm_video_seek(wm_handle* handle, uint32_t frame);

/*
 * Delivers the next frame into `buffer` and advances by one frame.
 * buffer: at least width x height x (bits_per_pixel + 7) / 8 bytes; it
 * receives `height` rows of width x bytes-per-pixel bytes, top row first,
 * without padding between rows.
 * Past the last frame, or when the runtime cannot deliver the frame, the
 * buffer is filled with zeros and the call still returns 1. A sample shorter
 * than the picture gives its rows that are present and zeros for the rest;
 * rows are taken as unpadded and nothing past the sample is read.
 * Returns 1; 0 for a null handle or buffer, a writer, or a file without
 * usable video.
 */
ASFMEDIA_API int32_t wm_video_read(wm_handle* handle, void* buffer);

/*
 * Audio format of a reader: the 18-byte decoded format (16-bit PCM on this
 * runtime) and the number of sample frames. Null pointers are skipped; a
 * null handle stores zeros.
 */
ASFMEDIA_API void wm_audio_info(wm_handle* handle, wm_wave_format* format, uint32_t* sample_count);

/*
 * Positions the audio at sample frame `position` (from 0) and drops any
 * bytes of the last runtime sample not yet delivered. Seeking to the current
 * position does nothing unless a video seek has moved the shared reader.
 * Returns 1, or 0 when the runtime refused the position (the position is
 * updated all the same) or the handle is null or not a reader.
 */
ASFMEDIA_API int32_t wm_audio_seek(wm_handle* handle, uint32_t position);

/*
 * Delivers up to `count` sample frames (interleaved, block_align bytes each)
 * into `buffer`, which holds at least count x block_align bytes.
 * Returns the number of sample frames delivered, which is `count`: the
 * unread tail of one runtime sample is kept for the next call. 0 for a null
 * handle or buffer, a writer, a file without usable audio or a count of 0
 * or less,
 * and -1 when the runtime failed or the stream ended before the request was
 * complete: the frames copied by that call are then not counted and the
 * position does not move. A runtime sample larger than the runtime
 * announced is kept whole (the library's buffer grows), so nothing is lost.
 */
ASFMEDIA_API int32_t wm_audio_read(wm_handle* handle, void* buffer, int32_t count);

/*
 * The file's text attributes "Title", "Author", "Copyright", "Description",
 * "WM/Genre" and "WM/Year" as zero-terminated UTF-8 in a caller buffer of
 * WM_TEXT_SIZE (256) bytes. A text whose UTF-8 form needs more is cut at a
 * character boundary. An attribute that is not a string counts as missing.
 * Returns 1 when the attribute was found and converted; 0 otherwise, and
 * then `text` holds an empty string (when `text` is not null).
 */
ASFMEDIA_API int32_t wm_get_title(wm_handle* handle, char* text);
ASFMEDIA_API int32_t wm_get_author(wm_handle* handle, char* text);
ASFMEDIA_API int32_t wm_get_copyright(wm_handle* handle, char* text);
ASFMEDIA_API int32_t wm_get_description(wm_handle* handle, char* text);
ASFMEDIA_API int32_t wm_get_genre(wm_handle* handle, char* text);
ASFMEDIA_API int32_t wm_get_year(wm_handle* handle, char* text);

/* ---- Writing ------------------------------------------------------------ */

/*
 * Default input formats. The library hands frames and samples to the
 * runtime unchanged, so they must be in the runtime's default input layout:
 *   video: 24-bit pixels, blue, green, red, rows BOTTOM-UP (the last row of
 *          the picture first), width x 3 bytes per row without padding, at
 *          the width and height given to wm_create; pass bits_per_pixel 24
 *          so that the frame size agrees (another size makes every
 *          wm_video_write fail);
 *   audio: interleaved signed 16-bit little-endian PCM at the sample rate and
 *          channel count given to wm_create; pass bits_per_sample 16.
 * Encoders: FourCC "WMV1" (Windows Media Video 7) and "WMV2" (Windows Media
 * Video 8), even widths only; audio format tags 0x160 (Windows Media Audio
 * 1) and 0x161 (Windows Media Audio 2), 8,000 to 48,000 Hz, mono or stereo.
 */

/* FourCC codes as wm_create takes them. */
#define WM_FOURCC(a, b, c, d)                                                                \
  ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | \
   ((uint32_t)(uint8_t)(d) << 24))
#define WM_FOURCC_WMV1     WM_FOURCC('W', 'M', 'V', '1')
#define WM_FOURCC_WMV2     WM_FOURCC('W', 'M', 'V', '2')
#define WM_FORMAT_TAG_WMA1 0x0160u
#define WM_FORMAT_TAG_WMA2 0x0161u

/*
 * Creates a Windows Media file for writing.
 *   name: zero-terminated UTF-8 file name; its folder must exist and be
 *         writable. The file is made at the first write.
 *   video: `width` 0 means no video stream. The codec is the last one the
 *         runtime offers whose picture format has `video_fourcc`;
 *         frame_rate in frames per second (above 0); video_bitrate in bits
 *         per second, 0 meaning 1,000,000. Key frames come at most 5 s apart.
 *   audio: `sample_rate` 0 means no audio stream. The format is the one of
 *         tag `audio_format_tag` that best matches the rate, channels, bits
 *         and audio_bitrate (bits per second, 0 meaning 128,000): rate
 *         first, then channels, then bits, then bytes per second.
 *   error: receives null, then on failure one of these texts (may be null):
 *     "Invalid output filename"          name is null
 *     "Failed to Create WMWriter"        also when the record cannot be
 *                                        allocated
 *     "Could not create Profile Manager"
 *     "Could not create empty profile"
 *     "AddVideoStream failed"            no codec with that FourCC, an odd
 *                                        width, a frame rate of 0 or less,
 *                                        a frame over 2 GiB, stream above 127
 *     "AddAudioStream failed"            no format with that tag, or bits
 *                                        and channels giving no sample size
 *     "Failed to set profile"            also a profile with no stream
 *     "Failed to set output filename"    missing or read-only folder, or a
 *                                        name over 259 UTF-16 units
 * Returns the writer handle, or null. Close it with wm_close, which
 * finishes the file when anything was written.
 */
ASFMEDIA_API wm_handle* wm_create(const char* name, const char** error, uint32_t video_fourcc, uint32_t width,
                                  uint32_t height, uint32_t bits_per_pixel, double frame_rate,
                                  uint32_t video_bitrate, uint32_t audio_format_tag, uint32_t sample_rate,
                                  uint32_t channels, uint32_t bits_per_sample, uint32_t audio_bitrate);

/*
 * Writes one frame of width x ((bits_per_pixel + 7) / 8) x height bytes in
 * the default input layout above. Frame n (from 0) is stamped
 * floor(n x 10,000,000 / frame_rate) in 100 ns units. The first write of a
 * handle writes the metadata and begins the file; when that fails the write
 * fails and the next one tries again.
 * Returns 1, or 0 (null handle or frame, a reader, no video stream, or the
 * runtime refused the frame; the position does not move then).
 */
ASFMEDIA_API int32_t wm_video_write(wm_handle* handle, const void* frame);

/*
 * Writes `count` sample frames of block_align bytes, block_align being
 * (bits_per_sample / 8) x channels. The first is stamped at the number of
 * sample frames written before it x 10,000,000 / sample_rate.
 * Returns 1, or 0 as for wm_video_write (also for a count below 0).
 */
ASFMEDIA_API int32_t wm_audio_write(wm_handle* handle, const void* samples, int32_t count);

/*
 * Metadata of a writer: "Title", "Author", "Copyright", "Description",
 * "WM/Genre", "WM/Year". The texts reach the file when the first write
 * begins it; calls after that return a count but change nothing in the file.
 * Returns the UTF-16 units stored including the terminating zero, or 0 for
 * a null text, a text of 256 units or more (the field is then left empty
 * and its attribute is not written), a null handle or a reader.
 * Attributes added before a failed start are simply added again at the next
 * write; the file holds each once.
 */
ASFMEDIA_API int32_t wm_set_title(wm_handle* handle, const char* text);
ASFMEDIA_API int32_t wm_set_author(wm_handle* handle, const char* text);
ASFMEDIA_API int32_t wm_set_copyright(wm_handle* handle, const char* text);
ASFMEDIA_API int32_t wm_set_description(wm_handle* handle, const char* text);
ASFMEDIA_API int32_t wm_set_genre(wm_handle* handle, const char* text);
ASFMEDIA_API int32_t wm_set_year(wm_handle* handle, const char* text);

/* ---- Codec lists ---------------------------------------------------------- */

/*
 * The video codecs whose pictures can be 24 bits or deeper, in the reverse
 * of the runtime's order, each with the FourCC and bit count of its first
 * such format. Built once per process at the first call: later calls return
 * the same count without asking the runtime again, even after a failed
 * enumeration (which keeps the entries found before the failure).
 * Returns the count, 0 when COM or the runtime's codec information is not
 * available.
 */
ASFMEDIA_API int32_t wm_codecs_video_init(void);
/* Name (UTF-8, zero-terminated, valid for the life of the process; empty
 * when the runtime gave none), FourCC and bit count of entry `index`.
 * An index outside 0 to count - 1 gives null or 0. */
ASFMEDIA_API const char* wm_codecs_video_get_name(int32_t index);
ASFMEDIA_API uint32_t wm_codecs_video_get_codec_id(int32_t index);
ASFMEDIA_API int32_t wm_codecs_video_get_bpp(int32_t index);

/*
 * The audio codecs that offer a 44,100 Hz stereo 16-bit format, in the
 * reverse of the runtime's order, each with that format's tag. Built once
 * per process, as the video list.
 */
ASFMEDIA_API int32_t wm_codecs_audio_init(void);
ASFMEDIA_API const char* wm_codecs_audio_get_name(int32_t index);
ASFMEDIA_API uint32_t wm_codecs_audio_get_codec_id(int32_t index);

/*
 * 1 when a file with WMV1 video (720x480, 30 fps) and WMA 2 audio (44,100 Hz
 * stereo) can be set up for writing, else 0. The probe names a file
 * "wm_<seconds since 1970>.tmp" in the temporary folder ($TMPDIR, else
 * /tmp/), writes nothing to it and deletes it afterwards.
 */
ASFMEDIA_API int32_t wm_encoder_installed(void);

#ifdef __cplusplus
}
#endif

#endif /* ASFMEDIA_H */
