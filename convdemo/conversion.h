// The state of one conversion run and the six callbacks the conversion
// library calls during QvxConvert. Everything here runs on the window's
// thread; the library calls back from inside QvxConvert on that thread.
#pragma once

#include "qvx.h"

#include <QString>

#include <cstdint>

// The objects of the current run. They are created at the start of
// RunConversion and released (and set back to null) at its end.
extern QvxConverter Converter;
extern QvxList VideoList;
extern QvxList AudioList;

// List totals read before the conversion starts; they keep their values
// between runs.
extern int32_t TotalFrames;
extern int32_t TotalSamples;

// Source callbacks: hand the library entry `index` of the video (audio)
// input list, or report the source finished past the last entry.
void VideoSourceProc(QvxSource source, int32_t index);
void AudioSourceProc(QvxSource source, int32_t index);

// Stamps "Frame N" on the frame and draws it into the preview.
void VideoFrameProc(QvxConverter unused, QvxImage image, int32_t frameIndex);

// Audio blocks pass through unchanged.
void AudioSamplesProc(QvxConverter unused, int16_t* samples, int32_t frameCount);

// One progress line per report.
void ProgressProc(QvxConverter converter, int32_t status, int32_t first, int32_t second, int32_t third);

// Asks the library to stop, and shows the library's error text.
void ErrorProc(QvxConverter unused, int32_t code, int32_t* answer);

// The caption stamped on the frame with the given index (from 0): "Frame 1"
// for the first.
QString FrameCaption(int32_t frameIndex);

// The progress line ProgressProc writes for a report.
QString ProgressLine(QvxConverter converter, int32_t status, int32_t first, int32_t second, int32_t third);

// QvxMakeTimeStr's text for a time in seconds.
QString TimeText(double seconds);
