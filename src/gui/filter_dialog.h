#pragma once
// The one parameter dialog of the filter modes: up to three sliders, check boxes and a
// radio group as the mode wants, "&Berechnen" (or a live preview) and "&Ok" /
// "&Abbruch". It stays on top of the main window while a job runs; the engine's
// FilterJob does the work, the dialog only turns knob positions into values.

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <array>
#include <map>

#include "workbench/workbench.h"
#include "ops/frame.h"

namespace kv::gui {

/// Top of the dialog's button row in client pixels for an operation: 52 with one slider
/// row, 91 with two, 130 with slider 3; 16 more with one check box, 40 with two; 50 more
/// for a radio group of more than two items, 3 for an untitled pair.
int filter_dialog_button_top(const kv::OperationDescriptor& op);

class FilterDialog : public QDialog {
    Q_OBJECT
public:
    explicit FilterDialog(Workbench& wb, QWidget* parent = nullptr);

    /// Starts a job of a filter-dialog operation on the active slot and shows the
    /// dialog. false (nothing changed) without an active image or a free slot, while a
    /// command runs or while another job is open.
    bool start(const OperationDescriptor& op);

    const FilterJob& job() const { return m_job; }
    /// The values the knobs, boxes and radio group give now.
    OpValues current_values() const;

    QSlider* slider(int which) const { return m_rows[static_cast<size_t>(which - 1)].slider; }
    QLabel* value_label(int which) const { return m_rows[static_cast<size_t>(which - 1)].value; }
    QCheckBox* check_box(int which) const { return m_checks[static_cast<size_t>(which - 1)]; }
    QPushButton* compute_button() const { return m_compute; }
    QPushButton* ok_button() const { return m_ok; }
    QPushButton* cancel_button() const { return m_cancel; }
    /// An image window closed. When it showed the job's result the job ends as with
    /// "&Abbruch"; when it showed the source the job ends as with "&Ok" (the result is
    /// kept). Either way the freed slot number can never be computed into later, when a
    /// new image takes it. While a computation runs it is stopped first.
    void slot_window_closed(int slot);

    /// Milliseconds a dragged knob waits before the preview follows.
    static constexpr int kPreviewDelay = 200;

public Q_SLOTS:
    /// The marks of a slot changed: for the job's result the selection (work region) is
    /// new, so a compute mode enables "&Berechnen" and a live mode previews again.
    void marks_changed(int slot);

Q_SIGNALS:
    /// The job ended: the kept result slot, or -1 when it was discarded.
    void jobEnded(int result_slot);
    /// The mouse wheel turned over the dialog: zoom the result window one step.
    void wheelZoom(int slot, bool up);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void reject() override;

private:
    struct Row {
        QLabel* name = nullptr;
        QLabel* low = nullptr;
        QSlider* slider = nullptr;
        QLabel* high = nullptr;
        QLabel* value = nullptr;
    };
    /// Knob positions, check boxes and radio choice of one mode, kept for the run.
    struct ModeMemory {
        std::array<int, 3> pos{80, 80, 80};
        std::array<bool, 2> checks{true, false};
        int choice = 0;
    };

    void lay_out_mode();
    void knob_moved(int which, int pos);
    void track_clicked(int which, int action);
    void option_changed(bool recompute_at_once);
    void update_preview();
    void compute();
    void compute_clicked();
    void accept_job();
    void cancel_job();
    void end_job(int result_slot);
    double value_of(int which) const;
    /// The value label of slider `which` (1..3).
    QString value_text(int which) const;
    QString tr_text(std::string_view german) const;
    ModeMemory& memory();

    Workbench& m_wb;
    FilterJob m_job;
    const OperationDescriptor* m_op = nullptr;
    std::map<int, ModeMemory> m_memory;  ///< by filter mode
    std::array<Row, 3> m_rows;
    std::array<QCheckBox*, 2> m_checks{};
    QGroupBox* m_choice_box = nullptr;
    QButtonGroup* m_choice_group = nullptr;
    std::vector<QRadioButton*> m_choice_buttons;
    QPushButton* m_compute = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QTimer m_preview_timer;
    bool m_changed_while_busy = false;
    int m_closed_slot = -1;  ///< a job window closed during a computation
    bool m_laying_out = false;
};

}  // namespace kv::gui
