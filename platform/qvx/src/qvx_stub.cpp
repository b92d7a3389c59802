/*
 * Gives the exported functions bodies that do no work, so nothing is stored, decoded or drawn.
 * Handles come back null and numeric results are 0, while arguments go unused and output
 * parameters keep what the caller had in them. Names such as QvxTextCreate and QvxListAdd are also
 * defined in image_draw.cpp and input_list.cpp, so one binary can link only one of the two
 * definitions.
 */
#include "qvx.h"

// Placeholder bodies so that callers can link while the library is written.
extern "C" {
QvxConverter QvxCreate() { return nullptr; }
void QvxFree(QvxConverter) { }
int32_t QvxAssignVideoSource(QvxConverter, QvxSourceFunc) { return 0; }
int32_t QvxAssignVideoFunc(QvxConverter, QvxVideoFunc) { return 0; }
int32_t QvxAssignAudioSource(QvxConverter, QvxSourceFunc) { return 0; }
int32_t QvxAssignAudioFunc(QvxConverter, QvxAudioFunc) { return 0; }
int32_t QvxAssignProgress(QvxConverter, QvxProgressFunc) { return 0; }
int32_t QvxAssignError(QvxConverter, QvxErrorFunc) { return 0; }
int32_t QvxSetFormatPreset(QvxConverter, int32_t, int32_t) { return 0; }
int32_t QvxVideoSetKeepDuration(QvxConverter, int32_t) { return 0; }
int32_t QvxVideoSetFileName(QvxConverter, const char*) { return 0; }
int32_t QvxAudioSetFileName(QvxConverter, const char*) { return 0; }
int32_t QvxConvert(QvxConverter) { return 0; }
void QvxAbort(QvxConverter) { }
// Neither output integer is written, so they hold nothing meaningful after the 0 result.
int32_t QvxAudioGetFormat(QvxConverter, int32_t*, int32_t*) { return 0; }
double QvxGetElapsedTime(QvxConverter) { return 0; }
double QvxGetRemainingTime(QvxConverter, int32_t, int32_t) { return 0; }
int32_t QvxGetError() { return 0; }
const char* QvxGetErrorStr() { return ""; }
QvxList QvxListCreate() { return nullptr; }
void QvxListFree(QvxList) { }
int32_t QvxListAdd(QvxList, const char*, int32_t, void*, void*) { return 0; }
int32_t QvxListGetFrameCount(QvxList) { return 0; }
int32_t QvxListGetSampleCount(QvxList) { return 0; }
// The buffer gets no terminator here, unlike in input_list.cpp, which empties it before checking
// the index.
int32_t QvxListGetName(QvxList, int32_t, char*) { return 0; }
int32_t QvxSourceSetFile(QvxSource, const char*) { return 0; }
int32_t QvxSourceFinished(QvxSource) { return 0; }
QvxText QvxTextCreate() { return nullptr; }
void QvxTextFree(QvxText) { }
int32_t QvxTextSetFont(QvxText, const char*, int32_t, int32_t, int32_t) { return 0; }
int32_t QvxTextSetColor(QvxText, int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t QvxTextShadow(QvxText, int32_t, int32_t, int32_t) { return 0; }
int32_t QvxRGB(int32_t, int32_t, int32_t) { return 0; }
int32_t QvxImgText(QvxImage, QvxText, int32_t, int32_t, const char*) { return 0; }
int32_t QvxImgShowInRect(QvxImage, void*, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t QvxImgGetWidth(QvxImage) { return 0; }
int32_t QvxImgGetHeight(QvxImage) { return 0; }
// The stride is left unwritten, whereas image_draw.cpp sets it to 0 on failure.
uint8_t* QvxImgGetBits(QvxImage, int32_t*) { return nullptr; }
int32_t QvxMakeTimeStr(double, char*) { return 0; }
int32_t QvxLogStart(const char*) { return 0; }
void QvxLogExtra(int32_t) { }
}
