// Input lists: probing totals, kinds, and the 264-byte name limit.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "qvx.h"
#include "test_support.h"

namespace {

using qvxtest::temp_path;

// The temporary stream is closed at the end of its statement, so the bytes are in the file before
// the path is returned.
std::string write_file(const std::string& name, const std::string& bytes) {
  std::string path = temp_path(name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Keeps the first third of the bytes, so the container's structure breaks off in the middle.
std::string truncated_clip() {
  std::ifstream in(qvxtest::clip_mp4(), std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return write_file("truncated_clip.mp4", all.substr(0, all.size() / 3));
}

// `file` is a function, not a path: the media is then made when the test runs and not while the
// table is initialised, and a failure of the ffmpeg tool shows up inside a test.
struct TotalCase {
  const char* name;
  std::string (*file)();
  int32_t kind;
  int32_t frames;
  int32_t samples;
};

// The expected totals follow from the fixtures: 3 s at 25 frames per second is 75 frames, and 3 s
// at 44100 Hz is 132300 samples. A total for a kind that was not asked for, or that the file
// lacks, is 0.
const TotalCase kTotals[] = {
    {"mp4 clip as video", [] { return qvxtest::clip_mp4(); }, QVX_KIND_VIDEO, 75, 0},
    // Matroska records no frame count: duration x rate instead.
    {"mkv clip as video", [] { return qvxtest::clip_mkv(); }, QVX_KIND_VIDEO, 75, 0},
    {"tone as audio", [] { return qvxtest::tone_wav(); }, QVX_KIND_AUDIO, 0, 132300},
    {"clip as audio has no samples", [] { return qvxtest::clip_mp4(); }, QVX_KIND_AUDIO, 0, 0},
    {"tone as video has no frames", [] { return qvxtest::tone_wav(); }, QVX_KIND_VIDEO, 0, 0},
    {"both kinds", [] { return qvxtest::tone_wav(); }, QVX_KIND_VIDEO | QVX_KIND_AUDIO, 0, 132300},
    {"missing file", [] { return temp_path("no_such_file.mp4"); }, QVX_KIND_VIDEO | QVX_KIND_AUDIO, 0, 0},
    {"garbage file", [] { return write_file("garbage.mp4", std::string(5000, '\x5a')); },
     QVX_KIND_VIDEO | QVX_KIND_AUDIO, 0, 0},
    {"empty file", [] { return write_file("empty.wav", ""); }, QVX_KIND_VIDEO | QVX_KIND_AUDIO, 0, 0},
    {"folder", [] { return qvxtest::temp_dir(); }, QVX_KIND_VIDEO | QVX_KIND_AUDIO, 0, 0},
};

TEST(QvxListTotals, ProbesEachKindOfFile) {
  for (const auto& c : kTotals) {
    SCOPED_TRACE(c.name);
    QvxList list = QvxListCreate();
    ASSERT_NE(list, nullptr);
    // Adding succeeds even for a missing, empty or garbage file; such an entry merely contributes
    // 0 to both totals.
    EXPECT_EQ(QvxListAdd(list, c.file().c_str(), c.kind, nullptr, nullptr), 1);
    EXPECT_EQ(QvxListGetFrameCount(list), c.frames);
    EXPECT_EQ(QvxListGetSampleCount(list), c.samples);
    QvxListFree(list);
  }
}

// How much of a cut file can be read is left open: anything from 0 to the full 75 frames passes,
// but not a negative count.
TEST(QvxListTotals, TruncatedFileGivesNoMoreThanTheWhole) {
  QvxList list = QvxListCreate();
  QvxListAdd(list, truncated_clip().c_str(), QVX_KIND_VIDEO, nullptr, nullptr);
  int32_t frames = QvxListGetFrameCount(list);
  EXPECT_GE(frames, 0);
  EXPECT_LE(frames, 75);
  QvxListFree(list);
}

TEST(QvxListTotals, SumsOverEntries) {
  QvxList list = QvxListCreate();
  QvxListAdd(list, qvxtest::clip_mp4().c_str(), QVX_KIND_VIDEO, nullptr, nullptr);
  QvxListAdd(list, qvxtest::clip_mkv().c_str(), QVX_KIND_VIDEO, nullptr, nullptr);
  QvxListAdd(list, qvxtest::tone_wav().c_str(), QVX_KIND_AUDIO, nullptr, nullptr);
  // 75 from each clip; the tone adds samples but no frames.
  EXPECT_EQ(QvxListGetFrameCount(list), 150);
  EXPECT_EQ(QvxListGetSampleCount(list), 132300);
  QvxListFree(list);
}

TEST(QvxListEntries, EmptyNullAndBadKindAreNotAdded) {
  QvxList list = QvxListCreate();
  EXPECT_EQ(QvxListAdd(list, "", QVX_KIND_VIDEO, nullptr, nullptr), 0);
  EXPECT_EQ(QvxListAdd(list, nullptr, QVX_KIND_VIDEO, nullptr, nullptr), 0);
  EXPECT_EQ(QvxListAdd(list, "a.mp4", 4, nullptr, nullptr), 0);
  // Read straight after the refused kind, before a later call on the library can replace the
  // error.
  EXPECT_EQ(QvxGetError(), QVX_ERR_ARGUMENT);
  EXPECT_EQ(QvxListAdd(list, "a.mp4", 0, nullptr, nullptr), 0);
  char buf[QVX_NAME_MAX];
  // Slot 0 is still empty, so none of the four refused calls left an entry behind.
  EXPECT_EQ(QvxListGetName(list, 0, buf), 0);
  EXPECT_EQ(QvxListGetFrameCount(list), 0);
  EXPECT_EQ(QvxListGetSampleCount(list), 0);
  QvxListFree(list);
}

TEST(QvxListEntries, NamesComeBackInOrderAndOutOfRangeIsEmpty) {
  QvxList list = QvxListCreate();
  QvxListAdd(list, "first.mp4", QVX_KIND_VIDEO, nullptr, nullptr);
  QvxListAdd(list, "second.avi", QVX_KIND_VIDEO, nullptr, nullptr);
  char buf[QVX_NAME_MAX];
  ASSERT_NE(QvxListGetName(list, 0, buf), 0);
  EXPECT_STREQ(buf, "first.mp4");
  ASSERT_NE(QvxListGetName(list, 1, buf), 0);
  EXPECT_STREQ(buf, "second.avi");
  // With two entries, 2 is the first index past the end; the others probe a negative index and the
  // largest one.
  for (int32_t index : {2, -1, INT32_MAX}) {
    // The old text proves that the call itself empties the buffer on failure, so a caller who
    // ignores the result does not read the previous name.
    std::strcpy(buf, "stale");
    EXPECT_EQ(QvxListGetName(list, index, buf), 0) << index;
    EXPECT_STREQ(buf, "") << index;
  }
  EXPECT_EQ(QvxListGetName(list, 0, nullptr), 0);
  QvxListFree(list);
}

TEST(QvxListEntries, NameLimitIs263BytesAndLongerNamesAreRefusedWhole) {
  QvxList list = QvxListCreate();
  // QVX_NAME_MAX includes the terminating zero: 263 characters fill the buffer exactly, and 264
  // would leave no room for it.
  const std::string longest(QVX_NAME_MAX - 1, 'n');
  const std::string too_long(QVX_NAME_MAX, 'x');
  EXPECT_EQ(QvxListAdd(list, longest.c_str(), QVX_KIND_VIDEO, nullptr, nullptr), 1);
  EXPECT_EQ(QvxListAdd(list, too_long.c_str(), QVX_KIND_VIDEO, nullptr, nullptr), 0);
  EXPECT_EQ(QvxGetError(), QVX_ERR_NAME_TOO_LONG);
  EXPECT_NE(std::strstr(QvxGetErrorStr(), "too long"), nullptr);

  // Guard bytes after the 264-byte buffer must stay untouched.
  char buf[QVX_NAME_MAX + 32];
  std::memset(buf, 0x7e, sizeof buf);
  ASSERT_NE(QvxListGetName(list, 0, buf), 0);
  // The longest name must come back whole, not cut.
  EXPECT_EQ(std::string(buf), longest);
  for (size_t i = QVX_NAME_MAX; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 0x7e) << i;
  // The refused name did not take a slot.
  EXPECT_EQ(QvxListGetName(list, 1, buf), 0);
  QvxListFree(list);
}

// A null list acts as an empty one: adding is refused, totals are 0, and freeing it does nothing.
TEST(QvxListEntries, NullListIsHarmless) {
  char buf[QVX_NAME_MAX];
  EXPECT_EQ(QvxListAdd(nullptr, "a.mp4", QVX_KIND_VIDEO, nullptr, nullptr), 0);
  EXPECT_EQ(QvxListGetFrameCount(nullptr), 0);
  EXPECT_EQ(QvxListGetSampleCount(nullptr), 0);
  EXPECT_EQ(QvxListGetName(nullptr, 0, buf), 0);
  QvxListFree(nullptr);
}

} // namespace
