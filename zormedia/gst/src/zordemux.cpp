// zordemux: a ZOR file in, coded video frames (video/x-zor) and raw PCM out.
//
// The library reads files by name, so the demuxer always reads through a
// path. In pull mode that is the upstream file itself when upstream answers
// the URI query with a local file (filesrc does), else the bytes are pulled
// into a temporary file first. In push mode (a pipe) the stream is collected
// in a temporary file until upstream's EOS: the chunk indexes are spread
// over the whole file and the header is finished last, so nothing can be
// read before the end. In both modes the file is then read by a task on the
// sink pad, which also serves seeks. Temporary files are unlinked as soon as
// the library has them open, so nothing is left behind.
#include "zor_gst_common.h"

#include <gst/audio/audio.h>
#include <gst/base/gstflowcombiner.h>

#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>

// The GST_WARNING_OBJECT and GST_DEBUG_OBJECT calls below log to this category.
#define GST_CAT_DEFAULT zor_gst_debug

G_BEGIN_DECLS
#define ZOR_TYPE_DEMUX (zor_demux_get_type())
G_DECLARE_FINAL_TYPE(ZorDemux, zor_demux, ZOR, DEMUX, GstElement)
G_END_DECLS

struct _ZorDemux {
  // Must stay the first member: GObject casts between GstElement and ZorDemux rely on both
  // starting at the same address.
  GstElement parent;
  GstPad* sinkpad;
  // Null when the file has no usable stream of that kind. Much of the code below tests these two
  // pointers to learn which streams exist, so they are set in expose_pads and cleared in
  // remove_pads.
  GstPad* videopad;
  GstPad* audiopad;
  // Merges the flow returns of both pads, so that one unlinked pad does not stop the other.
  // Streaming ends as not-linked only when no pad is linked.
  GstFlowCombiner* combiner;

  // Carries the library's own audio read position as well as the open file, so next_sample and the
  // handle have to move together.
  zor_handle* zor;
  // Set by open_file once the caps are known, while opened follows in expose_pads. Queries and
  // seeks are answered from the file only after opened is set.
  gboolean file_ready;              // open, formats read
  gboolean opened;                  // pads exposed
  GstCaps *video_caps, *audio_caps; // until the pads are exposed
  gchar* location;                  // the file named in messages

  // push mode: the stream collected so far
  gboolean push_mode;
  // -1 when no file is open. In push mode a negative value at EOS also means that not a single
  // buffer arrived.
  gint tmp_fd;
  // Non-null only while a temporary file still has a name on disk: open_file unlinks and clears
  // it, and reset_file does so if streaming stops earlier.
  gchar* tmp_path;
  guint64 received;
  // Push mode: upstream's EOS was seen. Buffers that come later are refused, and a second EOS does
  // not start the task again.
  gboolean complete;

  // video
  guint32 frame_count, method, width, height, bpp, key_interval;
  gint fps_n, fps_d;   // as in the caps (0/1 when the file has no rate)
  // Equal to fps_n/fps_d, or 30/1 when the file has no rate. time_n is therefore above zero
  // whenever there is a video pad, which frame_time needs for its division.
  gint time_n, time_d; // the rate timestamps are counted in
  // audio
  guint32 sample_count, sample_rate;
  // Filled by audio_caps. push_audio takes the bytes per sample frame from it.
  GstAudioInfo audio_info;

  // position
  guint32 next_frame;
  // Index of the next sample frame to push, counted per channel set and not per single value.
  // Timestamps come from this number, never from the library.
  guint64 next_sample;
  // A stream is done when it has reached its end or the segment's stop, or when it has no pad at
  // all. Both flags set means EOS.
  gboolean video_done, audio_done;
  // The segment sent downstream. Its position follows the video when there is a video pad,
  // otherwise the audio, and answers position queries.
  GstSegment segment;
  // Makes loop send the segment before its next buffer. Set when the pads are exposed and after
  // each seek.
  gboolean need_segment;
  // Sequence number of the last seek, copied to the events and messages it causes so that an
  // application can match them. 0 until the first seek.
  guint32 seqnum;
  // Starts as the grey palette and is handed to the library with every 8-bit frame read, so it
  // lives here across frames.
  guint8 palette[ZOR_PALETTE_SIZE];
};

G_DEFINE_TYPE(ZorDemux, zor_demux, GST_TYPE_ELEMENT)

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(ZOR_CONTAINER_CAPS));

// The method range and the 0/1 frame rate match what open_file can put in the caps: methods
// outside 1 to 4 are refused there, and 0/1 stands for a file without a rate.
static GstStaticPadTemplate video_template = GST_STATIC_PAD_TEMPLATE(
    "video_%u", GST_PAD_SRC, GST_PAD_SOMETIMES,
    GST_STATIC_CAPS(ZOR_VIDEO_PICTURE_CAPS ", framerate = (fraction) [ 0/1, MAX ], "
                                           "method = (int) [ 1, 4 ], key-interval = (int) [ 0, MAX ]"));

static GstStaticPadTemplate audio_template = GST_STATIC_PAD_TEMPLATE(
    "audio_%u", GST_PAD_SRC, GST_PAD_SOMETIMES,
    GST_STATIC_CAPS("audio/x-raw, format = (string) { U8, S16LE, S24LE, S32LE, F32LE, F64LE }, "
                    "layout = (string) interleaved, rate = (int) [ 1, MAX ], "
                    "channels = (int) [ 1, 64 ]"));

namespace {

// Errors go out with the sink pad as their source. decodebin drops the
// errors an element posts while it sets that element to PAUSED (it is
// trying whether the element fits), and this demuxer's task starts and may
// meet a damaged file inside that window; the pipeline would then wait
// for ever. The pad is a child of the element, so the message still names
// the demuxer.
void post_error(ZorDemux* self, GQuark domain, gint code, gchar* text, gchar* debug) {
  // Takes ownership of text and debug. The message makes its own copies, so the error and both
  // strings are freed here.
  GError* error = g_error_new_literal(domain, code, text);
  GST_WARNING_OBJECT(self, "error: %s (%s)", text, debug);
  GstMessage* msg = gst_message_new_error(GST_OBJECT(self->sinkpad), error, debug);
  gst_element_post_message(GST_ELEMENT(self), msg);
  g_error_free(error);
  g_free(text);
  g_free(debug);
}

// text and debug must be parenthesised printf argument lists, since they are pasted directly after
// g_strdup_printf. The domain and code are pasted too: (STREAM, DEMUX) becomes GST_STREAM_ERROR
// and GST_STREAM_ERROR_DEMUX.
#define DEMUX_ERROR(self, domain, code, text, debug)                                        \
  post_error(self, GST_##domain##_ERROR, GST_##domain##_ERROR_##code, g_strdup_printf text, \
             g_strdup_printf debug)

// Declared ahead because expose_pad installs them on each source pad.
gboolean src_query(GstPad* pad, GstObject* parent, GstQuery* query);
gboolean src_event(GstPad* pad, GstObject* parent, GstEvent* event);

// Rounds down to whole nanoseconds and scales from frame 0 each time, so rounding errors do not
// add up. At 30000/1001, frame 1 starts at 33366666 ns. Needs time_n above zero, so call it only
// when the file has usable video.
GstClockTime frame_time(ZorDemux* self, guint64 frame) {
  return gst_util_uint64_scale(frame, GST_SECOND * static_cast<guint64>(self->time_d),
                               static_cast<guint64>(self->time_n));
}

// The frame shown at time t: the last one that starts at or before it.
guint64 frame_at(ZorDemux* self, GstClockTime t) {
  // The division gives a first guess that the rounding in frame_time can put one frame off. At
  // 30000/1001 and t = 33366666 it yields 0, although frame 1 starts exactly there. The two loops
  // then move k until it agrees with frame_time. The result is not limited to frame_count, so the
  // caller has to clamp it.
  guint64 k = gst_util_uint64_scale(t, static_cast<guint64>(self->time_n),
                                    GST_SECOND * static_cast<guint64>(self->time_d));
  while (frame_time(self, k + 1) <= t) ++k;
  while (k > 0 && frame_time(self, k) > t) --k;
  return k;
}

// Rounds down like frame_time. Needs a sample rate above zero, which audio_caps has checked for
// any file that gets an audio pad.
GstClockTime sample_time(ZorDemux* self, guint64 sample) {
  return gst_util_uint64_scale(sample, GST_SECOND, self->sample_rate);
}

// The longer of the two streams, or 0 before any pad exists. The pad tests also keep frame_time
// and sample_time from dividing by a zero rate.
GstClockTime stream_duration(ZorDemux* self) {
  GstClockTime d = 0;
  if (self->videopad) d = frame_time(self, self->frame_count);
  if (self->audiopad) d = MAX(d, sample_time(self, self->sample_count));
  return d;
}

// Returns every per-file field to its closed state. Each step tests its field first, so calling it
// twice or on an element that never opened a file does no harm. The streaming task must not be
// running, because it uses the handle without a lock of its own.
void reset_file(ZorDemux* self) {
  if (self->zor) {
    zor_close(self->zor);
    zor_handle_free(self->zor);
    self->zor = nullptr;
  }
  if (self->tmp_fd >= 0) {
    close(self->tmp_fd);
    self->tmp_fd = -1;
  }
  if (self->tmp_path) {
    g_unlink(self->tmp_path);
    g_clear_pointer(&self->tmp_path, g_free);
  }
  g_clear_pointer(&self->location, g_free);
  gst_clear_caps(&self->video_caps);
  gst_clear_caps(&self->audio_caps);
  self->file_ready = FALSE;
  self->opened = FALSE;
  self->received = 0;
  self->complete = FALSE;
}

// The combiner must let go of a pad before the element does, as removing it from the element may
// drop the last reference the element's side holds.
void remove_pads(ZorDemux* self) {
  for (GstPad** pad : {&self->videopad, &self->audiopad}) {
    if (*pad) {
      gst_flow_combiner_remove_pad(self->combiner, *pad);
      gst_element_remove_pad(GST_ELEMENT(self), *pad);
      *pad = nullptr;
    }
  }
}

// On success tmp_fd and tmp_path are both set, and reset_file or open_file releases them. On
// failure the error is already posted, so callers just give up.
bool make_temp_file(ZorDemux* self) {
  GError* error = nullptr;
  self->tmp_fd = g_file_open_tmp("zordemux-XXXXXX.zor", &self->tmp_path, &error);
  if (self->tmp_fd < 0) {
    DEMUX_ERROR(self, RESOURCE, OPEN_WRITE, ("Could not create a temporary file for the ZOR stream."),
                ("%s", error ? error->message : "unknown"));
    g_clear_error(&error);
    return false;
  }
  return true;
}

// write may take only part of the data or be interrupted by a signal, so this repeats until all of
// it is stored. A return of zero counts as failure, which keeps the loop from spinning.
bool write_all(gint fd, const guint8* data, gsize size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<gsize>(n);
  }
  return true;
}

// Pull mode without a local file: pull every byte into a temporary file.
bool pull_into_temp_file(ZorDemux* self) {
  // On failure the partly filled file stays in tmp_fd and tmp_path until reset_file removes it.
  if (!make_temp_file(self)) return false;
  guint64 offset = 0;
  const guint chunk = 1 << 20;
  for (;;) {
    GstBuffer* buf = nullptr;
    GstFlowReturn ret = gst_pad_pull_range(self->sinkpad, offset, chunk, &buf);
    if (ret == GST_FLOW_EOS) break;
    if (ret != GST_FLOW_OK) {
      // Flushing means the pad is being shut down, which is not an error to report.
      if (ret != GST_FLOW_FLUSHING)
        DEMUX_ERROR(self, STREAM, FAILED, ("Could not read the ZOR stream."),
                    ("pull_range: %s", gst_flow_get_name(ret)));
      return false;
    }
    GstMapInfo map;
    bool ok = gst_buffer_map(buf, &map, GST_MAP_READ);
    gsize got = ok ? map.size : 0;
    if (ok) {
      ok = write_all(self->tmp_fd, map.data, map.size);
      gst_buffer_unmap(buf, &map);
    }
    gst_buffer_unref(buf);
    if (!ok) {
      DEMUX_ERROR(self, RESOURCE, WRITE, ("Could not write a temporary file."), ("%s", g_strerror(errno)));
      return false;
    }
    offset += got;
    // A pull returns less than was asked for only at the end of the stream, so a short buffer ends
    // the copy without another pull. When the size is an exact multiple of 1 MiB, the next pull
    // reports EOS instead.
    if (got < chunk) break;
  }
  return true;
}

// The local file upstream reads from, when it has one.
gchar* upstream_file(ZorDemux* self) {
  // Returns a path the caller must free, or null when upstream does not answer, has no URI, or
  // names something other than a local file. g_filename_from_uri also undoes the percent escapes
  // of the URI.
  GstQuery* query = gst_query_new_uri();
  gchar* path = nullptr;
  if (gst_pad_peer_query(self->sinkpad, query)) {
    gchar* uri = nullptr;
    gst_query_parse_uri(query, &uri);
    if (uri && gst_uri_has_protocol(uri, "file")) path = g_filename_from_uri(uri, nullptr, nullptr);
    g_free(uri);
  }
  gst_query_unref(query);
  return path;
}

// Format 1 is mapped to integer samples, unsigned at 8 bits and signed above, and format 3 to
// floats. Any other pair, a zero rate, or a channel count outside 1 to 64 gives null, and
// open_file then goes on without audio. As a side effect it fills audio_info, which push_audio
// depends on.
GstCaps* audio_caps(ZorDemux* self, guint32 format, guint32 rate, guint32 channels, guint32 bits) {
  GstAudioFormat f = GST_AUDIO_FORMAT_UNKNOWN;
  if (format == 1) {
    switch (bits) {
      case 8:
        f = GST_AUDIO_FORMAT_U8;
        break;
      case 16:
        f = GST_AUDIO_FORMAT_S16LE;
        break;
      case 24:
        f = GST_AUDIO_FORMAT_S24LE;
        break;
      case 32:
        f = GST_AUDIO_FORMAT_S32LE;
        break;
      default:
        break;
    }
  } else if (format == 3) {
    if (bits == 32) f = GST_AUDIO_FORMAT_F32LE;
    if (bits == 64) f = GST_AUDIO_FORMAT_F64LE;
  }
  if (f == GST_AUDIO_FORMAT_UNKNOWN || rate == 0 || channels == 0 || channels > 64) return nullptr;
  guint64 mask = channels > 2 ? gst_audio_channel_get_fallback_mask(static_cast<gint>(channels)) : 0;
  gst_audio_info_set_format(&self->audio_info, f, static_cast<gint>(rate), static_cast<gint>(channels),
                            nullptr);
  if (channels > 2 && mask == 0) self->audio_info.flags = GST_AUDIO_FLAG_UNPOSITIONED;
  return gst_audio_info_to_caps(&self->audio_info);
}

GstPad* expose_pad(ZorDemux* self, GstStaticPadTemplate* tmpl, const char* name, GstCaps* caps,
                   const char* codec_tag, const char* codec) {
  // The pad is activated and given its stream-start and caps before it is added to the element.
  // Those events are sticky: the pad stores them and delivers them once it is linked, and handlers
  // of pad-added already see the caps. The caller keeps its reference to caps.
  GstPad* pad = gst_pad_new_from_static_template(tmpl, name);
  gst_pad_set_query_function(pad, src_query);
  gst_pad_set_event_function(pad, src_event);
  gst_pad_use_fixed_caps(pad);
  gst_pad_set_active(pad, TRUE);
  // Derived from upstream's stream id plus the pad name, so the two pads get different ids.
  gchar* id = gst_pad_create_stream_id(pad, GST_ELEMENT(self), name);
  GstEvent* start = gst_event_new_stream_start(id);
  gst_event_set_group_id(start, gst_util_group_id_next());
  g_free(id);
  gst_pad_push_event(pad, start);
  gst_pad_set_caps(pad, caps);
  gst_pad_push_event(
      pad, gst_event_new_tag(gst_tag_list_new(GST_TAG_CONTAINER_FORMAT, "ZOR", codec_tag, codec, nullptr)));
  gst_element_add_pad(GST_ELEMENT(self), pad);
  gst_flow_combiner_add_pad(self->combiner, pad);
  return pad;
}

// Opens the file (by path or from the collected stream), reads its formats
// and exposes a pad per usable stream.
bool open_file(ZorDemux* self) {
  // Runs on the streaming task. Returns false with the error already posted, except when a pull
  // was stopped by flushing. The formats are kept in the element and the caps wait in video_caps
  // and audio_caps for expose_pads.
  gchar* path = nullptr;
  if (self->push_mode) {
    path = g_strdup(self->tmp_path);
  } else if ((path = upstream_file(self)) == nullptr) {
    if (!pull_into_temp_file(self)) return false;
    path = g_strdup(self->tmp_path);
  }
  // Must be settled before zor_open, whose error messages use it, and before tmp_path is cleared
  // below, as tmp_path tells a copied stream from a file read in place.
  if (!self->location) {
    // Messages name the file upstream reads, also when its bytes came
    // through a queue or were copied here.
    gchar* upstream = self->tmp_path ? upstream_file(self) : nullptr;
    self->location = upstream ? upstream : g_strdup(self->tmp_path ? "(stream)" : path);
  }

  self->zor = zor_handle_alloc();
  int32_t rc = self->zor ? zor_open(self->zor, path) : ZOR_ERROR_MEMORY;
  g_free(path);
  // Done whether or not the open succeeded. Unlinking removes only the name; the data lasts as
  // long as a descriptor is open on it.
  if (self->tmp_path) {
    // The library holds its own descriptor now.
    g_unlink(self->tmp_path);
    g_clear_pointer(&self->tmp_path, g_free);
    if (self->tmp_fd >= 0) close(self->tmp_fd);
    self->tmp_fd = -1;
  }
  if (rc != ZOR_OK) {
    if (rc == ZOR_ERROR_NOT_ZOR || rc == ZOR_ERROR_VERSION)
      DEMUX_ERROR(self, STREAM, WRONG_TYPE,
                  ("Could not open ZOR file \"%s\": %s.", self->location, zorgst::status_text(rc)),
                  ("zor_open: %d", rc));
    else
      DEMUX_ERROR(self, STREAM, DEMUX,
                  ("Could not open ZOR file \"%s\": %s.", self->location, zorgst::status_text(rc)),
                  ("zor_open: %d", rc));
    return false;
  }

  double rate = 0;
  zor_video_get_format(self->zor, &self->frame_count, &self->method, &self->width, &self->height, &self->bpp,
                       &rate, &self->key_interval);
  guint32 format = 0, channels = 0, bits = 0;
  zor_audio_get_format(self->zor, &self->sample_count, &format, &self->sample_rate, &channels, &bits);

  GstCaps* vcaps = nullptr;
  if (self->frame_count > 0 && self->method >= 1 && self->method <= 4 &&
      zorgst::frame_bytes(self->width, self->height, self->bpp) > 0 && self->width <= G_MAXINT &&
      self->height <= G_MAXINT) {
    zorgst::rate_to_fraction(rate, &self->fps_n, &self->fps_d);
    // Without a rate the caps say 0/1, but buffers still need timestamps, so frames are then
    // counted at 30 per second: frame 60 starts at 2 s.
    self->time_n = self->fps_n > 0 ? self->fps_n : 30;
    self->time_d = self->fps_n > 0 ? self->fps_d : 1;
    vcaps = gst_caps_new_simple(ZOR_VIDEO_CAPS, "width", G_TYPE_INT, gint(self->width), "height", G_TYPE_INT,
                                gint(self->height), "bpp", G_TYPE_INT, gint(self->bpp), "framerate",
                                GST_TYPE_FRACTION, self->fps_n, self->fps_d, "method", G_TYPE_INT,
                                gint(self->method), "key-interval", G_TYPE_INT,
                                gint(MIN(self->key_interval, guint32(G_MAXINT))), nullptr);
  } else if (self->frame_count > 0) {
    // Only a warning, since the audio may still be playable. The error comes further down, when
    // neither stream yields caps.
    GST_ELEMENT_WARNING(self, STREAM, CODEC_NOT_FOUND,
                        ("The video of \"%s\" has a format that cannot be read.", self->location),
                        ("method %u, %ux%u, %u bits", self->method, self->width, self->height, self->bpp));
  }
  GstCaps* acaps = nullptr;
  if (self->sample_count > 0 && format != 0) {
    acaps = audio_caps(self, format, self->sample_rate, channels, bits);
    if (!acaps)
      GST_ELEMENT_WARNING(
          self, STREAM, CODEC_NOT_FOUND,
          ("The audio of \"%s\" has a format that cannot be played.", self->location),
          ("format %u, %u Hz, %u channels, %u bits", format, self->sample_rate, channels, bits));
  }
  if (!vcaps && !acaps) {
    DEMUX_ERROR(self, STREAM, DEMUX, ("ZOR file \"%s\" holds no stream that can be played.", self->location),
                ("frames %u, samples %u", self->frame_count, self->sample_count));
    return false;
  }
  self->video_caps = vcaps;
  self->audio_caps = acaps;
  self->file_ready = TRUE;
  return true;
}

// Exposes a pad per stream, from the streaming task.
void expose_pads(ZorDemux* self) {
  if (self->video_caps) {
    self->videopad =
        expose_pad(self, &video_template, "video_0", self->video_caps, GST_TAG_VIDEO_CODEC, "ZOR video");
    gst_clear_caps(&self->video_caps);
  }
  if (self->audio_caps) {
    self->audiopad = expose_pad(self, &audio_template, "audio_0", self->audio_caps, GST_TAG_AUDIO_CODEC,
                                "Uncompressed PCM audio");
    gst_clear_caps(&self->audio_caps);
  }
  // Tells autopluggers that the set of pads is final, so they need not wait for another stream.
  gst_element_no_more_pads(GST_ELEMENT(self));
  self->opened = TRUE;
  // A missing stream counts as finished from the start. loop then never picks it and can reach EOS
  // with the other one alone.
  self->video_done = self->videopad == nullptr;
  self->audio_done = self->audiopad == nullptr;
  self->need_segment = TRUE;
}

// Takes ownership of event: every existing pad gets a reference of its own, and the caller's is
// dropped at the end, also when there are no pads.
void push_all(ZorDemux* self, GstEvent* event) {
  for (GstPad* pad : {self->videopad, self->audiopad})
    if (pad) gst_pad_push_event(pad, gst_event_ref(event));
  gst_event_unref(event);
}

// Pushes one frame. Reaching the end or the segment's stop only sets video_done and returns OK, so
// that loop can go on with the audio.
GstFlowReturn push_video(ZorDemux* self) {
  guint32 k = self->next_frame;
  GstClockTime pts = frame_time(self, k);
  if (k >= self->frame_count || (GST_CLOCK_TIME_IS_VALID(self->segment.stop) && pts >= self->segment.stop)) {
    self->video_done = TRUE;
    return GST_FLOW_OK;
  }
  guint32 size = 0, coding = 0;
  gint32 key = 0;
  // A first read without a buffer asks for the size only. The library may answer with an argument
  // error for the missing buffer, which is accepted as long as it reported a size.
  int32_t rc = zor_video_read_coded(self->zor, k, nullptr, 0, &size, nullptr, nullptr, nullptr);
  if (rc == ZOR_OK || (rc == ZOR_ERROR_ARGUMENT && size > 0)) {
    bool with_palette = self->bpp == 8;
    GstBuffer* buf = gst_buffer_new_allocate(nullptr, zorgst::record_size(size, with_palette), nullptr);
    if (!buf) {
      rc = ZOR_ERROR_MEMORY;
    } else {
      GstMapInfo map;
      gst_buffer_map(buf, &map, GST_MAP_WRITE);
      // The record is a head, then the palette for 8-bit video, then the coded frame. record_size
      // of an empty payload is thus the offset at which the frame begins.
      guint8* payload = map.data + zorgst::record_size(0, with_palette);
      guint32 got = 0;
      rc = zor_video_read_coded(self->zor, k, payload, size, &got, &coding, &key,
                                with_palette ? self->palette : nullptr);
      // A frame that shrinks between the two reads would leave unwritten bytes at the end of the
      // buffer.
      if (rc == ZOR_OK && got != size) rc = ZOR_ERROR_READ;
      if (rc == ZOR_OK) {
        // Written after the read, because coding and the palette are known only then.
        zorgst::write_record_head(map.data, coding, with_palette);
        if (with_palette) std::memcpy(map.data + zorgst::kRecordHead, self->palette, ZOR_PALETTE_SIZE);
      }
      gst_buffer_unmap(buf, &map);
      if (rc == ZOR_OK) {
        GST_BUFFER_PTS(buf) = GST_BUFFER_DTS(buf) = pts;
        // The difference of two rounded timestamps, so each frame ends exactly where the next
        // begins. At 30/1 the first three durations are 33333333, 33333333 and 33333334 ns.
        GST_BUFFER_DURATION(buf) = frame_time(self, guint64(k) + 1) - pts;
        GST_BUFFER_OFFSET(buf) = k;
        GST_BUFFER_OFFSET_END(buf) = guint64(k) + 1;
        // Without the flag a buffer counts as a key frame, a point where decoding can start.
        if (!key) GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DELTA_UNIT);
        // Advanced before the push, which gives the buffer away and may block for a long time.
        self->next_frame = k + 1;
        self->segment.position = pts;
        GstFlowReturn ret = gst_pad_push(self->videopad, buf);
        return gst_flow_combiner_update_pad_flow(self->combiner, self->videopad, ret);
      }
      gst_buffer_unref(buf);
    }
  }
  DEMUX_ERROR(self, STREAM, DEMUX,
              ("Could not read frame %u of ZOR file \"%s\": %s.", k, self->location, zorgst::status_text(rc)),
              ("zor_video_read_coded: %d", rc));
  return GST_FLOW_ERROR;
}

// Pushes up to 50 ms of audio from wherever the library's read position stands. It must equal
// next_sample; the reads here move both by the same amount, and do_seek sets both.
GstFlowReturn push_audio(ZorDemux* self) {
  guint64 s = self->next_sample;
  GstClockTime pts = sample_time(self, s);
  guint64 end = self->sample_count;
  // Rounded up so that every sample starting before the stop is sent. With a stop of 1 ms at 44100
  // Hz, 44.1 becomes 45, and the last sample is number 44, at about 0.998 ms.
  if (GST_CLOCK_TIME_IS_VALID(self->segment.stop))
    end = MIN(end, gst_util_uint64_scale_ceil(self->segment.stop, self->sample_rate, GST_SECOND));
  if (s >= end) {
    self->audio_done = TRUE;
    return GST_FLOW_OK;
  }
  // Buffers of 50 ms keep the two streams close together.
  guint64 want = MIN(end - s, MAX(guint64(1), guint64(self->sample_rate / 20)));
  gint bpf = GST_AUDIO_INFO_BPF(&self->audio_info);
  GstBuffer* buf = gst_buffer_new_allocate(nullptr, want * bpf, nullptr);
  GstMapInfo map;
  gst_buffer_map(buf, &map, GST_MAP_WRITE);
  int32_t got = 0;
  int32_t rc = zor_audio_read(self->zor, map.data, gint32(want), &got);
  gst_buffer_unmap(buf, &map);
  if (rc != ZOR_OK || got <= 0) {
    gst_buffer_unref(buf);
    if (rc == ZOR_OK) {
      // The blocks hold fewer samples than the header counts.
      DEMUX_ERROR(self, STREAM, DEMUX,
                  ("ZOR file \"%s\" is truncated: its audio ends early.", self->location),
                  ("sample %" G_GUINT64_FORMAT " of %u", s, self->sample_count));
    } else {
      DEMUX_ERROR(
          self, STREAM, DEMUX,
          ("Could not read the audio of ZOR file \"%s\": %s.", self->location, zorgst::status_text(rc)),
          ("zor_audio_read: %d at sample %" G_GUINT64_FORMAT, rc, s));
    }
    return GST_FLOW_ERROR;
  }
  // The library may return fewer samples than asked for. The buffer is cut to those, and the
  // timestamps and next_sample below use got, not want.
  gst_buffer_set_size(buf, gssize(got) * bpf);
  GST_BUFFER_PTS(buf) = GST_BUFFER_DTS(buf) = pts;
  GST_BUFFER_DURATION(buf) = sample_time(self, s + guint64(got)) - pts;
  GST_BUFFER_OFFSET(buf) = s;
  GST_BUFFER_OFFSET_END(buf) = s + guint64(got);
  // loop clears need_segment only after this call, so here it still marks the first iteration
  // after a seek.
  if (s == 0 || self->need_segment) GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DISCONT);
  self->next_sample = s + guint64(got);
  if (!self->videopad) self->segment.position = pts;
  GstFlowReturn ret = gst_pad_push(self->audiopad, buf);
  return gst_flow_combiner_update_pad_flow(self->combiner, self->audiopad, ret);
}

// Stops the task and tells downstream why. A segment seek ends with segment-done, which leaves the
// pipeline ready for the next seek, and any other end with EOS. Fatal returns also send EOS, so
// that sinks do not wait for more data. Flushing matches neither branch and pauses silently: a
// seek or a shutdown is under way.
void pause_on(ZorDemux* self, GstFlowReturn ret) {
  GST_DEBUG_OBJECT(self, "pausing: %s", gst_flow_get_name(ret));
  gst_pad_pause_task(self->sinkpad);
  if (ret == GST_FLOW_EOS) {
    if (self->segment.flags & GST_SEGMENT_FLAG_SEGMENT) {
      gint64 stop = GST_CLOCK_TIME_IS_VALID(self->segment.stop) ? gint64(self->segment.stop)
                                                                : gint64(stream_duration(self));
      GstMessage* msg = gst_message_new_segment_done(GST_OBJECT(self), GST_FORMAT_TIME, stop);
      if (self->seqnum) gst_message_set_seqnum(msg, self->seqnum);
      gst_element_post_message(GST_ELEMENT(self), msg);
      GstEvent* ev = gst_event_new_segment_done(GST_FORMAT_TIME, stop);
      if (self->seqnum) gst_event_set_seqnum(ev, self->seqnum);
      push_all(self, ev);
    } else {
      GstEvent* ev = gst_event_new_eos();
      if (self->seqnum) gst_event_set_seqnum(ev, self->seqnum);
      push_all(self, ev);
    }
  } else if (ret == GST_FLOW_NOT_LINKED || ret < GST_FLOW_EOS) {
    if (ret != GST_FLOW_ERROR) // errors are posted where they arise
      DEMUX_ERROR(self, STREAM, FAILED, ("Internal data stream error."),
                  ("streaming stopped, reason %s (%d)", gst_flow_get_name(ret), ret));
    GstEvent* ev = gst_event_new_eos();
    if (self->seqnum) gst_event_set_seqnum(ev, self->seqnum);
    push_all(self, ev);
  }
}

// One step of the streaming task: open the file if needed, expose the pads, send a due segment,
// then push a single buffer. GStreamer calls it again and again until the task is paused.
void loop(gpointer data) {
  ZorDemux* self = ZOR_DEMUX(data);
  // The failure is already reported and there are no pads to send EOS to, so pausing is all that
  // is left.
  if (!self->file_ready && !open_file(self)) {
    gst_pad_pause_task(self->sinkpad);
    return;
  }
  if (!self->opened) expose_pads(self);
  if (self->need_segment) {
    GstEvent* seg = gst_event_new_segment(&self->segment);
    if (self->seqnum) gst_event_set_seqnum(seg, self->seqnum);
    push_all(self, seg);
  }
  GstFlowReturn ret;
  // The stream that is behind goes next, and video wins a tie. At 25 frames per second with 50 ms
  // audio buffers the order is frame 0 (0 ms), audio from 0, frame 1 (40 ms), audio from 50, frame
  // 2 (80 ms). The short-circuit tests also keep the time functions from running for a missing
  // stream.
  bool video = !self->video_done && (self->audio_done || frame_time(self, self->next_frame) <=
                                                             sample_time(self, self->next_sample));
  if (video)
    ret = push_video(self);
  else if (!self->audio_done)
    ret = push_audio(self);
  else
    ret = GST_FLOW_EOS;
  self->need_segment = FALSE;
  // Ends in the same step in which the last stream finished, without waiting for another call.
  if (ret == GST_FLOW_OK && self->video_done && self->audio_done) ret = GST_FLOW_EOS;
  if (ret != GST_FLOW_OK) pause_on(self, ret);
}

// Runs on the thread that sent the seek and leaves the event to the caller. The order is
// essential: first make the task let go, then take the stream lock, change the position, and
// restart the task before unlocking.
bool do_seek(ZorDemux* self, GstEvent* event) {
  gdouble rate;
  GstFormat format;
  GstSeekFlags flags;
  GstSeekType start_type, stop_type;
  gint64 start, stop;
  gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
  if (format != GST_FORMAT_TIME || rate <= 0.0) {
    GST_DEBUG_OBJECT(self, "only forward seeks in time");
    return false;
  }
  gboolean flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;
  guint32 seqnum = gst_event_get_seqnum(event);
  // A flush makes pushes blocked downstream return at once, so the task soon releases the stream
  // lock. Without one the task is only paused, and the lock below is obtained when its current
  // step is over.
  if (flush) {
    GstEvent* ev = gst_event_new_flush_start();
    gst_event_set_seqnum(ev, seqnum);
    push_all(self, ev);
  } else {
    gst_pad_pause_task(self->sinkpad);
  }
  GST_PAD_STREAM_LOCK(self->sinkpad);
  if (flush) {
    GstEvent* ev = gst_event_new_flush_stop(TRUE);
    gst_event_set_seqnum(ev, seqnum);
    push_all(self, ev);
    // Forgets the flushing results collected from the pads, which would otherwise spoil the
    // combined result of the next push.
    gst_flow_combiner_reset(self->combiner);
  }
  // Worked out on a copy and stored only when start, time and position are final.
  GstSegment seg = self->segment;
  gboolean update;
  gst_segment_do_seek(&seg, rate, format, flags, start_type, start, stop_type, stop, &update);
  GstClockTime target = seg.start;
  if (self->videopad) {
    guint64 k = frame_at(self, target);
    // A target past the end lands on the last frame. frame_count is above zero here, because
    // open_file makes no video caps for an empty stream.
    if (k >= self->frame_count) k = self->frame_count - 1;
    guint64 ki = self->key_interval;
    // Key frames sit at multiples of the interval: with 15, frame 37 is decoded from frame 30. An
    // interval of 0 means that frame 0 is the only starting point.
    guint64 key = ki ? k - k % ki : 0;
    if (flags & GST_SEEK_FLAG_KEY_UNIT) {
      guint64 after = ki ? key + (k == key ? 0 : ki) : 0;
      // SNAP_NEAREST is the before and after bits together, so testing the after bit alone would
      // also match it. With key frames at 30 and 45, nearest keeps frame 37 at 30 (8 ahead against
      // 7 back) and moves frame 38 to 45 (7 against 8).
      bool nearest = (flags & GST_SEEK_FLAG_SNAP_NEAREST) == GST_SEEK_FLAG_SNAP_NEAREST;
      if (((flags & GST_SEEK_FLAG_SNAP_AFTER) && !nearest && after < self->frame_count) ||
          (nearest && after < self->frame_count && after - k < k - key))
        key = after;
      target = frame_time(self, key);
      // A key-unit seek moves the segment itself to the key frame, so playback starts there and
      // not at the requested time.
      seg.start = seg.time = seg.position = target;
    }
    // For an exact seek the segment still starts at the requested time. The frames from the key
    // frame up to it are sent with earlier timestamps, so a decoder can use them as references
    // while they fall outside the segment.
    self->next_frame = guint32(key);
  }
  if (self->audiopad) {
    // Audio needs no key frame and starts right at the target. The library's read position is
    // moved as well, since push_audio reads on from there.
    self->next_sample = gst_util_uint64_scale(target, self->sample_rate, GST_SECOND);
    zor_audio_seek(self->zor, guint32(MIN(self->next_sample, guint64(G_MAXUINT32))));
  }
  self->segment = seg;
  self->seqnum = seqnum;
  // Both streams may have finished before the seek and have to run again.
  self->video_done = self->videopad == nullptr;
  self->audio_done = self->audiopad == nullptr;
  self->need_segment = TRUE;
  if (seg.flags & GST_SEGMENT_FLAG_SEGMENT) {
    GstMessage* msg = gst_message_new_segment_start(GST_OBJECT(self), GST_FORMAT_TIME, gint64(seg.start));
    gst_message_set_seqnum(msg, seqnum);
    gst_element_post_message(GST_ELEMENT(self), msg);
  }
  // Also resumes a task that had paused itself at EOS or while flushing. It cannot enter loop
  // until the stream lock is released below.
  gst_pad_start_task(self->sinkpad, loop, self, nullptr);
  GST_PAD_STREAM_UNLOCK(self->sinkpad);
  return true;
}

gboolean sink_activate(GstPad* pad, GstObject*) {
  // Pull mode is chosen only when upstream offers it with seeking; everything else is collected in
  // push mode.
  GstQuery* query = gst_query_new_scheduling();
  gboolean pull =
      gst_pad_peer_query(pad, query) &&
      gst_query_has_scheduling_mode_with_flags(query, GST_PAD_MODE_PULL, GST_SCHEDULING_FLAG_SEEKABLE);
  gst_query_unref(query);
  return gst_pad_activate_mode(pad, pull ? GST_PAD_MODE_PULL : GST_PAD_MODE_PUSH, TRUE);
}

gboolean sink_activate_mode(GstPad* pad, GstObject* parent, GstPadMode mode, gboolean active) {
  ZorDemux* self = ZOR_DEMUX(parent);
  if (active) {
    self->push_mode = mode == GST_PAD_MODE_PUSH;
    // In push mode no task starts here: sink_chain collects the data, and sink_event starts the
    // task at EOS.
    if (mode == GST_PAD_MODE_PULL) return gst_pad_start_task(pad, loop, self, nullptr);
    return TRUE;
  }
  // Serves both modes and waits for a running step to end, so afterwards nothing uses the file any
  // more.
  return gst_pad_stop_task(pad);
}

GstFlowReturn sink_chain(GstPad*, GstObject* parent, GstBuffer* buf) {
  ZorDemux* self = ZOR_DEMUX(parent);
  if (self->complete) {
    gst_buffer_unref(buf);
    return GST_FLOW_EOS;
  }
  // Created with the first buffer, so a stream without any data leaves no file and is recognised
  // at EOS.
  if (self->tmp_fd < 0 && !make_temp_file(self)) {
    gst_buffer_unref(buf);
    return GST_FLOW_ERROR;
  }
  GstMapInfo map;
  bool ok = gst_buffer_map(buf, &map, GST_MAP_READ);
  if (ok) {
    ok = write_all(self->tmp_fd, map.data, map.size);
    self->received += map.size;
    gst_buffer_unmap(buf, &map);
  }
  gst_buffer_unref(buf);
  if (!ok) {
    DEMUX_ERROR(self, RESOURCE, WRITE, ("Could not write a temporary file."), ("%s", g_strerror(errno)));
    return GST_FLOW_ERROR;
  }
  return GST_FLOW_OK;
}

gboolean sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  ZorDemux* self = ZOR_DEMUX(parent);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_EOS:
      // The EOS is not passed on: no source pads exist yet, and the task sends its own once the
      // file has been played out.
      gst_event_unref(event);
      if (!self->push_mode || self->complete) return TRUE;
      self->complete = TRUE;
      if (self->tmp_fd < 0) {
        DEMUX_ERROR(self, STREAM, DEMUX, ("The ZOR stream was empty."), ("no data before EOS"));
        return TRUE;
      }
      // The whole file is here: read it on a task of our own, which also
      // makes it seekable from now on.
      return gst_pad_start_task(pad, loop, self, nullptr);
    case GST_EVENT_SEGMENT:
    case GST_EVENT_CAPS:
    case GST_EVENT_STREAM_START:
    case GST_EVENT_FLUSH_START:
    case GST_EVENT_FLUSH_STOP:
      // Our own stream-start, caps and time segments go out instead.
      gst_event_unref(event);
      return TRUE;
    default:
      return gst_pad_event_default(pad, parent, event);
  }
}

gboolean src_query(GstPad* pad, GstObject* parent, GstQuery* query) {
  ZorDemux* self = ZOR_DEMUX(parent);
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_DURATION: {
      GstFormat fmt;
      gst_query_parse_duration(query, &fmt, nullptr);
      // Before the pads are exposed the formats are unknown, so the query fails instead of
      // reporting zero. In the default format the unit is frames, which only the video pad
      // answers.
      if (fmt == GST_FORMAT_TIME && self->opened) {
        gst_query_set_duration(query, fmt, gint64(stream_duration(self)));
        return TRUE;
      }
      if (fmt == GST_FORMAT_DEFAULT && self->opened && pad == self->videopad) {
        gst_query_set_duration(query, fmt, self->frame_count);
        return TRUE;
      }
      return FALSE;
    }
    case GST_QUERY_POSITION: {
      GstFormat fmt;
      gst_query_parse_position(query, &fmt, nullptr);
      if (fmt != GST_FORMAT_TIME || !self->opened) return FALSE;
      // The start time of the last buffer pushed, which runs ahead of what is being shown.
      gst_query_set_position(query, fmt, gint64(self->segment.position));
      return TRUE;
    }
    case GST_QUERY_SEEKING: {
      GstFormat fmt;
      gst_query_parse_seeking(query, &fmt, nullptr, nullptr, nullptr);
      if (fmt != GST_FORMAT_TIME) {
        gst_query_set_seeking(query, fmt, FALSE, -1, -1);
        return TRUE;
      }
      // Answered in push mode too, since by then the whole stream is in a file. Until the pads are
      // exposed it reports not seekable.
      gst_query_set_seeking(query, fmt, self->opened, 0, self->opened ? gint64(stream_duration(self)) : -1);
      return TRUE;
    }
    case GST_QUERY_SEGMENT: {
      GstFormat fmt = self->segment.format;
      gint64 start = gst_segment_to_stream_time(&self->segment, fmt, self->segment.start);
      // An open-ended segment is reported as ending at the stream's duration.
      gint64 stop = GST_CLOCK_TIME_IS_VALID(self->segment.stop)
                        ? gst_segment_to_stream_time(&self->segment, fmt, self->segment.stop)
                        : gint64(stream_duration(self));
      gst_query_set_segment(query, self->segment.rate, fmt, start, stop);
      return TRUE;
    }
    default:
      return gst_pad_query_default(pad, parent, query);
  }
}

gboolean src_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  ZorDemux* self = ZOR_DEMUX(parent);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_SEEK: {
      // Seeks are handled here and never sent upstream. Before the pads are exposed there is no
      // file position to move, so they are refused.
      gboolean ok = self->opened && do_seek(self, event);
      gst_event_unref(event);
      return ok;
    }
    case GST_EVENT_QOS:
    case GST_EVENT_NAVIGATION:
    case GST_EVENT_LATENCY:
    case GST_EVENT_RECONFIGURE:
      gst_event_unref(event);
      return TRUE;
    default:
      return gst_pad_event_default(pad, parent, event);
  }
}

} // namespace

static GstStateChangeReturn zor_demux_change_state(GstElement* element, GstStateChange transition) {
  ZorDemux* self = ZOR_DEMUX(element);
  // Has to precede the parent's change_state: that activates the pads, and in pull mode the task
  // may start using these fields at once.
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
    gst_segment_init(&self->segment, GST_FORMAT_TIME);
    self->next_frame = 0;
    self->next_sample = 0;
    self->seqnum = 0;
    self->need_segment = TRUE;
    zorgst::grey_palette(self->palette);
  }
  GstStateChangeReturn ret = GST_ELEMENT_CLASS(zor_demux_parent_class)->change_state(element, transition);
  // Has to follow the parent's change_state, which deactivates the pads and thereby stops the
  // task. Closing the file earlier would take the handle away from a running loop.
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
    reset_file(self);
    remove_pads(self);
    gst_flow_combiner_clear(self->combiner);
  }
  return ret;
}

static void zor_demux_finalize(GObject* object) {
  ZorDemux* self = ZOR_DEMUX(object);
  // Covers an element that is dropped with a file still open.
  reset_file(self);
  gst_flow_combiner_free(self->combiner);
  G_OBJECT_CLASS(zor_demux_parent_class)->finalize(object);
}

static void zor_demux_init(ZorDemux* self) {
  self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
  gst_pad_set_activate_function(self->sinkpad, sink_activate);
  gst_pad_set_activatemode_function(self->sinkpad, sink_activate_mode);
  gst_pad_set_chain_function(self->sinkpad, sink_chain);
  gst_pad_set_event_function(self->sinkpad, sink_event);
  gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);
  self->combiner = gst_flow_combiner_new();
  // GObject zeroes the instance, but 0 is a valid descriptor: reset_file would close it, and
  // sink_chain would write to it.
  self->tmp_fd = -1;
  gst_segment_init(&self->segment, GST_FORMAT_TIME);
}

static void zor_demux_class_init(ZorDemuxClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  gobject_class->finalize = zor_demux_finalize;
  element_class->change_state = zor_demux_change_state;
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &video_template);
  gst_element_class_add_static_pad_template(element_class, &audio_template);
  gst_element_class_set_static_metadata(element_class, "ZOR demuxer", "Codec/Demuxer",
                                        "Reads ZOR files: coded video frames and PCM audio", "mediakit");
}

gboolean zor_demux_register(GstPlugin* plugin) {
  // The primary rank lets autopluggers such as decodebin pick this element for streams that match
  // the sink caps.
  return gst_element_register(plugin, "zordemux", GST_RANK_PRIMARY, ZOR_TYPE_DEMUX);
}
