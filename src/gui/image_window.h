#pragma once
// The window of one slot inside the main window: the slot's picture at its zoom in a
// scroll area, and a status bar with the zoom and the image size.

#include <QImage>
#include <QLabel>
#include <QMdiSubWindow>
#include <QScrollArea>

#include "core/workbench.h"

namespace kv::gui {

/// Paints the slot's picture stretched to the zoom.
class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr) : QWidget(parent) {}
    void set_picture(QImage picture, int image_width, int image_height, int zoom);
    const QImage& picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage m_picture;
};

class ImageWindow : public QMdiSubWindow {
    Q_OBJECT
public:
    ImageWindow(Workbench& wb, int slot, QWidget* parent = nullptr);

    /// The slot the window shows.
    int slot() const { return m_slot; }
    /// Takes the slot's picture, zoom and size again.
    void refresh();
    /// Sizes the window to the image at its zoom, at most `available` (scroll bars
    /// appear when the image does not fit).
    void fit_to_image(const QSize& available);
    /// Window size minus the picture's visible area.
    QSize frame_size() const;
    /// Sets the window caption from the slot's file name.
    void update_caption();
    const ImageView* view() const { return m_view; }
    /// The status texts: zoom and size.
    QString zoom_text() const { return m_zoom_label->text(); }
    QString size_text() const { return m_size_label->text(); }
    /// Set when the main window closes the window itself (the slot is freed elsewhere).
    void close_quietly();

Q_SIGNALS:
    void closed(int slot);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Workbench& m_wb;
    int m_slot;
    bool m_quiet = false;
    QScrollArea* m_scroll;
    ImageView* m_view;
    QLabel* m_zoom_label;
    QLabel* m_size_label;
};

}  // namespace kv::gui
