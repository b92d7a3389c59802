// zordec: video/x-zor frames in, raw frames out in the stored layout
// (8 bits: RGB8P with the frame's palette, 15: RGB15, 16: RGB16, 24: BGR,
// 32: BGRx; rows top-down). Delta frames decode on top of the previous
// frame, which the decoder keeps unpadded, as the codec needs it; GStreamer's
// padded rows are only met when copying out.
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
  std::vector<guint8> *reference;  // the last decoded frame
  std::vector<guint8> *scratch;    // payload + the codec's 4 spare bytes
  gboolean have_key;               // reference holds a frame of this run
  guint8 palette[ZOR_PALETTE_SIZE];
};

G_DEFINE_TYPE(ZorDec, zor_dec, GST_TYPE_VIDEO_DECODER)

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(ZOR_VIDEO_CAPS ", width = (int) [ 1, MAX ], height = (int) [ 1, MAX ], "
                    "bpp = (int) { 8, 15, 16, 24, 32 }"));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("{ RGB8P, RGB15, RGB16, BGR, BGRx }")));

static gboolean zor_dec_start(GstVideoDecoder *decoder) {
  ZorDec *self = ZOR_DEC(decoder);
  self->have_key = FALSE;
  zorgst::grey_palette(self->palette);
  return TRUE;
}

static gboolean zor_dec_stop(GstVideoDecoder *decoder) {
  ZorDec *self = ZOR_DEC(decoder);
  std::vector<guint8>().swap(*self->reference);
  std::vector<guint8>().swap(*self->scratch);
  self->frame_size = 0;
  return TRUE;
}

static gboolean zor_dec_set_format(GstVideoDecoder *decoder, GstVideoCodecState *state) {
  ZorDec *self = ZOR_DEC(decoder);
  GstStructure *s = gst_caps_get_structure(state->caps, 0);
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
  if (size != self->frame_size || guint(bpp) != self->bpp) self->have_key = FALSE;
  self->width = guint(width);
  self->height = guint(height);
  self->bpp = guint(bpp);
  self->frame_size = size;
  try {
    self->reference->resize(size);
    self->scratch->resize(size + 4);
  } catch (...) {
    GST_ELEMENT_ERROR(self, RESOURCE, NO_SPACE_LEFT, ("Out of memory."), (nullptr));
    return FALSE;
  }
  GstVideoCodecState *out = gst_video_decoder_set_output_state(
      decoder, zorgst::raw_format_for_bpp(self->bpp), self->width, self->height, state);
  gst_video_codec_state_unref(out);
  return gst_video_decoder_negotiate(decoder);
}

static gboolean zor_dec_flush(GstVideoDecoder *decoder) {
  // After a flush the next frame may belong anywhere in the stream: only a
  // key frame may start decoding again.
  ZOR_DEC(decoder)->have_key = FALSE;
  return TRUE;
}

static GstFlowReturn zor_dec_handle_frame(GstVideoDecoder *decoder, GstVideoCodecFrame *frame) {
  ZorDec *self = ZOR_DEC(decoder);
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
  }
  gst_buffer_unmap(frame->input_buffer, &map);
  if (!ok) {
    GstFlowReturn ret = GST_FLOW_OK;
    GST_VIDEO_DECODER_ERROR(self, 1, STREAM, DECODE, ("Damaged ZOR video frame."),
                            ("record of %" G_GSIZE_FORMAT " bytes for a frame of %" G_GSIZE_FORMAT,
                             map.size, self->frame_size),
                            ret);
    if (ret == GST_FLOW_OK) return gst_video_decoder_drop_frame(decoder, frame);
    gst_video_decoder_release_frame(decoder, frame);
    return ret;
  }
  zor_decode(self->reference->data(), self->scratch->data(), self->width, self->height, self->bpp,
             rec.coding);
  self->have_key = TRUE;

  GstFlowReturn ret = gst_video_decoder_allocate_output_frame(decoder, frame);
  if (ret != GST_FLOW_OK) {
    gst_video_decoder_release_frame(decoder, frame);
    return ret;
  }
  GstVideoCodecState *state = gst_video_decoder_get_output_state(decoder);
  GstVideoFrame out;
  if (!gst_video_frame_map(&out, &state->info, frame->output_buffer, GST_MAP_WRITE)) {
    gst_video_codec_state_unref(state);
    gst_video_decoder_release_frame(decoder, frame);
    return GST_FLOW_ERROR;
  }
  gsize row = gsize(self->width) * zorgst::bytes_per_pixel(self->bpp);
  guint8 *dst = static_cast<guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(&out, 0));
  gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(&out, 0);
  const guint8 *src = self->reference->data();
  if (gsize(stride) == row) {
    std::memcpy(dst, src, row * self->height);
  } else {
    for (guint y = 0; y < self->height; ++y) std::memcpy(dst + gsize(y) * stride, src + y * row, row);
  }
  if (self->bpp == 8)
    zorgst::palette_to_gst(self->palette, static_cast<guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(&out, 1)));
  gst_video_frame_unmap(&out);
  gst_video_codec_state_unref(state);
  return gst_video_decoder_finish_frame(decoder, frame);
}

static void zor_dec_finalize(GObject *object) {
  ZorDec *self = ZOR_DEC(object);
  delete self->reference;
  delete self->scratch;
  G_OBJECT_CLASS(zor_dec_parent_class)->finalize(object);
}

static void zor_dec_init(ZorDec *self) {
  self->reference = new std::vector<guint8>();
  self->scratch = new std::vector<guint8>();
  gst_video_decoder_set_packetized(GST_VIDEO_DECODER(self), TRUE);
  gst_video_decoder_set_needs_format(GST_VIDEO_DECODER(self), TRUE);
  GST_PAD_SET_ACCEPT_TEMPLATE(GST_VIDEO_DECODER_SINK_PAD(self));
}

static void zor_dec_class_init(ZorDecClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  GstVideoDecoderClass *dec_class = GST_VIDEO_DECODER_CLASS(klass);
  gobject_class->finalize = zor_dec_finalize;
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "ZOR video decoder", "Codec/Decoder/Video",
                                        "Decodes the lossless ZOR video codec", "mediakit");
  dec_class->start = zor_dec_start;
  dec_class->stop = zor_dec_stop;
  dec_class->set_format = zor_dec_set_format;
  dec_class->flush = zor_dec_flush;
  dec_class->handle_frame = zor_dec_handle_frame;
}

gboolean zor_dec_register(GstPlugin *plugin) {
  return gst_element_register(plugin, "zordec", GST_RANK_PRIMARY, ZOR_TYPE_DEC);
}
