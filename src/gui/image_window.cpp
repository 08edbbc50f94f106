/*
 * Shows one slot's image in an MDI sub-window and handles the mouse over it. ImageWindow builds a
 * scroll area holding an ImageView plus a status bar, and refresh renders the slot. The view then
 * either wraps the slot's own bitmap or shows a grey picture. After redraw_visible the view
 * switches to partial mode: each paint renders only the still-missing bitmap strips under the
 * exposed rectangle into its own buffer. Left-button drags create or move the slot's marks, or go
 * to a LineMarking when one is set. The right button opens the pixel and region commands, and a
 * wheel over the viewport zooms around the cursor.
 */
#include "image_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "core/numbers.h"
#include "image/statistics.h"
#include "line_prompt.h"
#include "qt_adapter.h"
#include "view/histogram.h"
#include "workbench/pixel_tools.h"
#include "view/render.h"
#include "view/window_coords.h"
#include "workbench/slot_display.h"

namespace kv::gui {

namespace {

// The 64-bit product keeps large images from overflowing before the division: 3000 px at 25 %
// gives 750. Each side is at least 1, so a 1-pixel image at 25 % still gets a 1-pixel widget
// instead of 0.
QSize zoomed(int width, int height, int zoom) {
    return {std::max(1, static_cast<int>(int64_t{width} * zoom / 100)),
            std::max(1, static_cast<int>(int64_t{height} * zoom / 100))};
}

/// A picture over the engine's bitmap without a copy; the caller keeps the bitmap alive
/// and unchanged while the picture is in use.
QImage wrap(const Bitmap& bitmap) {
    // A null picture makes paintEvent fill the area with black instead of drawing.
    if (bitmap.width < 1 || bitmap.height < 1 || bitmap.pixels.empty()) return {};
    // Each row is width * 4 bytes with no padding; Format_RGB32 ignores the fourth byte.
    return QImage(reinterpret_cast<const uchar*>(bitmap.pixels.data()), bitmap.width, bitmap.height,
                  bitmap.width * 4, QImage::Format_RGB32);
}

/// Drawing for the screen: all cores, but no event pump (painting must not re-enter the
/// event loop) and no abort (Esc is meant for commands).
Run paint_run(const Workbench& wb) {
    Run run;
    // With the multicore setting off, rendering for the screen uses a single thread.
    run.threads = wb.settings.multicore ? hardware_threads() : 1;
    return run;
}

Mark clamp_mark(Mark m, const Image& image) {
    // The upper bound max(0, size - 1) keeps the clamp range valid even for an empty image. At
    // width 100 an x1 of 150 becomes 99; corners are not reordered.
    auto cx = [&](int v) { return std::clamp(v, 0, std::max(0, image.width - 1)); };
    auto cy = [&](int v) { return std::clamp(v, 0, std::max(0, image.height - 1)); };
    m.x0 = cx(m.x0);
    m.x1 = cx(m.x1);
    m.y0 = cy(m.y0);
    m.y1 = cy(m.y1);
    return m;
}

// Index 0 and 1 colour the two main marks; extra marks share kExtraColour.
const QColor kMarkColours[2] = {QColor(255, 220, 0), QColor(0, 220, 255)};
const QColor kExtraColour(80, 255, 80);

}  // namespace

// ---------------------------------------------------------------------------------------
// ImageView

ImageView::ImageView(Workbench& wb, int slot, ImageWindow* owner, QWidget* parent)
    : QWidget(parent), m_wb(wb), m_slot(slot), m_owner(owner) {
    // Move events then arrive without a pressed button, which feeds the pixel readout in
    // mouseMoveEvent.
    setMouseTracking(true);
    // paintEvent covers every exposed pixel (black or picture), so Qt can skip clearing the
    // background.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

int ImageView::zoom() const {
    // Every conversion between window and image pixels in this file goes through this zoom, not
    // the raw zoom_percent.
    return coordinate_zoom(m_wb.slot(m_slot).view.zoom_percent);
}

void ImageView::show_rendered(int image_width, int image_height, int zoom) {
    // m_shared keeps the slot's bitmap with the view because m_picture points into its pixels
    // without a copy.
    m_shared = m_wb.slot(m_slot).view.bitmap;
    m_partial = false;
    // Leaving partial mode also forgets which strips were drawn, so a later redraw_visible starts
    // from nothing.
    m_valid = QRegion();
    m_picture = m_shared ? wrap(*m_shared) : QImage();
    setFixedSize(zoomed(image_width, image_height, zoom));
    update();
}

void ImageView::set_picture(QImage picture, int image_width, int image_height, int zoom) {
    // The picture owns its data here, so the shared bitmap is no longer needed.
    m_shared.reset();
    m_partial = false;
    m_picture = std::move(picture);
    setFixedSize(zoomed(image_width, image_height, zoom));
    update();
}

void ImageView::redraw_visible() {
    const Slot& s = m_wb.slot(m_slot);
    if (!s.used) return;
    // The next paints render only exposed strips into m_own; clearing m_valid makes all of them
    // count as missing.
    m_partial = true;
    m_valid = QRegion();
    update();
}

void ImageView::ensure_drawn(const QRect& widget_rect) {
    const Slot& s = m_wb.slot(m_slot);
    const int z = zoom();
    const int scale = render_scale(z);
    const BitmapSize size = bitmap_size(s.image.width, s.image.height, scale);
    // The bitmap pixels under the widget rectangle, one pixel of margin for rounding.
    const QRect bitmap_full(0, 0, size.width, size.height);
    // Widget pixels map to bitmap pixels by scale / zoom, widened by one pixel per side. With
    // scale 100 and zoom 200, widget columns 0..399 need bitmap columns -1..201, which the
    // intersection trims to the bitmap.
    QRect need(QPoint(static_cast<int>(int64_t{widget_rect.left()} * scale / z) - 1,
                      static_cast<int>(int64_t{widget_rect.top()} * scale / z) - 1),
               QPoint(static_cast<int>(int64_t{widget_rect.right() + 1} * scale / z) + 1,
                      static_cast<int>(int64_t{widget_rect.bottom() + 1} * scale / z) + 1));
    need = need.intersected(bitmap_full);
    if (need.isEmpty()) return;
    // A new bitmap size (after a zoom step changes the scale) makes every earlier strip useless.
    if (m_own.width != size.width || m_own.height != size.height) m_valid = QRegion();
    // Only what is exposed and not drawn yet is drawn; scrolling adds strips.
    const QRect missing = QRegion(need).subtracted(m_valid).boundingRect();
    if (missing.isEmpty()) return;
    RenderRequest request;
    request.scale = scale;
    request.region =
        BitmapRect{missing.left(), missing.top(), missing.right() + 1, missing.bottom() + 1};
    QElapsedTimer clock;
    clock.start();
    if (!render_bitmap(s, request, m_own, paint_run(m_wb)).ok()) {
        // The buffer may have moved: never leave the picture pointing into it.
        m_picture = QImage();
        m_valid = QRegion();
        return;
    }
    // Nanoseconds divided by 1e6 give milliseconds with fractions.
    m_last_draw_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    m_valid += missing;
    // Re-wrapped after every render because rendering may have moved m_own's buffer.
    m_picture = wrap(m_own);
}

void ImageView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // The partial render runs before the null check because it is what sets m_picture.
    if (m_partial) ensure_drawn(event->rect());
    if (m_picture.isNull()) {
        painter.fillRect(event->rect(), Qt::black);
    } else {
        // Only the exposed part is stretched: the clip keeps large pictures cheap.
        painter.setClipRect(event->rect());
        // The picture is stretched to the widget, since the bitmap may be coarser than the zoom.
        painter.drawImage(QRectF(rect()), m_picture);
    }
    draw_marks(painter);
    if (m_lines) {
        const int z = zoom();
        // Half an image pixel in window pixels: at zoom 400 this is 2.0, so lines join pixel
        // centres.
        const double half = z / 200.0;  // centre of an image pixel
        draw_marked_lines(
            painter, *m_lines, m_slot,
            [&](int x, int y) {
                return QPointF(window_from_image(x, z) + half, window_from_image(y, z) + half);
            },
            2 * std::max(1, z / 100));
    }
}

QPoint ImageView::window_pos(int x, int y) const {
    return {window_from_image(x, zoom()), window_from_image(y, zoom())};
}

QPoint ImageView::image_pixel(const QPoint& pos) const {
    const Image& image = m_wb.slot(m_slot).image;
    // Clamping gives the nearest edge pixel for positions beyond the image, as the mouse drags
    // past it.
    return {std::clamp(image_from_window(pos.x(), zoom()), 0, std::max(0, image.width - 1)),
            std::clamp(image_from_window(pos.y(), zoom()), 0, std::max(0, image.height - 1))};
}

void ImageView::set_line_marking(LineMarking* marking) {
    // Only the old marking's connections to this view are cut, so its changes stop triggering
    // repaints here.
    if (m_lines) disconnect(m_lines, nullptr, this, nullptr);
    m_lines = marking;
    if (marking)
        connect(marking, &LineMarking::changed, this, [this](int slot) {
            // The marking is shared across slots, so changes for other slots are ignored.
            if (slot == m_slot) update();
        });
    update();
}

QRect ImageView::mark_rect(const Mark& m) const {
    const QPoint a = window_pos(m.x0, m.y0);
    // b is the window position of the pixel after x1, minus one, making the rectangle cover whole
    // pixels: at zoom 200, x0 = x1 = 3 gives window columns 6..7. The max below keeps a single
    // pixel at low zoom from turning the rectangle inside out.
    const QPoint b = window_pos(m.x1 + 1, m.y1 + 1) - QPoint(1, 1);
    return QRect(a, QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

void ImageView::draw_marks(QPainter& painter) const {
    const Marks& marks = m_wb.slot(m_slot).marks;
    // Integer half pixel for point crosses: 0 up to 399 %, 2 at 400 %.
    const int half = std::max(0, zoom() / 200);
    auto draw = [&](const Mark& m, const QColor& colour, const QString& number) {
        painter.setPen(QPen(colour, 1));
        if (m.kind == Mark::Kind::rectangle) {
            const QRect r = mark_rect(m);
            painter.drawRect(r.adjusted(0, 0, -1, -1).normalized());
            if (!number.isEmpty()) painter.drawText(r.topLeft() + QPoint(3, 12), number);
        } else if (m.kind == Mark::Kind::point) {
            const QPoint c = window_pos(m.x0, m.y0) + QPoint(half, half);
            painter.drawLine(c - QPoint(6, 0), c + QPoint(6, 0));
            painter.drawLine(c - QPoint(0, 6), c + QPoint(0, 6));
            if (!number.isEmpty()) painter.drawText(c + QPoint(4, -4), number);
        }
    };
    for (size_t i = 0; i < marks.extra.size(); ++i)
        draw(marks.extra[i], kExtraColour, QString::number(i + 1));
    // While a new mark is drawn its frame follows the mouse; the old mark stays hidden.
    const bool drawing = m_drag == Drag::new_mark || m_drag == Drag::new_extra;
    for (int i = 0; i < 2; ++i) {
        // The main mark being replaced is hidden so only the dashed frame shows where it will go.
        if (drawing && m_drag == Drag::new_mark && i == m_drag_index) continue;
        draw(marks.mark[static_cast<size_t>(i)], kMarkColours[i], {});
    }
    if (drawing && m_current != m_press) {
        painter.setPen(
            QPen(m_drag == Drag::new_extra ? kExtraColour : kMarkColours[std::max(0, m_drag_index)],
                 1, Qt::DashLine));
        painter.drawRect(QRect(m_press, m_current).normalized());
    }
}

int ImageView::mark_at(const QPoint& pos) const {
    const Marks& marks = m_wb.slot(m_slot).marks;
    auto hit = [&](const Mark& m) {
        if (m.kind == Mark::Kind::rectangle)
            return mark_rect(m).adjusted(-2, -2, 2, 2).contains(pos);
        if (m.kind == Mark::Kind::point) {
            const QPoint d = pos - window_pos(m.x0, m.y0);
            return std::abs(d.x()) <= 5 && std::abs(d.y()) <= 5;
        }
        return false;
    };
    // The mark drawn last lies on top.
    for (int i = 1; i >= 0; --i)
        if (hit(marks.mark[static_cast<size_t>(i)])) return i;
    // Extras are tested from the last one back, returning 2 + their list index; -1 means nothing
    // was hit.
    for (int i = static_cast<int>(marks.extra.size()) - 1; i >= 0; --i)
        if (hit(marks.extra[static_cast<size_t>(i)])) return 2 + i;
    return -1;
}

Mark& ImageView::mark_ref(int index) {
    Marks& marks = m_wb.slot(m_slot).marks;
    // Indexes follow mark_at: 0 and 1 are the main marks, 2 and above the extras.
    if (index < 2) return marks.mark[static_cast<size_t>(index)];
    return marks.extra[static_cast<size_t>(index - 2)];
}

QPoint ImageView::clamped(const QPoint& pos) const {
    return {std::clamp(pos.x(), 0, std::max(0, width() - 1)),
            std::clamp(pos.y(), 0, std::max(0, height() - 1))};
}

void ImageView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_wb.slot(m_slot).used) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A press also activates this sub-window, so commands act on the slot under the mouse.
    if (QMdiArea* area = m_owner->mdiArea()) area->setActiveSubWindow(m_owner);
    m_press = clamped(event->position().toPoint());
    // A line marking takes the press over completely; no mark drag starts.
    if (m_lines) {
        const QPoint p = image_pixel(m_press);
        m_lines->press(m_slot, p.x(), p.y());
        return;
    }
    m_current = m_press;
    const Marks& marks = m_wb.slot(m_slot).marks;
    if (event->modifiers() & Qt::ControlModifier) {
        m_drag = Drag::new_extra;
        m_drag_index = -1;
    } else if (int hit = mark_at(m_press); hit >= 0) {
        m_drag = Drag::move_mark;
        m_drag_index = hit;
        // The mark as it was at the press; moves are computed from it so rounding never
        // accumulates.
        m_move_start = mark_ref(hit);
    } else {
        m_drag = Drag::new_mark;
        // A new mark fills mark 0 while it is hidden, otherwise it replaces mark 1.
        m_drag_index = !marks.mark[0].shown() ? 0 : 1;
    }
    update();
}

void ImageView::mouseMoveEvent(QMouseEvent* event) {
    const Slot& s = m_wb.slot(m_slot);
    if (!s.used) return;
    const QPoint pos = event->position().toPoint();
    if (m_lines && m_lines->in_progress()) {
        const QPoint p = image_pixel(clamped(pos));
        m_lines->move_to(m_slot, p.x(), p.y());
    }
    // Without a drag the move only updates the readout, which may describe positions outside the
    // image.
    if (m_drag == Drag::none) {
        const int z = zoom();
        const std::string word = m_wb.tr(text_id(42, 3), "Wert");
        m_owner->set_readout(qs(pixel_readout(s.image, readout_from_window(pos.x(), z),
                                              readout_from_window(pos.y(), z), word)));
        return;
    }
    m_current = clamped(pos);
    // Dragging near the edge scrolls the view, using the unclamped position.
    m_owner->scroll_to_show(pos);
    if (m_drag == Drag::move_mark) {
        const int z = zoom();
        // Window distance becomes image distance: at zoom 200, 10 window pixels move the mark 5
        // image pixels; the division truncates toward zero.
        const int dx = static_cast<int>(int64_t{m_current.x() - m_press.x()} * 100 / z);
        const int dy = static_cast<int>(int64_t{m_current.y() - m_press.y()} * 100 / z);
        // The mark keeps its size and stays inside the image.
        Mark m = m_move_start;
        const int w = m.x1 - m.x0, h = m.y1 - m.y0;
        // The limit keeps x1 = x0 + w inside the image: width 100 and w = 9 allow x0 at most 90.
        m.x0 = std::clamp(m.x0 + dx, 0, std::max(0, s.image.width - 1 - w));
        m.y0 = std::clamp(m.y0 + dy, 0, std::max(0, s.image.height - 1 - h));
        m.x1 = m.x0 + w;
        m.y1 = m.y0 + h;
        mark_ref(m_drag_index) = m;
    }
    update();
}

void ImageView::mouseReleaseEvent(QMouseEvent* event) {
    if (m_lines && event->button() == Qt::LeftButton && m_wb.slot(m_slot).used) {
        const QPoint p = image_pixel(clamped(event->position().toPoint()));
        m_lines->release(m_slot, p.x(), p.y());
        return;
    }
    if (event->button() != Qt::LeftButton || m_drag == Drag::none) return;
    Slot& s = m_wb.slot(m_slot);
    const Drag drag = m_drag;
    // Cleared before the mark is stored so draw_marks no longer hides the replaced mark.
    m_drag = Drag::none;
    if (drag == Drag::new_mark || drag == Drag::new_extra) {
        const int z = zoom();
        Mark m;
        // A release at the press position makes a point mark; any movement makes a rectangle from
        // the frame.
        if (m_current == m_press) {
            m = Mark::point(image_from_window(m_press.x(), z), image_from_window(m_press.y(), z));
        } else {
            const QRect frame = QRect(m_press, m_current).normalized();
            m = mark_from_frame(frame.left(), frame.top(), frame.width(), frame.height(), z);
        }
        m = clamp_mark(m, s.image);
        if (drag == Drag::new_extra)
            s.marks.extra.push_back(m);
        else
            s.marks.mark[static_cast<size_t>(m_drag_index)] = m;
    }
    // A moved mark was written during the moves; the release only repaints and notifies.
    update();
    m_owner->notify_marks_changed();
}

void ImageView::contextMenuEvent(QContextMenuEvent* event) {
    Slot& s = m_wb.slot(m_slot);
    // No menu while a command runs or the slot is empty.
    if (!s.used || m_wb.busy) return;
    const QPoint pos = event->pos();
    const int z = zoom();
    const int x = readout_from_window(pos.x(), z);
    const int y = readout_from_window(pos.y(), z);
    QMenu menu(this);
    // Each item keeps its key in the popup menus' section, whichever items are shown.
    auto add = [&](uint32_t key, const char* caption, auto handler, bool enabled = true) {
        QAction* a = menu.addAction(tr_text(m_wb.language, text_id(10, key), caption));
        a->setEnabled(enabled);
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    // The slot's values changed in place: statistics, histograms and every view follow.
    auto changed = [this] {
        refresh_statistics(m_wb, m_slot, false, true);
        request_redraw(m_wb, m_slot);
        m_wb.host().histogram_changed(m_slot);
        m_owner->notify_pixels_changed();
    };

    const int hit = mark_at(pos);
    // A hit on a rectangle offers only region commands and returns before the pixel commands.
    if (hit >= 0 && mark_ref(hit).kind == Mark::Kind::rectangle) {
        const Mark region = mark_ref(hit);
        add(1, "&Markierung ausblenden", [this, hit] {
            Marks& marks = m_wb.slot(m_slot).marks;
            if (hit < 2)
                marks.remove(hit);
            else
                marks.extra.erase(marks.extra.begin() + (hit - 2));
            update();
            m_owner->notify_marks_changed();
        });
        // Writing into a region waits for the undo frames, so it cannot be taken back.
        add(
            2, "&Pixel im Bereich auf einen Wert setzen", [] {}, false);
        add(3, "&Statistik für den Bereich anzeigen", [this, region] {
            const std::string text = region_statistics_text(
                m_wb.slot(m_slot).image, {region.x0, region.y0, region.x1, region.y1},
                &m_wb.language);
            if (!text.empty()) m_wb.host().message(text);
        });
        menu.exec(event->globalPos());
        return;
    }
    // The pixel commands need a position inside the image; elsewhere no menu opens.
    if (x < 0 || y < 0 || x >= s.image.width || y >= s.image.height) return;
    // Row-major index shared by all planes; planes are numbered from 1.
    const size_t at = static_cast<size_t>(y) * static_cast<size_t>(s.image.width) + x;
    const bool colour = s.image.plane_count >= 3;
    bool transparent = false;
    // The pixel counts as transparent when any plane holds an undefined value there.
    for (int p = 1; p <= s.image.plane_count; ++p)
        transparent = transparent || !is_defined(s.image.plane(p).data()[at]);
    const bool any_mark = s.marks.mark[0].shown() || s.marks.mark[1].shown();

    add(4, "&Pixelwert ändern", [this, x, y, at, changed] {
        Slot& slot = m_wb.slot(m_slot);
        bool any = false;
        for (int p = 1; p <= slot.image.plane_count; ++p) {
            const float old = slot.image.plane(p).data()[at];
            // One prompt per plane; a cancel or an unreadable or infinite value stops the rest,
            // but planes already set stay changed.
            const auto answer = m_wb.host().prompt_value(
                m_wb.tr(text_id(42, 4), "Eingabe"),
                "X: " + std::to_string(x) + "  Y: " + std::to_string(y), format_general(old, 5));
            if (!answer) break;
            const auto value = parse_double(*answer);
            if (!value || !std::isfinite(*value)) break;
            slot.image.plane(p).data()[at] = static_cast<float>(*value);
            any = true;
        }
        if (any) changed();
    });
    if (any_mark) {
        add(5, "&Markierungen ausblenden", [this] {
            Marks& marks = m_wb.slot(m_slot).marks;
            marks.mark[0] = Mark{};
            marks.mark[1] = Mark{};
            update();
            m_owner->notify_marks_changed();
        });
    }
    // White and grey points make a colour-corrected copy and wait for the colour
    // commands; the neighbour fills wait for the background tools.
    add(
        6, "P&ixel als Schwarzwert nehmen",
        [this, x, y] {
            // When pixel_values yields nothing the black level is left alone, but the window is
            // still notified.
            if (auto level = pixel_values(m_wb.slot(m_slot).image, x, y))
                take_as_black_level(m_wb, m_slot, *level);
            m_owner->notify_pixels_changed();
        },
        !transparent);
    if (colour) {
        add(
            7, "Pi&xel als Weißwert nehmen", [] {}, false);
        add(
            8, "Pixel als &Grauwert (RGB Gammakorrektur)", [] {}, false);
    }
    add(9, "&Umgebung (15x15) als Schwarzwert", [this, x, y] {
        take_as_black_level(m_wb, m_slot, surroundings_mean(m_wb.slot(m_slot).image, x, y));
        m_owner->notify_pixels_changed();
    });
    if (colour) {
        add(
            10, "Umgebung  (15x15) als Weißwert", [] {}, false);
        add(
            11, "Umgebung (15x15) als Grauwert", [] {}, false);
    }
    if (!transparent) {
        add(12, "&Wert transparent machen", [this, x, y] {
            make_value_transparent(m_wb, m_slot, x, y);
            m_owner->notify_pixels_changed();
        });
    }
    if (transparent) {
        add(13, "&Transparenz auf Wert", [this] {
            std::array<float, 3> values{0, 0, 0};
            // One value per plane, at most three: a one-plane image asks once.
            const int planes = std::clamp(m_wb.slot(m_slot).image.plane_count, 1, 3);
            for (int p = 0; p < planes; ++p) {
                const auto answer = m_wb.host().prompt_value(
                    m_wb.tr(text_id(42, 4), "Eingabe"),
                    m_wb.tr(text_id(42, 5), "Wert anstelle von Transparenz"), "0");
                const auto value = answer ? parse_double(*answer) : std::nullopt;
                // A cancelled or unreadable answer changes nothing.
                if (!value || !std::isfinite(*value)) return;
                values[static_cast<size_t>(p)] = static_cast<float>(*value);
            }
            fill_transparent(m_wb, m_slot, values);
            m_owner->notify_pixels_changed();
        });
        add(
            14, "Transparenz durch &Nachbarpixel ersetzen", [] {}, false);
        if (!colour)
            add(
                15, "Transparen&z ersetzen Bayer Pattern", [] {}, false);
    }
    menu.addSeparator();
    add(16, "&BMP in den Zwischenspeicher", [this] {
        // The copy is always at 1:1, whatever the window's zoom.
        Bitmap full;
        RenderRequest request;
        request.scale = 100;
        if (render_bitmap(m_wb.slot(m_slot), request, full, paint_run(m_wb)).ok())
            QApplication::clipboard()->setImage(to_qimage(full));
    });
    add(17, "Bild&statistik zeigen", [this] {
        const Image& image = m_wb.slot(m_slot).image;
        const std::string text = region_statistics_text(
            image, {0, 0, image.width - 1, image.height - 1}, &m_wb.language);
        if (!text.empty()) m_wb.host().message(text);
    });
    menu.exec(event->globalPos());
}

// ---------------------------------------------------------------------------------------
// ImageWindow

ImageWindow::ImageWindow(Workbench& wb, int slot, QWidget* parent)
    : QMdiSubWindow(parent), m_wb(wb), m_slot(slot) {
    // Closing deletes the window, so closed and the flag in close_quietly are its last acts.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QString("ImageWindow%1").arg(slot));
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_scroll = new QScrollArea(body);
    m_scroll->setBackgroundRole(QPalette::Dark);
    m_scroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_view = new ImageView(wb, slot, this, m_scroll);
    m_scroll->setWidget(m_view);
    // The viewport's wheel events go to eventFilter, which turns them into zoom steps.
    m_scroll->viewport()->installEventFilter(this);
    auto* status = new QStatusBar(body);
    status->setSizeGripEnabled(false);
    m_zoom_label = new QLabel(status);
    m_size_label = new QLabel(status);
    m_progress_label = new QLabel(status);
    m_progress = new QProgressBar(status);
    m_progress->setRange(0, 100);
    m_progress->setMaximumWidth(120);
    m_progress->setMaximumHeight(14);
    m_progress->setTextVisible(false);
    // Progress widgets stay hidden until show_progress gets a value between 0 and 99.
    m_progress->hide();
    m_progress_label->hide();
    status->addWidget(m_zoom_label);
    status->addWidget(m_size_label, 1);
    status->addPermanentWidget(m_progress_label);
    status->addPermanentWidget(m_progress);
    layout->addWidget(m_scroll, 1);
    layout->addWidget(status);
    setWidget(body);
    setFocusPolicy(Qt::StrongFocus);
    refresh();
}

void ImageWindow::refresh() {
    // The bitmap may be coarser than the zoom (25 or 50 %); the view stretches it.
    const bool rendered = render_slot(m_wb, m_slot).ok();
    const Slot& s = m_wb.slot(m_slot);
    // A zoom of 0 or less is shown and sized as 100 %.
    const int zoom = s.view.zoom_percent > 0 ? s.view.zoom_percent : 100;
    if (rendered && s.view.bitmap)
        m_view->show_rendered(s.image.width, s.image.height, zoom);
    else
        m_view->set_picture(grey_picture(s), s.image.width, s.image.height, zoom);
    m_zoom_label->setText(tr_text(m_wb.language, text_id(42, 1), "Zoom:") + ' ' +
                          QString::number(zoom) + "%");
    m_size_label->setText(tr_text(m_wb.language, text_id(42, 2), "Größe:") + ' ' +
                          QString::number(s.image.width) + " x " + QString::number(s.image.height));
    update_caption();
}

void ImageWindow::set_zoom(int zoom, QPoint anchor) {
    Slot& s = m_wb.slot(m_slot);
    const int old = coordinate_zoom(s.view.zoom_percent);
    // Compared with the stored percent, not the coordinate zoom, so the same value does nothing.
    if (zoom == s.view.zoom_percent) return;
    QScrollBar* h = m_scroll->horizontalScrollBar();
    QScrollBar* v = m_scroll->verticalScrollBar();
    const QSize port = m_scroll->viewport()->size();
    // A negative anchor means the viewport centre, as used for menu or keyboard zoom.
    if (anchor.x() < 0) anchor = QPoint(port.width() / 2, port.height() / 2);
    // The image point under the anchor, in image pixels (fractions kept).
    const double ix = (h->value() + anchor.x()) * 100.0 / old;
    const double iy = (v->value() + anchor.y()) * 100.0 / old;
    s.view.zoom_percent = zoom;
    refresh();
    Q_EMIT zoomChanged(m_slot);
    // The readout is cleared because the pixel under the mouse is now a different one.
    Q_EMIT readout(QString());
    // Set after refresh so the scroll range already matches the new size. Continuing the example,
    // zoom 200 gives 1000 - 200 = 800, keeping image x 500 under the anchor.
    h->setValue(static_cast<int>(ix * zoom / 100.0) - anchor.x());
    v->setValue(static_cast<int>(iy * zoom / 100.0) - anchor.y());
}

void ImageWindow::wheel_zoom(bool up, QPoint anchor) {
    const Slot& s = m_wb.slot(m_slot);
    if (!s.used) return;
    // The next zoom step is chosen from the current one and the image size.
    const int zoom = kv::wheel_zoom(s.view.zoom_percent, up, s.image.width, s.image.height);
    set_zoom(zoom, anchor);
}

QSize ImageWindow::frame_size() const {
    // Title, borders, status bar and any visible scroll bars: everything around the picture.
    return size() - m_scroll->viewport()->size();
}

void ImageWindow::fit_to_image(const QSize& available) {
    const QSize frame = frame_size();
    const QSize picture = m_view->size();
    QSize wanted = picture + frame;
    wanted = wanted.boundedTo(available);
    // When the picture does not fit, the scroll bars take room of their own; settle in
    // a few passes as they appear.
    for (int pass = 0; pass < 3; ++pass) {
        resize(wanted);
        const QSize inner = m_scroll->viewport()->size();
        if (inner.width() >= picture.width() && inner.height() >= picture.height()) break;
        QSize grow = wanted;
        if (inner.width() < picture.width())
            grow.rheight() += m_scroll->horizontalScrollBar()->sizeHint().height();
        if (inner.height() < picture.height())
            grow.rwidth() += m_scroll->verticalScrollBar()->sizeHint().width();
        grow = grow.boundedTo(available);
        if (grow == wanted) break;
        wanted = grow;
    }
}

void ImageWindow::update_caption() {
    const Slot& s = m_wb.slot(m_slot);
    QString name = qs(s.file_name);
    if (!m_wb.settings.full_path_caption) name = QFileInfo(name).fileName();
    // Room for the title is the width less 76, but never under 40 pixels; the middle of the name
    // is elided.
    const int room = std::max(40, width() - 76);
    setWindowTitle(fontMetrics().elidedText(name, Qt::ElideMiddle, room));
    setToolTip(qs(s.file_name));
}

void ImageWindow::show_progress(int percent, const QString& label) {
    // Values of 100 or more, or below 0, end the progress display.
    if (percent >= 100 || percent < 0) {
        m_progress->hide();
        m_progress_label->hide();
        return;
    }
    m_progress->setValue(percent);
    m_progress_label->setText(label);
    m_progress_label->setVisible(!label.isEmpty());
    m_progress->show();
}

void ImageWindow::set_readout(const QString& text) {
    m_readout = text;
    Q_EMIT readout(text);
}

void ImageWindow::scroll_to_show(const QPoint& view_pos) {
    // The 8-pixel margin keeps a little image visible beyond the mouse during a drag.
    m_scroll->ensureVisible(view_pos.x(), view_pos.y(), 8, 8);
}

void ImageWindow::close_quietly() {
    // Suppresses the closed signal for closes the program makes itself.
    m_quiet = true;
    close();
}

void ImageWindow::closeEvent(QCloseEvent* event) {
    if (!m_quiet) Q_EMIT closed(m_slot);
    QMdiSubWindow::closeEvent(event);
}

void ImageWindow::resizeEvent(QResizeEvent* event) {
    QMdiSubWindow::resizeEvent(event);
    // The caption's elided length depends on the width, so it is redone on every resize.
    update_caption();
}

void ImageWindow::keyPressEvent(QKeyEvent* event) {
    // Esc stops a running command; with nothing running the flag stays clear so the next
    // command does not stop at once.
    if (event->key() == Qt::Key_Escape) {
        // Only a running command sets the abort flag; Esc is consumed either way.
        if (m_wb.busy) m_wb.abort_requested = true;
        event->accept();
        return;
    }
    QMdiSubWindow::keyPressEvent(event);
}

bool ImageWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scroll->viewport() && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        const int delta = wheel->angleDelta().y();
        // The wheel position is in viewport coordinates, which is what set_zoom expects as its
        // anchor.
        if (delta != 0) wheel_zoom(delta > 0, wheel->position().toPoint());
        // Every wheel event is consumed, even with no vertical movement, so the scroll area never
        // scrolls by wheel.
        return true;
    }
    return QMdiSubWindow::eventFilter(watched, event);
}

}  // namespace kv::gui
