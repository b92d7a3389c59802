// Text styles, captions on frames and the scaled preview, drawn with Qt Gui.
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <mutex>
#include <new>

#include "error_state.h"
#include "frame_image.h"
#include "qvx_guard.h"
#include "qvx.h"
#include "trace_log.h"

// Holds what the setters store and draw_text() reads on each call, so a change affects later
// captions only. The defaults give white 16 pixel text with neither box nor shadow: background
// counts only while transparent is false, and shadow only once shadow_depth is above 0.
struct QvxTextObj {
  QString family = QStringLiteral("Arial");
  int pixel_size = 16;
  bool bold = false;
  bool antialias = true;
  QColor text{255, 255, 255};
  QColor shadow{0, 0, 0};
  QColor background{0, 0, 0};
  bool transparent = true;
  int shadow_depth = 0;
  int shadow_dx = 0;
  int shadow_dy = 0;
};

namespace {

// Red sits in the lowest byte and blue in the third, the packing QvxRGB() produces; the top byte
// is ignored. For example 0x00FF8040 gives red 64, green 128 and blue 255.
QColor to_qcolor(int32_t c) {
  uint32_t v = static_cast<uint32_t>(c);
  return QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                static_cast<int>((v >> 16) & 0xFF));
}

// Qt renders text only once a QGuiApplication exists. A caller that has
// none (a console program, a test) gets one made here on first use; without
// a display it uses the offscreen platform instead of aborting.
bool ensure_gui() {
  // Two threads drawing their first captions at once must not both create an application, so one
  // runs the setup while the other waits.
  static std::once_flag once;
  std::call_once(once, [] {
    if (QCoreApplication::instance() == nullptr) {
      // QGuiApplication keeps referring to argc and argv after its constructor returns, so they
      // have to be static rather than locals of this lambda.
      static int argc = 1;
      static char arg0[] = "qvx";
      static char arg1[] = "-platform";
      static char arg2[] = "offscreen";
      static char* argv[] = {arg0, arg1, arg2, nullptr};
      bool headless = !qEnvironmentVariableIsSet("QT_QPA_PLATFORM") &&
                      !qEnvironmentVariableIsSet("DISPLAY") && !qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
      // The platform arguments are always in argv, but with argc at 1 Qt does not see them.
      // Raising it to 3 exposes them, and that happens only when none of the three environment
      // variables is set.
      if (headless) argc = 3;
      // Kept for the life of the process: it must outlive every QFont.
      new QGuiApplication(argc, argv);
      qvx::trace(1, "created a QGuiApplication (%s)", headless ? "offscreen" : "default platform");
    }
    // "Arial" is what callers usually ask for; Liberation Sans has the same
    // metrics, so captions keep their size and place where Arial is absent.
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
  });
  // Qt allows one application object per process, so an existing console one cannot be replaced
  // here. This test runs on every call, outside the one-time setup, and makes each drawing attempt
  // fail with an error.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
    qvx::set_error_fixed(QVX_ERR_ARGUMENT,
                         "Text drawing needs a QGuiApplication, the program has a console one");
    return false;
  }
  return true;
}

// The size is in pixels, so captions do not scale with the DPI of the device. The sans serif hint
// guides Qt's choice when the family is not installed.
QFont make_font(const QvxTextObj& style) {
  QFont font(style.family);
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(style.pixel_size);
  font.setBold(style.bold);
  font.setStyleStrategy(style.antialias ? QFont::PreferAntialias : QFont::NoAntialias);
  return font;
}

} // namespace

extern "C" {

QVX_API QvxText QvxTextCreate(void) {
  QvxText style = new (std::nothrow) QvxTextObj;
  if (style == nullptr) qvx::set_error_fixed(QVX_ERR_MEMORY, "Out of memory creating a text style");
  return style;
}

QVX_API void QvxTextFree(QvxText style) {
  delete style;
}

// A null or empty family keeps the current one and still applies the other settings. The family is
// converted first because that can run out of memory: on failure the function returns before any
// other field has changed. Sizes are clamped because Qt rejects a pixel size of 0 or less.
QVX_API int32_t QvxTextSetFont(QvxText style, const char* family, int32_t size, int32_t bold,
                               int32_t antialias) {
  if (style == nullptr) return 0;
  if (family != nullptr && *family != '\0' && !qvx::guarded(0, [&] {
        style->family = QString::fromUtf8(family);
        return 1;
      }))
    return 0;
  style->pixel_size = std::clamp<int32_t>(size, 1, 1000);
  style->bold = bold != 0;
  style->antialias = antialias != 0;
  return 1;
}

QVX_API int32_t QvxTextSetColor(QvxText style, int32_t text_color, int32_t shadow_color,
                                int32_t background_color, int32_t transparent) {
  if (style == nullptr) return 0;
  style->text = to_qcolor(text_color);
  style->shadow = to_qcolor(shadow_color);
  style->background = to_qcolor(background_color);
  style->transparent = transparent != 0;
  return 1;
}

// Depth is the number of shadow copies, and dx and dy are the step between them. The limits bound
// the drawing work per caption and keep the farthest copy within 16 * 64 = 1024 pixels of the text
// on each axis.
QVX_API int32_t QvxTextShadow(QvxText style, int32_t depth, int32_t dx, int32_t dy) {
  if (style == nullptr) return 0;
  style->shadow_depth = std::clamp<int32_t>(depth, 0, 16);
  style->shadow_dx = std::clamp<int32_t>(dx, -64, 64);
  style->shadow_dy = std::clamp<int32_t>(dy, -64, 64);
  return 1;
}

// Clamping each channel first keeps a value from spilling into its neighbour's byte. QvxRGB(300,
// 16, -5) becomes 255, 16 and 0, packed as 255 + 16 * 256 = 4351.
QVX_API int32_t QvxRGB(int32_t red, int32_t green, int32_t blue) {
  auto c = [](int32_t v) { return std::clamp<int32_t>(v, 0, 255); };
  return c(red) | (c(green) << 8) | (c(blue) << 16);
}

// Paints in the order background, shadow copies, text, so each lies over the one before. Null
// arguments or a null image return 0 without setting an error here, while empty text succeeds
// before any application is needed.
static int32_t draw_text(QvxImage image, QvxText style, int32_t x, int32_t y, const char* text) {
  if (image == nullptr || style == nullptr || text == nullptr || image->image.isNull()) return 0;
  if (*text == '\0') return 1;
  if (!ensure_gui()) return 0;
  QPainter p(&image->image);
  if (!p.isActive()) {
    qvx::set_error_fixed(QVX_ERR_ARGUMENT, "Cannot draw on the frame image");
    return 0;
  }
  QFont font = make_font(*style);
  p.setFont(font);
  const QString s = QString::fromUtf8(text);
  const QFontMetrics fm(font);
  // Callers give the top of the line, but drawText() places text by its baseline. With y = 10 and
  // an ascent of 15 the baseline is 25.
  const int baseline = y + fm.ascent();
  if (!style->transparent) {
    p.fillRect(QRect(x, y, fm.horizontalAdvance(s), fm.height()), style->background);
  }
  if (style->shadow_depth > 0) {
    p.setPen(style->shadow);
    // Farthest copy first so that nearer ones lie on top of it.
    for (int k = style->shadow_depth; k >= 1; --k) {
      // With depth 3 and steps of 2 and 1, the copies land at offsets (6, 3), (4, 2) and (2, 1).
      p.drawText(x + k * style->shadow_dx, baseline + k * style->shadow_dy, s);
    }
  }
  p.setPen(style->text);
  p.drawText(x, baseline, s);
  return 1;
}

QVX_API int32_t QvxImgText(QvxImage image, QvxText style, int32_t x, int32_t y, const char* text) {
  return qvx::guarded(0, [&] { return draw_text(image, style, x, y, text); });
}

static int32_t show_in_rect(QvxImage image, void* device, int32_t x, int32_t y, int32_t width, int32_t height,
                            int32_t mode) {
  if (image == nullptr || device == nullptr || image->image.isNull() || width <= 0 || height <= 0) return 0;
  // A void pointer carries no type, so the caller must have converted to QPaintDevice* before
  // passing it. A QWidget* passed directly would point at the wrong base, since QWidget inherits
  // QObject first.
  QPaintDevice* dev = static_cast<QPaintDevice*>(device);
  QPainter p;
  if (!p.begin(dev)) {
    qvx::set_error_fixed(QVX_ERR_ARGUMENT, "Cannot paint on the preview device");
    return 0;
  }
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  QRect target(x, y, width, height);
  if (mode == 1) {
    // Mode 1 keeps the aspect ratio and centres the picture; other modes stretch it over the whole
    // rectangle. A 640x480 frame in a 400x400 rectangle is fitted to 400x300 and moved down by 50.
    QSize fitted = image->image.size().scaled(width, height, Qt::KeepAspectRatio);
    target = QRect(x + (width - fitted.width()) / 2, y + (height - fitted.height()) / 2, fitted.width(),
                   fitted.height());
  }
  p.drawImage(target, image->image);
  return 1;
}

QVX_API int32_t QvxImgShowInRect(QvxImage image, void* device, int32_t x, int32_t y, int32_t width,
                                 int32_t height, int32_t mode) {
  return qvx::guarded(0, [&] { return show_in_rect(image, device, x, y, width, height, mode); });
}

QVX_API int32_t QvxImgGetWidth(QvxImage image) {
  return image ? image->image.width() : 0;
}
QVX_API int32_t QvxImgGetHeight(QvxImage image) {
  return image ? image->image.height() : 0;
}

QVX_API uint8_t* QvxImgGetBits(QvxImage image, int32_t* stride) {
  // Cleared before any check, so every failing path leaves a stride of 0 beside the null pointer.
  if (stride != nullptr) *stride = 0;
  if (image == nullptr || image->image.isNull()) return nullptr;
  // bits() copies an image that shares its pixels, which can run out of
  // memory.
  uint8_t* bits = qvx::guarded(static_cast<uint8_t*>(nullptr), [&] { return image->image.bits(); });
  if (stride != nullptr && bits != nullptr) *stride = static_cast<int32_t>(image->image.bytesPerLine());
  return bits;
}
}
