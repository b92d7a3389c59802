// A stand-in for libqvx that records every call as one text line, so tests
// can compare the program's exact sequence of calls, and lets a test script
// what QvxConvert does with the registered callbacks.
#pragma once

#include "qvx.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fakeqvx {

struct State {
  // One line per call, for example: QvxListAdd(list1,"in.avi",8,null,null).
  // Handles are named by kind and creation number: conv1, list1, list2,
  // text1; an already released handle shows as "freed:list1".
  std::vector<std::string> calls;

  // Frames (or sample frames) each input file counts for in a list total.
  std::map<std::string, int32_t> frames;
  std::map<std::string, int32_t> samples;

  // Run inside QvxConvert; its converter argument is the one converted.
  std::function<void(QvxConverter)> convert;

  // The last error as QvxGetError/QvxGetErrorStr report it.
  int32_t error = 0;
  std::string errorText;

  double elapsed = 0;
  double remaining = 0;

  // Throw std::runtime_error(throwText) from the named function, to stand
  // for a failure raised while the program runs.
  std::string throwIn;
  std::string throwText = "fake failure";

  // Called after each recorded call, with its line.
  std::function<void(const std::string&)> onCall;
};

State& state();
void reset();

// The callbacks registered on a converter.
struct Callbacks {
  QvxSourceFunc videoSource = nullptr;
  QvxVideoFunc video = nullptr;
  QvxSourceFunc audioSource = nullptr;
  QvxAudioFunc audio = nullptr;
  QvxProgressFunc progress = nullptr;
  QvxErrorFunc error = nullptr;
};
Callbacks callbacks(QvxConverter converter);

// True once QvxAbort was called on the converter.
bool aborted(QvxConverter converter);

// Handles made by the fake for a test to pass to the callbacks directly.
QvxSource makeSource();       // "source1"...; its answers are recorded
QvxImage makeImage();         // "image1"...
QvxConverter makeConverter(); // the same as QvxCreate, recorded

// Runs a source callback the way the library does: for index 0, 1, ... until
// the callback reports the source finished. Returns the file names given.
std::vector<std::string> drainSource(QvxSourceFunc func, int32_t maxIndex = 16);

} // namespace fakeqvx
