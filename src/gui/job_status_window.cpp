/*
 * Builds the stay-on-top batch status dialog and switches it between a running state and a
 * finished state. The first show_status after construction or after show_finished enters the
 * running state: it clears the outcome, makes the main button an abort button, resets the pause
 * state and shows the pause and star-check buttons only if set_pausable or set_star_check asked
 * for them. show_finished clears both offers, so each job must set them again. The buttons reach
 * the job only through workbench flags and signals; the window itself never stops anything.
 */
#include "job_status_window.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "core/language_file.h"
#include "ops/job_texts.h"
#include "qt_adapter.h"

namespace kv::gui {

JobStatusWindow::JobStatusWindow(Workbench& wb, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint), m_wb(wb) {
    setObjectName("JobStatus");
    setWindowTitle(qs(job_text(wb.language, "Batch Status")));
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
    // The casts give the initializer list one element type, QWidget*, so all four labels can be
    // added in one loop.
    for (QWidget* w : {static_cast<QWidget*>(m_title), static_cast<QWidget*>(m_file),
                       static_cast<QWidget*>(m_progress), static_cast<QWidget*>(m_outcome)})
        layout->addWidget(w);
    m_pause = new QPushButton(this);
    m_pause->setObjectName("JobPause");
    m_pause->hide();
    m_check = new QPushButton(qs(job_text(wb.language, "&Kontrolle an")), this);
    m_check->setObjectName("JobStarCheck");
    m_check->hide();
    // The click only sets a workbench flag; the code running the series has to read it.
    connect(m_check, &QPushButton::clicked, this, [this] { m_wb.star_check_requested = true; });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_check);
    buttons->addWidget(m_pause);
    buttons->addWidget(m_button);
    buttons->addStretch();
    layout->addLayout(buttons);
    // Each press flips m_paused and labels the button with what the next press does: "&Weiter"
    // while paused, "&Pause" while running.
    connect(m_pause, &QPushButton::clicked, this, [this] {
        m_paused = !m_paused;
        m_pause->setText(qs(job_text(m_wb.language, m_paused ? "&Weiter" : "&Pause")));
        Q_EMIT pauseChanged(m_paused);
    });
    setMinimumWidth(320);
    connect(m_button, &QPushButton::clicked, this, [this] {
        // While the job runs the button aborts it; the job ends itself and says so.
        if (m_running) {
            m_wb.abort_requested = true;
            Q_EMIT abortRequested();
        } else {
            hide();
        }
    });
}

void JobStatusWindow::show_status(const QString& title, const QString& file,
                                  const QString& progress) {
    // Only the first call of a run resets the window; later calls only replace the three texts, so
    // progress updates do not undo a pause the user made.
    if (!m_running) {
        m_running = true;
        m_outcome->clear();
        m_button->setText(qs(m_wb.tr(text_id(6, 5), "&Abbruch")));
        m_paused = false;
        m_pause->setText(qs(job_text(m_wb.language, "&Pause")));
        // The pause and star-check offers made before the first show_status take effect here;
        // offers made during a run are applied at once by their setters.
        m_pause->setVisible(m_pausable);
        m_check->setVisible(m_star_check);
    }
    m_title->setText(title);
    m_file->setText(file);
    m_progress->setText(progress);
    if (!isVisible()) show();
}

void JobStatusWindow::set_pausable(bool pausable) {
    m_pausable = pausable;
    // The button appears only while a job runs, so an offer made between jobs waits for the next
    // show_status.
    m_pause->setVisible(pausable && m_running);
}

void JobStatusWindow::set_star_check(bool offered) {
    m_star_check = offered;
    m_check->setVisible(offered && m_running);
}

void JobStatusWindow::show_finished(const QString& outcome) {
    m_running = false;
    // Clearing the offers makes the next job start without pause or star check unless it asks for
    // them again.
    m_pausable = false;
    m_star_check = false;
    m_pause->hide();
    m_check->hide();
    m_outcome->setText(outcome);
    m_button->setText(qs(m_wb.tr(text_id(6, 1), "&Ok")));
    if (!isVisible()) show();
}

}  // namespace kv::gui
