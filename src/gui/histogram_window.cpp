/*
 * Draws a slot's histogram with its black and white markers and, in tone-curve mode, five
 * draggable curve points, and lets the user edit them. HistogramView reads and writes the slot's
 * SlotView directly. HistogramWindow adds the gamma slider, the transfer button, three option
 * boxes and a popup menu of scaling commands. The window follows the active slot through a 100 ms
 * timer. Every display change clamps the values, marks the slot for redraw, emits displayChanged
 * and restarts a 600 ms single-shot timer; request_redraw runs once that timer fires, after
 * dragging has paused.
 */
#include "histogram_window.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <iterator>

#include "core/numbers.h"
#include "qt_adapter.h"
#include "view/display_state.h"
#include "view/histogram.h"
#include "view/render.h"
#include "view/window_coords.h"
#include "workbench/apply_scaling.h"
#include "workbench/histogram_presets.h"
#include "workbench/slot_display.h"

namespace kv::gui {

namespace {

// The histogram's drawing: the tone curve's top margin and the marker strip below.
constexpr int kCurveTop = 14;
constexpr int kMarkerStrip = 14;
constexpr int kDelayedRedrawMs = 600;
constexpr int kFollowMs = 100;

// The popup menu's commands (German, as run_menu_command takes them) with their keys in
// the histogram window's section.
const char* const kScale8 = "Auf 8 Bit skalieren (0->255) ";
const char* const kScale12 = "Auf 12 Bit skalieren (0->4095) ";
const char* const kScale16 = "Auf 16 Bit skalieren (0->65535) ";
const char* const kBlackZero = "Schwarzwert auf 0 setzen";
const char* const kAuto = "Automatisch skalieren";
const char* const kApply = "Übertrage die Skalierung auf die Bildwerte!";
const char* const kSave = "Histogrammeinstellungen speichern";
const char* const kLoad = "Histogrammeinstellungen laden";

// The window's section in the language list. The menu captions take ids 7..14 in the order below;
// e.g. kAuto, fifth in the list, gets text_id(41, 11).
constexpr uint32_t kSection = 41;

uint32_t menu_key(const std::string& caption) {
    const char* const order[] = {kScale8, kScale12, kScale16, kBlackZero,
                                 kAuto,   kApply,   kSave,    kLoad};
    for (uint32_t i = 0; i < std::size(order); ++i)
        if (caption == order[i]) return text_id(kSection, 7 + i);
    // A caption not in the list has no id, so tr_text falls back to the German text.
    return 0;
}

bool is_equalisation(float gamma) {
    // A non-positive gamma means equalisation unless it is the tone curve's own marker value.
    return gamma <= 0 && gamma != kToneCurveGamma;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// HistogramView

HistogramView::HistogramView(Workbench& wb, QWidget* parent) : QWidget(parent), m_wb(wb) {
    setMinimumSize(120, 60);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void HistogramView::set_slot(int slot) {
    m_slot = slot;
    // A drag in progress belongs to the old slot and is dropped.
    m_handle = Handle::none;
    update();
}

bool HistogramView::valid() const {
    return SlotTable::valid(m_slot) && m_wb.slot(m_slot).used;
}

// Maps a value to an x position: its clamped fraction of the slot's range, square-rooted when the
// square-root axis is on. Example: range 0..1000, value 250, width 400 gives 100 linear and 200
// with the square-root axis. An empty or inverted range gives 0.
double HistogramView::position_of(double value) const {
    if (!valid()) return 0;
    const SlotView& v = m_wb.slot(m_slot).view;
    const double range = double(v.range_high) - double(v.range_low);
    if (!(range > 0)) return 0;
    const double t = std::clamp((value - v.range_low) / range, 0.0, 1.0);
    return width() * (v.sqrt_histogram ? std::sqrt(t) : t);
}

int HistogramView::black_position() const {
    return valid() ? static_cast<int>(std::lround(position_of(m_wb.slot(m_slot).view.black))) : 0;
}

int HistogramView::white_position() const {
    return valid() ? static_cast<int>(std::lround(position_of(m_wb.slot(m_slot).view.white))) : 0;
}

int HistogramView::curve_height() const {
    // At least 1, because mouseMoveEvent divides by this height.
    return std::max(1, height() - kCurveTop - kMarkerStrip);
}

QPoint HistogramView::curve_point_position(int i) const {
    if (!valid()) return {};
    // y = 1 lies at kCurveTop and y = 0 at the bottom of the curve area.
    const CurvePoint& c = m_wb.slot(m_slot).view.curve_points[static_cast<size_t>(i)];
    const int h = curve_height();
    return {static_cast<int>(std::lround(position_of(c.x))),
            kCurveTop + static_cast<int>(std::lround((1 - c.y) * h))};
}

void HistogramView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(32, 32, 32));
    if (!valid()) return;
    const Slot& s = m_wb.slot(m_slot);
    const SlotView& v = s.view;
    const int w = width();
    const int bars = height() - kMarkerStrip;
    const int planes = std::clamp(s.image.plane_count, 1, 3);
    // At least 1, so a histogram with no counts cannot divide by zero.
    const double peak = std::max(1, v.histogram_peak);
    static const QColor kPlaneColours[3] = {QColor(230, 60, 60), QColor(60, 220, 60),
                                            QColor(80, 110, 255)};
    // Bins are spread evenly over the width on either axis: bin j stands for the value
    // under position j * width / 500.
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    for (int p = 0; p < planes; ++p) {
        const auto& bins = v.histograms[static_cast<size_t>(p)];
        painter.setPen(planes == 1 ? QColor(200, 200, 200) : kPlaneColours[p]);
        for (int x = 0; x < w; ++x) {
            // Each pixel column covers the range of bins that falls on it and draws the largest
            // count among them, so narrow peaks survive when there are more bins than columns.
            const int j0 = x * kHistogramBins / w;
            const int j1 = std::max(j0, (x + 1) * kHistogramBins / w - 1);
            int32_t count = 0;
            for (int j = j0; j <= std::min(j1, kHistogramBins); ++j)
                count = std::max(count, bins[j]);
            if (count <= 0) continue;
            // The bar height is scaled to the slot's histogram peak; any non-zero count shows at
            // least 1 pixel.
            const int h = std::max(1, static_cast<int>(count / peak * bars));
            painter.drawLine(x, bars - 1, x, bars - h);
        }
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    // The curve runs from the black marker at the bottom through points 1..5 to the white marker
    // at the top.
    if (v.gamma == kToneCurveGamma) {
        QPolygon line;
        line << QPoint(black_position(), kCurveTop + curve_height());
        for (int i = 1; i <= 5; ++i) line << curve_point_position(i);
        line << QPoint(white_position(), kCurveTop);
        painter.setPen(QColor(255, 220, 0));
        painter.drawPolyline(line);
        for (int i = 1; i <= 5; ++i) {
            const QPoint c = curve_point_position(i);
            painter.fillRect(QRect(c - QPoint(3, 3), QSize(7, 7)), QColor(255, 220, 0));
        }
    }

    // Draws a dotted line over the bars, a filled triangle in the marker strip, and the value
    // beside it.
    auto marker = [&](int x, const QColor& colour, double value, bool text_left) {
        painter.setPen(QPen(colour, 1, Qt::DotLine));
        painter.drawLine(x, 0, x, bars - 1);
        QPolygon triangle;
        triangle << QPoint(x, bars) << QPoint(x - 5, height() - 1) << QPoint(x + 5, height() - 1);
        painter.setPen(colour);
        painter.setBrush(colour);
        painter.drawPolygon(triangle);
        painter.setBrush(Qt::NoBrush);
        const QString text = qs(format_general(value, 6));
        const int tw = painter.fontMetrics().horizontalAdvance(text);
        // The text goes beside the marker, on the other side when there is no room.
        int tx = text_left ? x - 8 - tw : x + 8;
        // Moves the text to the other side when it would leave the view, and clamps it to x 0 as a
        // last resort.
        if (tx < 0) tx = x + 8;
        if (tx + tw > w) tx = std::max(0, x - 8 - tw);
        painter.drawText(QPoint(tx, height() - 3), text);
    };
    marker(black_position(), QColor(120, 160, 255), v.black, true);
    marker(white_position(), QColor(255, 255, 255), v.white, false);
}

void HistogramView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !valid()) return;
    const QPoint pos = event->position().toPoint();
    m_handle = Handle::none;
    // Curve points are tried before the markers, within a 5-pixel box, so a point near a marker
    // can still be grabbed.
    if (m_wb.slot(m_slot).view.gamma == kToneCurveGamma) {
        for (int i = 1; i <= 5; ++i) {
            const QPoint d = pos - curve_point_position(i);
            if (std::abs(d.x()) <= 5 && std::abs(d.y()) <= 5) {
                m_handle = Handle::curve;
                m_curve_index = i;
                return;
            }
        }
    }
    const int db = std::abs(pos.x() - black_position());
    const int dw = std::abs(pos.x() - white_position());
    // A marker is grabbed only within 6 pixels of the click.
    if (std::min(db, dw) > 6) return;
    // Markers close together: the side of the mouse decides.
    if (db < dw || (db == dw && pos.x() < white_position()))
        m_handle = Handle::black;
    else
        m_handle = Handle::white;
}

void HistogramView::mouseMoveEvent(QMouseEvent* event) {
    if (m_handle == Handle::none || !valid()) return;
    SlotView& v = m_wb.slot(m_slot).view;
    const int x = event->position().toPoint().x();
    const int w = width();
    if (m_handle == Handle::black) {
        // Black stays at least 3 pixels left of white, and white at least 3 pixels right of black,
        // so the two never cross.
        const int p = std::clamp(x, 0, std::max(0, white_position() - 3));
        v.black = static_cast<float>(histogram_pos_to_value(v, p, w));
    } else if (m_handle == Handle::white) {
        const int p = std::clamp(x, std::min(w, black_position() + 3), w);
        v.white = static_cast<float>(histogram_pos_to_value(v, p, w));
    } else {
        const int i = m_curve_index;
        const int left = i == 1 ? black_position() : curve_point_position(i - 1).x();
        const int right = i == 5 ? white_position() : curve_point_position(i + 1).x();
        // A curve point stays strictly between its neighbours. The min and max keep the clamp's
        // bounds in order when the neighbours are less than 2 pixels apart.
        const int p = std::clamp(x, std::min(left + 1, right), std::max(left + 1, right - 1));
        const int h = curve_height();
        const int top = std::clamp(event->position().toPoint().y(), kCurveTop, h + kCurveTop);
        CurvePoint& c = v.curve_points[static_cast<size_t>(i)];
        c.x = static_cast<float>(histogram_pos_to_value(v, p, w));
        // Converts the pixel row back to 0..1. Example: h 100 and a mouse 25 pixels below
        // kCurveTop give y 0.75.
        c.y = static_cast<float>(double(h - top + kCurveTop) / h);
    }
    update();
    // The window turns this signal into display_changed, which clamps the values and schedules the
    // full redraw.
    Q_EMIT displayDragged(m_slot);
}

void HistogramView::mouseReleaseEvent(QMouseEvent*) {
    m_handle = Handle::none;
}

void HistogramView::wheelEvent(QWheelEvent* event) {
    if (valid() && event->angleDelta().y() != 0)
        Q_EMIT wheelZoom(m_slot, event->angleDelta().y() > 0);
    event->accept();
}

// ---------------------------------------------------------------------------------------
// HistogramWindow

HistogramWindow::HistogramWindow(Workbench& wb, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), m_wb(wb) {
    setObjectName("HistogramWindow");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    m_view = new HistogramView(wb, this);
    layout->addWidget(m_view, 1);
    auto* row = new QHBoxLayout;
    m_gamma_button = new QPushButton(this);
    m_gamma = new QSlider(Qt::Horizontal, this);
    m_gamma->setRange(kGammaSliderMin, kGammaSliderMax);
    m_gamma->setValue(kGammaSliderOne);
    m_gamma->setContextMenuPolicy(Qt::CustomContextMenu);
    m_gamma_label = new QLabel(this);
    m_gamma_label->setMinimumWidth(40);
    row->addWidget(m_gamma_button);
    row->addWidget(m_gamma, 1);
    row->addWidget(m_gamma_label);
    layout->addLayout(row);
    auto* boxes = new QHBoxLayout;
    m_axis = new QCheckBox(this);
    m_soft = new QCheckBox(this);
    m_luma = new QCheckBox(this);
    boxes->addWidget(m_axis);
    boxes->addWidget(m_soft);
    boxes->addWidget(m_luma);
    boxes->addStretch(1);
    layout->addLayout(boxes);

    m_follow.setInterval(kFollowMs);
    connect(&m_follow, &QTimer::timeout, this, &HistogramWindow::follow_active_slot);
    // Runs for the window's whole life, shown or not.
    m_follow.start();
    m_redraw.setSingleShot(true);
    m_redraw.setInterval(kDelayedRedrawMs);
    connect(&m_redraw, &QTimer::timeout, this, [this] {
        // While a command runs, the redraw waits another full interval instead of being dropped.
        if (m_wb.busy) {
            m_redraw.start();
            return;
        }
        if (SlotTable::valid(m_slot) && m_wb.slot(m_slot).used) request_redraw(m_wb, m_slot);
    });

    connect(m_view, &HistogramView::displayDragged, this, [this] { display_changed(); });
    connect(m_view, &HistogramView::wheelZoom, this, &HistogramWindow::wheelZoom);
    connect(m_gamma, &QSlider::valueChanged, this, &HistogramWindow::slider_moved);
    connect(m_gamma, &QWidget::customContextMenuRequested, this, [this] {
        // A right click puts the power law back to gamma 1.
        if (!SlotTable::valid(m_slot) || m_wb.slot(m_slot).view.gamma <= 0) return;
        m_gamma->setValue(kGammaSliderOne);
    });
    connect(m_gamma_button, &QPushButton::clicked, this, [this] {
        if (!SlotTable::valid(m_slot) || !m_wb.slot(m_slot).used) return;
        // The button steps the slot to another transfer; update_controls then shows which controls
        // apply to it.
        cycle_transfer(m_wb.slot(m_slot).view);
        update_controls();
        display_changed();
    });
    connect(m_axis, &QCheckBox::toggled, this, [this](bool on) {
        if (m_loading || !SlotTable::valid(m_slot) || !m_wb.slot(m_slot).used) return;
        SlotView& v = m_wb.slot(m_slot).view;
        // The square-root axis changes the histogram's statistics. Among the transfers, only an
        // equalisation display is recomputed when the axis changes; the others only repaint the
        // histogram.
        v.sqrt_histogram = on;
        refresh_statistics(m_wb, m_slot, false, false);
        m_view->update();
        if (is_equalisation(v.gamma)) display_changed();
    });
    connect(m_soft, &QCheckBox::toggled, this, [this](bool on) {
        if (m_loading || !SlotTable::valid(m_slot) || !m_wb.slot(m_slot).used) return;
        SlotView& v = m_wb.slot(m_slot).view;
        // One box serves two settings: smoothing of the tone curve, or the soft gamma for the
        // other transfers.
        if (v.gamma == kToneCurveGamma)
            v.smooth_curve = on;
        else
            v.soft_gamma = on;
        display_changed();
    });
    connect(m_luma, &QCheckBox::toggled, this, [this](bool on) {
        if (m_loading || !SlotTable::valid(m_slot) || !m_wb.slot(m_slot).used) return;
        m_wb.slot(m_slot).view.luma_gamma = on;
        display_changed();
    });
    resize(345, 115);
    // Called last because update_controls, called inside, needs all the controls created above.
    translate();
}

void HistogramWindow::translate() {
    const Language& l = m_wb.language;
    setWindowTitle(tr_text(l, text_id(kSection, 1), "Histogramm"));
    m_gamma_button->setText(tr_text(l, text_id(kSection, 2), "&Gamma"));
    m_axis->setText(tr_text(l, text_id(kSection, 3), "Darstellung der X-Achse"));
    m_luma->setText(tr_text(l, text_id(kSection, 6), "Gamma nur auf Luma anwenden"));
    m_soft->setText(tr_text(l, text_id(kSection, 4), "gammanull"));
    update_controls();
}

void HistogramWindow::follow_active_slot() {
    // A running command owns its slots' pixels: no drags or redraws until it is done.
    if (isEnabled() == m_wb.busy) setEnabled(!m_wb.busy);
    int slot = m_wb.active_slot;
    if (!SlotTable::valid(slot) || !m_wb.slot(slot).used) slot = -1;
    if (slot == m_slot) return;
    // A drag waiting for its full redraw belongs to the slot shown until now.
    if (m_redraw.isActive()) {
        m_redraw.stop();
        if (SlotTable::valid(m_slot) && m_wb.slot(m_slot).used) request_redraw(m_wb, m_slot);
    }
    m_slot = slot;
    reload();
}

void HistogramWindow::reload() {
    // A slot that was freed since it was shown becomes -1.
    if (SlotTable::valid(m_slot) && !m_wb.slot(m_slot).used) m_slot = -1;
    m_view->set_slot(m_slot);
    update_controls();
}

void HistogramWindow::update_controls() {
    // Set while the controls are filled, so the valueChanged and toggled signals they emit do not
    // write back into the slot.
    m_loading = true;
    const bool on = SlotTable::valid(m_slot) && m_wb.slot(m_slot).used;
    for (QWidget* w : {static_cast<QWidget*>(m_gamma), static_cast<QWidget*>(m_gamma_button),
                       static_cast<QWidget*>(m_axis), static_cast<QWidget*>(m_soft),
                       static_cast<QWidget*>(m_luma)})
        w->setEnabled(on);
    if (on) {
        const Slot& s = m_wb.slot(m_slot);
        const SlotView& v = s.view;
        const bool curve = v.gamma == kToneCurveGamma;
        // The gamma slider has no meaning for the tone curve and is disabled; the label stays
        // empty then.
        m_gamma->setEnabled(!curve);
        if (!curve) m_gamma->setValue(slider_from_gamma(v.gamma));
        m_gamma_label->setText(curve ? QString() : qs(format_fixed(v.gamma, 2)));
        m_axis->setChecked(v.sqrt_histogram);
        m_soft->setText(curve ? tr_text(m_wb.language, text_id(kSection, 5), "abgerundet")
                              : tr_text(m_wb.language, text_id(kSection, 4), "gammanull"));
        m_soft->setChecked(curve ? v.smooth_curve : v.soft_gamma);
        m_luma->setChecked(v.luma_gamma);
        // Luma-only gamma needs at least three planes.
        m_luma->setEnabled(s.image.plane_count >= 3);
    } else {
        m_gamma_label->clear();
    }
    m_loading = false;
}

void HistogramWindow::slider_moved(int position) {
    if (m_loading || !SlotTable::valid(m_slot) || !m_wb.slot(m_slot).used) return;
    SlotView& v = m_wb.slot(m_slot).view;
    if (v.gamma == kToneCurveGamma) return;
    // The equalisation flag is passed so the slider stays within the family of the current
    // transfer.
    v.gamma = gamma_from_slider(position, is_equalisation(v.gamma));
    m_gamma_label->setText(qs(format_fixed(v.gamma, 2)));
    display_changed();
}

void HistogramWindow::display_changed() {
    if (!SlotTable::valid(m_slot) || !m_wb.slot(m_slot).used) return;
    Slot& s = m_wb.slot(m_slot);
    // The values are clamped first, so the view and the listeners of displayChanged see values
    // that fit the image.
    clamp_display(s.view, s.image);
    s.view.redraw_requested = true;
    m_view->update();
    Q_EMIT displayChanged(m_slot);
    m_redraw.start();
}

QStringList HistogramWindow::menu_captions() const {
    // The captions stay German because run_menu_command identifies commands by them; only the menu
    // shows translations.
    QStringList list;
    for (const char* c : {kScale8, kScale12, kScale16, kBlackZero, kAuto, kApply, kSave, kLoad})
        list << QString::fromUtf8(c);
    return list;
}

void HistogramWindow::run_menu_command(const QString& caption) {
    // Ignored while a command runs, or when no used slot is shown.
    if (!SlotTable::valid(m_slot) || !m_wb.slot(m_slot).used || m_wb.busy) return;
    const int slot = m_slot;
    const std::string c = to_std(caption);
    if (c == kScale8) {
        scale_to_bit_range(m_wb, slot, 255);
    } else if (c == kScale12) {
        scale_to_bit_range(m_wb, slot, 4095);
    } else if (c == kScale16) {
        scale_to_bit_range(m_wb, slot, 65535);
    } else if (c == kBlackZero) {
        set_black_to_zero(m_wb, slot);
    } else if (c == kAuto) {
        auto_scale(m_wb, slot);
    } else if (c == kApply) {
        // The scaled copy becomes the active slot; the timer follows it.
        m_wb.active_slot = slot;
        (void)apply_scaling_command(m_wb);
        // The follow timer reloads the window once the copy is the active slot.
        return;
    } else if (c == kSave) {
        QString name =
            QFileDialog::getSaveFileName(this, menu_text(caption), QString(), file_filter());
        if (name.isEmpty()) return;
        // The .kvh ending is added when the user left it out.
        if (!name.endsWith(".kvh", Qt::CaseInsensitive)) name += ".kvh";
        const Status st = save_histogram_settings(m_wb, slot, to_std(name));
        if (!st.ok())
            m_wb.host().message(m_wb.tr(text_id(kSection, 16), "Fehler beim Speichern der Datei ") +
                                to_std(name));
        return;
    } else if (c == kLoad) {
        const QString name =
            QFileDialog::getOpenFileName(this, menu_text(caption), QString(), file_filter());
        if (name.isEmpty()) return;
        // A failed load returns without the redraw or reload below.
        if (!load_histogram_settings(m_wb, slot, to_std(name)).ok()) return;
    } else {
        return;
    }
    // Shared end of the scaling and load commands. A pending delayed redraw is replaced by an
    // immediate one, and the controls show the new values.
    m_redraw.stop();
    request_redraw(m_wb, slot);
    reload();
}

QString HistogramWindow::menu_text(const QString& caption) const {
    const std::string german = to_std(caption);
    return tr_text(m_wb.language, menu_key(german), german);
}

QString HistogramWindow::file_filter() const {
    return tr_text(m_wb.language, text_id(kSection, 15), "Kelvarin Histogrammeinstellung") +
           " (*.kvh)";
}

void HistogramWindow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    for (const QString& caption : menu_captions()) {
        QAction* a = menu.addAction(menu_text(caption));
        connect(a, &QAction::triggered, this, [this, caption] { run_menu_command(caption); });
        // Separators follow the black-level command and the apply command, which groups the menu
        // as scaling, automatic scaling with apply, and the settings files.
        if (caption == QString::fromUtf8(kBlackZero) || caption == QString::fromUtf8(kApply))
            menu.addSeparator();
    }
    menu.exec(event->globalPos());
}

void HistogramWindow::closeEvent(QCloseEvent* event) {
    // Emitted on every close of the window, before the base class handles the event.
    Q_EMIT hiddenByUser();
    QWidget::closeEvent(event);
}

}  // namespace kv::gui
