#include "job_status_window.h"

#include <QVBoxLayout>

#include "qt_adapter.h"

namespace kv::gui {

JobStatusWindow::JobStatusWindow(Workbench& wb, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint), m_wb(wb) {
    setObjectName("JobStatus");
    setWindowTitle(qs(wb.tr(0, "Batch Status")));
    m_title = new QLabel(this);
    m_title->setObjectName("JobTitle");
    m_file = new QLabel(this);
    m_file->setObjectName("JobFile");
    m_progress = new QLabel(this);
    m_progress->setObjectName("JobProgress");
    m_outcome = new QLabel(this);
    m_outcome->setObjectName("JobOutcome");
    m_button = new QPushButton(this);
    m_button->setObjectName("JobButton");
    auto* layout = new QVBoxLayout(this);
    for (QWidget* w : {static_cast<QWidget*>(m_title), static_cast<QWidget*>(m_file),
                       static_cast<QWidget*>(m_progress), static_cast<QWidget*>(m_outcome)})
        layout->addWidget(w);
    layout->addWidget(m_button, 0, Qt::AlignHCenter);
    setMinimumWidth(320);
    connect(m_button, &QPushButton::clicked, this, [this] {
        // While the job runs the button aborts it; the job ends itself and says so.
        if (m_running)
            m_wb.abort_requested = true;
        else
            hide();
    });
}

void JobStatusWindow::show_status(const QString& title, const QString& file,
                                  const QString& progress) {
    if (!m_running) {
        m_running = true;
        m_outcome->clear();
        m_button->setText(qs(m_wb.tr(0, "&Abbruch")));
    }
    m_title->setText(title);
    m_file->setText(file);
    m_progress->setText(progress);
    if (!isVisible()) show();
}

void JobStatusWindow::show_finished(const QString& outcome) {
    m_running = false;
    m_outcome->setText(outcome);
    m_button->setText(qs(m_wb.tr(0, "&Ok")));
    if (!isVisible()) show();
}

}  // namespace kv::gui
