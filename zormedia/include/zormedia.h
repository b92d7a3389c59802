/*
 * zormedia: ZOR files (one video and one audio stream with chunk indexes)
 * and the lossless ZOR video codec.
 *
 * All functions are plain C exports. Buffers passed in or out belong to the
 * caller; everything the library allocates for a file belongs to its handle
 * and is released by zor_close. The library keeps no global state: several
 * threads may work at once, one handle per thread.
 * No exception ever leaves the library; out of memory gives ZOR_ERROR_MEMORY
 * (zor_close: ZOR_ERROR_WRITE), a null handle from zor_handle_alloc, and a
 * stored frame from zor_encode.
 */
#ifndef ZORMEDIA_H
#define ZORMEDIA_H

#include <stddef.h>
#include <stdint.h>

#define ZORMEDIA_VERSION_MAJOR 1
#define ZORMEDIA_VERSION_MINOR 0
#define ZORMEDIA_VERSION_PATCH 0

#if defined(_WIN32)
#  if defined(ZORMEDIA_BUILD)
#    define ZOR_API __declspec(dllexport)
#  else
#    define ZOR_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define ZOR_API __attribute__((visibility("default")))
#else
#  define ZOR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ==== container (file format, handles, video, audio) ==================== */
/*
 * A ZOR file holds at most one video and one audio stream. It starts with a
 * 104-byte header; behind it lie tagged chunks (one VID chunk per frame, one
 * AUD chunk per block of audio, a PAL chunk behind a frame whose palette
 * changed) and, per stream, a chain of index blocks holding the 64-bit file
 * offsets of 64 chunks each. All multi-byte values on disk are little-endian.
 *
 * The two records below mirror the on-disk layout byte for byte, so a caller
 * can take them as documentation of the format; the library itself reads and
 * writes them field by field, never by copying memory to the file.
 *
 * Typical use:
 *
 *   zor_handle *h = zor_handle_alloc();
 *   zor_create(h, "clip.zor");
 *   zor_video_set_format(h, 3, 320, 240, 24, 25.0, -1);
 *   zor_audio_set_format(h, 1, 44100, 2, 16, -1);
 *   zor_video_write(h, frame);          (any interleaving of video and audio)
 *   zor_audio_write(h, samples, 1024);
 *   zor_close(h);                       (check: 2 means the file is not whole)
 *   zor_handle_free(h);
 *
 * Damaged or hostile files never make a reader read outside its buffers or
 * the file. A read that meets one of these reports ZOR_ERROR_READ (see
 * zor_video_read and zor_audio_read for what the caller receives then): an
 * index entry of 0 (a chunk beyond the
 * chunks written; the header is never taken for a chunk), a next_block of 0
 * where a block is needed, an index chain longer than the file can hold (it
 * loops), a VID payload larger than the frame or than the rest of the file
 * (refused before anything is allocated for it), a PAL chunk whose entries
 * pass entry 256, an AUD payload larger than a block. Reading on after the
 * last frame also gives ZOR_ERROR_READ and copies nothing. A key_interval or
 * block_frames of 0 is refused by the writers with ZOR_ERROR_ARGUMENT; in a
 * file being read, key_interval 0 makes seeks decode from frame 0 and
 * block_frames 0 makes the audio unreadable (ZOR_ERROR_ARGUMENT).
 */

#define ZOR_FORMAT_VERSION   0x01000000u /* version and required_version */
#define ZOR_HEADER_SIZE      104u
#define ZOR_INDEX_ENTRIES    64u
#define ZOR_INDEX_BLOCK_SIZE 520u
#define ZOR_PALETTE_SIZE     768u /* 256 entries of 3 bytes */

/* Status codes of the container's exports.
 * ZOR_ERROR_ARGUMENT: a required pointer is null, the handle has no such
 *   stream (or is not open in that direction), or the stream's format is
 *   not usable (see the calls).
 * ZOR_ERROR_READ: a read returned fewer bytes than asked, the file's
 *   structure points nowhere usable, or the stream has no more frames. */
#define ZOR_OK             0 /* success */
#define ZOR_ERROR_CREATE   1 /* the file could not be created */
#define ZOR_ERROR_WRITE    2 /* a write stored fewer bytes than asked */
#define ZOR_ERROR_MEMORY   3 /* out of memory */
#define ZOR_ERROR_ARGUMENT 4 /* a call's arguments or state (above) */
#define ZOR_ERROR_NOT_ZOR  5 /* the file is not a ZOR file (magic) */
#define ZOR_ERROR_VERSION  6 /* the file needs a newer reader */
#define ZOR_ERROR_OPEN     7 /* the file could not be opened */
#define ZOR_ERROR_READ     8 /* short read, bad structure or no more (above) */

#if defined(_MSC_VER)
#  pragma pack(push, 1)
#  define ZOR_PACKED
#else
#  define ZOR_PACKED __attribute__((packed))
#endif

/* The file header, at offset 0. A file is refused when magic is not the four
 * bytes "ZOR\0" or required_version is above ZOR_FORMAT_VERSION. A header
 * stored shorter than 104 bytes reads with the missing fields at 0; bytes
 * beyond 104 are skipped. */
typedef struct ZOR_PACKED zor_header {
  uint8_t magic[4];           /*   0: 'Z' 'O' 'R' 0 */
  uint32_t header_size;       /*   4: 104 when written */
  uint32_t version;           /*   8: ZOR_FORMAT_VERSION */
  uint32_t required_version;  /*  12: ZOR_FORMAT_VERSION */
  int64_t video_index_offset; /*  16: first video index block; 0 = none */
  uint32_t video_method;      /*  24: 1..4; 0 = the file has no video */
  uint32_t reserved1;         /*  28 */
  uint32_t frame_count;       /*  32: VID chunks */
  uint32_t width;             /*  36: pixels */
  uint32_t height;            /*  40: pixels */
  uint32_t bits_per_pixel;    /*  44: 8 = palette-indexed */
  uint32_t rate_int;          /*  48: whole frames per second */
  uint32_t rate_frac;         /*  52: fraction in units of 1e-9 */
  uint32_t key_interval;      /*  56: frame n is a key frame when
                                         n % key_interval == 0 */
  uint32_t reserved2;         /*  60 */
  int64_t audio_index_offset; /*  64: first audio index block; 0 = none */
  uint32_t audio_format;      /*  72: caller's tag; 0 = no audio */
  uint32_t reserved3;         /*  76 */
  uint32_t sample_count;      /*  80: sample frames in the file */
  uint32_t sample_rate;       /*  84: sample frames per second */
  uint32_t channels;          /*  88 */
  uint32_t bits_per_sample;   /*  92: per sample of one channel */
  uint32_t block_frames;      /*  96: sample frames per AUD chunk */
  uint32_t reserved4;         /* 100 */
} zor_header;

/* One block of a stream's index chain: the offsets of 64 consecutive chunks
 * (0 = unused) and the offset of the next block (0 = last block). Chunk n of
 * a stream is entry n % 64 of block n / 64 along the chain. */
typedef struct ZOR_PACKED zor_index_block {
  int64_t entries[64]; /*   0 */
  int64_t next_block;  /* 512 */
} zor_index_block;

#if defined(_MSC_VER)
#  pragma pack(pop)
#endif
#undef ZOR_PACKED

/* The state of one open file. Opaque: allocate it with zor_handle_alloc and
 * reach it only through the calls below. One handle serves one file at a
 * time, either for reading or for writing; it may be reused after zor_close.
 * A handle is used by one thread at a time; different handles share nothing
 * and may be used on different threads at once. */
typedef struct zor_handle zor_handle;

/* Returns a new, clear handle, or null when memory is short. */
ZOR_API zor_handle* zor_handle_alloc(void);

/* Releases the handle and everything it still holds (buffers and an open
 * descriptor). It does not finish a file being written: call zor_close first,
 * or the file keeps the header it had when it was created. Null does
 * nothing. */
ZOR_API void zor_handle_free(zor_handle* handle);

/* Opens an existing ZOR file for reading. name is a zero-terminated UTF-8
 * path. Whatever the handle held before is released first (nothing is
 * written to a file that was being written).
 * Returns ZOR_OK; ZOR_ERROR_OPEN when handle or name is null or the file
 * cannot be opened; ZOR_ERROR_READ when the file is shorter than its header
 * or the first block of a stream's index cannot be read whole;
 * ZOR_ERROR_NOT_ZOR on a wrong magic; ZOR_ERROR_VERSION when the file needs
 * a newer reader. After a failure the handle may still hold the file; call
 * zor_close to release it.
 * A header with key_interval 0 opens (frames read forward; a seek then
 * decodes from frame 0). A header with block_frames 0 opens, but its audio
 * cannot be read (zor_audio_read gives ZOR_ERROR_ARGUMENT). */
ZOR_API int32_t zor_open(zor_handle* handle, const char* name);

/* Creates (or truncates) a ZOR file for writing and writes a provisional
 * header; new files get mode 0666 before the umask. name is a zero-terminated
 * UTF-8 path. Whatever the handle held before is released first.
 * Returns ZOR_OK; ZOR_ERROR_CREATE when handle or name is null or the file
 * cannot be created; ZOR_ERROR_WRITE when the header could not be written
 * (the file stays open on the handle). Set the stream formats after this
 * call and before the first write of each stream. */
ZOR_API int32_t zor_create(zor_handle* handle, const char* name);

/* Finishes and closes the file. For a file being written it appends the
 * audio still collected as a last, shorter block, writes the index blocks
 * still in memory and rewrites the header (only when a stream was written).
 * Returns ZOR_OK; ZOR_ERROR_ARGUMENT for a null handle; ZOR_ERROR_WRITE when
 * any write to this file fell short (during this call or an earlier write
 * call), so that ZOR_OK always means the file is whole. When the index or
 * header rewrite itself fell short the handle keeps its file and state and
 * zor_close may be called again, which retries those writes; otherwise the
 * handle is clear afterwards, whatever the result, and may be opened or
 * created again. A handle that is clear, reading, or created and never
 * written is simply released (ZOR_OK). */
ZOR_API int32_t zor_close(zor_handle* handle);

/* Sets the video format of a handle being written (after zor_create, before
 * the first frame). method: 1 stored, 2 short coder, 3 and 4 window coder
 * (with 3 the first frame is also tried with 4, and 4 is kept for the whole
 * file when it codes that frame smaller). rate: frames per second, stored as
 * its integer part and its fraction in units of 1e-9, both truncated (29.97
 * reads back as 29.969999999). key_interval: frames from one key frame to
 * the next; -1 means the integer part of rate. Nothing is checked here; a
 * key_interval of 0 (also from -1 with a rate below 1) makes every
 * zor_video_write fail with ZOR_ERROR_ARGUMENT. Null handle: nothing. */
ZOR_API void zor_video_set_format(zor_handle* handle, int32_t method, uint32_t width, uint32_t height,
                                  uint32_t bits_per_pixel, double rate, int32_t key_interval);

/* Sets the audio format of a handle being written. format is the caller's
 * tag, stored and returned unchanged (0 means "no audio" to a reader). A
 * sample frame is channels * (bits_per_sample / 8) bytes (integer division).
 * block_frames: sample frames per stored block; -1 means sample_rate (blocks
 * of one second). Nothing is checked here; a block_frames of 0 makes every
 * zor_audio_write fail with ZOR_ERROR_ARGUMENT. Null handle: nothing. */
ZOR_API void zor_audio_set_format(zor_handle* handle, uint32_t format, uint32_t sample_rate,
                                  uint32_t channels, uint32_t bits_per_sample, int32_t block_frames);

/* Reports the video format. Each pointer may be null (that value is not
 * stored). rate is the frame rate read by zor_open (0 when the file has no
 * frames, and on a handle being written); frame_count on a handle being
 * written is the number of frames written so far. Null handle: nothing. */
ZOR_API void zor_video_get_format(zor_handle* handle, uint32_t* frame_count, uint32_t* method,
                                  uint32_t* width, uint32_t* height, uint32_t* bits_per_pixel, double* rate,
                                  uint32_t* key_interval);

/* Reports the audio format (not block_frames). Each pointer may be null.
 * Null handle: nothing. */
ZOR_API void zor_audio_get_format(zor_handle* handle, uint32_t* sample_count, uint32_t* format,
                                  uint32_t* sample_rate, uint32_t* channels, uint32_t* bits_per_sample);

/* Copies the palette in force (ZOR_PALETTE_SIZE bytes) to destination and
 * returns 1; returns 0 and leaves destination alone when the handle has no
 * palette (or destination is null). On a handle being read this is the
 * palette after the last zor_video_read; *changed (when changed is not null)
 * receives 1 when the frame last handed out carried a palette chunk, else 0.
 * Null handle: returns 0. */
ZOR_API int32_t zor_video_get_palette(zor_handle* handle, void* destination, int32_t* changed);

/* Codes one frame and appends it to the file. frame: width * height *
 * ((bits_per_pixel + 7) / 8) bytes, rows without padding, read only during
 * the call. palette: null, or ZOR_PALETTE_SIZE bytes; used only when
 * bits_per_pixel is 8, and stored only when it differs from the last one
 * stored. bytes_written: null, or receives the bytes of the chunks this call
 * wrote (36 + payload, plus 792 with a palette; an index block reserved on
 * the way is not counted).
 * Returns ZOR_OK; ZOR_ERROR_ARGUMENT when handle or frame is null, the
 * handle is not being written, key_interval is 0, or the frame would exceed
 * 4 GiB - 1 bytes (nothing is recorded); ZOR_ERROR_MEMORY (nothing
 * recorded); ZOR_ERROR_WRITE when the chunk could not be written whole (the
 * file is then not usable and zor_close also returns ZOR_ERROR_WRITE). */
ZOR_API int32_t zor_video_write_ex(zor_handle* handle, const void* frame, const void* palette,
                                   uint32_t* bytes_written);

/* zor_video_write_ex(handle, frame, NULL, NULL). */
ZOR_API int32_t zor_video_write(zor_handle* handle, const void* frame);

/* Decodes the next frame (after a seek: the frame sought) and copies its
 * frame-size bytes to destination.
 * Returns ZOR_OK; ZOR_ERROR_ARGUMENT when handle or destination is null, the
 * handle is not being read, the file has no video (video_method 0) or its
 * frames would exceed 4 GiB - 1 bytes (nothing copied); ZOR_ERROR_MEMORY;
 * ZOR_ERROR_READ when there is no frame left to read (after the last frame,
 * or a file whose frame_count is 0): nothing is copied and the position
 * stays; and ZOR_ERROR_READ when the frame's chunk cannot be read whole or
 * is malformed: an index entry of 0 or a next_block of 0 where a block is
 * needed, a payload larger than the frame or the file, a palette chunk
 * carrying entries beyond 256. After such a failure destination receives
 * the frame buffer as the failure left it, and the next read tries the same
 * frame again. */
ZOR_API int32_t zor_video_read(zor_handle* handle, void* destination);

/* Positions the reader so that the next zor_video_read returns frame
 * (clamped to the last frame): the read decodes from the key frame at or
 * before it. With key_interval 0 in the file, decoding starts at frame 0.
 * Does nothing on a null handle, a handle not being read, or a file without
 * frames. */
ZOR_API void zor_video_seek(zor_handle* handle, uint32_t frame);

/* Coded frames, for programs that move frames without decoding them (a
 * demuxer, a muxer, an encoder that codes key-frame groups on several
 * threads). A frame's coding is what zor_encode reported for it and what
 * zor_decode takes; frame n is a key frame when n % key_interval == 0 (with
 * key_interval 0 only frame 0), and every other frame was coded against the
 * frame before it. */

/* Reads the stored payload of frame `frame` of a handle being read, without
 * decoding it. The read position of zor_video_read is not moved.
 * destination  room for capacity bytes; may be null (with capacity 0) to
 *              learn the payload size first. To hand the payload straight
 *              to zor_decode, make room for 4 more bytes behind it.
 * payload_size receives the payload's length in bytes (never above the
 *              frame size); required.
 * coding       null, or receives the frame's coding (1 to 4).
 * key          null, or receives 1 for a key frame, else 0.
 * palette      null, or ZOR_PALETTE_SIZE bytes that receive the palette in
 *              force for this frame (8 bits per pixel); left alone when the
 *              frame has none.
 * Returns ZOR_OK; ZOR_ERROR_ARGUMENT when handle or payload_size is null,
 * the handle is not being read or has no video, or capacity is smaller than
 * the payload (then *payload_size is set and nothing is copied);
 * ZOR_ERROR_READ when frame is not below the frame count, or its chunk (or
 * its palette) cannot be read whole or is malformed, as for zor_video_read. */
ZOR_API int32_t zor_video_read_coded(zor_handle* handle, uint32_t frame, void* destination, uint32_t capacity,
                                     uint32_t* payload_size, uint32_t* coding, int32_t* key, void* palette);

/* Appends a frame that was coded outside the handle (by zor_encode, with the
 * handle's format, against the previous frame of the stream unless it falls
 * on a key frame) as the next frame, exactly as zor_video_write_ex would
 * have written it. payload: payload_size bytes, read only during the call.
 * coding: 1 to 4 as zor_encode reported it; with 1 the payload is the whole
 * frame. palette and bytes_written as for zor_video_write_ex. When the
 * handle's method is 3 and this is the first frame, a coding of 4 makes the
 * file's method 4, as zor_video_write_ex decides it. The payload is decoded
 * once, so that the handle holds the frame as reference for a following
 * zor_video_write_ex; calls of both kinds may be mixed freely.
 * Returns as zor_video_write_ex, and ZOR_ERROR_ARGUMENT (nothing recorded)
 * when payload is null with a payload_size above 0, coding is not 1 to 4,
 * payload_size exceeds the frame size, or coding is 1 and payload_size is
 * not the frame size. */
ZOR_API int32_t zor_video_write_coded(zor_handle* handle, const void* payload, uint32_t payload_size,
                                      uint32_t coding, const void* palette, uint32_t* bytes_written);

/* Appends frames sample frames (frames * sample-frame bytes at data, read
 * only during the call) to the audio stream; full blocks are written as
 * they fill, the rest is kept until the next call or zor_close.
 * bytes_written: null, or receives the bytes of the AUD chunks this call
 * wrote (0 when the data only went into the block being collected).
 * Returns ZOR_OK (frames 0 only marks the stream as written);
 * ZOR_ERROR_ARGUMENT when handle or data is null, frames is negative, the
 * handle is not being written, block_frames is 0, a block would exceed
 * 2 GiB - 1 bytes, or the sample count would pass 4294967295 (nothing is
 * recorded); ZOR_ERROR_MEMORY; ZOR_ERROR_WRITE when a block could not be
 * written whole (the rest of the data is still taken; the file is not
 * usable and zor_close also returns ZOR_ERROR_WRITE). */
ZOR_API int32_t zor_audio_write_ex(zor_handle* handle, const void* data, int32_t frames,
                                   uint32_t* bytes_written);

/* zor_audio_write_ex(handle, data, frames, NULL). */
ZOR_API int32_t zor_audio_write(zor_handle* handle, const void* data, int32_t frames);

/* Reads up to frames sample frames into destination (room for frames
 * sample frames). *frames_read receives the sample frames delivered, fewer
 * than frames only at the end of the stream or on a failure; frames of 0 or
 * less deliver nothing.
 * Returns ZOR_OK (also at the end of the stream); ZOR_ERROR_ARGUMENT when
 * handle or frames_read is null, destination is null with frames above 0,
 * the handle is not being read, the file has no audio (audio_format 0) or
 * its header holds block_frames 0; ZOR_ERROR_MEMORY; ZOR_ERROR_READ when a
 * block cannot be read whole or its payload is larger than a block: the
 * sample frames before it are delivered, none of its bytes, and the next
 * read tries that block again. */
ZOR_API int32_t zor_audio_read(zor_handle* handle, void* destination, int32_t frames, int32_t* frames_read);

/* Positions the audio reader at sample frame sample. At or beyond the
 * sample count it goes to the last sample frame of the last block as if that
 * block were full: the next read then returns the last sample frame when the
 * last block is full, and nothing when it is shorter. Pending bytes of an
 * earlier read are dropped. Does nothing on a null handle, a handle not
 * being read, or a file without usable audio. */
ZOR_API void zor_audio_seek(zor_handle* handle, uint32_t sample);

/* ==== codec ============================================================== */
/*
 * The ZOR video codec is lossless and knows pixels only by their size: a
 * frame is width x bytes-per-pixel bytes per row, rows without padding, where
 * bytes per pixel = (bits_per_pixel + 7) / 8 (8 bits: 1, 15 and 16: 2, 24: 3,
 * 32: 4). The frame size is row length x height bytes; geometries whose
 * frame size does not fit in 32 bits are refused by both functions.
 *
 * Coding methods (the VID chunk's `coding` field):
 *   1  stored: the frame's bytes as they are
 *   2  short coder: literals, runs, copies from the row above, skips
 *   3  window coder: as 2, plus matches within the 12 rows above and repeats
 *      of the last 1024 matches
 *   4  window coder over the frame's horizontal byte differences (1 to 4
 *      bytes per pixel)
 * A delta frame is coded against the previous frame (`reference`) and
 * decoded on top of it: skipped bytes keep what the destination holds. A key
 * frame (no reference) decodes into any buffer contents.
 */

/*
 * zor_decode: turns one coded frame back into pixels.
 *
 * destination  the frame buffer, frame size bytes. For methods 2 to 4 it must
 *              hold the previously decoded frame of the stream (only skipped
 *              bytes are taken from it).
 * source       the coded frame (a VID chunk's payload). For methods 2 to 4
 *              the caller keeps 4 readable bytes behind the payload; their
 *              values do not matter. A valid payload is never read further.
 * method       the `coding` the encoder reported.
 *
 * Method 1 copies frame size bytes from source (the areas may overlap).
 * Methods 2 to 4 decode until the frame is full. Any other method, method 4
 * with more than 32 bits per pixel, a null buffer or a refused geometry:
 * nothing happens. A frame size of 0 decodes nothing.
 *
 * Result: always 0. No error is reported; no length of the payload is given.
 *
 * Corrupt input. Decoding stops at the first code that would write, copy or
 * skip past the end of the frame, copy from before its start (or from bytes
 * not yet written), repeat a history entry no match of this frame has
 * filled, or give a run where runs are not defined (4 or more bytes per
 * pixel). Bytes decoded before that code stay in the destination, the rest
 * keeps its previous contents; a broken method 4 frame is left unsummed.
 * Nothing outside the destination is ever written. Because the payload's
 * length is unknown here, a corrupt payload can make the decoder read on
 * past its end: it never reads more than frame size + 4 bytes from source
 * for methods 2 to 4 (frame size bytes for method 1), since no valid
 * payload is longer than the frame. A caller that decodes untrusted data and
 * wants a hard bound on reads provides a source block of that size.
 */

ZOR_API int32_t zor_decode(void* destination, const void* source, uint32_t width, uint32_t height,
                           uint32_t bits_per_pixel, uint32_t method);

/*
 * zor_encode: codes one frame and reports the method used.
 *
 * output     frame size bytes; nothing is written beyond them.
 * frame      the frame to code, frame size bytes; not changed.
 * reference  the previous frame of the stream (frame size bytes), or null
 *            for a key frame. Skips are coded only against a reference.
 * method     the method requested, 1 to 4 (see above).
 * coding     receives the method actually used, to be passed to zor_decode;
 *            may be null when the caller does not need it.
 *
 * Result: the payload length in bytes, written at the start of output.
 *
 * Whenever coding would not save about 5 percent (the payload would pass
 * frame size x 95 / 100 bytes), or the coder's working tables cannot be
 * allocated, the frame is stored: output receives a copy of the frame, the
 * result is the frame size and *coding is 1. A frame size of 0 gives 0 with
 * *coding 1. The output of methods 2 to 4 is the same byte for byte in every
 * implementation of the bitstream: the coders' choices are fixed.
 *
 * Requests outside the four methods:
 *   - method 4 above 32 bits per pixel is coded with the window coder
 *     without the difference filter and reported as method 3;
 *   - any method other than 1 to 4 is coded with the short coder and
 *     reported as method 2, so that the payload can always be decoded;
 *   - a refused geometry, or a null output or frame with a non-empty frame:
 *     nothing is written, the result is 0 and *coding is 0.
 *
 * Rows of any length are coded; rows longer than 5440 bytes (where 12 rows
 * no longer fit 16-bit table links) take wider tables, with the same output.
 * The encoder keeps no state between calls and uses no globals: calls on
 * different buffers may run at the same time.
 */
ZOR_API uint32_t zor_encode(void* output, const void* frame, const void* reference, uint32_t width,
                            uint32_t height, uint32_t bits_per_pixel, int32_t method, int32_t* coding);

#ifdef __cplusplus
}
#endif

#endif /* ZORMEDIA_H */
