/*
 * Converts between engine and Qt types: window bounds to QRect and back, the engine's 32-bit
 * bitmap to an owned QImage, and plane 1 of a slot to an 8-bit grey picture.
 */
#include "qt_adapter.h"

#include <algorithm>
#include <cmath>

namespace kv::gui {

QRect to_qrect(const WindowBounds& b) {
    return QRect(b.left, b.top, b.width, b.height);
}

WindowBounds to_bounds(const QRect& r) {
    return {r.x(), r.y(), r.width(), r.height()};
}

QImage to_qimage(const Bitmap& bitmap) {
    if (bitmap.width < 1 || bitmap.height < 1 || bitmap.pixels.empty()) return {};
    // Rows are width*4 bytes with no padding; the wrapping QImage does not own the pixels, which
    // is why it is copied.
    QImage wrapped(reinterpret_cast<const uchar*>(bitmap.pixels.data()), bitmap.width,
                   bitmap.height, bitmap.width * 4, QImage::Format_RGB32);
    return wrapped.copy();  // the bitmap may be rebuilt while the picture is shown
}

QImage grey_picture(const Slot& slot) {
    const Image& im = slot.image;
    if (!slot.used || im.width < 1 || im.height < 1 || im.plane(1).size() < im.pixel_count())
        return {};
    QImage out(im.width, im.height, QImage::Format_Grayscale8);
    const float black = slot.view.black;
    // The 1e-6 floor keeps a view with white at or below black from dividing by zero; then every
    // value above black becomes white.
    const float span = std::max(slot.view.white - black, 1e-6f);
    const float* src = im.plane(1).data();
    for (int y = 0; y < im.height; ++y) {
        uchar* row = out.scanLine(y);
        for (int x = 0; x < im.width; ++x) {
            const float v = src[static_cast<size_t>(y) * im.width + x];
            // For example black 100, white 300 and v 200 give (200-100)*255/200 = 127.5, stored as
            // 127; undefined values are black.
            float g = is_defined(v) ? (v - black) * 255.0f / span : 0.0f;
            if (!(g >= 0)) g = 0;  // NaN too
            row[x] = static_cast<uchar>(std::min(g, 255.0f));
        }
    }
    return out;
}

}  // namespace kv::gui
