// What the container hands the codec: the reference of each frame (none at
// key frames), the method, and the first-frame choice between methods 3
// and 4. Payloads in the file must be exactly what zor_encode gives for
// those arguments.
#include "zor_test_util.h"

using namespace zortest;

namespace {

struct Encoded {
  Bytes payload;
  int32_t coding = 0;
};

Encoded encode(const Bytes& frame, const Bytes* reference, uint32_t w, uint32_t h, uint32_t bpp,
               int32_t method) {
  Encoded e;
  e.payload.resize(frame.size());
  const uint32_t n = zor_encode(e.payload.data(), frame.data(), reference ? reference->data() : nullptr, w, h,
                                bpp, method, &e.coding);
  e.payload.resize(n);
  return e;
}

// Payload and coding of VID chunk n of a file the library wrote (the first
// index block only).
Encoded stored(const Bytes& file, uint32_t n) {
  const size_t chunk = size_t(le64(file, size_t(le64(file, 16)) + 8 * n));
  Encoded e;
  const uint32_t size = le32(file, chunk + 16);
  e.coding = int32_t(le32(file, chunk + 20));
  e.payload.assign(file.begin() + long(chunk + 36), file.begin() + long(chunk + 36 + size));
  return e;
}

TEST(ZorCodecUse, KeyFramesHaveNoReferenceOthersThePreviousFrame) {
  const uint32_t w = 16, h = 8, bpp = 24;
  for (int32_t method : {2, 4}) {
    SCOPED_TRACE(method);
    TempDir dir;
    const std::string path = dir.file("ref.zor");
    std::vector<Bytes> frames;
    {
      Handle hd = make_handle();
      ASSERT_EQ(zor_create(hd.get(), path.c_str()), ZOR_OK);
      zor_video_set_format(hd.get(), method, w, h, bpp, 25.0, 10);
      for (uint32_t i = 0; i < 22; ++i) {
        frames.push_back(make_frame(w, h, bpp, i));
        ASSERT_EQ(zor_video_write(hd.get(), frames.back().data()), ZOR_OK);
      }
      ASSERT_EQ(zor_close(hd.get()), ZOR_OK);
    }
    const Bytes file = read_file(path);
    for (uint32_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(i);
      const Bytes* ref = i % 10 == 0 ? nullptr : &frames[i - 1];
      const Encoded want = encode(frames[i], ref, w, h, bpp, method);
      const Encoded got = stored(file, i);
      EXPECT_EQ(got.coding, want.coding);
      EXPECT_EQ(got.payload, want.payload);
    }
  }
}

// A smooth ramp: the delta filter of method 4 turns it into a run of equal
// bytes. Noise: nothing codes it, both methods store it (a tie).
Bytes ramp(size_t n) {
  Bytes f(n);
  for (size_t i = 0; i < n; ++i) f[i] = uint8_t(i * 3 + i / 7);
  return f;
}

Bytes noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes f(n);
  for (uint8_t& b : f) b = uint8_t(rng());
  return f;
}

TEST(ZorCodecUse, FirstFrameChoosesBetweenMethods3And4) {
  const uint32_t w = 64, h = 16, bpp = 8;
  struct Case {
    const char* name;
    Bytes first;
  };
  const Case cases[] = {{"ramp", ramp(w * h)}, {"noise", noise(w * h, 5)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Encoded m3 = encode(c.first, nullptr, w, h, bpp, 3);
    const Encoded m4 = encode(c.first, nullptr, w, h, bpp, 4);
    const int32_t expect = m4.payload.size() < m3.payload.size() ? 4 : 3;
    TempDir dir;
    const std::string path = dir.file("choice.zor");
    const Bytes second = ramp(w * h);
    {
      Handle hd = make_handle();
      ASSERT_EQ(zor_create(hd.get(), path.c_str()), ZOR_OK);
      zor_video_set_format(hd.get(), 3, w, h, bpp, 25.0, 2);
      ASSERT_EQ(zor_video_write(hd.get(), c.first.data()), ZOR_OK);
      ASSERT_EQ(zor_video_write(hd.get(), second.data()), ZOR_OK);
      ASSERT_EQ(zor_close(hd.get()), ZOR_OK);
    }
    const Bytes file = read_file(path);
    EXPECT_EQ(le32(file, 24), uint32_t(expect));
    EXPECT_EQ(stored(file, 0).payload, (expect == 4 ? m4 : m3).payload);
    // Later frames use the method chosen.
    EXPECT_EQ(stored(file, 1).payload, encode(second, &c.first, w, h, bpp, expect).payload);
  }
  // The cases only test something if the ramp really favours method 4 and
  // the noise ties.
  EXPECT_LT(encode(cases[0].first, nullptr, w, h, bpp, 4).payload.size(),
            encode(cases[0].first, nullptr, w, h, bpp, 3).payload.size());
  EXPECT_EQ(encode(cases[1].first, nullptr, w, h, bpp, 4).payload.size(),
            encode(cases[1].first, nullptr, w, h, bpp, 3).payload.size());
}

// A stored frame is handed to the caller without passing the frame buffer;
// the delta frame after it must still be decoded on top of that frame.
TEST(ZorCodecUse, DeltaFrameAfterAStoredFrame) {
  const uint32_t w = 64, h = 16, bpp = 8;
  const Bytes first = noise(w * h, 9);
  Bytes second = first;
  for (size_t i = 100; i < 140; ++i) second[i] = uint8_t(i);
  Bytes third = second;
  third[900] ^= 0xFF;
  TempDir dir;
  const std::string path = dir.file("mixed_coding.zor");
  {
    Handle hd = make_handle();
    ASSERT_EQ(zor_create(hd.get(), path.c_str()), ZOR_OK);
    zor_video_set_format(hd.get(), 2, w, h, bpp, 25.0, 100);
    for (const Bytes* f : std::vector<const Bytes*>{&first, &second, &third})
      ASSERT_EQ(zor_video_write(hd.get(), f->data()), ZOR_OK);
    ASSERT_EQ(zor_close(hd.get()), ZOR_OK);
  }
  const Bytes file = read_file(path);
  ASSERT_EQ(stored(file, 0).coding, 1);
  ASSERT_NE(stored(file, 1).coding, 1);
  ASSERT_NE(stored(file, 2).coding, 1);

  Handle hd = make_handle();
  ASSERT_EQ(zor_open(hd.get(), path.c_str()), ZOR_OK);
  Bytes got(w * h, 0);
  struct Step {
    int32_t seek; // -1: no seek
    const Bytes* want;
  };
  const Step steps[] = {{-1, &first}, {-1, &second}, {0, &first},  {2, &third},
                        {1, &second}, {0, &first},   {-1, &second}};
  for (const Step& st : steps) {
    if (st.seek >= 0) zor_video_seek(hd.get(), uint32_t(st.seek));
    // A caller that scribbles on its buffer between reads must not
    // disturb the decoding.
    std::fill(got.begin(), got.end(), 0xEE);
    ASSERT_EQ(zor_video_read(hd.get(), got.data()), ZOR_OK);
    EXPECT_EQ(got, *st.want);
  }
}

} // namespace
