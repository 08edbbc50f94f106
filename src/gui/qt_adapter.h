#pragma once
// The one place where Qt types and engine types meet: texts, rectangles and pictures.

#include <QImage>
#include <QRect>
#include <QString>
#include <string>
#include <string_view>

#include "core/language.h"
#include "core/settings.h"
#include "image/bitmap.h"
#include "workbench/slot_table.h"

namespace kv::gui {

/// Engine texts are UTF-8.
inline QString qs(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
inline std::string to_std(const QString& text) {
    return text.toUtf8().toStdString();
}

/// The language's text for `id`, or `german` (UTF-8) when it has none.
inline QString tr_text(const Language& language, uint32_t id, std::string_view german) {
    return qs(language.tr(id, german));
}

QRect to_qrect(const WindowBounds& b);
WindowBounds to_bounds(const QRect& r);

/// A copy of the engine's 0xffRRGGBB bitmap as a picture.
QImage to_qimage(const Bitmap& bitmap);

/// A plain picture of plane 1, black..white of the slot's view mapped linearly to grey,
/// at full image size. Used until a rendered bitmap is available.
QImage grey_picture(const Slot& slot);

}  // namespace kv::gui
