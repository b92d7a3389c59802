// zordec: video/x-zor frames in, raw frames out in the stored layout
// (8 bits: RGB8P with the frame's palette, 15: RGB15, 16: RGB16, 24: BGR,
// 32: BGRx; rows top-down). Delta frames decode on top of the previous
// frame, so the decoder keeps the last frame as its reference.
//
// Copying every decoded frame out to a fresh buffer would cost more than
// decoding a screen recording's delta frames, which mostly skip. So where
// the codec can write the output buffer itself (unpadded rows: the row is a
// multiple of 4 bytes or downstream reads GstVideoMeta strides; not 8 bits,
// whose palette rides in a second plane), the decoder hands out buffers of
// a small ring of its own. Each remembers which frame it holds; a buffer
// downstream has released holds the frame before last, and decoding the
// previous payload again and then the new one brings it up to date in place.
// When that does not pay (a large previous payload) or no buffer is free,
// the reference is copied, as in the padded case.
#include "zor_gst_common.h"

#include <gst/video/gstvideodecoder.h>

#include <vector>

#define GST_CAT_DEFAULT zor_gst_debug

G_BEGIN_DECLS
#define ZOR_TYPE_DEC (zor_dec_get_type())
G_DECLARE_FINAL_TYPE(ZorDec, zor_dec, ZOR, DEC, GstVideoDecoder)
G_END_DECLS

struct _ZorDec {
  GstVideoDecoder parent;
  guint width, height, bpp;
  gsize frame_size;
  std::vector<guint8>* reference; // the last decoded frame
  std::vector<guint8>* scratch;   // payload + the codec's 4 spare bytes
  gboolean have_key;              // reference holds a frame of this run
  guint8 palette[ZOR_PALETTE_SIZE];

  // direct output (see above)
  gboolean downstream_meta; // downstream reads GstVideoMeta strides
  gboolean direct;
  struct Slot {
    GstBuffer* buf;
    guint64 frame; // decode sequence number of the picture it holds
  };
  std::vector<Slot>* ring;
  guint64 sequence;              // number of the last frame decoded
  std::vector<guint8>* previous; // that frame's payload (+4 spare bytes)
  guint32 previous_coding;       // 0: not kept (too large to replay)
};

G_DEFINE_TYPE(ZorDec, zor_dec, GST_TYPE_VIDEO_DECODER)

constexpr guint64 kNoFrame = G_MAXUINT64; // a ring buffer that holds no frame

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(ZOR_VIDEO_PICTURE_CAPS));

static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("{ RGB8P, RGB15, RGB16, BGR, BGRx }")));

static gboolean zor_dec_start(GstVideoDecoder* decoder) {
  ZorDec* self = ZOR_DEC(decoder);
  self->have_key = FALSE;
  zorgst::grey_palette(self->palette);
  return TRUE;
}

static void clear_ring(ZorDec* self) {
  for (auto& slot : *self->ring) gst_buffer_unref(slot.buf);
  self->ring->clear();
  self->previous_coding = 0;
}

static gboolean zor_dec_stop(GstVideoDecoder* decoder) {
  ZorDec* self = ZOR_DEC(decoder);
  clear_ring(self);
  std::vector<guint8>().swap(*self->previous);
  std::vector<guint8>().swap(*self->reference);
  std::vector<guint8>().swap(*self->scratch);
  self->frame_size = 0;
  return TRUE;
}

static gboolean zor_dec_set_format(GstVideoDecoder* decoder, GstVideoCodecState* state) {
  ZorDec* self = ZOR_DEC(decoder);
  GstStructure* s = gst_caps_get_structure(state->caps, 0);
  gint width = 0, height = 0, bpp = 0;
  if (!gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height) ||
      !gst_structure_get_int(s, "bpp", &bpp))
    return FALSE;
  guint64 size = zorgst::frame_bytes(guint(width), guint(height), guint(bpp));
  if (size == 0) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("Unusable ZOR video format."),
                      ("%dx%d at %d bits", width, height, bpp));
    return FALSE;
  }
  if (size != self->frame_size || guint(bpp) != self->bpp || guint(width) != self->width) {
    self->have_key = FALSE;
    clear_ring(self);
  }
  self->width = guint(width);
  self->height = guint(height);
  self->bpp = guint(bpp);
  self->frame_size = size;
  try {
    self->reference->resize(size);
    self->scratch->resize(size + 4);
    self->previous->resize(size / 16 + 4);
  } catch (...) {
    GST_ELEMENT_ERROR(self, RESOURCE, NO_SPACE_LEFT, ("Out of memory."), (nullptr));
    return FALSE;
  }
  GstVideoCodecState* out = gst_video_decoder_set_output_state(decoder, zorgst::raw_format_for_bpp(self->bpp),
                                                               self->width, self->height, state);
  // The coded caps carry no colorimetry to inherit: the frames are sRGB.
  gst_video_colorimetry_from_string(&out->info.colorimetry, GST_VIDEO_COLORIMETRY_SRGB);
  gst_video_codec_state_unref(out);
  return gst_video_decoder_negotiate(decoder);
}

// A buffer the codec writes directly: unpadded rows, described by a
// GstVideoMeta whenever downstream reads one (they then need not match
// GStreamer's default padding).
static GstBuffer* new_direct_buffer(ZorDec* self) {
  GstBuffer* buf = gst_buffer_new_allocate(nullptr, self->frame_size, nullptr);
  if (buf && self->downstream_meta) {
    gsize offset[GST_VIDEO_MAX_PLANES] = {0};
    gint strides[GST_VIDEO_MAX_PLANES] = {gint(gsize(self->width) * zorgst::bytes_per_pixel(self->bpp))};
    gst_buffer_add_video_meta_full(buf, GST_VIDEO_FRAME_FLAG_NONE, zorgst::raw_format_for_bpp(self->bpp),
                                   self->width, self->height, 1, offset, strides);
  }
  return buf;
}

static gboolean zor_dec_decide_allocation(GstVideoDecoder* decoder, GstQuery* query) {
  ZorDec* self = ZOR_DEC(decoder);
  gboolean meta = gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
  GstVideoCodecState* state = gst_video_decoder_get_output_state(decoder);
  gsize row = gsize(self->width) * zorgst::bytes_per_pixel(self->bpp);
  bool tight = state && gsize(GST_VIDEO_INFO_PLANE_STRIDE(&state->info, 0)) == row;
  if (state) gst_video_codec_state_unref(state);
  gboolean direct = self->bpp != 8 && (tight || meta);
  GST_DEBUG_OBJECT(self, "allocation: direct %d -> %d, meta %d", self->direct, direct, meta);
  if (direct != self->direct && self->have_key) {
    // Renegotiated mid-stream: the reference moves to where the new way
    // of decoding keeps it.
    if (self->direct) {
      for (auto& slot : *self->ring) {
        GstMapInfo map;
        if (slot.frame == self->sequence && gst_buffer_map(slot.buf, &map, GST_MAP_READ)) {
          std::memcpy(self->reference->data(), map.data, self->frame_size);
          gst_buffer_unmap(slot.buf, &map);
        }
      }
    } else {
      clear_ring(self);
      self->downstream_meta = meta;
      GstBuffer* buf = new_direct_buffer(self);
      if (buf) {
        gst_buffer_fill(buf, 0, self->reference->data(), self->frame_size);
        self->ring->push_back({buf, self->sequence});
      } else {
        self->have_key = FALSE;
      }
    }
  }
  // (With direct output kept, the rows are unpadded either way, so buffers
  // made for the old downstream still read right.)
  if (!direct) clear_ring(self);
  self->downstream_meta = meta;
  self->direct = direct;
  return GST_VIDEO_DECODER_CLASS(zor_dec_parent_class)->decide_allocation(decoder, query);
}

static gboolean zor_dec_flush(GstVideoDecoder* decoder) {
  // After a flush the next frame may belong anywhere in the stream: only a
  // key frame may start decoding again.
  ZorDec* self = ZOR_DEC(decoder);
  self->have_key = FALSE;
  self->previous_coding = 0;
  return TRUE;
}

namespace {

bool slot_free(const ZorDec::Slot& slot) {
  return gst_buffer_is_writable(slot.buf) && gst_buffer_is_all_memory_writable(slot.buf);
}

bool decode_into(ZorDec* self, GstBuffer* buf, const guint8* payload, guint32 coding) {
  GstMapInfo map;
  if (!gst_buffer_map(buf, &map, GST_MAP_WRITE)) return false;
  zor_decode(map.data, payload, self->width, self->height, self->bpp, coding);
  gst_buffer_unmap(buf, &map);
  return true;
}

// Decodes the frame in the scratch block into a buffer of the ring; returns
// the buffer (a new reference) or null.
GstBuffer* decode_direct(ZorDec* self, guint32 coding, gsize payload_size, bool key) {
  auto& ring = *self->ring;
  const guint64 frame = self->sequence + 1;
  ZorDec::Slot *holder = nullptr, *before = nullptr, *free_slot = nullptr;
  for (auto& slot : ring) {
    bool is_free = slot_free(slot);
    if (self->have_key && slot.frame == self->sequence)
      holder = &slot;
    else if (is_free && self->have_key && self->previous_coding && slot.frame + 1 == self->sequence)
      before = &slot;
    else if (is_free && !free_slot)
      free_slot = &slot;
  }
  ZorDec::Slot* target = nullptr;
  if (key) {
    target = (holder && slot_free(*holder)) ? holder : (before ? before : free_slot);
  } else if (holder && slot_free(*holder)) {
    target = holder; // downstream let go of the frame before: decode on it
  } else if (before) {
    target = before;
    if (!decode_into(self, target->buf, self->previous->data(), self->previous_coding)) return nullptr;
  } else {
    target = free_slot;
  }
  if (!target) {
    // Four buffers are plenty for a sink that keeps its last frame and a
    // queue or two; beyond that, replace one that is not the reference.
    GstBuffer* buf = new_direct_buffer(self);
    if (!buf) return nullptr;
    if (ring.size() < ring.capacity()) { // reserved: the slots never move
      ring.push_back({buf, kNoFrame});
      target = &ring.back();
    } else {
      for (auto& slot : ring)
        if (!(self->have_key && slot.frame == self->sequence)) {
          target = &slot;
          break;
        }
      gst_buffer_unref(target->buf);
      target->buf = buf;
      target->frame = kNoFrame;
    }
  }
  if (!key && target->frame != self->sequence && !(target == before)) {
    // Bring the buffer up to the reference by copying it.
    GstMapInfo from, to;
    if (!holder || !gst_buffer_map(holder->buf, &from, GST_MAP_READ)) return nullptr;
    if (!gst_buffer_map(target->buf, &to, GST_MAP_WRITE)) {
      gst_buffer_unmap(holder->buf, &from);
      return nullptr;
    }
    std::memcpy(to.data, from.data, self->frame_size);
    gst_buffer_unmap(target->buf, &to);
    gst_buffer_unmap(holder->buf, &from);
  }
  GST_LOG_OBJECT(self,
                 "frame %" G_GUINT64_FORMAT " into slot %d (held %" G_GUINT64_FORMAT
                 "), holder %d, before %d, key %d",
                 frame, int(target - ring.data()), target->frame, holder ? int(holder - ring.data()) : -1,
                 before ? int(before - ring.data()) : -1, key);
  if (!decode_into(self, target->buf, self->scratch->data(), coding)) return nullptr;
  target->frame = frame;
  self->sequence = frame;
  // Keep the payload for a later replay while replaying is cheaper than a
  // copy of the frame (the codec decodes skips far faster than memcpy).
  self->previous_coding = 0;
  if (payload_size <= self->frame_size / 16) {
    std::memcpy(self->previous->data(), self->scratch->data(), payload_size + 4);
    self->previous_coding = coding;
  }
  return gst_buffer_ref(target->buf);
}

} // namespace

static GstFlowReturn zor_dec_handle_frame(GstVideoDecoder* decoder, GstVideoCodecFrame* frame) {
  ZorDec* self = ZOR_DEC(decoder);
  if (self->frame_size == 0) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("No format before the first frame."), (nullptr));
    gst_video_decoder_release_frame(decoder, frame);
    return GST_FLOW_NOT_NEGOTIATED;
  }
  bool key = GST_VIDEO_CODEC_FRAME_IS_SYNC_POINT(frame);
  if (!key && !self->have_key) {
    GST_DEBUG_OBJECT(self, "dropping a delta frame before the first key frame");
    return gst_video_decoder_drop_frame(decoder, frame);
  }

  GstMapInfo map;
  if (!gst_buffer_map(frame->input_buffer, &map, GST_MAP_READ)) {
    gst_video_decoder_release_frame(decoder, frame);
    return GST_FLOW_ERROR;
  }
  zorgst::FrameRecord rec;
  bool ok = zorgst::parse_record(map.data, map.size, &rec) && rec.payload_size <= self->frame_size &&
            (rec.coding != 1 || rec.payload_size == self->frame_size);
  if (ok) {
    if (rec.palette) std::memcpy(self->palette, rec.palette, ZOR_PALETTE_SIZE);
    // The codec may read up to the frame size + 4 bytes of a damaged payload;
    // the scratch block is that large, so a bad frame never reads outside it.
    std::memcpy(self->scratch->data(), rec.payload, rec.payload_size);
    std::memset(self->scratch->data() + rec.payload_size, 0, 4);
  }
  gst_buffer_unmap(frame->input_buffer, &map);
  if (!ok) {
    GstFlowReturn ret = GST_FLOW_OK;
    GST_VIDEO_DECODER_ERROR(
        self, 1, STREAM, DECODE, ("Damaged ZOR video frame."),
        ("record of %" G_GSIZE_FORMAT " bytes for a frame of %" G_GSIZE_FORMAT, map.size, self->frame_size),
        ret);
    if (ret == GST_FLOW_OK) return gst_video_decoder_drop_frame(decoder, frame);
    gst_video_decoder_release_frame(decoder, frame);
    return ret;
  }
  if (self->direct) {
    GstBuffer* buf = decode_direct(self, rec.coding, rec.payload_size, key);
    if (!buf) {
      GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Could not get an output buffer."), (nullptr));
      gst_video_decoder_release_frame(decoder, frame);
      return GST_FLOW_ERROR;
    }
    self->have_key = TRUE;
    frame->output_buffer = buf;
    return gst_video_decoder_finish_frame(decoder, frame);
  }
  GST_LOG_OBJECT(self, "frame into the reference, key %d", key);
  zor_decode(self->reference->data(), self->scratch->data(), self->width, self->height, self->bpp,
             rec.coding);
  self->have_key = TRUE;

  GstFlowReturn ret = gst_video_decoder_allocate_output_frame(decoder, frame);
  if (ret != GST_FLOW_OK) {
    gst_video_decoder_release_frame(decoder, frame);
    return ret;
  }
  GstVideoCodecState* state = gst_video_decoder_get_output_state(decoder);
  GstVideoFrame out;
  if (!gst_video_frame_map(&out, &state->info, frame->output_buffer, GST_MAP_WRITE)) {
    gst_video_codec_state_unref(state);
    gst_video_decoder_release_frame(decoder, frame);
    return GST_FLOW_ERROR;
  }
  gsize row = gsize(self->width) * zorgst::bytes_per_pixel(self->bpp);
  guint8* dst = static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&out, 0));
  gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(&out, 0);
  const guint8* src = self->reference->data();
  if (gsize(stride) == row) {
    std::memcpy(dst, src, row * self->height);
  } else {
    for (guint y = 0; y < self->height; ++y) std::memcpy(dst + gsize(y) * stride, src + y * row, row);
  }
  if (self->bpp == 8)
    zorgst::palette_to_gst(self->palette, static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&out, 1)));
  gst_video_frame_unmap(&out);
  gst_video_codec_state_unref(state);
  return gst_video_decoder_finish_frame(decoder, frame);
}

static void zor_dec_finalize(GObject* object) {
  ZorDec* self = ZOR_DEC(object);
  delete self->reference;
  delete self->scratch;
  clear_ring(self);
  delete self->ring;
  delete self->previous;
  G_OBJECT_CLASS(zor_dec_parent_class)->finalize(object);
}

static void zor_dec_init(ZorDec* self) {
  self->reference = new std::vector<guint8>();
  self->scratch = new std::vector<guint8>();
  self->ring = new std::vector<ZorDec::Slot>();
  self->ring->reserve(4);
  self->previous = new std::vector<guint8>();
  gst_video_decoder_set_packetized(GST_VIDEO_DECODER(self), TRUE);
  gst_video_decoder_set_needs_format(GST_VIDEO_DECODER(self), TRUE);
  GST_PAD_SET_ACCEPT_TEMPLATE(GST_VIDEO_DECODER_SINK_PAD(self));
}

static void zor_dec_class_init(ZorDecClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstVideoDecoderClass* dec_class = GST_VIDEO_DECODER_CLASS(klass);
  gobject_class->finalize = zor_dec_finalize;
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "ZOR video decoder", "Codec/Decoder/Video",
                                        "Decodes the lossless ZOR video codec", "mediakit");
  dec_class->start = zor_dec_start;
  dec_class->stop = zor_dec_stop;
  dec_class->set_format = zor_dec_set_format;
  dec_class->flush = zor_dec_flush;
  dec_class->decide_allocation = zor_dec_decide_allocation;
  dec_class->handle_frame = zor_dec_handle_frame;
}

gboolean zor_dec_register(GstPlugin* plugin) {
  return gst_element_register(plugin, "zordec", GST_RANK_PRIMARY, ZOR_TYPE_DEC);
}
