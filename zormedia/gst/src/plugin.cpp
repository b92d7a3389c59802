// The zormedia plugin: registers the four elements and the type finder that
// lets decodebin and playbin recognise ZOR files by themselves.
#include "zor_gst_common.h"

GST_DEBUG_CATEGORY(zor_gst_debug);

namespace {

// A ZOR file begins with "ZOR\0" and a header size. The magic alone is only
// four bytes, so the header size (104 as written; shorter headers are
// allowed) and the version words are checked before claiming certainty.
void zor_type_find(GstTypeFind* tf, gpointer) {
  const guint8* data = gst_type_find_peek(tf, 0, 16);
  if (data == nullptr) {
    data = gst_type_find_peek(tf, 0, 4);
    if (data != nullptr && std::memcmp(data, "ZOR\0", 4) == 0)
      gst_type_find_suggest_empty_simple(tf, GST_TYPE_FIND_POSSIBLE, ZOR_CONTAINER_CAPS);
    return;
  }
  if (std::memcmp(data, "ZOR\0", 4) != 0) return;
  guint32 header_size = GST_READ_UINT32_LE(data + 4);
  guint32 version = GST_READ_UINT32_LE(data + 8);
  guint32 required = GST_READ_UINT32_LE(data + 12);
  bool plausible = header_size >= 16 && header_size <= 65536 && (version >> 24) >= 1 && (required >> 24) >= 1;
  gst_type_find_suggest_empty_simple(tf, plausible ? GST_TYPE_FIND_MAXIMUM : GST_TYPE_FIND_LIKELY,
                                     ZOR_CONTAINER_CAPS);
}

gboolean plugin_init(GstPlugin* plugin) {
  GST_DEBUG_CATEGORY_INIT(zor_gst_debug, "zormedia", 0, "ZOR files and video codec");
  GstCaps* caps = gst_caps_new_empty_simple(ZOR_CONTAINER_CAPS);
  gboolean ok = gst_type_find_register(plugin, "zormedia-typefind", GST_RANK_PRIMARY, zor_type_find, "zor",
                                       caps, nullptr, nullptr);
  gst_caps_unref(caps);
  ok &= zor_demux_register(plugin);
  ok &= zor_dec_register(plugin);
  ok &= zor_enc_register(plugin);
  ok &= zor_mux_register(plugin);
  return ok;
}

} // namespace

#define PACKAGE "zormedia"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zormedia,
                  "ZOR files: demuxer, muxer, video decoder and encoder", plugin_init, ZOR_GST_VERSION,
                  "Proprietary", "mediakit", "https://localhost/mediakit")
