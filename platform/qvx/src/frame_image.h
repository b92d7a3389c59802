// The frame handed to the video callback: a QImage over the pipeline's
// 32-bit frame buffer, so drawing on it changes what gets encoded.
#pragma once

#include <QImage>

struct QvxImageObj {
  QImage image; // Format_RGB32, wraps memory owned by the pipeline
};
