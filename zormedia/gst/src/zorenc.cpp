// zorenc: raw frames in, video/x-zor frames out, coded as the library's own
// writer codes them: frame n is a key frame when n % key-interval is 0, every
// other frame is coded against the frame before it, and with method 3 the
// first frame is also tried with method 4, which is kept for the whole
// stream when it codes that frame strictly smaller.
//
// Frames are stored in the kit's layout (rows top-down, no padding; 32 bits
// B, G, R, X with X written as 0, or alpha from a source with alpha; 24 bits
// B, G, R; 15 and 16 bits little-endian 5-5-5 and 5-6-5; 8 bits indices
// with a B, G, R palette, a grey source with the grey ramp).
#include "zor_gst_common.h"

#include <gst/video/gstvideoencoder.h>

#include <vector>

#define GST_CAT_DEFAULT zor_gst_debug

G_BEGIN_DECLS
#define ZOR_TYPE_ENC (zor_enc_get_type())
G_DECLARE_FINAL_TYPE(ZorEnc, zor_enc, ZOR, ENC, GstVideoEncoder)
G_END_DECLS

enum { PROP_0, PROP_METHOD, PROP_KEY_INTERVAL };

constexpr gint kDefaultMethod = 3;

// GObject hands out zeroed memory and runs no C++ constructors, so the vectors are held by
// pointer, created in zor_enc_init and deleted in zor_enc_finalize. The *_prop fields keep what
// the application asked for; method and key_interval are the running stream's copies, taken in
// zor_enc_set_format.
struct _ZorEnc {
  GstVideoEncoder parent;
  gint method_prop;
  guint key_interval_prop; // 0: one key frame a second

  // Own reference, kept from set_format until stop or finalize, because the output caps are set
  // only after frame 0 is coded and need the input state then.
  GstVideoCodecState* input_state;
  GstVideoInfo info;
  guint bpp;
  gint method; // the stream's method, fixed at the first frame
  guint key_interval;
  // Index of the next frame to code. It advances only when a frame was coded, and a value above 0
  // also locks the picture format.
  guint64 frame_number;
  // Bytes of one unpadded raw frame; 0 means no usable format has been set.
  gsize frame_size;
  // current holds the packed input frame, previous the one before it, output the coded bytes, and
  // trial the method 4 attempt at frame 0.
  std::vector<guint8>*current, *previous, *output, *trial;
  // Written into the record of every 8-bit frame, key frame or not; unused at other depths.
  guint8 palette[ZOR_PALETTE_SIZE];
};

G_DEFINE_TYPE(ZorEnc, zor_enc, GST_TYPE_VIDEO_ENCODER)

#define ZOR_ENC_FORMATS \
  "{ BGR, RGB, BGRx, BGRA, RGBx, RGBA, xRGB, ARGB, xBGR, ABGR, RGB16, RGB15, GRAY8, RGB8P }"

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE(ZOR_ENC_FORMATS)));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(ZOR_VIDEO_PICTURE_CAPS ", framerate = (fraction) [ 0/1, MAX ], "
                                           "method = (int) [ 1, 4 ], key-interval = (int) [ 1, MAX ]"));

namespace {

// Where B, G, R and the fourth byte sit in a source pixel, and whether that
// byte is alpha (kept) or padding (written as 0).
struct Order {
  // Byte offsets within a source pixel; x is -1 when the pixel has only three bytes.
  int b, g, r, x;
  bool alpha;
};

// Fills *o for byte-ordered colour formats. False means there is nothing to reorder (16-bit, grey
// and palette formats), which pack_frame takes as leave to copy whole rows.
bool order_of(GstVideoFormat f, Order* o) {
  switch (f) {
    case GST_VIDEO_FORMAT_BGR:
      *o = {0, 1, 2, -1, false};
      return true;
    case GST_VIDEO_FORMAT_RGB:
      *o = {2, 1, 0, -1, false};
      return true;
    case GST_VIDEO_FORMAT_BGRx:
      *o = {0, 1, 2, 3, false};
      return true;
    case GST_VIDEO_FORMAT_BGRA:
      *o = {0, 1, 2, 3, true};
      return true;
    case GST_VIDEO_FORMAT_RGBx:
      *o = {2, 1, 0, 3, false};
      return true;
    case GST_VIDEO_FORMAT_RGBA:
      *o = {2, 1, 0, 3, true};
      return true;
    // The format name gives the bytes in memory order: x, R, G, B puts B at offset 3 and the
    // padding at 0.
    case GST_VIDEO_FORMAT_xRGB:
      *o = {3, 2, 1, 0, false};
      return true;
    case GST_VIDEO_FORMAT_ARGB:
      *o = {3, 2, 1, 0, true};
      return true;
    case GST_VIDEO_FORMAT_xBGR:
      *o = {1, 2, 3, 0, false};
      return true;
    case GST_VIDEO_FORMAT_ABGR:
      *o = {1, 2, 3, 0, true};
      return true;
    default:
      return false;
  }
}

// The default stands for the four-byte formats of the sink template, so a format added there with
// another depth needs its own case here.
guint bpp_of(GstVideoFormat f) {
  switch (f) {
    case GST_VIDEO_FORMAT_BGR:
    case GST_VIDEO_FORMAT_RGB:
      return 24;
    case GST_VIDEO_FORMAT_RGB16:
      return 16;
    case GST_VIDEO_FORMAT_RGB15:
      return 15;
    case GST_VIDEO_FORMAT_GRAY8:
    case GST_VIDEO_FORMAT_RGB8P:
      return 8;
    default:
      return 32;
  }
}

// Copies a mapped frame into the unpadded stored layout.
void pack_frame(ZorEnc* self, const GstVideoFrame* in, guint8* dst) {
  const guint width = GST_VIDEO_INFO_WIDTH(&self->info);
  const guint height = GST_VIDEO_INFO_HEIGHT(&self->info);
  const guint bypp = zorgst::bytes_per_pixel(self->bpp);
  const gsize row = gsize(width) * bypp;
  const guint8* src = static_cast<const guint8*>(GST_VIDEO_FRAME_PLANE_DATA(in, 0));
  const gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(in, 0);
  GstVideoFormat f = GST_VIDEO_FRAME_FORMAT(in);
  Order o;
  // BGRx is left out although its byte order matches: its fourth byte may hold anything and has to
  // be written as 0, so it takes the pixel loop.
  bool bgr_as_is = f == GST_VIDEO_FORMAT_BGR || f == GST_VIDEO_FORMAT_BGRA;
  if (!order_of(f, &o) || bgr_as_is) {
    // Already the stored layout byte for byte (GStreamer's RGB15 and RGB16
    // are host-order words: little-endian here).
    for (guint y = 0; y < height; ++y) std::memcpy(dst + y * row, src + gsize(y) * stride, row);
    return;
  }
  // Source and stored pixels differ in size only by format: three-byte sources go to 24 bits,
  // four-byte sources to 32, so s and d step separately but end each row together.
  const guint in_bypp = o.x < 0 ? 3 : 4;
  for (guint y = 0; y < height; ++y) {
    const guint8* s = src + gsize(y) * stride;
    guint8* d = dst + y * row;
    for (guint x = 0; x < width; ++x, s += in_bypp, d += bypp) {
      d[0] = s[o.b];
      d[1] = s[o.g];
      d[2] = s[o.r];
      // The test on bypp also guards s[o.x], since x is -1 for three-byte pixels.
      if (bypp == 4) d[3] = o.alpha ? s[o.x] : 0;
    }
  }
}

} // namespace

// Clearing both counters makes the next set_format start a new stream instead of comparing with
// the last one's format.
static gboolean zor_enc_start(GstVideoEncoder* encoder) {
  ZorEnc* self = ZOR_ENC(encoder);
  self->frame_number = 0;
  self->frame_size = 0;
  return TRUE;
}

static gboolean zor_enc_stop(GstVideoEncoder* encoder) {
  ZorEnc* self = ZOR_ENC(encoder);
  // Swapping with an empty vector gives the memory back, which clear() would not. The vector
  // objects themselves stay until finalize, so the element can be started again.
  for (auto* v : {self->current, self->previous, self->output, self->trial}) std::vector<guint8>().swap(*v);
  self->frame_size = 0;
  g_clear_pointer(&self->input_state, gst_video_codec_state_unref);
  return TRUE;
}

// Until the first frame is coded this may run repeatedly, each call setting the stream up afresh.
// After that it only accepts an identical format, since previous, the palette mode and the
// announced caps all depend on it.
static gboolean zor_enc_set_format(GstVideoEncoder* encoder, GstVideoCodecState* state) {
  ZorEnc* self = ZOR_ENC(encoder);
  if (self->frame_size != 0 && self->frame_number > 0) {
    // A ZOR stream has one picture format from its first frame to its last.
    if (!gst_video_info_is_equal(&self->info, &state->info)) {
      GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("The picture format may not change within a ZOR stream."),
                        (nullptr));
      return FALSE;
    }
    return TRUE;
  }
  self->info = state->info;
  g_clear_pointer(&self->input_state, gst_video_codec_state_unref);
  self->input_state = gst_video_codec_state_ref(state);
  GstVideoFormat f = GST_VIDEO_INFO_FORMAT(&state->info);
  self->bpp = bpp_of(f);
  guint width = GST_VIDEO_INFO_WIDTH(&state->info), height = GST_VIDEO_INFO_HEIGHT(&state->info);
  // frame_bytes gives 0 for a picture it cannot take, so the same value serves as the error sign
  // here and as "no format" elsewhere.
  self->frame_size = zorgst::frame_bytes(width, height, self->bpp);
  if (self->frame_size == 0) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("The picture is too large for a ZOR file."),
                      ("%ux%u", width, height));
    return FALSE;
  }
  // With the property at 0, 25/1 gives a key frame every 25 frames and 30000/1001 one every 30.
  self->key_interval = self->key_interval_prop
                           ? self->key_interval_prop
                           : zorgst::default_key_interval(GST_VIDEO_INFO_FPS_N(&state->info),
                                                          GST_VIDEO_INFO_FPS_D(&state->info));
  // Copied so that the switch to method 4 in handle_frame changes this stream only, and the
  // property still reads 3 for the next one.
  self->method = self->method_prop;
  self->frame_number = 0;
  // An exception must not travel up through GStreamer's C code, so a failed allocation becomes an
  // element error here.
  try {
    // zor_encode is given no buffer size, so output has to be a full raw frame long before it is
    // called.
    for (auto* v : {self->current, self->previous, self->output}) v->resize(self->frame_size);
  } catch (...) {
    GST_ELEMENT_ERROR(self, RESOURCE, NO_SPACE_LEFT, ("Out of memory."), (nullptr));
    return FALSE;
  }
  // Serves GRAY8 for the whole stream; for RGB8P handle_frame replaces it with each frame's own
  // palette.
  zorgst::grey_palette(self->palette);
  return TRUE;
}

// Called once per stream, after frame 0 has settled the method and before that frame is finished,
// so the caps go out ahead of the first buffer.
static void set_output_caps(ZorEnc* self, GstVideoCodecState* input) {
  GstCaps* caps = gst_caps_new_simple(
      ZOR_VIDEO_CAPS, "width", G_TYPE_INT, GST_VIDEO_INFO_WIDTH(&self->info), "height", G_TYPE_INT,
      GST_VIDEO_INFO_HEIGHT(&self->info), "bpp", G_TYPE_INT, gint(self->bpp), "framerate", GST_TYPE_FRACTION,
      GST_VIDEO_INFO_FPS_N(&self->info), GST_VIDEO_INFO_FPS_D(&self->info), "method", G_TYPE_INT,
      self->method, "key-interval", G_TYPE_INT, gint(self->key_interval), nullptr);
  // The call takes over caps and returns a new reference to the output state, which is not needed
  // here.
  GstVideoCodecState* out = gst_video_encoder_set_output_state(GST_VIDEO_ENCODER(self), caps, input);
  gst_video_codec_state_unref(out);
}

// Packs, codes, and wraps one frame as a record: head, palette for 8 bits, payload. Every path
// hands the frame back through finish_frame; without an output buffer the base class drops it.
static GstFlowReturn zor_enc_handle_frame(GstVideoEncoder* encoder, GstVideoCodecFrame* frame) {
  ZorEnc* self = ZOR_ENC(encoder);
  GstVideoFrame in;
  if (!gst_video_frame_map(&in, &self->info, frame->input_buffer, GST_MAP_READ)) {
    gst_video_encoder_finish_frame(encoder, frame);
    return GST_FLOW_ERROR;
  }
  pack_frame(self, &in, self->current->data());
  GstVideoFormat f = GST_VIDEO_FRAME_FORMAT(&in);
  // Plane 1 of RGB8P is the palette; it has to be read before the unmap.
  if (f == GST_VIDEO_FORMAT_RGB8P)
    zorgst::palette_from_gst(static_cast<const guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&in, 1)), self->palette);
  gst_video_frame_unmap(&in);

  const guint width = GST_VIDEO_INFO_WIDTH(&self->info), height = GST_VIDEO_INFO_HEIGHT(&self->info);
  // With an interval of 25, frames 0, 25 and 50 are key frames. Nothing else makes one, and zormux
  // relies on this: it refuses a key frame in any other place.
  const bool key = self->frame_number % self->key_interval == 0;
  gint32 coding = 0;
  // A null previous frame asks for a key frame. coding starts at 0, outside the valid 1 to 4, so a
  // call that leaves it untouched is caught below.
  guint32 size =
      zor_encode(self->output->data(), self->current->data(), key ? nullptr : self->previous->data(), width,
                 height, self->bpp, self->method, &coding);
  // Frame 0 is always a key frame, so the trial has no previous frame either. If trial cannot be
  // allocated the stream simply stays with method 3.
  if (self->frame_number == 0 && self->method == 3) {
    try {
      self->trial->resize(self->frame_size);
    } catch (...) {
      self->trial->clear();
    }
    if (!self->trial->empty()) {
      gint32 coding4 = 0;
      guint32 size4 = zor_encode(self->trial->data(), self->current->data(), nullptr, width, height,
                                 self->bpp, 4, &coding4);
      // On a tie method 3 stays. If method 3 gives 9000 bytes and method 4 gives 8999, method,
      // output, size and coding must all change together, or the record would mix the two
      // attempts.
      if (size4 < size) {
        self->method = 4;
        std::swap(*self->output, *self->trial);
        size = size4;
        coding = coding4;
      }
      // Only frame 0 is tried twice, so the spare buffer is released at once. After a swap it
      // holds the losing attempt; output still has its full length, as both were frame_size long.
      std::vector<guint8>().swap(*self->trial);
    }
  }
  if (coding < 1 || coding > 4) {
    GST_ELEMENT_ERROR(self, STREAM, ENCODE, ("Could not code a frame."),
                      ("zor_encode gave coding %d", coding));
    gst_video_encoder_finish_frame(encoder, frame);
    return GST_FLOW_ERROR;
  }
  // The caps name the stream's method, known only once frame 0 is coded.
  if (self->frame_number == 0) set_output_caps(self, self->input_state);

  const bool with_palette = self->bpp == 8;
  // size is the coded length, usually less than output's own length, so only that many bytes are
  // allocated and copied.
  GstBuffer* buf = gst_buffer_new_allocate(nullptr, zorgst::record_size(size, with_palette), nullptr);
  GstMapInfo map;
  gst_buffer_map(buf, &map, GST_MAP_WRITE);
  zorgst::write_record_head(map.data, guint32(coding), with_palette);
  if (with_palette) std::memcpy(map.data + zorgst::kRecordHead, self->palette, ZOR_PALETTE_SIZE);
  // record_size(0, ...) is the size of a record without payload, and so the offset at which the
  // payload starts.
  std::memcpy(map.data + zorgst::record_size(0, with_palette), self->output->data(), size);
  gst_buffer_unmap(buf, &map);
  frame->output_buffer = buf;
  // The base class turns a missing sync point into the DELTA_UNIT buffer flag, by which zormux
  // tells key frames from the others.
  if (key)
    GST_VIDEO_CODEC_FRAME_SET_SYNC_POINT(frame);
  else
    GST_VIDEO_CODEC_FRAME_UNSET_SYNC_POINT(frame);

  // Swaps the vectors' storage without copying: this frame becomes the reference for the next, and
  // the old reference is overwritten by the next pack_frame.
  std::swap(*self->current, *self->previous);
  ++self->frame_number;
  return gst_video_encoder_finish_frame(encoder, frame);
}

// Values set here are picked up by the next set_format that starts a stream; a stream already
// being coded keeps its own copies.
static void zor_enc_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  ZorEnc* self = ZOR_ENC(object);
  switch (id) {
    case PROP_METHOD:
      self->method_prop = g_value_get_int(value);
      break;
    case PROP_KEY_INTERVAL:
      self->key_interval_prop = g_value_get_uint(value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void zor_enc_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  ZorEnc* self = ZOR_ENC(object);
  switch (id) {
    case PROP_METHOD:
      g_value_set_int(value, self->method_prop);
      break;
    case PROP_KEY_INTERVAL:
      g_value_set_uint(value, self->key_interval_prop);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

// stop has normally dropped input_state already; g_clear_pointer does nothing on a null pointer,
// so both may run.
static void zor_enc_finalize(GObject* object) {
  ZorEnc* self = ZOR_ENC(object);
  delete self->current;
  delete self->previous;
  delete self->output;
  delete self->trial;
  g_clear_pointer(&self->input_state, gst_video_codec_state_unref);
  G_OBJECT_CLASS(zor_enc_parent_class)->finalize(object);
}

static void zor_enc_init(ZorEnc* self) {
  self->method_prop = kDefaultMethod;
  self->key_interval_prop = 0;
  self->current = new std::vector<guint8>();
  self->previous = new std::vector<guint8>();
  self->output = new std::vector<guint8>();
  self->trial = new std::vector<guint8>();
  // Lets caps queries be answered from the pad template alone, without asking further downstream.
  GST_PAD_SET_ACCEPT_TEMPLATE(GST_VIDEO_ENCODER_SINK_PAD(self));
}

static void zor_enc_class_init(ZorEncClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstVideoEncoderClass* enc_class = GST_VIDEO_ENCODER_CLASS(klass);
  gobject_class->set_property = zor_enc_set_property;
  gobject_class->get_property = zor_enc_get_property;
  gobject_class->finalize = zor_enc_finalize;
  g_object_class_install_property(
      gobject_class, PROP_METHOD,
      g_param_spec_int("method", "Method",
                       "Coding method: 1 stored, 2 short coder, 3 window coder (becomes 4 when "
                       "that codes the first frame smaller), 4 window coder over differences",
                       1, 4, kDefaultMethod, GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  // The upper limit is G_MAXINT32 because the value is also sent as a signed int in the caps.
  g_object_class_install_property(
      gobject_class, PROP_KEY_INTERVAL,
      g_param_spec_uint("key-interval", "Key interval",
                        "Frames from one key frame to the next (0: the frame rate rounded, "
                        "one key frame a second; 30 when the rate is unknown)",
                        0, G_MAXINT32, 0, GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "ZOR video encoder", "Codec/Encoder/Video",
                                        "Codes video with the lossless ZOR video codec", "mediakit");
  enc_class->start = zor_enc_start;
  enc_class->stop = zor_enc_stop;
  enc_class->set_format = zor_enc_set_format;
  enc_class->handle_frame = zor_enc_handle_frame;
}

// With rank NONE, automatic element selection passes zorenc over; a pipeline has to name it.
gboolean zor_enc_register(GstPlugin* plugin) {
  return gst_element_register(plugin, "zorenc", GST_RANK_NONE, ZOR_TYPE_ENC);
}
