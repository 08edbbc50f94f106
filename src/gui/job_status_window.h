#pragma once
// "Batch Status": the window that shows a job over many files while it runs (its title,
// the current file, how far it is) and how it ended. It stays on top; its button aborts
// the running job and closes the window once the job has ended.

#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include "workbench/workbench.h"

namespace kv::gui {

class JobStatusWindow : public QDialog {
    Q_OBJECT
public:
    JobStatusWindow(Workbench& wb, QWidget* parent = nullptr);

    /// Shows the window (if hidden) with the job's state; the button reads "&Abbruch".
    void show_status(const QString& title, const QString& file, const QString& progress);
    /// The second label says how the job ended; the button reads "&Ok".
    void show_finished(const QString& outcome);

    /// Jobs that run from a timer can pause: "&Pause" / "&Weiter" shows while they run.
    void set_pausable(bool pausable);
    /// Series runs offer "&Kontrolle an" while they run: the star check asks again for
    /// every frame.
    void set_star_check(bool offered);

    bool running() const { return m_running; }
    QLabel* title_label() const { return m_title; }
    QLabel* file_label() const { return m_file; }
    QLabel* progress_label() const { return m_progress; }
    QLabel* outcome_label() const { return m_outcome; }
    QPushButton* button() const { return m_button; }
    QPushButton* pause_button() const { return m_pause; }
    QPushButton* star_check_button() const { return m_check; }

Q_SIGNALS:
    /// "&Pause" (true) or "&Weiter" (false) was pressed.
    void pauseChanged(bool paused);
    /// The abort button was pressed while the job ran.
    void abortRequested();

private:
    Workbench& m_wb;
    QLabel* m_title;
    QLabel* m_file;
    QLabel* m_progress;
    QLabel* m_outcome;
    QPushButton* m_button;
    QPushButton* m_pause;
    QPushButton* m_check;
    bool m_running = false;
    bool m_star_check = false;
    bool m_pausable = false;
    bool m_paused = false;
};

}  // namespace kv::gui
