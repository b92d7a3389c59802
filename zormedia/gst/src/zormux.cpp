// zormux: coded video (video/x-zor) and optional PCM audio in, a ZOR file
// out.
//
// The library writes files by name and finishes them by rewriting the
// header and the index blocks in place, which a byte stream cannot do. So
// the muxer writes the file through the library into a temporary file
// (unlinked at once: only the descriptors keep it, nothing is left behind
// on a crash) and, when every sink pad has seen EOS and the file is closed
// whole, pushes its bytes downstream from offset 0 and then EOS. Any sink
// works, seekable or not (filesink, fdsink, appsink). The chunks of the two
// streams may lie in any order in a ZOR file, so buffers are written as
// they arrive, on whichever thread brings them, under one lock.
#include "zor_gst_common.h"

#include <gst/audio/audio.h>

#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>

#define GST_CAT_DEFAULT zor_gst_debug

G_BEGIN_DECLS
#define ZOR_TYPE_MUX (zor_mux_get_type())
G_DECLARE_FINAL_TYPE(ZorMux, zor_mux, ZOR, MUX, GstElement)
G_END_DECLS

struct _ZorMux {
  GstElement parent;
  GstPad* srcpad;
  // Borrowed pointers: the element owns its pads, and release_pad clears the slot before removing
  // one. A null slot counts as a stream that has ended.
  GstPad* videopad; // request pads, at most one of each
  GstPad* audiopad;

  // Guards everything below, since video and audio usually arrive on different threads.
  GMutex lock;
  zor_handle* zor;
  // Starts at -1, as 0 would be a valid descriptor for release_file to close.
  gint read_fd; // the temporary file, for pushing it downstream
  // Stays set until reset: later buffers are refused and no file is sent on, though EOS still is.
  gboolean failed;
  gboolean finished;
  gboolean video_eos, audio_eos;

  // video
  gboolean video_set;
  gint width, height, bpp, method, fps_n, fps_d;
  guint key_interval;
  // Frames stored so far, not frames received; key frame places are counted from it.
  guint64 frames;
  // Delta frames that came before the first key frame, reported once at the end.
  guint64 dropped;
  // audio
  gboolean audio_set;
  // bpf is the size in bytes of one audio frame, a sample for every channel: 4 for stereo at 16
  // bits.
  gint rate, channels, bpf;
};

G_DEFINE_TYPE(ZorMux, zor_mux, GST_TYPE_ELEMENT)

static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(ZOR_CONTAINER_CAPS));

// key-interval is not asked for here; video_caps works it out from the frame rate when the caps
// lack it.
static GstStaticPadTemplate video_template =
    GST_STATIC_PAD_TEMPLATE("video_%u", GST_PAD_SINK, GST_PAD_REQUEST,
                            GST_STATIC_CAPS(ZOR_VIDEO_PICTURE_CAPS ", framerate = (fraction) [ 0/1, MAX ], "
                                                                   "method = (int) [ 1, 4 ]"));

// The kit's audio layout: interleaved signed 16-bit little-endian PCM.
static GstStaticPadTemplate audio_template = GST_STATIC_PAD_TEMPLATE(
    "audio_%u", GST_PAD_SINK, GST_PAD_REQUEST,
    GST_STATIC_CAPS("audio/x-raw, format = (string) S16LE, layout = (string) interleaved, "
                    "rate = (int) [ 1, MAX ], channels = (int) [ 1, 64 ]"));

namespace {

// Creates the temporary file on the first format that arrives.
bool ensure_file(ZorMux* self) {
  if (self->zor) return true;
  gchar* path = nullptr;
  GError* error = nullptr;
  gint fd = g_file_open_tmp("zormux-XXXXXX.zor", &path, &error);
  if (fd < 0) {
    GST_ELEMENT_ERROR(self, RESOURCE, OPEN_WRITE, ("Could not create a temporary file for the ZOR file."),
                      ("%s", error ? error->message : "unknown"));
    g_clear_error(&error);
    return false;
  }
  // Only the name is wanted from g_file_open_tmp; the library opens the file itself by that name.
  close(fd);
  self->zor = zor_handle_alloc();
  int32_t rc = self->zor ? zor_create(self->zor, path) : ZOR_ERROR_MEMORY;
  // The reading descriptor must be opened before g_unlink, as afterwards the file has no name left
  // to open.
  if (rc == ZOR_OK) self->read_fd = g_open(path, O_RDONLY, 0);
  g_unlink(path);
  g_free(path);
  // Covers three failures at once: no handle, zor_create refusing, and the reopening for reading.
  // The name is already gone, so none of them leaves a file behind.
  if (rc != ZOR_OK || self->read_fd < 0) {
    GST_ELEMENT_ERROR(self, RESOURCE, OPEN_WRITE, ("Could not create the ZOR file."), ("zor_create: %d", rc));
    return false;
  }
  return true;
}

// Sets both fields back to their empty values, so it may be called again or before a file exists.
void release_file(ZorMux* self) {
  if (self->zor) {
    // Not finished on purpose when the stream did not end: the temporary
    // file goes with the descriptors.
    zor_handle_free(self->zor);
    self->zor = nullptr;
  }
  if (self->read_fd >= 0) {
    close(self->read_fd);
    self->read_fd = -1;
  }
}

// Call with the lock held. The first caps fix the video format and create the file; later ones are
// only compared with it, so repeating the same caps does no harm.
bool video_caps(ZorMux* self, GstCaps* caps) {
  GstStructure* s = gst_caps_get_structure(caps, 0);
  gint width = 0, height = 0, bpp = 0, method = 0, fps_n = 0, fps_d = 1, ki = 0;
  if (!gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height) ||
      !gst_structure_get_int(s, "bpp", &bpp) || !gst_structure_get_int(s, "method", &method) ||
      zorgst::frame_bytes(guint(width), guint(height), guint(bpp)) == 0 || method < 1 || method > 4) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("Unusable ZOR video caps."), ("%" GST_PTR_FORMAT, caps));
    return false;
  }
  // When the field is missing the starting values 0/1 remain, meaning an unknown rate.
  gst_structure_get_fraction(s, "framerate", &fps_n, &fps_d);
  // The fallback is the same function zorenc uses, so both arrive at the same interval. Caps at
  // 30000/1001 without key-interval give 30.
  if (!gst_structure_get_int(s, "key-interval", &ki) || ki <= 0)
    ki = gint(zorgst::default_key_interval(fps_n, fps_d));
  // The interval is compared as well because it decides where video_chain expects key frames.
  if (self->video_set) {
    if (width != self->width || height != self->height || bpp != self->bpp || method != self->method ||
        guint(ki) != self->key_interval) {
      GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("The video format may not change within a ZOR file."),
                        ("%" GST_PTR_FORMAT, caps));
      return false;
    }
    return true;
  }
  if (!ensure_file(self)) return false;
  self->width = width;
  self->height = height;
  self->bpp = bpp;
  self->method = method;
  self->fps_n = fps_n;
  self->fps_d = fps_d;
  self->key_interval = guint(ki);
  // 0.0 stands for an unknown rate and also avoids dividing by a zero denominator.
  double rate = fps_n > 0 && fps_d > 0 ? double(fps_n) / fps_d : 0.0;
  zor_video_set_format(self->zor, method, guint(width), guint(height), guint(bpp), rate, ki);
  // Set last, so that video_chain accepts buffers only once the library has been given the format.
  self->video_set = TRUE;
  return true;
}

// The audio counterpart of video_caps, also under the lock. Sample format and layout need no
// comparison, as the pad template allows only one of each.
bool audio_caps(ZorMux* self, GstCaps* caps) {
  GstAudioInfo info;
  if (!gst_audio_info_from_caps(&info, caps)) return false;
  if (self->audio_set) {
    if (info.rate != self->rate || info.channels != self->channels) {
      GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("The audio format may not change within a ZOR file."),
                        ("%" GST_PTR_FORMAT, caps));
      return false;
    }
    return true;
  }
  if (!ensure_file(self)) return false;
  self->rate = info.rate;
  self->channels = info.channels;
  // audio_chain divides by this; the template's minimum of one channel keeps it from being 0.
  self->bpf = GST_AUDIO_INFO_BPF(&info);
  // Format tag 1 (PCM), blocks of one second.
  zor_audio_set_format(self->zor, 1, guint(info.rate), guint(info.channels), 16, -1);
  self->audio_set = TRUE;
  return true;
}

// Needs the file closed by the library first, as closing rewrites the header and indexes. Sends
// stream-start, caps and segment, in the order GStreamer demands before any buffer, then the
// file's bytes. EOS is left to maybe_finish, which sends it on failure too.
GstFlowReturn push_file(ZorMux* self) {
  // With two sink pads GStreamer cannot derive an id from upstream's.
  gchar* id = g_strdup_printf("%08x%08x/zormux", g_random_int(), g_random_int());
  gst_pad_push_event(self->srcpad, gst_event_new_stream_start(id));
  g_free(id);
  GstCaps* caps = gst_caps_new_empty_simple(ZOR_CONTAINER_CAPS);
  gst_pad_push_event(self->srcpad, gst_event_new_caps(caps));
  gst_caps_unref(caps);
  GstSegment segment;
  // A byte segment, matching the byte offsets put on the buffers below.
  gst_segment_init(&segment, GST_FORMAT_BYTES);
  gst_pad_push_event(self->srcpad, gst_event_new_segment(&segment));

  // A file of 2.5 MiB goes out as buffers of 1, 1 and 0.5 MiB; the read after that returns 0 and
  // ends the loop.
  const gsize chunk = 1 << 20;
  guint64 offset = 0;
  for (;;) {
    GstBuffer* buf = gst_buffer_new_allocate(nullptr, chunk, nullptr);
    GstMapInfo map;
    gst_buffer_map(buf, &map, GST_MAP_WRITE);
    ssize_t n;
    do {
      // pread takes its own offset, so the descriptor's file position does not matter. A read
      // broken off by a signal is simply repeated.
      n = pread(self->read_fd, map.data, chunk, off_t(offset));
    } while (n < 0 && errno == EINTR);
    gst_buffer_unmap(buf, &map);
    if (n <= 0) {
      gst_buffer_unref(buf);
      if (n < 0) {
        GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Could not read back the ZOR file."),
                          ("%s", g_strerror(errno)));
        return GST_FLOW_ERROR;
      }
      return GST_FLOW_OK;
    }
    // A read can return less than a full chunk, so the buffer is cut to what arrived and the
    // offset advances by the same amount.
    gst_buffer_set_size(buf, n);
    GST_BUFFER_OFFSET(buf) = offset;
    offset += guint64(n);
    GST_BUFFER_OFFSET_END(buf) = offset;
    // The push takes over the buffer, whatever it returns, so there is nothing to unref. Any
    // result but OK stops the sending.
    GstFlowReturn ret = gst_pad_push(self->srcpad, buf);
    if (ret != GST_FLOW_OK) return ret;
  }
}

// Called with the lock held when a sink pad ends: once all requested pads
// have ended, closes the file and sends it on.
gboolean maybe_finish(ZorMux* self) {
  // finished is set before any work is done, so the file is closed and sent at most once per run,
  // however many EOS events come.
  if (self->finished) return TRUE;
  // With only a video pad requested, video's EOS is enough; with both, the first EOS returns here
  // and the second goes on.
  if ((self->videopad && !self->video_eos) || (self->audiopad && !self->audio_eos)) return TRUE;
  self->finished = TRUE;
  if (!self->failed) {
    // One warning for the whole stream instead of one per dropped frame.
    if (self->dropped)
      GST_ELEMENT_WARNING(self, STREAM, MUX, ("Video before the first key frame was dropped."),
                          ("%" G_GUINT64_FORMAT " frames", self->dropped));
    // If both streams ended without ever bringing a format there is no file yet; one is created
    // here so that an empty ZOR file can still be closed and sent.
    if (!self->zor && !ensure_file(self)) {
      self->failed = TRUE;
    } else {
      int32_t rc = zor_close(self->zor);
      if (rc != ZOR_OK) {
        GST_ELEMENT_ERROR(self, RESOURCE, WRITE,
                          ("Could not finish the ZOR file: %s.", zorgst::status_text(rc)),
                          ("zor_close: %d", rc));
        self->failed = TRUE;
      } else {
        GstFlowReturn ret = push_file(self);
        // FLUSHING means the pipeline is being stopped, and for ERROR a message has already been
        // posted by whoever failed; other results are reported here.
        if (ret != GST_FLOW_OK && ret != GST_FLOW_FLUSHING && ret != GST_FLOW_ERROR)
          GST_ELEMENT_FLOW_ERROR(self, ret);
      }
    }
  }
  // Everything has been pushed or given up by now, so handle and descriptor go before EOS is sent.
  release_file(self);
  return gst_pad_push_event(self->srcpad, gst_event_new_eos());
}

// Stores one coded frame under the lock. The chain function owns buf, so every path runs down to
// the unref at the end. Any error sets failed, which makes the audio side stop too.
GstFlowReturn video_chain(GstPad*, GstObject* parent, GstBuffer* buf) {
  ZorMux* self = ZOR_MUX(parent);
  g_mutex_lock(&self->lock);
  GstFlowReturn ret = GST_FLOW_OK;
  if (self->failed || !self->video_set) {
    if (!self->failed)
      GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("Video arrived before its format."), (nullptr));
    self->failed = TRUE;
    ret = GST_FLOW_ERROR;
  } else {
    // The flag is set on frames that need an earlier one; zorenc sets it through the sync point.
    bool key = !GST_BUFFER_FLAG_IS_SET(buf, GST_BUFFER_FLAG_DELTA_UNIT);
    // The library was told this interval with the format, so key frames have to fall exactly on
    // its multiples. With an interval of 30, stored frames 0, 30 and 60 must be key frames and all
    // others must not.
    bool key_place = self->frames % self->key_interval == 0;
    // If 12 delta frames come first, they are dropped and the key frame after them is stored as
    // frame 0, so the count still matches the interval. The return stays OK, as upstream should go
    // on sending.
    if (self->frames == 0 && !key) {
      // A stream joined in the middle: wait for its next key frame.
      ++self->dropped;
    } else if (key != key_place) {
      GST_ELEMENT_ERROR(
          self, STREAM, MUX, ("The video's key frames do not fall every %u frames.", self->key_interval),
          ("frame %" G_GUINT64_FORMAT " is %s", self->frames, key ? "a key frame" : "a delta frame"));
      self->failed = TRUE;
      ret = GST_FLOW_ERROR;
    } else {
      GstMapInfo map;
      zorgst::FrameRecord rec;
      // Preset so that a buffer that cannot be mapped and a record that cannot be parsed both end
      // in the same error report below.
      int32_t rc = ZOR_ERROR_ARGUMENT;
      if (gst_buffer_map(buf, &map, GST_MAP_READ)) {
        // The payload length is checked before it is narrowed to 32 bits. The write happens before
        // the unmap because rec was parsed from the mapped bytes.
        if (zorgst::parse_record(map.data, map.size, &rec) && rec.payload_size <= G_MAXUINT32)
          rc = zor_video_write_coded(self->zor, rec.payload, guint32(rec.payload_size), rec.coding,
                                     rec.palette, nullptr);
        gst_buffer_unmap(buf, &map);
      }
      if (rc != ZOR_OK) {
        GST_ELEMENT_ERROR(
            self, STREAM, MUX,
            ("Could not store video frame %" G_GUINT64_FORMAT ": %s.", self->frames, zorgst::status_text(rc)),
            ("zor_video_write_coded: %d", rc));
        self->failed = TRUE;
        ret = GST_FLOW_ERROR;
      } else {
        // Counted only after a successful write, so error messages name the frame that failed.
        ++self->frames;
      }
    }
  }
  g_mutex_unlock(&self->lock);
  gst_buffer_unref(buf);
  return ret;
}

// Same frame as video_chain: lock, refuse after a failure or before the format, write, unlock,
// unref.
GstFlowReturn audio_chain(GstPad*, GstObject* parent, GstBuffer* buf) {
  ZorMux* self = ZOR_MUX(parent);
  g_mutex_lock(&self->lock);
  GstFlowReturn ret = GST_FLOW_OK;
  if (self->failed || !self->audio_set) {
    if (!self->failed)
      GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("Audio arrived before its format."), (nullptr));
    self->failed = TRUE;
    ret = GST_FLOW_ERROR;
  } else {
    GstMapInfo map;
    int32_t rc = ZOR_ERROR_ARGUMENT;
    if (gst_buffer_map(buf, &map, GST_MAP_READ)) {
      // The library counts audio frames, not bytes: 4096 bytes of stereo are 1024 frames. The
      // count must fit a signed 32-bit integer before the cast.
      gsize frames = map.size / gsize(self->bpf);
      rc = frames <= G_MAXINT32 ? zor_audio_write(self->zor, map.data, gint32(frames)) : ZOR_ERROR_ARGUMENT;
      gst_buffer_unmap(buf, &map);
    }
    if (rc != ZOR_OK) {
      GST_ELEMENT_ERROR(self, STREAM, MUX, ("Could not store audio: %s.", zorgst::status_text(rc)),
                        ("zor_audio_write: %d", rc));
      self->failed = TRUE;
      ret = GST_FLOW_ERROR;
    }
  }
  g_mutex_unlock(&self->lock);
  gst_buffer_unref(buf);
  return ret;
}

// Shared by both sink pads, told apart by comparing with videopad. The muxer speaks for itself
// downstream: push_file sends its own start events and maybe_finish a single EOS, so those of the
// inputs end here.
gboolean sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  ZorMux* self = ZOR_MUX(parent);
  gboolean ok = TRUE;
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_CAPS: {
      GstCaps* caps;
      // The caps still belong to the event, so they are not unreffed and must not be used after it
      // is.
      gst_event_parse_caps(event, &caps);
      g_mutex_lock(&self->lock);
      ok = pad == self->videopad ? video_caps(self, caps) : audio_caps(self, caps);
      g_mutex_unlock(&self->lock);
      break;
    }
    case GST_EVENT_EOS:
      g_mutex_lock(&self->lock);
      if (pad == self->videopad)
        self->video_eos = TRUE;
      else
        self->audio_eos = TRUE;
      // Runs under the lock, so the whole file is pushed on the thread that brought the last EOS
      // while the other pad's calls wait.
      ok = maybe_finish(self);
      g_mutex_unlock(&self->lock);
      break;
    case GST_EVENT_STREAM_START:
    case GST_EVENT_SEGMENT:
    case GST_EVENT_FLUSH_START:
    case GST_EVENT_FLUSH_STOP:
    case GST_EVENT_TAG:
    case GST_EVENT_GAP:
    case GST_EVENT_STREAM_GROUP_DONE:
      // The file carries no time: only its bytes go downstream.
      break;
    default:
      // The default handler takes over the event, hence the direct return past the unref below.
      return gst_pad_event_default(pad, parent, event);
  }
  gst_event_unref(event);
  return ok;
}

// The file is pushed just once, from offset 0, so a seek from downstream is refused; other events
// go the default way.
gboolean src_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
    gst_event_unref(event);
    return FALSE;
  }
  return gst_pad_event_default(pad, parent, event);
}

} // namespace

static GstPad* zor_mux_request_new_pad(GstElement* element, GstPadTemplate* templ, const gchar*,
                                       const GstCaps*) {
  ZorMux* self = ZOR_MUX(element);
  GstElementClass* klass = GST_ELEMENT_GET_CLASS(element);
  // Template pointers are compared, since the requested name is ignored: the pads are always
  // video_0 and audio_0.
  bool video = templ == gst_element_class_get_pad_template(klass, "video_%u");
  GstPad** slot = video ? &self->videopad : &self->audiopad;
  g_mutex_lock(&self->lock);
  // One stream of each kind; a stream may join until the file is finished
  // (the library takes a stream's format any time before its first write).
  if (*slot || self->finished) {
    g_mutex_unlock(&self->lock);
    GST_WARNING_OBJECT(self, "a ZOR file holds one %s stream", video ? "video" : "audio");
    return nullptr;
  }
  GstPad* pad = gst_pad_new_from_template(templ, video ? "video_0" : "audio_0");
  gst_pad_set_chain_function(pad, video ? video_chain : audio_chain);
  gst_pad_set_event_function(pad, sink_event);
  *slot = pad;
  g_mutex_unlock(&self->lock);
  // A pad may be requested while the element is already running, and then has to be active before
  // it is added. Both calls stay outside the lock because adding a pad signals application code.
  gst_pad_set_active(pad, TRUE);
  gst_element_add_pad(element, pad);
  return pad;
}

// The slot is cleared under the lock first, so the muxer no longer waits for this pad when it next
// checks for the end. The removal follows outside the lock, as it too signals application code.
static void zor_mux_release_pad(GstElement* element, GstPad* pad) {
  ZorMux* self = ZOR_MUX(element);
  g_mutex_lock(&self->lock);
  if (pad == self->videopad) self->videopad = nullptr;
  if (pad == self->audiopad) self->audiopad = nullptr;
  g_mutex_unlock(&self->lock);
  gst_element_remove_pad(element, pad);
}

// Call with the lock held. Pads are kept, so an element can run again with the same links. The
// format fields need no clearing: with video_set and audio_set false, the next caps overwrite
// them.
static void reset(ZorMux* self) {
  release_file(self);
  self->failed = self->finished = FALSE;
  self->video_eos = self->audio_eos = FALSE;
  self->video_set = self->audio_set = FALSE;
  self->frames = 0;
  self->dropped = 0;
}

static GstStateChangeReturn zor_mux_change_state(GstElement* element, GstStateChange transition) {
  ZorMux* self = ZOR_MUX(element);
  // Before the parent class activates the pads, so no buffer or caps can meet state from an
  // earlier run.
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
    g_mutex_lock(&self->lock);
    reset(self);
    g_mutex_unlock(&self->lock);
  }
  GstStateChangeReturn ret = GST_ELEMENT_CLASS(zor_mux_parent_class)->change_state(element, transition);
  // After the parent class, whose pad deactivation waits for the streaming threads; only then can
  // the file be released without a chain function still writing to it.
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
    g_mutex_lock(&self->lock);
    reset(self);
    g_mutex_unlock(&self->lock);
  }
  return ret;
}

// No lock is taken: the last reference is gone, so no other thread can be using the element.
static void zor_mux_finalize(GObject* object) {
  ZorMux* self = ZOR_MUX(object);
  release_file(self);
  g_mutex_clear(&self->lock);
  G_OBJECT_CLASS(zor_mux_parent_class)->finalize(object);
}

static void zor_mux_init(ZorMux* self) {
  g_mutex_init(&self->lock);
  self->read_fd = -1;
  self->srcpad = gst_pad_new_from_static_template(&src_template, "src");
  gst_pad_set_event_function(self->srcpad, src_event);
  // The source caps never vary, so queries can be answered from the pad's own caps without asking
  // the sink pads.
  gst_pad_use_fixed_caps(self->srcpad);
  gst_element_add_pad(GST_ELEMENT(self), self->srcpad);
}

static void zor_mux_class_init(ZorMuxClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  gobject_class->finalize = zor_mux_finalize;
  element_class->change_state = zor_mux_change_state;
  element_class->request_new_pad = zor_mux_request_new_pad;
  element_class->release_pad = zor_mux_release_pad;
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_add_static_pad_template(element_class, &video_template);
  gst_element_class_add_static_pad_template(element_class, &audio_template);
  gst_element_class_set_static_metadata(element_class, "ZOR muxer", "Codec/Muxer",
                                        "Writes ZOR files from coded video and PCM audio", "mediakit");
}

// As with zorenc, rank NONE means the muxer is used only when a pipeline names it.
gboolean zor_mux_register(GstPlugin* plugin) {
  return gst_element_register(plugin, "zormux", GST_RANK_NONE, ZOR_TYPE_MUX);
}
