#pragma once
// The histogram window: a stay-on-top tool window that shows the histogram of the active
// slot and lets the user drag its black point, white point, gamma and tone-curve points.
// It follows the active slot every 100 ms; a drag redraws the visible part of the image
// at once and the whole slot 600 ms after the last move.

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QWidget>

#include "workbench/workbench.h"

namespace kv::gui {

/// The drawing of the histogram with the black and white markers and the tone-curve
/// points; the user drags them with the left button.
class HistogramView : public QWidget {
    Q_OBJECT
public:
    HistogramView(Workbench& wb, QWidget* parent = nullptr);
    /// The slot shown; -1 for none.
    void set_slot(int slot);
    int slot() const { return m_slot; }
    /// Window x of a value (inverse of the value under a position).
    double position_of(double value) const;
    /// Window x of the black and the white marker.
    int black_position() const;
    int white_position() const;
    /// Window position of tone-curve point i (1..5).
    QPoint curve_point_position(int i) const;
    /// Height of the tone-curve area in pixels (H).
    int curve_height() const;

Q_SIGNALS:
    /// Black, white or the tone curve moved (the view's SlotView is already changed).
    void displayDragged(int slot);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    bool valid() const;
    enum class Handle { none, black, white, curve };
    Workbench& m_wb;
    int m_slot = -1;
    Handle m_handle = Handle::none;
    int m_curve_index = 0;

Q_SIGNALS:
    void wheelZoom(int slot, bool up);
};

class HistogramWindow : public QWidget {
    Q_OBJECT
public:
    HistogramWindow(Workbench& wb, QWidget* parent = nullptr);

    HistogramView* view() const { return m_view; }
    QSlider* gamma_slider() const { return m_gamma; }
    QPushButton* gamma_button() const { return m_gamma_button; }
    QCheckBox* axis_box() const { return m_axis; }
    /// The popup menu's commands, by German caption (for the menu and for tests).
    void run_menu_command(const QString& caption);
    QStringList menu_captions() const;
    /// Puts the window's texts into the current language.
    void translate();
    /// Takes the active slot now (the timer does this every 100 ms).
    void follow_active_slot();
    /// Shows the slot's display state again (histogram, markers, slider, boxes).
    void reload();
    /// Whether a delayed redraw is waiting.
    bool redraw_pending() const { return m_redraw.isActive(); }

Q_SIGNALS:
    /// The display of a slot changed: the visible part of its window is drawn again.
    void displayChanged(int slot);
    /// The mouse wheel over the histogram.
    void wheelZoom(int slot, bool up);
    /// The user closed the window.
    void hiddenByUser();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void display_changed();
    void slider_moved(int position);
    void update_controls();
    QString menu_text(const QString& german_caption) const;
    QString file_filter() const;
    Workbench& m_wb;
    int m_slot = -1;
    bool m_loading = false;
    HistogramView* m_view;
    QSlider* m_gamma;
    QPushButton* m_gamma_button;
    QCheckBox* m_axis;
    QCheckBox* m_soft;
    QCheckBox* m_luma;
    QLabel* m_gamma_label;
    QTimer m_follow;
    QTimer m_redraw;
};

}  // namespace kv::gui
