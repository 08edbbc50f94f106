#pragma once
// The window of one slot inside the main window: the slot's picture at its zoom in a
// scroll area, the mouse tools that draw and edit the slot's marks, the pixel read-out,
// the pixel and region popups, a progress bar for the command computing into the slot
// and a status bar with the zoom and the image size. The marks themselves live in the
// slot; the window only draws and edits them.

#include <QImage>
#include <QLabel>
#include <QMdiSubWindow>
#include <QPointer>
#include <QProgressBar>
#include <QRegion>
#include <QScrollArea>
#include <memory>

#include "workbench/workbench.h"
#include "image/marks.h"
#include "image/bitmap.h"

namespace kv::gui {

class ImageWindow;
class LineMarking;

/// Paints the slot's picture stretched to the zoom and carries the mouse tools.
class ImageView : public QWidget {
    Q_OBJECT
public:
    ImageView(Workbench& wb, int slot, ImageWindow* owner, QWidget* parent = nullptr);
    /// Shows the slot's last rendered bitmap (the whole picture is up to date).
    void show_rendered(int image_width, int image_height, int zoom);
    /// Shows a picture that is not the slot's bitmap (a slot that could not be drawn).
    void set_picture(QImage picture, int image_width, int image_height, int zoom);
    /// The display settings changed: only the visible part of the picture is drawn
    /// again, into a buffer the view keeps; parts scrolled into view later follow.
    void redraw_visible();
    /// The picture shown (the slot's bitmap, or the view's own buffer after
    /// redraw_visible).
    const QImage& picture() const { return m_picture; }
    /// Milliseconds the last partial drawing took (for measurements).
    double last_draw_ms() const { return m_last_draw_ms; }
    /// Window position of the top-left corner of image pixel x, y at the current zoom.
    QPoint window_pos(int x, int y) const;
    /// Line-marking mode: presses and drags draw lines into `marking` instead of marks;
    /// null returns to the mark tools.
    void set_line_marking(LineMarking* marking);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    enum class Drag { none, new_mark, new_extra, move_mark };
    int zoom() const;
    QRect mark_rect(const Mark& m) const;
    /// Index of the mark under a window position (0, 1 for mark 1 and 2, 2 + n for
    /// extra rectangle n), -1 for none.
    int mark_at(const QPoint& pos) const;
    Mark& mark_ref(int index);
    void draw_marks(QPainter& painter) const;
    void ensure_drawn(const QRect& widget_rect);
    QPoint clamped(const QPoint& pos) const;
    /// The image pixel under a window position, kept inside the image.
    QPoint image_pixel(const QPoint& pos) const;

    Workbench& m_wb;
    int m_slot;
    ImageWindow* m_owner;
    QImage m_picture;
    std::shared_ptr<const Bitmap> m_shared;  // keeps the slot's bitmap alive while shown
    Bitmap m_own;                            // partial drawings go here (reused)
    bool m_partial = false;
    QRegion m_valid;  // part of m_own that shows the current display settings
    double m_last_draw_ms = 0;
    Drag m_drag = Drag::none;
    int m_drag_index = -1;
    QPoint m_press;
    QPoint m_current;
    Mark m_move_start;
    QPointer<LineMarking> m_lines;
};

class ImageWindow : public QMdiSubWindow {
    Q_OBJECT
public:
    ImageWindow(Workbench& wb, int slot, QWidget* parent = nullptr);

    /// The slot the window shows.
    int slot() const { return m_slot; }
    /// Takes the slot's picture, zoom and size again.
    void refresh();
    /// Draws only the visible part again after a change of the display settings (fast;
    /// the slot's own bitmap is brought up to date later by refresh()).
    void redraw_visible() { m_view->redraw_visible(); }
    /// Sets the zoom (a step of kv::kZoomSteps), keeping the image point under window
    /// position `anchor` (viewport coordinates) in place; the centre when none.
    void set_zoom(int zoom, QPoint anchor = QPoint(-1, -1));
    /// The mouse wheel: one zoom step up or down around the viewport position.
    void wheel_zoom(bool up, QPoint anchor);
    /// Sizes the window to the image at its zoom, at most `available` (scroll bars
    /// appear when the image does not fit).
    void fit_to_image(const QSize& available);
    /// Window size minus the picture's visible area.
    QSize frame_size() const;
    /// Sets the window caption from the slot's file name.
    void update_caption();
    const ImageView* view() const { return m_view; }
    ImageView* view() { return m_view; }
    QScrollArea* scroll_area() const { return m_scroll; }
    /// The status texts: zoom and size.
    QString zoom_text() const { return m_zoom_label->text(); }
    QString size_text() const { return m_size_label->text(); }
    /// The last pixel read-out (also sent with readout()).
    QString readout_text() const { return m_readout; }
    /// Progress of the command computing into the slot: shows the bar below the picture
    /// with `label`; 100 or more hides it.
    void show_progress(int percent, const QString& label);
    bool progress_visible() const { return !m_progress->isHidden(); }
    int progress_value() const { return m_progress->value(); }
    /// Set when the main window closes the window itself (the slot is freed elsewhere).
    void close_quietly();

    // Called by the view.
    void set_readout(const QString& text);
    void notify_marks_changed() { Q_EMIT marksChanged(m_slot); }
    void notify_pixels_changed() { Q_EMIT pixelsChanged(m_slot); }
    void scroll_to_show(const QPoint& view_pos);

Q_SIGNALS:
    void closed(int slot);
    /// The zoom changed (the main window fits the window to the new size).
    void zoomChanged(int slot);
    /// A mark was made, moved or removed.
    void marksChanged(int slot);
    /// A popup command changed the slot's pixels (histograms and windows follow).
    void pixelsChanged(int slot);
    /// The pixel read-out for the main window's status bar.
    void readout(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Workbench& m_wb;
    int m_slot;
    bool m_quiet = false;
    QScrollArea* m_scroll;
    ImageView* m_view;
    QLabel* m_zoom_label;
    QLabel* m_size_label;
    QLabel* m_progress_label;
    QProgressBar* m_progress;
    QString m_readout;
};

}  // namespace kv::gui
