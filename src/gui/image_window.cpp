#include "image_window.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QPainter>
#include <QScrollBar>
#include <QStatusBar>
#include <QVBoxLayout>

#include "qt_adapter.h"
#include "view/render.h"

namespace kv::gui {

namespace {

QSize zoomed(int width, int height, int zoom) {
    return {std::max(1, static_cast<int>(int64_t{width} * zoom / 100)),
            std::max(1, static_cast<int>(int64_t{height} * zoom / 100))};
}

}  // namespace

void ImageView::set_picture(QImage picture, int image_width, int image_height, int zoom) {
    m_picture = std::move(picture);
    setFixedSize(zoomed(image_width, image_height, zoom));
    update();
}

void ImageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_picture.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    painter.drawImage(rect(), m_picture);
}

ImageWindow::ImageWindow(Workbench& wb, int slot, QWidget* parent)
    : QMdiSubWindow(parent), m_wb(wb), m_slot(slot) {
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
    m_view = new ImageView(m_scroll);
    m_scroll->setWidget(m_view);
    auto* status = new QStatusBar(body);
    status->setSizeGripEnabled(false);
    m_zoom_label = new QLabel(status);
    m_size_label = new QLabel(status);
    status->addWidget(m_zoom_label);
    status->addWidget(m_size_label, 1);
    layout->addWidget(m_scroll, 1);
    layout->addWidget(status);
    setWidget(body);
    refresh();
}

void ImageWindow::refresh() {
    // The bitmap may be coarser than the zoom (25 or 50 %); the view stretches it.
    const bool rendered = render_slot(m_wb, m_slot).ok();
    const Slot& s = m_wb.slot(m_slot);
    const int zoom = s.view.zoom_percent > 0 ? s.view.zoom_percent : 100;
    QImage picture = rendered && s.view.bitmap ? to_qimage(*s.view.bitmap) : grey_picture(s);
    m_view->set_picture(std::move(picture), s.image.width, s.image.height, zoom);
    m_zoom_label->setText("Zoom: " + QString::number(zoom) + "%");
    m_size_label->setText(QString::fromUtf8("Größe: ") + QString::number(s.image.width) + " x " +
                          QString::number(s.image.height));
    update_caption();
}

QSize ImageWindow::frame_size() const {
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
    const int room = std::max(40, width() - 76);
    setWindowTitle(fontMetrics().elidedText(name, Qt::ElideMiddle, room));
    setToolTip(qs(s.file_name));
}

void ImageWindow::close_quietly() {
    m_quiet = true;
    close();
}

void ImageWindow::closeEvent(QCloseEvent* event) {
    if (!m_quiet) Q_EMIT closed(m_slot);
    QMdiSubWindow::closeEvent(event);
}

void ImageWindow::resizeEvent(QResizeEvent* event) {
    QMdiSubWindow::resizeEvent(event);
    update_caption();
}

}  // namespace kv::gui
