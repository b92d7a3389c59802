/*
 * qvx.h - the conversion library libqvx.
 *
 * libqvx converts one video input and one audio input (each a list of files
 * played one after another) into a video output file and an audio output
 * file. It decodes with FFmpeg's libraries, hands every decoded video frame
 * and every block of audio to callbacks of the caller (which may draw on the
 * frame, for example a caption with QvxImgText), and encodes the results.
 *
 * General rules
 * - Handles (QvxConverter, QvxList, QvxSource, QvxImage, QvxText) are opaque
 *   pointers owned by the library. Every function accepts a null handle and
 *   then does nothing and returns 0 (QvxGetRemainingTime: a negative time).
 * - Texts are zero-terminated 8-bit strings; file names are UTF-8 paths,
 *   used unchanged. A relative name is relative to the working directory.
 * - Colours are int32 values as built by QvxRGB: 0x00BBGGRR (red in the low
 *   byte). Values above 0x00FFFFFF are masked to their low 24 bits.
 * - Times (double) are in seconds.
 * - Functions returning int32_t for success return 1 on success and 0 on
 *   failure unless their comment says otherwise; on failure QvxGetError()
 *   and QvxGetErrorStr() describe it.
 * - Threads: the library starts no thread of its own (FFmpeg's codecs are run
 *   single-threaded). QvxConvert calls every callback on the thread that
 *   called QvxConvert, and returns only when the conversion has ended. A
 *   converter and its lists are meant for one thread at a time. The last
 *   error is kept per thread.
 * - No exception ever leaves the library or passes through the caller's
 *   callbacks; out of memory makes a call fail with QVX_ERR_MEMORY (the
 *   Create functions return null, QvxConvert ends the run and returns 0).
 * - FFmpeg's log: the library never changes FFmpeg's process-wide log level
 *   or callback. The decoders and encoders it runs log with their level
 *   raised past AV_LOG_TRACE (x264 is told to log nothing), so their banners
 *   and statistics never show. What may still reach stderr, through FFmpeg's
 *   log as the host has set it up: messages of FFmpeg's demuxers, muxers,
 *   file access and pixel and sample converters, which FFmpeg gives no
 *   per-context level (warnings and errors about damaged or unusual input
 *   files; debug detail at the debug level), and AV_LOG_PANIC messages,
 *   which FFmpeg never lowers. Qt may print its own warnings on text
 *   drawing. Errors are reported through QvxGetError, never logged.
 */
#ifndef QVX_H
#define QVX_H

#include <stddef.h>
#include <stdint.h>

#define QVX_VERSION_MAJOR 1
#define QVX_VERSION_MINOR 0
#define QVX_VERSION_PATCH 0

#if defined(_WIN32)
#  if defined(QVX_BUILD)
#    define QVX_API __declspec(dllexport)
#  else
#    define QVX_API __declspec(dllimport)
#  endif
#else
#  define QVX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Handles                                                                   */

typedef struct QvxConverterObj* QvxConverter; /* one conversion job        */
typedef struct QvxListObj* QvxList;           /* a list of input files     */
typedef struct QvxSourceObj* QvxSource;       /* valid inside a source callback only */
typedef struct QvxImageObj* QvxImage;         /* valid inside a video callback only  */
typedef struct QvxTextObj* QvxText;           /* a text style              */

/* ------------------------------------------------------------------------ */
/* Constants                                                                 */

/* Size of the buffer QvxListGetName fills, terminating zero included. A file
 * name must therefore be at most 263 bytes long to enter a list. */
#define QVX_NAME_MAX 264

/* Size of the buffer QvxMakeTimeStr fills; the text is at most 15 characters
 * plus the terminating zero. */
#define QVX_TIME_STR_MAX 16

/* List kinds (QvxListAdd). They are bit flags: an entry of kind 8 counts for
 * QvxListGetFrameCount, an entry of kind 16 for QvxListGetSampleCount, an
 * entry of kind 24 for both. */
#define QVX_KIND_VIDEO 8
#define QVX_KIND_AUDIO 16

/* Format presets (QvxSetFormatPreset). The codec follows from the output
 * file's extension; the preset sets its quality and speed:
 *   1  draft:    fastest encoding, lowest quality
 *   2  standard: fast encoding, good quality (the default)
 *   3  high:     slower encoding, higher quality
 * The option of presets 1 to 3 limits the output picture size:
 *   0  keep the input's size (the default)
 *   1  at most 640x480, aspect ratio kept
 *   2  at most 320x240, aspect ratio kept
 * Video codecs by extension (all presets): .mp4 .mkv .mov H.264, .avi MPEG-4
 * part 2, .wmv Windows Media Video 8. Audio codecs by
 * extension: .wav 16-bit PCM, .mp3 MP3, .flac FLAC, .ogg Vorbis, .wma
 * Windows Media Audio 2, .m4a AAC. Extensions are matched without regard to
 * case; any other extension makes QvxConvert fail with QVX_ERR_FORMAT.
 * Output pictures are cut to even width and height (4:2:0 chroma). The
 * audio output keeps the first audio input's sample rate where the codec
 * can code it (else the nearest rate it can) and is mono for a mono first
 * input, stereo otherwise; later inputs are resampled to it. No preset
 * reduces colours, so status QVX_STATUS_REDUCING never occurs. */
#define QVX_PRESET_DRAFT    1
#define QVX_PRESET_STANDARD 2
#define QVX_PRESET_HIGH     3

/* Keep-duration flag (QvxVideoSetKeepDuration). With timing kept, a pause
 * in the input stays a pause in the output (AVI, which has no time stamps,
 * keeps it as empty frame slots); renumbered, frames follow one another at
 * the first input's nominal rate and the output may get shorter or longer.
 * Each further input file starts one frame period after the previous one. */
#define QVX_KEEP_DURATION_YES (-1) /* keep each input frame's time stamp      */
#define QVX_KEEP_DURATION_NO  0    /* number frames 0,1,2.. at the nominal rate */

/* Progress statuses, the second argument of the progress callback. */
#define QVX_STATUS_DONE      0 /* end of QvxConvert: a = frames, b = sample frames written, c = elapsed ms */
#define QVX_STATUS_PREPARING 1 /* start of QvxConvert: a = b = c = 0 */
#define QVX_STATUS_REDUCING  2 /* colour reduction: a = frames done (never sent, see presets) */
#define QVX_STATUS_PROGRESS  3 /* during the work: a = frames, b = sample frames done, c = elapsed ms */
#define QVX_STATUS_MUXING    4 /* finishing the output files: c = percent done (0..100) */

/* Answers of the error callback (written through its answer pointer). The
 * library sets the answer to QVX_ANSWER_STOP before calling, so a callback
 * that writes nothing stops the conversion. */
#define QVX_ANSWER_CONTINUE 0 /* go on: skip the failing input file or block  */
#define QVX_ANSWER_STOP     2 /* stop the conversion; outputs are closed valid  */
/* Any other answer is taken as QVX_ANSWER_CONTINUE. */

/* Error codes (QvxGetError and the error callback). */
#define QVX_ERR_NONE          0
#define QVX_ERR_ARGUMENT      1 /* a null or invalid argument                  */
#define QVX_ERR_NAME_TOO_LONG 2 /* a file name of QVX_NAME_MAX bytes or more   */
#define QVX_ERR_INPUT         3 /* an input file is missing or unreadable      */
#define QVX_ERR_OUTPUT        4 /* an output file cannot be created or written */
#define QVX_ERR_FORMAT        5 /* unknown output extension or preset          */
#define QVX_ERR_CODEC         6 /* a decoder or encoder failed                 */
#define QVX_ERR_NO_OUTPUT     7 /* QvxConvert with no output file name set     */
#define QVX_ERR_BUSY          8 /* QvxConvert called while the converter runs  */
#define QVX_ERR_MEMORY        9 /* out of memory                               */

/* ------------------------------------------------------------------------ */
/* Callbacks. None returns a value; all are called on QvxConvert's thread.   */

/* Video or audio source: asked for input file number `index` (0, 1, 2, ...)
 * each time the previous file is used up. The callback answers with
 * QvxSourceSetFile(source, name) or QvxSourceFinished(source); answering
 * neither counts as finished. */
typedef void (*QvxSourceFunc)(QvxSource source, int32_t index);

/* Video processing: called for every video frame before it is encoded.
 * `image` is the frame at the output size (QvxImgText, QvxImgShowInRect and
 * the QvxImgGet* accessors work on it); whatever is drawn on it goes into
 * the output. `frame_index` counts the frames of the whole output from 0. */
typedef void (*QvxVideoFunc)(QvxConverter converter, QvxImage image, int32_t frame_index);

/* Audio processing: called for every block of audio before it is encoded.
 * `samples` holds `frame_count` sample frames of interleaved signed 16-bit
 * samples at the output's rate and channel count (QvxAudioGetFormat); the
 * callback may change them in place. */
typedef void (*QvxAudioFunc)(QvxConverter converter, int16_t* samples, int32_t frame_count);

/* Progress: `status` is one of QVX_STATUS_*, a, b, c as described there. */
typedef void (*QvxProgressFunc)(QvxConverter converter, int32_t status, int32_t a, int32_t b, int32_t c);

/* Error: `code` is one of QVX_ERR_*; QvxGetErrorStr() gives the text. The
 * callback writes one of QVX_ANSWER_* to *answer. Errors on an output file
 * end that output whatever the answer. */
typedef void (*QvxErrorFunc)(QvxConverter converter, int32_t code, int32_t* answer);

/* ------------------------------------------------------------------------ */
/* Converter                                                                 */

/* A new converter: no callbacks, preset 2 option 0, keep-duration 0, no
 * output names. Null only when out of memory. */
QVX_API QvxConverter QvxCreate(void);

/* Releases a converter. Called from inside one of its callbacks it aborts
 * the conversion and the converter is released when QvxConvert returns. */
QVX_API void QvxFree(QvxConverter converter);

/* Register the callbacks (a null callback unregisters). Without a video
 * source callback no video is converted; likewise for audio. */
QVX_API int32_t QvxAssignVideoSource(QvxConverter converter, QvxSourceFunc func);
QVX_API int32_t QvxAssignVideoFunc(QvxConverter converter, QvxVideoFunc func);
QVX_API int32_t QvxAssignAudioSource(QvxConverter converter, QvxSourceFunc func);
QVX_API int32_t QvxAssignAudioFunc(QvxConverter converter, QvxAudioFunc func);
QVX_API int32_t QvxAssignProgress(QvxConverter converter, QvxProgressFunc func);
QVX_API int32_t QvxAssignError(QvxConverter converter, QvxErrorFunc func);

/* Chooses the output format: see QVX_PRESET_*. Fails with QVX_ERR_FORMAT
 * for an unknown preset or option (the previous choice stays). */
QVX_API int32_t QvxSetFormatPreset(QvxConverter converter, int32_t preset, int32_t option);

/* QVX_KEEP_DURATION_YES (-1, or any nonzero value) keeps the timing of the
 * input frames; QVX_KEEP_DURATION_NO (0) numbers the frames at the first
 * input's nominal frame rate. */
QVX_API int32_t QvxVideoSetKeepDuration(QvxConverter converter, int32_t flag);

/* Output file names (copied). An empty name or null means "no such output":
 * that kind of input is then not converted. The extension picks the codec. */
QVX_API int32_t QvxVideoSetFileName(QvxConverter converter, const char* file_name);
QVX_API int32_t QvxAudioSetFileName(QvxConverter converter, const char* file_name);

/* Runs the conversion on the calling thread and returns when it has ended.
 * Order: status 1; then video frames and audio blocks interleaved by time,
 * asking the source callbacks for files as needed, status 3 at least every
 * second and every 25 frames, and once more with the final positions;
 * status 4 while closing the outputs; status 0
 * last. Output files are only created once their first frame or block
 * exists. Clears the last error first.
 * Returns 1 when everything was converted, 2 when QvxAbort stopped it (the
 * outputs are valid, shorter files), 0 on failure (QvxGetError). */
QVX_API int32_t QvxConvert(QvxConverter converter);

/* Asks a running QvxConvert to stop at its next frame or audio block; meant
 * to be called from inside a callback. Without a running conversion it has
 * no effect. */
QVX_API void QvxAbort(QvxConverter converter);

/* Output audio format of the running conversion (valid from the first audio
 * block on): sample rate in Hz and channel count. 0 when not known yet. */
QVX_API int32_t QvxAudioGetFormat(QvxConverter converter, int32_t* sample_rate, int32_t* channels);

/* Seconds spent in the running QvxConvert, or by the last one once it has
 * returned; 0 before the first. */
QVX_API double QvxGetElapsedTime(QvxConverter converter);

/* Estimated seconds left for the running conversion, from the share of
 * `total_frames` and `total_samples` (the list totals) done so far. A total
 * of 0 or less is left out. Negative when nothing can be estimated yet. */
QVX_API double QvxGetRemainingTime(QvxConverter converter, int32_t total_frames, int32_t total_samples);

/* ------------------------------------------------------------------------ */
/* Errors                                                                    */

/* The last error of the calling thread: a QVX_ERR_* code, 0 when none. */
QVX_API int32_t QvxGetError(void);

/* Text of the last error of the calling thread, naming the file concerned;
 * "" when none. The text stays valid until the next library call on that
 * thread. Never null. */
QVX_API const char* QvxGetErrorStr(void);

/* ------------------------------------------------------------------------ */
/* Input lists                                                               */

QVX_API QvxList QvxListCreate(void);
QVX_API void QvxListFree(QvxList list);

/* Appends a file (the name is copied). `kind` is QVX_KIND_VIDEO,
 * QVX_KIND_AUDIO or both or'ed; `reserved1` and `reserved2` are ignored
 * (pass null). An empty or null name is not added (returns 0, no error); a
 * name of QVX_NAME_MAX bytes or more is refused with QVX_ERR_NAME_TOO_LONG;
 * an unknown kind with QVX_ERR_ARGUMENT. The file is not opened here. */
QVX_API int32_t QvxListAdd(QvxList list, const char* file_name, int32_t kind, void* reserved1,
                           void* reserved2);

/* Totals over the list's entries of kind video (frames of each file's main
 * video stream) or audio (sample frames, i.e. samples per channel, of each
 * file's main audio stream). Files are probed with FFmpeg: the container's
 * frame count where it records one, else duration x frame rate. A missing or
 * unreadable file counts 0; totals above INT32_MAX are capped. */
QVX_API int32_t QvxListGetFrameCount(QvxList list);
QVX_API int32_t QvxListGetSampleCount(QvxList list);

/* Copies the name of entry `index` (from 0, in the order added) with its
 * terminating zero into `buffer`, which must hold QVX_NAME_MAX (264) bytes;
 * never more is written. Returns nonzero on success, 0 when there is no
 * such entry (buffer then holds ""), or when buffer is null. */
QVX_API int32_t QvxListGetName(QvxList list, int32_t index, char* buffer);

/* ------------------------------------------------------------------------ */
/* Sources (inside a source callback only)                                   */

/* Gives the next input file (the name is copied). An empty or null name
 * counts as QvxSourceFinished. A file that cannot be opened is reported to
 * the error callback; on CONTINUE the source is asked for the next index.
 * Returns 0 when the name cannot be copied for want of memory: the
 * conversion then fails with QVX_ERR_MEMORY (unless the callback answers
 * QvxSourceFinished after all). */
QVX_API int32_t QvxSourceSetFile(QvxSource source, const char* file_name);

/* No input is left for this source. */
QVX_API int32_t QvxSourceFinished(QvxSource source);

/* ------------------------------------------------------------------------ */
/* Text styles and drawing                                                   */

/* A new style: "Arial" 16 pixels, plain, antialiased, white text, no shadow,
 * transparent background. */
QVX_API QvxText QvxTextCreate(void);
QVX_API void QvxTextFree(QvxText style);

/* Font family, size in pixels (1..1000), bold (nonzero = bold) and
 * antialias (nonzero = smooth edges). A family that is not installed falls
 * back to a metric-compatible one ("Arial" -> "Liberation Sans") or to the
 * system's default sans-serif font. */
QVX_API int32_t QvxTextSetFont(QvxText style, const char* family, int32_t size, int32_t bold,
                               int32_t antialias);

/* Text colour, shadow colour, background colour (QvxRGB values) and the
 * background flag: nonzero (-1) = transparent background, 0 = the text's
 * bounding box is filled with the background colour first. */
QVX_API int32_t QvxTextSetColor(QvxText style, int32_t text_color, int32_t shadow_color,
                                int32_t background_color, int32_t transparent);

/* Shadow: `depth` copies of the text in the shadow colour, drawn behind it
 * at offsets k*(dx, dy) pixels for k = 1..depth. Depth 0 = no shadow;
 * depth is capped at 16. */
QVX_API int32_t QvxTextShadow(QvxText style, int32_t depth, int32_t dx, int32_t dy);

/* A colour from red, green and blue 0..255 (values are clamped). */
QVX_API int32_t QvxRGB(int32_t red, int32_t green, int32_t blue);

/* Draws `text` (UTF-8) onto the image with its top-left corner at (x, y)
 * pixels; parts outside the image are clipped. Needs Qt's GUI layer: when
 * the program has no QGuiApplication yet, the library creates one (with the
 * "offscreen" platform when no display is set). */
QVX_API int32_t QvxImgText(QvxImage image, QvxText style, int32_t x, int32_t y, const char* text);

/* Draws the image scaled into the rectangle (x, y, width, height) of
 * `device`, which must be a QPaintDevice* (a QImage or QPixmap, or a widget
 * inside its paint event) not being painted on by another QPainter.
 * mode 0 stretches to the whole rectangle; mode 1 keeps the aspect ratio and
 * centres the image (the rest of the rectangle is left as it was). */
QVX_API int32_t QvxImgShowInRect(QvxImage image, void* device, int32_t x, int32_t y, int32_t width,
                                 int32_t height, int32_t mode);

/* Frame accessors: size in pixels, and the pixels as rows of 32-bit values
 * 0xFFRRGGBB (bytes B, G, R, 0xFF in memory), `stride` bytes apart, top row
 * first. The pointer is valid inside the video callback only. */
QVX_API int32_t QvxImgGetWidth(QvxImage image);
QVX_API int32_t QvxImgGetHeight(QvxImage image);
QVX_API uint8_t* QvxImgGetBits(QvxImage image, int32_t* stride);

/* ------------------------------------------------------------------------ */
/* Times and trace log                                                       */

/* Writes `seconds` as "H:MM:SS.cc" (hours without leading zero, then
 * minutes, seconds and hundredths, e.g. "0:01:05.25"), at most 15
 * characters: hours above 99999 are written as 99999:59:59.99. A negative
 * or not-a-number time writes "-:--:--.--" (unknown). `buffer` must hold
 * QVX_TIME_STR_MAX (16) bytes. Returns the text length, 0 for a null
 * buffer. */
QVX_API int32_t QvxMakeTimeStr(double seconds, char* buffer);

/* Starts a new plain-text trace of the library's work in `file_name`
 * (truncated; a bare name lands in the working directory), process-wide.
 * Null or "" stops tracing. Returns 0 when the file cannot be created. */
QVX_API int32_t QvxLogStart(const char* file_name);

/* Detail of the trace: 0 files opened, codecs chosen, files written and
 * times (the default); 1 also stream details and every progress report;
 * -1 (any negative value) everything, including one line per video frame
 * and audio block. */
QVX_API void QvxLogExtra(int32_t level);

#ifdef __cplusplus
}
#endif

#endif /* QVX_H */
