// The zormedia plugin in real GStreamer pipelines: what they give is held
// against what the library gives for the same file.
#include "zor_fixture_files.h"

#include "zormedia.h"

#include <gst/app/gstappsink.h>
#include <gst/base/gsttypefindhelper.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The static is set up once, on the first call, so every path built in this process lies in the
// same fresh directory. mkdtemp fills in the X's in place, which is why the template is a writable
// array.
std::string temp_dir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/zorgst-XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  return dir;
}

std::string temp_path(const std::string& name) {
  return temp_dir() + "/" + name;
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  // A path that cannot be opened gives an empty vector, not an error, so a missing output shows up
  // in the callers' size or content comparisons.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// On success eos is true and the strings are empty. A failed parse or a timeout sets only error;
// source is filled only from a message on the bus.
struct RunResult {
  bool eos = false;
  std::string error;  // message of the first ERROR, empty when none
  std::string source; // the element that posted it
};

// Runs a pipeline to EOS or error.
RunResult run_pipeline(const std::string& description, int timeout_s = 60) {
  RunResult r;
  GError* err = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &err);
  // gst_parse_launch can return a partly built pipeline and set an error as well, so either sign
  // counts as failure and the pipeline still has to be released.
  if (!pipeline || err) {
    r.error = err ? err->message : "parse failed";
    g_clear_error(&err);
    if (pipeline) gst_object_unref(pipeline);
    return r;
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  // Other messages are dropped while waiting, so whichever of EOS and ERROR is posted first
  // decides the result.
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, GstClockTime(timeout_s) * GST_SECOND,
                                               GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  if (!msg) {
    r.error = "timeout";
  } else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS) {
    r.eos = true;
  } else {
    GError* e = nullptr;
    gchar* dbg = nullptr;
    gst_message_parse_error(msg, &e, &dbg);
    r.error = e ? e->message : "error";
    // The name belongs to the source object, which the message keeps alive, so it is copied into
    // the result before the message is released below.
    r.source = GST_OBJECT_NAME(GST_MESSAGE_SRC(msg));
    g_clear_error(&e);
    g_free(dbg);
  }
  if (msg) gst_message_unref(msg);
  gst_object_unref(bus);
  // Elements must be in the NULL state before their last reference goes. The change also makes
  // filesink close its file, so callers can read the output as soon as this returns.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return r;
}

// Rows of a raw file written by filesink, with GStreamer's row padding.
struct RawLayout {
  size_t stride = 0, row = 0, frame = 0;
};
// Plane 0 describes the whole picture because the formats used here are packed. BGR at 321x241 has
// 321 * 3 = 963 bytes in a row, a stride of 964 after rounding up to four, and a frame of 964 *
// 241 = 232324 bytes.
RawLayout raw_layout(GstVideoFormat format, uint32_t width, uint32_t height) {
  GstVideoInfo info;
  gst_video_info_set_format(&info, format, width, height);
  RawLayout l;
  l.stride = size_t(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
  l.row = size_t(width) * GST_VIDEO_INFO_COMP_PSTRIDE(&info, 0);
  l.frame = GST_VIDEO_INFO_SIZE(&info);
  return l;
}

// What a raw frame of `format` must hold for a frame the library decoded:
// 24 bits as RGB (swapped), every other depth in its own raw format,
// 8 bits through the palette as RGB.
std::vector<uint8_t> expected_row(const zorfix::Decoded& d, uint32_t f, uint32_t y) {
  const uint32_t bypp = zorfix::bytes_per_pixel(d.bpp);
  // The library's rows follow each other without padding, so the step is width times bytes per
  // pixel and not the stride from raw_layout.
  const uint8_t* src = d.frames[f].data() + size_t(y) * d.width * bypp;
  std::vector<uint8_t> row;
  if (d.bpp == 24 || d.bpp == 8) {
    row.resize(size_t(d.width) * 3);
    for (uint32_t x = 0; x < d.width; ++x) {
      // At 8 bits each pixel is an index into the palette read with that same frame: index 5 picks
      // bytes 15 to 17, and the swap below puts out 17, 16, 15.
      const uint8_t* bgr = d.bpp == 24 ? src + 3 * x : d.palettes[f].data() + 3 * src[x];
      row[3 * x] = bgr[2];
      row[3 * x + 1] = bgr[1];
      row[3 * x + 2] = bgr[0];
    }
  } else {
    row.assign(src, src + size_t(d.width) * bypp);
  }
  return row;
}

// This must agree with expected_row, which turns both 24-bit and 8-bit frames into RGB; those two
// depths take the default branch here.
const char* raw_caps_format(uint32_t bpp) {
  switch (bpp) {
    case 15:
      return "RGB15";
    case 16:
      return "RGB16";
    case 32:
      return "BGRx";
    default:
      return "RGB";
  }
}

class ZorGst : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, since no pipeline can be parsed until GStreamer
  // is initialised.
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

// ---- decoding: pipeline output against the library ------------------------

struct DecodeCase {
  const char* name;
  uint32_t width, height, bpp;
  zorfix::Palette palette;
  bool audio;
  bool push; // through a queue: the demuxer runs in push mode
};

// Most sizes give rows that need padding, so a mix-up of row length and stride shows: 33 pixels at
// 15 bits are 66 bytes in a 68-byte stride. The 32-bit rows are a multiple of four at any width.
constexpr DecodeCase kDecodeCases[] = {
    {"bgr24_odd_with_audio", 321, 241, 24, zorfix::Palette::kNone, true, false},
    {"bgr24_odd_pushed", 321, 241, 24, zorfix::Palette::kNone, true, true},
    {"bgrx32", 67, 45, 32, zorfix::Palette::kNone, false, false},
    {"rgb16_odd", 321, 241, 16, zorfix::Palette::kNone, false, false},
    {"rgb15_odd", 33, 17, 15, zorfix::Palette::kNone, false, true},
    {"pal8_fixed_odd", 321, 241, 8, zorfix::Palette::kFixed, false, false},
    {"pal8_changing", 50, 31, 8, zorfix::Palette::kChanging, true, false},
};

TEST_F(ZorGst, DecodebinGivesTheLibrarysFramesAndSamples) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    zorfix::FileSpec spec;
    spec.width = c.width;
    spec.height = c.height;
    spec.bpp = c.bpp;
    spec.palette = c.palette;
    // More than two key intervals, so the file holds several runs of delta frames. A changing
    // palette switches every 5 frames, hence also between key frames.
    spec.frames = 24;
    spec.key_interval = 10;
    if (c.audio) {
      spec.audio_rate = 22050;
      spec.audio_channels = 2;
      spec.audio_frames = 22050;
    }
    std::string zor = temp_path(std::string(c.name) + ".zor");
    ASSERT_EQ(zorfix::write_file(zor, spec), ZOR_OK);
    zorfix::Decoded d = zorfix::read_file(zor);
    ASSERT_EQ(d.status, ZOR_OK);

    std::string video = temp_path(std::string(c.name) + ".raw"),
                audio = temp_path(std::string(c.name) + ".pcm");
    // Each decodebin branch gets its own queue and so its own thread. Without them one filesink
    // waiting for preroll could block the thread that has to feed the other.
    std::string desc =
        "filesrc location=" + zor + (c.push ? " ! queue" : "") +
        " ! decodebin name=d d. ! queue ! videoconvert ! video/x-raw,format=" + raw_caps_format(c.bpp) +
        " ! filesink location=" + video;
    if (c.audio) desc += " d. ! queue ! audioconvert ! audio/x-raw,format=S16LE ! filesink location=" + audio;
    RunResult r = run_pipeline(desc);
    ASSERT_TRUE(r.eos) << r.error;

    GstVideoFormat fmt = gst_video_format_from_string(raw_caps_format(c.bpp));
    RawLayout l = raw_layout(fmt, c.width, c.height);
    std::vector<uint8_t> raw = read_bytes(video);
    // This check comes first because the loops below index into raw by frame and stride; a short
    // file would put them past its end.
    ASSERT_EQ(raw.size(), l.frame * spec.frames);
    for (uint32_t f = 0; f < spec.frames; ++f) {
      for (uint32_t y = 0; y < c.height; ++y) {
        std::vector<uint8_t> want = expected_row(d, f, y);
        const uint8_t* got = raw.data() + f * l.frame + y * l.stride;
        // The length must equal the unpadded row. It keeps the comparison inside the row and
        // leaves out the padding bytes, whose content is not defined.
        ASSERT_EQ(want.size(), l.row);
        ASSERT_TRUE(std::equal(want.begin(), want.end(), got)) << "frame " << f << " row " << y;
      }
    }
    if (c.audio) EXPECT_EQ(read_bytes(audio), d.audio);
  }
}

// ---- seeking ----------------------------------------------------------------

class SeekPipeline {
 public:
  SeekPipeline(const std::string& zor, const char* format, const char* via) {
    std::string desc = "filesrc location=" + zor + via +
                       " ! decodebin ! videoconvert ! video/x-raw,format=" + format +
                       " ! appsink name=sink sync=false";
    pipeline_ = gst_parse_launch(desc.c_str(), nullptr);
    sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
    gst_element_set_state(pipeline_, GST_STATE_PAUSED);
    // Going to PAUSED is asynchronous and decodebin links its output only once it knows the
    // stream, so this waits up to 30 seconds for a buffer to reach the sink.
    gst_element_get_state(pipeline_, nullptr, nullptr, 30 * GST_SECOND);
  }
  ~SeekPipeline() {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    // gst_bin_get_by_name handed out a reference of its own, so the sink is released separately
    // from the pipeline.
    gst_object_unref(sink_);
    gst_object_unref(pipeline_);
  }
  GstElement* pipeline() { return pipeline_; }

  // Seeks and returns the first buffer that reaches the sink, with its pts.
  std::vector<uint8_t> seek_and_pull(GstClockTime t, GstSeekFlags flags, GstClockTime* pts) {
    // FLUSH is added to whatever the caller asks for. In PAUSED the streaming thread is blocked in
    // the sink on the preroll buffer, and the flush is what frees it.
    EXPECT_TRUE(gst_element_seek_simple(pipeline_, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | flags),
                                        gint64(t)));
    // A flushing seek makes the pipeline preroll anew; waiting for that keeps the pull below from
    // running ahead of the new buffer.
    gst_element_get_state(pipeline_, nullptr, nullptr, 30 * GST_SECOND);
    GstSample* sample = gst_app_sink_try_pull_preroll(GST_APP_SINK(sink_), 30 * GST_SECOND);
    std::vector<uint8_t> out;
    // With no sample the result is empty and *pts is left alone. Callers therefore start pts at
    // GST_CLOCK_TIME_NONE, and the size check in expect_frame fails.
    if (!sample) return out;
    // The buffer is borrowed from the sample, so the time and the bytes are copied out before the
    // sample is released.
    GstBuffer* buf = gst_sample_get_buffer(sample);
    *pts = GST_BUFFER_PTS(buf);
    GstMapInfo map;
    gst_buffer_map(buf, &map, GST_MAP_READ);
    out.assign(map.data, map.data + map.size);
    gst_buffer_unmap(buf, &map);
    gst_sample_unref(sample);
    return out;
  }

 private:
  GstElement* pipeline_ = nullptr;
  GstElement* sink_ = nullptr;
};

// A failed ASSERT leaves only this helper, so the calling test goes on to its next seek; the trace
// set by the caller tells which one failed.
void expect_frame(const zorfix::Decoded& d, uint32_t f, const std::vector<uint8_t>& got) {
  RawLayout l = raw_layout(gst_video_format_from_string(raw_caps_format(d.bpp)), d.width, d.height);
  ASSERT_EQ(got.size(), l.frame);
  for (uint32_t y = 0; y < d.height; ++y) {
    std::vector<uint8_t> want = expected_row(d, f, y);
    ASSERT_TRUE(std::equal(want.begin(), want.end(), got.data() + y * l.stride))
        << "frame " << f << " row " << y;
  }
}

TEST_F(ZorGst, SeeksGiveTheFrameSoughtForKeyAndDeltaFramesAndBackwards) {
  struct Case {
    const char* name;
    uint32_t bpp;
    zorfix::Palette palette;
    const char* via; // " ! queue": the demuxer in push mode, seekable once the file is in
  };
  for (const Case& c : {Case{"bgr24", 24, zorfix::Palette::kNone, ""},
                        Case{"pal8_changing", 8, zorfix::Palette::kChanging, ""},
                        Case{"bgr24_pushed", 24, zorfix::Palette::kNone, " ! queue"}}) {
    SCOPED_TRACE(c.name);
    zorfix::FileSpec spec;
    spec.width = 41;
    spec.height = 23;
    spec.bpp = c.bpp;
    spec.palette = c.palette;
    // Key frames fall on 0, 10, 20 and so on to 50, which the frame numbers sought below depend
    // on.
    spec.frames = 60;
    spec.key_interval = 10;
    spec.audio_rate = 8000;
    spec.audio_frames = 8000 * 2;
    std::string zor = temp_path(std::string("seek_") + c.name + ".zor");
    ASSERT_EQ(zorfix::write_file(zor, spec), ZOR_OK);
    zorfix::Decoded d = zorfix::read_file(zor);
    ASSERT_EQ(d.status, ZOR_OK);

    SeekPipeline p(zor, raw_caps_format(c.bpp), c.via);
    gint64 duration = 0;
    ASSERT_TRUE(gst_element_query_duration(p.pipeline(), GST_FORMAT_TIME, &duration));
    // 60 frames at 25 per second last 2.4 s, longer than the 2 s of audio, so the video sets the
    // duration. The spec leaves the rate at its default, which must be 25 for this to hold.
    EXPECT_EQ(duration, gint64(60 * GST_SECOND / 25));
    GstQuery* q = gst_query_new_seeking(GST_FORMAT_TIME);
    ASSERT_TRUE(gst_element_query(p.pipeline(), q));
    gboolean seekable = FALSE;
    gst_query_parse_seeking(q, nullptr, &seekable, nullptr, nullptr);
    gst_query_unref(q);
    EXPECT_TRUE(seekable);

    const GstClockTime frame = GST_SECOND / 25;
    // Delta, key, backwards to a delta frame, the last frame, a time
    // inside frame 33 (accurate: frame 33 itself).
    struct Seek {
      GstClockTime t;
      uint32_t frame;
    };
    // The order matters, since one pipeline serves all seeks and each starts from the state the
    // last one left. Going from 30 to 7 means decoding again from key frame 0, with nothing of the
    // later picture left over.
    for (Seek s : {Seek{25 * frame, 25}, Seek{30 * frame, 30}, Seek{7 * frame, 7}, Seek{59 * frame, 59},
                   Seek{33 * frame + frame / 2, 33}, Seek{0, 0}}) {
      SCOPED_TRACE(s.frame);
      GstClockTime pts = GST_CLOCK_TIME_NONE;
      // The seek into frame 33 asks for 1340 ms while that frame starts at 1320 ms, so the pts
      // expected is 1340 ms. For the other seeks both values are the same.
      std::vector<uint8_t> got = p.seek_and_pull(s.t, GST_SEEK_FLAG_ACCURATE, &pts);
      // A frame that starts before the segment is clipped to its start.
      EXPECT_EQ(pts, std::max(s.t, s.frame * frame));
      expect_frame(d, s.frame, got);
    }
    // A key-unit seek lands on the key frame at or before the time.
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    // Frame 47 starts at 1880 ms, but the buffer must carry 1600 ms, the start of frame 40: here
    // the segment itself moves back to the key frame, so nothing is clipped as in the accurate
    // seeks.
    std::vector<uint8_t> got = p.seek_and_pull(47 * frame, GST_SEEK_FLAG_KEY_UNIT, &pts);
    EXPECT_EQ(pts, 40 * frame);
    expect_frame(d, 40, got);
  }
}

// ---- encoding and muxing ----------------------------------------------------

struct EncodeCase {
  const char* name;
  const char* format; // videotestsrc's output
  uint32_t width, height;
  bool audio;
  const char* encoder; // zorenc with its properties
  // Both are what the file must report. Where the encoder string sets no key-interval, the value
  // expected equals the source's frame rate, 30 here and 10 in the screen recording test.
  uint32_t bpp, key_interval;
};

// The BGR, RGB16, RGB15 and GRAY8 sizes give padded source rows, for instance 33 grey pixels in a
// 36-byte stride, so an encoder that ignored the stride would fail.
constexpr EncodeCase kEncodeCases[] = {
    {"bgr_odd_with_audio", "BGR", 321, 241, true, "zorenc", 24, 30},
    {"rgb_swapped", "RGB", 40, 30, false, "zorenc key-interval=7 method=2", 24, 7},
    {"bgrx", "BGRx", 65, 33, false, "zorenc", 32, 30},
    {"rgb16", "RGB16", 321, 241, false, "zorenc method=4", 16, 30},
    {"rgb15", "RGB15", 31, 20, false, "zorenc", 15, 30},
    {"gray8", "GRAY8", 33, 21, false, "zorenc", 8, 30},
};

// The stored pixel for the test source's raw frame, in the kit's layout.
std::vector<uint8_t> stored_row(const EncodeCase& c, const uint8_t* src) {
  std::vector<uint8_t> row;
  // RGB is swapped to blue first, and the unused fourth byte of BGRx must come out as 0 whatever
  // the source put there. The last branch copies the two-byte pixels of RGB16 and RGB15 as they
  // are.
  for (uint32_t x = 0; x < c.width; ++x) {
    std::string f = c.format;
    if (f == "RGB")
      row.insert(row.end(), {src[3 * x + 2], src[3 * x + 1], src[3 * x]});
    else if (f == "BGRx")
      row.insert(row.end(), {src[4 * x], src[4 * x + 1], src[4 * x + 2], 0});
    else if (f == "BGR")
      row.insert(row.end(), src + 3 * x, src + 3 * x + 3);
    else if (f == "GRAY8")
      row.push_back(src[x]);
    else
      row.insert(row.end(), src + 2 * x, src + 2 * x + 2);
  }
  return row;
}

TEST_F(ZorGst, TestSourceEncodedAndMuxedReadsBackExactly) {
  for (const EncodeCase& c : kEncodeCases) {
    SCOPED_TRACE(c.name);
    // Enough frames for a second key frame at the longest interval: keys at 0 and 30 for an
    // interval of 30, and at 0, 7, 14, 21, 28 and 35 for one of 7.
    const int frames = 40;
    // The same text drives both the encoded run and the raw reference run, so the comparison rests
    // on the source giving identical frames each time. The ball moves, so the delta frames have
    // changes to carry.
    std::string src = "videotestsrc num-buffers=" + std::to_string(frames) +
                      " pattern=ball ! video/x-raw,format=" + c.format + ",width=" + std::to_string(c.width) +
                      ",height=" + std::to_string(c.height) + ",framerate=30/1";
    // 20 buffers of 1000 samples at 16000 Hz are 1.25 s of sound beside about 1.33 s of video.
    std::string asrc =
        "audiotestsrc num-buffers=20 samplesperbuffer=1000 wave=sine freq=1234 ! "
        "audio/x-raw,format=S16LE,rate=16000,channels=2";
    std::string zor = temp_path(std::string("enc_") + c.name + ".zor");
    std::string raw = temp_path(std::string("enc_") + c.name + ".raw");
    std::string pcm = temp_path(std::string("enc_") + c.name + ".pcm");
    // The muxer is named so that the audio branch, appended as a second chain, can link to it as
    // "mx.".
    std::string desc = src + " ! " + c.encoder + " ! zormux name=mx ! filesink location=" + zor;
    if (c.audio) desc += " " + asrc + " ! mx.";
    RunResult r = run_pipeline(desc);
    ASSERT_TRUE(r.eos) << r.error;
    r = run_pipeline(src + " ! filesink location=" + raw);
    ASSERT_TRUE(r.eos) << r.error;
    if (c.audio) {
      r = run_pipeline(asrc + " ! filesink location=" + pcm);
      ASSERT_TRUE(r.eos) << r.error;
    }

    zorfix::Decoded d = zorfix::read_file(zor);
    ASSERT_EQ(d.status, ZOR_OK);
    EXPECT_EQ(d.frame_count, uint32_t(frames));
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.bpp, c.bpp);
    EXPECT_EQ(d.key_interval, c.key_interval);
    EXPECT_DOUBLE_EQ(d.rate, 30.0);
    zorfix::Coded coded = zorfix::read_coded(zor);
    ASSERT_EQ(coded.status, ZOR_OK);
    for (int f = 0; f < frames; ++f) EXPECT_EQ(coded.keys[f], f % int(c.key_interval) == 0) << f;

    GstVideoFormat fmt = gst_video_format_from_string(c.format);
    RawLayout l = raw_layout(fmt, c.width, c.height);
    std::vector<uint8_t> source = read_bytes(raw);
    ASSERT_EQ(source.size(), l.frame * frames);
    // The two sides step differently: for BGR at width 321 the library's rows are 963 bytes apart
    // and the source's 964.
    size_t stored = size_t(c.width) * zorfix::bytes_per_pixel(c.bpp);
    for (int f = 0; f < frames; ++f) {
      for (uint32_t y = 0; y < c.height; ++y) {
        std::vector<uint8_t> want = stored_row(c, source.data() + f * l.frame + y * l.stride);
        ASSERT_TRUE(std::equal(want.begin(), want.end(), d.frames[f].data() + y * stored))
            << "frame " << f << " row " << y;
      }
      // Grey input is stored as indexes without change, which is right only with a grey ramp as
      // palette: entry 5 takes bytes 15 to 17, and i / 3 makes each of them 5.
      if (c.bpp == 8) {
        std::vector<uint8_t> ramp(768);
        for (int i = 0; i < 768; ++i) ramp[i] = uint8_t(i / 3);
        EXPECT_EQ(d.palettes[f], ramp);
      }
    }
    if (c.audio) {
      EXPECT_EQ(d.sample_rate, 16000u);
      EXPECT_EQ(d.channels, 2u);
      EXPECT_EQ(d.audio, read_bytes(pcm));
    }
  }
}

// The library's own writer and zorenc + zormux, given the same frames,
// store the same frames byte for byte (the same coder, key frames and
// method choice); a remux through zordemux ! zormux keeps them too.
TEST_F(ZorGst, PluginWritesTheSameFramesAsTheLibrary) {
  for (uint32_t bpp : {24u, 8u}) {
    SCOPED_TRACE(bpp);
    zorfix::FileSpec spec;
    spec.width = 57;
    spec.height = 31;
    spec.bpp = bpp;
    spec.frames = 30;
    spec.rate = 25;
    spec.palette = bpp == 8 ? zorfix::Palette::kChanging : zorfix::Palette::kNone;
    std::string lib = temp_path("same_lib" + std::to_string(bpp) + ".zor");
    ASSERT_EQ(zorfix::write_file(lib, spec), ZOR_OK);
    zorfix::Coded want = zorfix::read_coded(lib);
    ASSERT_EQ(want.status, ZOR_OK);

    std::string remux = temp_path("same_remux" + std::to_string(bpp) + ".zor");
    // No decoder or encoder sits between the two elements, so the coded payloads have to pass
    // through as they are.
    RunResult r =
        run_pipeline("filesrc location=" + lib + " ! zordemux ! zormux ! filesink location=" + remux);
    ASSERT_TRUE(r.eos) << r.error;
    std::vector<std::string> outputs{remux};
    // Only the 24-bit pass goes through zorenc. At 8 bits make_frame gives bare indexes with no
    // palette, so there the remux alone is compared, palettes included.
    if (bpp == 24) {
      std::string raw = temp_path("same_raw.bgr");
      std::vector<uint8_t> all;
      for (uint32_t f = 0; f < spec.frames; ++f) {
        std::vector<uint8_t> frame = zorfix::make_frame(spec, f);
        all.insert(all.end(), frame.begin(), frame.end());
      }
      write_bytes(raw, all);
      // The numbers in the pipeline text follow from the spec: 57 * 3 = 171 bytes a row and 171 *
      // 31 = 5301 a frame. A change of size, depth or rate above has to be made there too.
      std::string enc = temp_path("same_enc.zor");
      // rawvideoparse reads unpadded rows, as the library keeps them.
      r = run_pipeline("filesrc location=" + raw +
                       " ! rawvideoparse format=bgr width=57 height=31 framerate=25/1 "
                       "plane-strides=<171> plane-offsets=<0> frame-size=5301"
                       " ! zorenc ! zormux ! filesink location=" +
                       enc);
      ASSERT_TRUE(r.eos) << r.error;
      outputs.push_back(enc);
    }
    for (const std::string& out : outputs) {
      SCOPED_TRACE(out);
      zorfix::Coded got = zorfix::read_coded(out);
      ASSERT_EQ(got.status, ZOR_OK);
      EXPECT_EQ(got.codings, want.codings);
      EXPECT_EQ(got.keys, want.keys);
      // Compared through EXPECT_TRUE, so a mismatch does not print the payload bytes.
      EXPECT_TRUE(got.payloads == want.payloads);
      // The method, key interval and palettes are not part of what read_coded returns, so both
      // files are also decoded in full.
      zorfix::Decoded a = zorfix::read_file(lib), b = zorfix::read_file(out);
      EXPECT_EQ(a.method, b.method);
      EXPECT_EQ(a.key_interval, b.key_interval);
      EXPECT_EQ(a.palettes, b.palettes);
    }
  }
}

// ---- damaged files and the type finder ------------------------------------

TEST_F(ZorGst, DamagedFilesPostAnErrorNamingTheFile) {
  zorfix::FileSpec spec;
  spec.width = 40;
  spec.height = 30;
  spec.frames = 12;
  std::string good = temp_path("good.zor");
  ASSERT_EQ(zorfix::write_file(good, spec), ZOR_OK);
  const std::vector<uint8_t> bytes = read_bytes(good);
  zorfix::FileSpec aspec;
  // With no frames the file holds audio alone, which gives the truncation case below no video to
  // fail on first.
  aspec.frames = 0;
  aspec.audio_rate = 8000;
  aspec.audio_frames = 20000;
  std::string audio_good = temp_path("audio_good.zor");
  ASSERT_EQ(zorfix::write_file(audio_good, aspec), ZOR_OK);
  const std::vector<uint8_t> abytes = read_bytes(audio_good);

  // Both helpers take the bytes by value, so each case damages its own copy and the good file's
  // bytes stay intact.
  auto truncated = [](std::vector<uint8_t> b, size_t n) {
    b.resize(n);
    return b;
  };
  // Stores the value with its lowest byte first: 0x7fffff00 is written as 00 ff ff 7f.
  auto poke32 = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    return b;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
  };
  const size_t first_chunk = 624;
  // The index starts at byte 104 with 8 bytes per frame, as the noise loop further down reads it.
  // So 104 + 8 * 3 = 128 is the low half of frame 3's entry, which then points almost 2 GiB into a
  // small file. Cutting at 104 leaves no index at all.
  std::vector<Case> cases = {
      {"truncated_header.zor", truncated(bytes, 50)},
      {"truncated_index_block.zor", truncated(bytes, 300)},
      {"truncated_first_frame.zor", truncated(bytes, first_chunk + 20)},
      {"truncated_mid_file.zor", truncated(bytes, bytes.size() / 2)},
      {"index_entry_past_end.zor", poke32(bytes, 104 + 8 * 3, 0x7fffff00u)},
      {"frame_count_too_large.zor", poke32(bytes, 32, 5000)},
      {"newer_version.zor", poke32(bytes, 12, 0x02000000u)},
      {"never_closed.zor", truncated(bytes, 104)},
      {"audio_truncated.zor", truncated(abytes, abytes.size() - 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = temp_path(c.name);
    write_bytes(path, c.data);
    // Each file runs in pull mode and, behind a queue, in push mode, because the demuxer can meet
    // the damage at different points in the two.
    for (const char* via : {"", " ! queue"}) {
      SCOPED_TRACE(via);
      RunResult r = run_pipeline("filesrc location=" + path + via + " ! decodebin ! fakesink", 30);
      EXPECT_FALSE(r.eos);
      ASSERT_FALSE(r.error.empty());
      // "timeout" is run_pipeline's own text, and it would pass the check for a non-empty error
      // above, so a hang has to be ruled out by itself.
      EXPECT_NE(r.error, "timeout");
      // The path is known to filesrc, not to the elements after it, so the message must name the
      // file even when a queue stands between them.
      EXPECT_NE(r.error.find(path), std::string::npos) << r.source << ": " << r.error;
    }
  }

  // Payloads overwritten with noise cannot be told from real ones (the
  // codec carries no checksum): the frames decode to garbage, but nothing
  // may read or write outside its buffers (the valgrind run checks) and
  // the pipeline ends.
  std::vector<uint8_t> noisy = bytes;
  uint32_t seed = 7;
  for (uint32_t f = 0; f < spec.frames; ++f) {
    size_t chunk = 0, size = 0;
    // Offsets and sizes come from the untouched bytes, lowest byte first. The size is at 16 in the
    // chunk and the payload at 36; only the payload is overwritten, so the container around it
    // stays valid.
    for (int i = 0; i < 8; ++i) chunk |= size_t(bytes[104 + 8 * f + i]) << (8 * i);
    for (int i = 0; i < 4; ++i) size |= size_t(bytes[chunk + 16 + i]) << (8 * i);
    for (size_t i = 0; i < size; ++i) {
      // A fixed seed and wrapping unsigned arithmetic give the same noise on every run. The byte
      // is taken from bit 16 up, since the lowest bits of such a generator repeat quickly.
      seed = seed * 1103515245u + 12345u;
      noisy[chunk + 36 + i] = uint8_t(seed >> 16);
    }
  }
  std::string path = temp_path("payload_noise.zor");
  write_bytes(path, noisy);
  RunResult r = run_pipeline("filesrc location=" + path + " ! decodebin ! videoconvert ! fakesink", 30);
  EXPECT_NE(r.error, "timeout");
  EXPECT_TRUE(r.eos || !r.error.empty());
}

TEST_F(ZorGst, TypeFinderClaimsZorFilesOnly) {
  zorfix::FileSpec spec;
  spec.frames = 2;
  std::string good = temp_path("typefind.zor");
  ASSERT_EQ(zorfix::write_file(good, spec), ZOR_OK);
  std::vector<uint8_t> zor = read_bytes(good);
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    bool claimed;
  };
  std::vector<uint8_t> not_zor_fourth = zor;
  // The first three bytes still match, so this fails if the finder looks at fewer than four. The
  // three-byte case below covers data shorter than that.
  not_zor_fourth[3] = 'X';
  std::vector<uint8_t> text(4096, 'a');
  std::vector<uint8_t> riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '};
  riff.resize(4096, 0);
  for (const Case& c :
       {Case{"zor", zor, true}, Case{"magic_fourth_byte", not_zor_fourth, false}, Case{"text", text, false},
        Case{"riff", riff, false}, Case{"three_bytes", {'Z', 'O', 'R'}, false}}) {
    SCOPED_TRACE(c.name);
    GstTypeFindProbability prob = GST_TYPE_FIND_NONE;
    GstCaps* caps = gst_type_find_helper_for_data(nullptr, c.data.data(), c.data.size(), &prob);
    // The helper asks every registered type finder, so other data may well get caps of another
    // type. That is why the name is compared and not just the presence of caps; caps may also be
    // null.
    bool claimed = caps && gst_structure_has_name(gst_caps_get_structure(caps, 0), "video/x-zor-container");
    EXPECT_EQ(claimed, c.claimed);
    if (c.claimed) EXPECT_EQ(prob, GST_TYPE_FIND_MAXIMUM);
    if (caps) gst_caps_unref(caps);
  }
}

// ---- screen recording under Xvfb -------------------------------------------

TEST_F(ZorGst, ScreenRecordingUnderXvfbStopsOnEos) {
  GstElementFactory* xsrc = gst_element_factory_find("ximagesrc");
  if (!xsrc) GTEST_SKIP() << "ximagesrc (gstreamer1.0-x) is not installed";
  gst_object_unref(xsrc);
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  // Xvfb picks a free display itself and writes its number to the pipe
  // once it accepts clients (-displayfd), so helpers running at the same
  // time never race for one.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t xvfb = fork();
  if (xvfb == 0) {
    close(fds[0]);
    freopen("/dev/null", "w", stderr);
    // The write end stays open across execl because pipe() does not set close-on-exec, so its
    // number can be passed as an argument.
    std::string fd = std::to_string(fds[1]);
    execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "320x240x24", "-nolisten", "tcp",
          (char*)nullptr);
    // Reached only if execl fails. _exit skips the exit handlers and buffered output the child
    // inherited from the test program.
    _exit(127);
  }
  ASSERT_GT(xvfb, 0);
  // With the parent's copy closed, a child that dies leaves no writer. The poll then returns at
  // once and the read gives 0 bytes, instead of waiting the full 10 seconds.
  close(fds[1]);
  std::string name;
  pollfd pfd{fds[0], POLLIN, 0};
  char digits[16] = {0};
  if (poll(&pfd, 1, 10000) == 1) {
    // Reading one byte less than the zeroed buffer holds keeps it terminated for atoi, which stops
    // at the line end: "99\n" becomes ":99".
    ssize_t n = read(fds[0], digits, sizeof digits - 1);
    if (n > 0 && digits[0] >= '0' && digits[0] <= '9') name = ":" + std::to_string(std::atoi(digits));
  }
  close(fds[0]);
  bool up = !name.empty();

  std::string zor = temp_path("screen.zor");
  std::string desc = "ximagesrc display-name=" + name +
                     " use-damage=false ! video/x-raw,framerate=10/1 ! videoconvert ! zorenc ! zormux ! "
                     "filesink location=" +
                     zor;
  GstElement* pipeline = up ? gst_parse_launch(desc.c_str(), nullptr) : nullptr;
  bool eos = false;
  if (pipeline) {
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // This wait is also the recording time: no message after 2 seconds means that the capture ran
    // without an error.
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, 2 * GST_SECOND, GST_MESSAGE_ERROR);
    if (!msg) {
      // A live source does not end by itself. The EOS event passes through the encoder and muxer
      // to filesink, so they can finish the file; going straight to NULL would send none.
      gst_element_send_event(pipeline, gst_event_new_eos());
      msg = gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND,
                                       GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    }
    eos = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
    if (msg) gst_message_unref(msg);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  }
  // The server is stopped and reaped before any skip or assert below, since those return from the
  // test and would leave it running.
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  if (!up) GTEST_SKIP() << "Xvfb did not start";
  ASSERT_TRUE(eos);
  zorfix::Decoded d = zorfix::read_file(zor);
  ASSERT_EQ(d.status, ZOR_OK);
  EXPECT_EQ(d.width, 320u);
  EXPECT_EQ(d.height, 240u);
  EXPECT_EQ(d.key_interval, 10u);
  // Two seconds at 10 frames a second would be about 20 frames; the low bound leaves room for a
  // slow machine.
  EXPECT_GE(d.frame_count, 5u);
}

} // namespace
