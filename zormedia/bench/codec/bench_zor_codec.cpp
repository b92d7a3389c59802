// Encode and decode throughput (MB/s of raw frames, one thread) of the ZOR
// methods, FFmpeg's zmbv and qtrle, and memcpy, on the same sequences.
// Counters: size_pct is the coded size as a percentage of the raw frames.
// BM_ZorCodeWalk only finds where each code of the method 3 and 4 payloads
// starts, a floor for any decoder of them (see walk_codes).
#include <benchmark/benchmark.h>

#include <bit>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include "codec/bit_reader.h"
#include "codec/bitstream.h"
#include "sequences.h"
#include "zormedia.h"

using zorbench::Sequence;

namespace {

constexpr int kSequences = 5;

const Sequence& sequence(int id) {
  switch (id) {
    case 0:
      return zorbench::screen_sequence(24);
    case 1:
      return zorbench::screen_sequence(8);
    case 2:
      return zorbench::camera_sequence();
    case 3:
      return zorbench::noise_sequence();
    default:
      return zorbench::desktop_video_sequence();
  }
}

// One encoded sequence. payloads[i] and codings[i] belong to the same frame, and bytes leaves out
// the spare bytes.
struct Coded {
  std::vector<std::vector<uint8_t>> payloads; // each with 4 spare bytes
  std::vector<int32_t> codings;
  size_t bytes = 0;
};

// Null marks a key frame: with a key_interval of 10, frames 0, 10 and 20 are coded alone. The
// others refer to the source frame before them, which must equal what the decoder holds at that
// point.
const uint8_t* reference_for(const Sequence& s, size_t i) {
  return i % s.key_interval == 0 ? nullptr : s.frames[i - 1].data();
}

Coded encode_all(const Sequence& s, int32_t method) {
  Coded c;
  // zor_encode is not told how large the buffer is, so a coded frame has to fit in the size of a
  // raw one.
  std::vector<uint8_t> out(s.frame_size());
  for (size_t i = 0; i < s.frames.size(); ++i) {
    int32_t coding = 0;
    const uint32_t n = zor_encode(out.data(), s.frames[i].data(), reference_for(s, i), s.width, s.height,
                                  s.bpp, method, &coding);
    // Copies only the n coded bytes; the resize then appends four zeros, which walk_codes counts
    // on when it loads 8 bytes at a time.
    std::vector<uint8_t> p(out.begin(), out.begin() + n);
    p.resize(n + 4);
    c.payloads.push_back(std::move(p));
    c.codings.push_back(coding);
    c.bytes += n;
  }
  return c;
}

// Encodes on first use and keeps the result, since the library may call a benchmark function
// several times. Callers hold references, which a std::map keeps valid as entries are added.
const Coded& coded(int seq, int32_t method) {
  static std::map<std::pair<int, int32_t>, Coded> cache;
  auto it = cache.find({seq, method});
  if (it == cache.end())
    it = cache.emplace(std::make_pair(seq, method), encode_all(sequence(seq), method)).first;
  return it->second;
}

void set_counters(benchmark::State& state, const Sequence& s, size_t coded_bytes) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.raw_bytes()));
  state.counters["size_pct"] = 100.0 * double(coded_bytes) / double(s.raw_bytes());
  state.SetLabel(s.name);
}

void BM_ZorEncode(benchmark::State& state) {
  const Sequence& s = sequence(int(state.range(0)));
  const int32_t method = int32_t(state.range(1));
  std::vector<uint8_t> out(s.frame_size());
  size_t bytes = 0;
  for (auto _ : state) {
    // Starts over each pass, so after the loop it holds the size of one pass and not of all
    // iterations.
    bytes = 0;
    for (size_t i = 0; i < s.frames.size(); ++i) {
      int32_t coding = 0;
      bytes += zor_encode(out.data(), s.frames[i].data(), reference_for(s, i), s.width, s.height, s.bpp,
                          method, &coding);
    }
    benchmark::DoNotOptimize(out.data());
  }
  set_counters(state, s, bytes);
}

void BM_ZorDecode(benchmark::State& state) {
  const Sequence& s = sequence(int(state.range(0)));
  const Coded& c = coded(int(state.range(0)), int32_t(state.range(1)));
  // Serves as both output and reference: a delta payload builds on what the previous one left, so
  // the payloads must be decoded in order. The next pass can start on old contents because frame 0
  // is a key frame.
  std::vector<uint8_t> frame(s.frame_size());
  for (auto _ : state) {
    for (size_t i = 0; i < c.payloads.size(); ++i)
      zor_decode(frame.data(), c.payloads[i].data(), s.width, s.height, s.bpp, uint32_t(c.codings[i]));
    benchmark::DoNotOptimize(frame.data());
  }
  if (frame != s.frames.back()) state.SkipWithError("decoded frame differs");
  set_counters(state, s, c.bytes);
}

// Where each window code starts depends on the length of the one before, so
// a decoder of one payload cannot find its codes faster than this chain:
// each code's length from its first 12 bits and its count, without a
// branch, the bits kept in a register and refilled from bytes loaded a code
// ahead (the shortest chain of those measured), and nothing written. Runs
// carry d - 1 more pixel bytes. Returns the codes found, which the walk
// ends a few bytes before the payload's end, where it would read beyond the
// 4 spare bytes behind it.
uint64_t walk_codes(const uint8_t* src, size_t length, unsigned d) {
  namespace wc = zor::codec::window_code;
  using zor::codec::kCountLongBits;
  using zor::codec::kCountLongValueBits;
  const unsigned run_tail = 8 * (d - 1);
  const uint8_t* next = src;
  // For a 100-byte payload this is offset 96: the 8 bytes there end at 104, the end of the spare
  // bytes.
  const uint8_t* const last = src + length + 4 - 8; // 8 bytes readable from here
  uint64_t bits = 0, codes = 0;
  unsigned have = 0;
  while (next <= last) {
    // have is the number of valid bits at the top of the register. The load lands just below them,
    // next moves on by the whole bytes that fit, and have is raised to match: with 20 bits held,
    // 43 >> 3 = 5 bytes come in and 20 | 56 = 60. Bits beyond have are loaded again next time with
    // the same values, so the OR leaves them unchanged.
    bits |= zor::codec::wide_window(next, 0) >> have; // the 8 bytes at next
    next += (63 - have) >> 3;
    have |= 56;
    const uint32_t c = uint32_t(bits >> (64 - wc::kBits));
    // The 12-bit value alone tells the kind, because the kinds occupy ranges. Runs, matches and
    // long skips are followed by a count; for the others a count length is still worked out and
    // then dropped, which avoids a branch.
    const bool literal = c >= wc::kLiteralFrom;
    const bool run = c < wc::kRunBelow;
    const bool counted = run || (c >= wc::kMatch && !literal) || (c >= wc::kLongSkip && c < wc::kRepeat);
    const unsigned head = literal ? wc::kLiteralBits : wc::kBits + (run ? run_tail : 0u);
    // A count's length follows from its leading zeros: none means 2 bits, three mean 8, and from
    // the threshold on the length is fixed. The OR with 1 keeps the result at 63 or less when the
    // remaining bits are all zero.
    const unsigned zeros = unsigned(std::countl_zero((bits << head) | 1u));
    const unsigned count = zeros >= kCountLongBits - kCountLongValueBits ? kCountLongBits : 2 * zeros + 2;
    const unsigned used = head + (counted ? count : 0u);
    bits <<= used;
    // have is unsigned, so a code must fit in the 56 bits that a refill guarantees.
    have -= used;
    ++codes;
  }
  return codes;
}

void BM_ZorCodeWalk(benchmark::State& state) {
  const Sequence& s = sequence(int(state.range(0)));
  const Coded& c = coded(int(state.range(0)), int32_t(state.range(1)));
  uint64_t codes = 0;
  for (auto _ : state) {
    codes = 0;
    // Frames coded in any other way are passed over, though their raw bytes still count towards
    // the throughput. The walk gets the length without the four spare bytes.
    for (size_t i = 0; i < c.payloads.size(); ++i)
      if (c.codings[i] == 3 || c.codings[i] == 4)
        codes += walk_codes(c.payloads[i].data(), c.payloads[i].size() - 4, (s.bpp + 7) / 8);
    benchmark::DoNotOptimize(codes);
  }
  if (codes == 0) state.SkipWithError("every frame stored: no window codes");
  set_counters(state, s, c.bytes);
  state.counters["codes"] = double(codes);
}

void BM_Memcpy(benchmark::State& state) {
  const Sequence& s = sequence(int(state.range(0)));
  std::vector<uint8_t> frame(s.frame_size());
  for (auto _ : state) {
    for (const auto& f : s.frames) {
      std::memcpy(frame.data(), f.data(), f.size());
      benchmark::ClobberMemory();
    }
  }
  set_counters(state, s, s.raw_bytes());
}

// ---- FFmpeg peers ---------------------------------------------------------

struct Peer {
  const char* codec;
  AVPixelFormat format;
};

// zmbv takes 8-bit palette or 32-bit pixels; qtrle 24-bit or grey. Frames
// are handed over in the peer's format; throughput is still counted in the
// raw bytes of our frames.
Peer peer_for(int which, const Sequence& s) {
  // 0 is zmbv and anything else qtrle, in step with the values sequences_and_peers passes.
  if (which == 0) return {"zmbv", s.bpp == 8 ? AV_PIX_FMT_PAL8 : AV_PIX_FMT_BGR0};
  return {"qtrle", s.bpp == 8 ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_RGB24};
}

AVCodecContext* open_encoder(const Peer& peer, const Sequence& s) {
  const AVCodec* codec = avcodec_find_encoder_by_name(peer.codec);
  if (!codec) return nullptr;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = int(s.width);
  ctx->height = int(s.height);
  ctx->pix_fmt = peer.format;
  // The encoder needs a time base before it is opened; with this one, pts simply counts frames.
  ctx->time_base = {1, 30};
  ctx->gop_size = int(s.key_interval);
  ctx->thread_count = 1;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return nullptr;
  }
  return ctx;
}

// Fills `frame` (already allocated in the peer's format) from our frame.
void convert(const Sequence& s, size_t i, AVFrame* frame) {
  const uint8_t* src = s.frames[i].data();
  const unsigned d = (s.bpp + 7) / 8;
  for (uint32_t y = 0; y < s.height; ++y) {
    // FFmpeg may pad its rows, so each one starts at a multiple of linesize, while ours are
    // packed.
    uint8_t* dst = frame->data[0] + size_t(y) * size_t(frame->linesize[0]);
    const uint8_t* row = src + size_t(y) * s.width * d;
    if (frame->format == AV_PIX_FMT_BGR0) {
      for (uint32_t x = 0; x < s.width; ++x) {
        dst[4 * x] = row[3 * x];
        dst[4 * x + 1] = row[3 * x + 1];
        dst[4 * x + 2] = row[3 * x + 2];
        dst[4 * x + 3] = 0;
      }
    } else {
      std::memcpy(dst, row, size_t(s.width) * d);
    }
  }
  if (frame->format == AV_PIX_FMT_PAL8) {
    // Palette frames keep 256 colour entries in data[1]. This is a grey ramp: 128 becomes
    // 0xFF808080.
    auto* pal = reinterpret_cast<uint32_t*>(frame->data[1]);
    for (uint32_t k = 0; k < 256; ++k) pal[k] = 0xFF000000u | (k * 0x010101u);
  }
}

struct PeerStream {
  std::vector<std::vector<uint8_t>> packets;
  std::vector<bool> keys;
  size_t bytes = 0;
  // Handed to the decoder directly, because no container file carries it here.
  int bits_per_coded_sample = 0;
};

// Encodes the sequence with the peer; optionally timed (conversion excluded).
bool peer_encode(const Peer& peer, const Sequence& s, PeerStream* stream, benchmark::State* state) {
  // Callers pass either stream, to keep the packets, or state, to have the encoding timed. Opening
  // and closing the encoder falls inside the timing.
  AVCodecContext* ctx = open_encoder(peer, s);
  if (!ctx) return false;
  AVFrame* frame = av_frame_alloc();
  frame->format = peer.format;
  frame->width = int(s.width);
  frame->height = int(s.height);
  av_frame_get_buffer(frame, 0);
  AVPacket* pkt = av_packet_alloc();
  for (size_t i = 0; i < s.frames.size(); ++i) {
    if (state) state->PauseTiming();
    // The encoder may still hold a reference to the previous picture's buffer; this gives the
    // frame its own copy before convert overwrites it.
    av_frame_make_writable(frame);
    convert(s, i, frame);
    frame->pts = int64_t(i);
    // Asks for key frames at the same places as reference_for, so the coded sizes compare like
    // with like.
    frame->pict_type = i % s.key_interval == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (state) state->ResumeTiming();
    avcodec_send_frame(ctx, frame);
    while (avcodec_receive_packet(ctx, pkt) == 0) {
      if (stream) {
        stream->packets.emplace_back(pkt->data, pkt->data + pkt->size);
        stream->keys.push_back((pkt->flags & AV_PKT_FLAG_KEY) != 0);
      }
      av_packet_unref(pkt);
    }
  }
  avcodec_send_frame(ctx, nullptr);
  while (avcodec_receive_packet(ctx, pkt) == 0) {
    if (stream) {
      stream->packets.emplace_back(pkt->data, pkt->data + pkt->size);
      stream->keys.push_back((pkt->flags & AV_PKT_FLAG_KEY) != 0);
    }
    av_packet_unref(pkt);
  }
  if (stream) {
    for (const auto& p : stream->packets) stream->bytes += p.size();
    stream->bits_per_coded_sample = ctx->bits_per_coded_sample;
  }
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return true;
}

const PeerStream& peer_stream(int which, int seq) {
  static std::map<std::pair<int, int>, PeerStream> cache;
  auto it = cache.find({which, seq});
  if (it == cache.end()) {
    PeerStream ps;
    // If the encoder is missing, an empty stream is cached, and BM_PeerDecode skips on its lack of
    // packets.
    peer_encode(peer_for(which, sequence(seq)), sequence(seq), &ps, nullptr);
    it = cache.emplace(std::make_pair(which, seq), std::move(ps)).first;
  }
  return it->second;
}

void BM_PeerEncode(benchmark::State& state) {
  const Sequence& s = sequence(int(state.range(0)));
  const Peer peer = peer_for(int(state.range(1)), s);
  for (auto _ : state) {
    if (!peer_encode(peer, s, nullptr, &state)) {
      state.SkipWithError("encoder not available");
      return;
    }
  }
  // The timed runs keep no packets, so the size comes from the cached untimed encoding. The label
  // set next replaces the one from set_counters.
  set_counters(state, s, peer_stream(int(state.range(1)), int(state.range(0))).bytes);
  state.SetLabel(s.name + " " + peer.codec);
}

void BM_PeerDecode(benchmark::State& state) {
  const Sequence& s = sequence(int(state.range(0)));
  const Peer peer = peer_for(int(state.range(1)), s);
  const PeerStream& ps = peer_stream(int(state.range(1)), int(state.range(0)));
  const AVCodec* codec = avcodec_find_decoder_by_name(peer.codec);
  if (!codec || ps.packets.empty()) {
    state.SkipWithError("decoder not available");
    return;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass gets a fresh decoder, so no picture carries over, and its opening and closing stay
    // out of the timing.
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = int(s.width);
    ctx->height = int(s.height);
    ctx->thread_count = 1;
    ctx->bits_per_coded_sample = ps.bits_per_coded_sample;
    avcodec_open2(ctx, codec, nullptr);
    state.ResumeTiming();
    for (size_t i = 0; i < ps.packets.size(); ++i) {
      // The packet borrows the stored bytes and owns nothing, so freeing it leaves ps alone.
      pkt->data = const_cast<uint8_t*>(ps.packets[i].data());
      pkt->size = int(ps.packets[i].size());
      pkt->flags = ps.keys[i] ? AV_PKT_FLAG_KEY : 0;
      avcodec_send_packet(ctx, pkt);
      while (avcodec_receive_frame(ctx, frame) == 0) av_frame_unref(frame);
    }
    state.PauseTiming();
    avcodec_free_context(&ctx);
    state.ResumeTiming();
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  set_counters(state, s, ps.bytes);
  state.SetLabel(s.name + " " + peer.codec);
}

// The order of the two values matters: the benchmarks read the sequence from range(0) and the
// method or peer from range(1).
void sequences_and_methods(benchmark::internal::Benchmark* b) {
  for (int seq = 0; seq < kSequences; ++seq)
    for (int method : {2, 3, 4}) b->Args({seq, method});
}
void sequences_and_window_methods(benchmark::internal::Benchmark* b) {
  for (int seq = 0; seq < kSequences; ++seq)
    for (int method : {3, 4}) b->Args({seq, method});
}
void sequences_and_peers(benchmark::internal::Benchmark* b) {
  for (int seq = 0; seq < kSequences; ++seq)
    for (int peer : {0, 1}) b->Args({seq, peer});
}

} // namespace

BENCHMARK(BM_ZorEncode)->Apply(sequences_and_methods)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZorDecode)->Apply(sequences_and_methods)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZorCodeWalk)->Apply(sequences_and_window_methods)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerEncode)->Apply(sequences_and_peers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerDecode)->Apply(sequences_and_peers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy)->DenseRange(0, kSequences - 1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
