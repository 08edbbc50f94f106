/*
 * Lets the user tune one filter-mode job and then keep or discard its result. The constructor
 * builds three slider rows, two check boxes, six radio buttons and Compute/Ok/Cancel once; start()
 * opens a FilterJob, and lay_out_mode() shows only what the operation descriptor uses. Every knob,
 * box and radio change is stored per filter mode in m_memory. It then either enables Compute
 * (compute modes) or asks for a preview through a single-shot timer (live modes). compute() runs
 * the job through run_guarded; events that arrive while m_wb.busy is set only record
 * m_changed_while_busy or abort_requested, and compute() acts on them when the run returns. Ok,
 * Cancel, closing the dialog and closing the source or result window all end in end_job, which
 * hides the dialog and emits jobEnded.
 */
#include "filter_dialog.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "command_runner.h"
#include "ops/text_ids.h"
#include "ops/work_region.h"
#include "qt_adapter.h"
#include "workbench/slot_ops.h"

namespace kv::gui {

// Every control is made once here; lay_out_mode later hides what a mode does not use instead of
// rebuilding the dialog.
FilterDialog::FilterDialog(Workbench& wb, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint), m_wb(wb) {
    setObjectName("FilterDialog");
    setModal(false);
    auto* outer = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    outer->addLayout(grid);
    for (int i = 0; i < 3; ++i) {
        Row& r = m_rows[static_cast<size_t>(i)];
        r.name = new QLabel(this);
        r.low = new QLabel(this);
        r.high = new QLabel(this);
        r.value = new QLabel(this);
        r.value->setMinimumWidth(48);
        r.value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        r.slider = new QSlider(Qt::Horizontal, this);
        r.slider->setObjectName(QString("Slider%1").arg(i + 1));
        // The default knob position 80 in ModeMemory is the middle of this 0..160 range.
        r.slider->setRange(0, 160);
        // A click on the track moves the knob one position toward the click.
        r.slider->setPageStep(1);
        r.slider->setMinimumWidth(180);
        grid->addWidget(r.name, i, 0);
        grid->addWidget(r.low, i, 1);
        grid->addWidget(r.slider, i, 2);
        grid->addWidget(r.high, i, 3);
        grid->addWidget(r.value, i, 4);
        // Rows are numbered 1..3 in the handlers; value_of, value_text and memory() index with
        // which - 1.
        const int which = i + 1;
        connect(r.slider, &QSlider::valueChanged, this,
                [this, which](int pos) { knob_moved(which, pos); });
        // actionTriggered reports the page-step action before the knob's value changes;
        // track_clicked relies on seeing that action.
        connect(r.slider, &QSlider::actionTriggered, this,
                [this, which](int action) { track_clicked(which, action); });
    }
    for (size_t i = 0; i < 2; ++i) {
        m_checks[i] = new QCheckBox(this);
        m_checks[i]->setObjectName(QString("Check%1").arg(i + 1));
        outer->addWidget(m_checks[i]);
        // Check boxes never ask for an immediate recompute; in live modes option_changed still
        // previews because the mode needs no compute.
        connect(m_checks[i], &QCheckBox::toggled, this, [this] { option_changed(false); });
    }
    m_choice_box = new QGroupBox(this);
    auto* choice_layout = new QHBoxLayout(m_choice_box);
    m_choice_group = new QButtonGroup(this);
    // The button ids 0..5 are the indexes into the descriptor's choices and the value stored in
    // ModeMemory::choice.
    for (int i = 0; i < 6; ++i) {
        auto* b = new QRadioButton(m_choice_box);
        choice_layout->addWidget(b);
        m_choice_group->addButton(b, i);
        m_choice_buttons.push_back(b);
    }
    outer->addWidget(m_choice_box);
    // idToggled fires for the button switched off as well as the one switched on; handling only
    // `on` gives one call per change.
    connect(m_choice_group, &QButtonGroup::idToggled, this, [this](int, bool on) {
        if (!on || !m_op) return;
        option_changed(m_op->choice_recomputes);
    });

    auto* buttons = new QHBoxLayout;
    m_compute = new QPushButton(this);
    m_ok = new QPushButton(this);
    m_cancel = new QPushButton(this);
    m_compute->setObjectName("Compute");
    m_ok->setObjectName("Ok");
    m_cancel->setObjectName("Cancel");
    for (QPushButton* b : {m_compute, m_ok, m_cancel}) {
        // No button takes the default role by having focus, so Enter in the dialog does not press
        // Compute, Ok or Cancel.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    outer->addLayout(buttons);
    connect(m_compute, &QPushButton::clicked, this, &FilterDialog::compute_clicked);
    connect(m_ok, &QPushButton::clicked, this, &FilterDialog::accept_job);
    connect(m_cancel, &QPushButton::clicked, this, &FilterDialog::cancel_job);

    m_preview_timer.setSingleShot(true);
    m_preview_timer.setInterval(kPreviewDelay);
    // A timeout that falls into a running computation is dropped; changes made during the run are
    // caught through m_changed_while_busy when compute() returns.
    connect(&m_preview_timer, &QTimer::timeout, this, [this] {
        if (!m_wb.busy) update_preview();
    });
}

// Only these four captions use the dialog's fixed ids in section 6 (e.g. "&Abbruch" looks up
// text_id(6, 5)); every other German word goes through the operations' shared list.
QString FilterDialog::tr_text(std::string_view german) const {
    // The dialog's own buttons have fixed numbers; the operations' words share a list.
    static const std::pair<std::string_view, uint32_t> kButtons[] = {
        {"&Ok", text_id(6, 1)},
        {"&Berechnen", text_id(6, 4)},
        {"&Abbruch", text_id(6, 5)},
        {"&Unterbrechen", text_id(6, 6)}};
    for (const auto& [text, id] : kButtons)
        if (text == german) return gui::tr_text(m_wb.language, id, german);
    return qs(operation_text(m_wb.language, german));
}

// One ModeMemory per filter mode, created on first use. Without an operation the key is 0. The
// returned reference stays valid when other modes are added later, because std::map never moves
// its elements.
FilterDialog::ModeMemory& FilterDialog::memory() {
    const int mode = m_op ? m_op->filter_mode : 0;
    auto it = m_memory.find(mode);
    if (it != m_memory.end()) return it->second;
    // First use in this run: the descriptor's knob positions and the program's start
    // states of slider 3 and the boxes.
    ModeMemory m;
    // Only as many positions as the mode has parameters, at most two, come from the descriptor;
    // unused rows keep 80.
    for (size_t i = 0; i < 2 && m_op && i < m_op->params.size(); ++i)
        m.pos[i] = m_op->params[i].initial_pos;
    if (m_op) {
        m.pos[2] = m_op->slider3.initial_pos;
        m.checks = m_op->initial_checks;
        m.choice = initial_values(*m_op, m_wb.settings).choice;
    }
    return m_memory.emplace(mode, m).first->second;
}

// Nothing in the dialog changes unless the job starts: m_op and the per-job flags are set only
// after m_job.start succeeded.
bool FilterDialog::start(const OperationDescriptor& op) {
    if (m_job.active() || m_wb.busy) return false;
    const Result<int> started = run_guarded(m_wb, [&]() -> Result<int> {
        if (Status s = m_job.start(m_wb, op); !s) return s;
        return 0;
    });
    if (!started.ok()) return false;
    m_op = &op;
    m_changed_while_busy = false;
    m_closed_slot = -1;
    // Clears an abort left over from an earlier job so it cannot stop this job's first
    // computation.
    m_wb.abort_requested = false;
    setWindowTitle(qs(plain_caption(m_wb.tr(op.caption_id, op.caption))));
    lay_out_mode();
    show();
    raise();
    // A live mode shows its first result at once; a compute mode waits for "&Berechnen".
    if (!op.needs_compute) update_preview();
    return true;
}

void FilterDialog::lay_out_mode() {
    // While set, knob_moved and option_changed ignore the signals that setValue and setChecked
    // emit below, so restoring a mode neither rewrites its memory nor starts a preview.
    m_laying_out = true;
    const ModeMemory& mem = memory();
    const OperationDescriptor& extras = *m_op;
    const size_t params = m_op->params.size();
    for (size_t i = 0; i < 3; ++i) {
        Row& r = m_rows[i];
        // Rows 1 and 2 follow the number of parameters; row 3 appears only when the descriptor
        // gives slider 3 a positive maximum.
        const bool shown = i < 2 ? i < params : m_op->slider3.max > 0;
        for (QWidget* w : {static_cast<QWidget*>(r.name), static_cast<QWidget*>(r.low),
                           static_cast<QWidget*>(r.slider), static_cast<QWidget*>(r.high),
                           static_cast<QWidget*>(r.value)})
            w->setVisible(shown);
        if (!shown) continue;
        if (i < 2) {
            const ParamSpec& p = m_op->params[i];
            r.name->setText(p.text_id ? gui::tr_text(m_wb.language, p.text_id, p.label)
                                      : tr_text(p.label));
            r.low->setText(qs(slider_range_text(p.min)));
            r.high->setText(qs(slider_range_text(p.max)));
        } else {
            r.name->setText(tr_text(extras.slider3.label));
            r.low->setText("0");
            r.high->setText(QString::number(m_op->slider3.max));
        }
        r.slider->setValue(mem.pos[i]);
        // Set here because the valueChanged from setValue above was ignored during layout.
        r.value->setText(value_text(int(i) + 1));
    }
    for (size_t i = 0; i < 2; ++i) {
        const bool shown = !extras.check_labels[i].empty();
        m_checks[i]->setVisible(shown);
        m_checks[i]->setText(tr_text(extras.check_labels[i]));
        // A hidden box is still set from memory, so current_values reports the remembered state
        // for it.
        m_checks[i]->setChecked(mem.checks[i]);
    }
    m_choice_box->setVisible(!extras.choices.empty());
    m_choice_box->setTitle(tr_text(extras.choice_title));
    for (size_t i = 0; i < m_choice_buttons.size(); ++i) {
        const bool shown = i < extras.choices.size();
        m_choice_buttons[i]->setVisible(shown);
        if (shown) m_choice_buttons[i]->setText(tr_text(extras.choices[i]));
    }
    // A remembered choice outside the current list is not applied; the button checked before then
    // stays as it was.
    if (!extras.choices.empty() && mem.choice >= 0 &&
        mem.choice < static_cast<int>(extras.choices.size()))
        m_choice_buttons[static_cast<size_t>(mem.choice)]->setChecked(true);

    m_compute->setText(tr_text("&Berechnen"));
    m_ok->setText(tr_text("&Ok"));
    m_cancel->setText(tr_text("&Abbruch"));
    m_compute->setVisible(m_op->needs_compute);
    // A mode whose result is the copy itself: Ok at once, nothing to compute yet.
    const bool copy_mode = m_op->compute_starts_disabled;
    m_compute->setEnabled(m_op->needs_compute && !copy_mode);
    m_ok->setEnabled(!m_op->needs_compute || copy_mode);
    m_cancel->setEnabled(true);
    m_laying_out = false;
    // Lets the dialog shrink after rows, boxes or the radio group were hidden.
    adjustSize();
}

QString FilterDialog::value_text(int which) const {
    const double v = value_of(which);
    // Slider 3's percentage follows the general rule for decimals.
    if (which == 3) return qs(slider_value_text(ParamSpec{}, v));
    return qs(slider_value_text(m_op->params[static_cast<size_t>(which - 1)], v));
}

// Slider 3 decides the base before the parameter count. Example: two parameters, no slider 3, one
// check box and three untitled choices give 91 + 16 + 50 = 157. A titled pair adds nothing.
int filter_dialog_button_top(const OperationDescriptor& op) {
    int top = op.slider3.max > 0 ? 130 : op.params.size() >= 2 ? 91 : 52;
    const int boxes = int(!op.check_labels[0].empty()) + int(!op.check_labels[1].empty());
    top += boxes == 2 ? 40 : boxes == 1 ? 16 : 0;
    // A titled radio group of more than two items takes its own rows; an untitled pair
    // sits beside the sliders with a little room.
    if (op.choices.size() > 2) top += 50;
    else if (!op.choices.empty() && op.choice_title.empty()) top += 3;
    return top;
}

// Reads the knob position and converts it with the mode's rules. Rows beyond the mode's parameters
// give 0, and so does every row without an operation.
double FilterDialog::value_of(int which) const {
    if (!m_op) return 0;
    const int pos = m_rows[static_cast<size_t>(which - 1)].slider->value();
    if (which == 3) return slider3_value(pos, m_op->slider3.max);
    const size_t i = static_cast<size_t>(which - 1);
    return i < m_op->params.size() ? slider_value(m_op->params[i], pos) : 0;
}

OpValues FilterDialog::current_values() const {
    OpValues v;
    if (!m_op) return v;
    // Starting from the settings' initial values keeps the fields that no control sets; the knobs,
    // boxes and radio choice then overwrite their parts.
    v = initial_values(*m_op, m_wb.settings);
    for (int which = 1; which <= 3; ++which) v.p[static_cast<size_t>(which - 1)] = value_of(which);
    v.check = {m_checks[0]->isChecked(), m_checks[1]->isChecked()};
    // checkedId is -1 when no radio button is checked; that case counts as choice 0.
    v.choice = std::max(0, m_choice_group->checkedId());
    return v;
}

// The position and its label are updated even during a run, so they are correct when the run ends.
// Each move restarts the timer, so the preview follows kPreviewDelay ms after the last move.
void FilterDialog::knob_moved(int which, int pos) {
    if (m_laying_out || !m_op) return;
    memory().pos[static_cast<size_t>(which - 1)] = pos;
    m_rows[static_cast<size_t>(which - 1)].value->setText(value_text(which));
    if (m_wb.busy) {
        m_changed_while_busy = true;
        return;
    }
    // In a compute mode, the job decides from the slider number and slider 1's value whether this
    // change needs a new full computation.
    if (m_op->needs_compute && m_job.change_enables_compute(which, value_of(1)))
        m_compute->setEnabled(true);
    m_preview_timer.start();
}

// Only page-step actions count here, not drags.
void FilterDialog::track_clicked(int, int action) {
    // A click on the track shows at once; drags wait for the timer.
    if (m_laying_out || !m_op || m_op->needs_compute || m_wb.busy) return;
    if (action != QAbstractSlider::SliderPageStepAdd &&
        action != QAbstractSlider::SliderPageStepSub)
        return;
    // Queued because actionTriggered comes before the value changes. The queued call runs after
    // knob_moved has stored the new position, and it stops the timer that knob_moved started so no
    // second preview follows.
    QTimer::singleShot(0, this, [this] {
        m_preview_timer.stop();
        update_preview();
    });
}

void FilterDialog::option_changed(bool recompute_at_once) {
    if (m_laying_out || !m_op) return;
    // The boxes and choice are stored for the mode even during a run, so the next job in this mode
    // starts with them.
    ModeMemory& mem = memory();
    mem.checks = {m_checks[0]->isChecked(), m_checks[1]->isChecked()};
    mem.choice = std::max(0, m_choice_group->checkedId());
    if (m_wb.busy) {
        m_changed_while_busy = true;
        return;
    }
    if (m_op->needs_compute) m_compute->setEnabled(true);
    // A live mode always previews. A compute mode previews only when the radio group's
    // choice_recomputes asks for it; otherwise the user presses "&Berechnen".
    if (recompute_at_once || !m_op->needs_compute) update_preview();
}

void FilterDialog::update_preview() {
    if (!m_op || !m_job.active()) return;
    if (m_wb.busy) {
        m_changed_while_busy = true;
        return;
    }
    // In a live mode, a preview is a full computation.
    if (!m_op->needs_compute) {
        compute();
        return;
    }
    // The kept intermediate image makes the other sliders cheap: recombine at once.
    if (m_job.can_recombine() && !m_compute->isEnabled()) compute();
}

void FilterDialog::compute_clicked() {
    // Compute doubles as the stop button: its caption changes before the run starts so it reads
    // "&Unterbrechen" throughout.
    if (m_wb.busy) {  // the button reads "&Unterbrechen"
        m_wb.abort_requested = true;
        return;
    }
    m_compute->setText(tr_text("&Unterbrechen"));
    compute();
}

void FilterDialog::compute() {
    if (!m_op || !m_job.active() || m_wb.busy) return;
    const int result = m_wb.result_slot;
    if (!m_op->kernel) {
        // The mode's computation comes later: the result stays a copy of the source.
        m_compute->setText(tr_text("&Berechnen"));
        m_compute->setEnabled(false);
        m_ok->setEnabled(true);
        return;
    }
    // Ok and Cancel are off during the run. m_changed_while_busy is reset so that only changes
    // made during this run count afterwards.
    m_ok->setEnabled(false);
    m_cancel->setEnabled(false);
    m_changed_while_busy = false;
    // The job works on the result slot's current selection.
    set_work_region(m_wb, result, kSelection, false);
    const OpValues values = current_values();
    const Result<int> run = run_guarded(m_wb, [&]() -> Result<int> {
        if (Status s = m_job.compute(m_wb, values); !s) return s;
        return 0;
    });
    const Status s = run.ok() ? Status::success() : run.status();
    // A user abort arrives as Error::cancelled and is told apart from a real failure.
    const bool aborted = s.code() == Error::cancelled;
    m_ok->setEnabled(true);
    m_cancel->setEnabled(true);
    m_compute->setText(tr_text("&Berechnen"));
    if (m_op->needs_compute) {
        // Enabled again only for what changed during the run; after an abort the next
        // change enables it. A failed run (no slot for the intermediate image) may be
        // tried again once images were closed.
        bool again = !aborted && m_changed_while_busy;
        // With a kept intermediate image, Compute is needed again only when slider 1 differs from
        // the value that image was built with.
        if (again && m_job.can_recombine()) again = value_of(1) != m_job.auxiliary_p1();
        // Example: a run aborted by the user leaves Compute disabled; a failed run that was not
        // aborted enables it for another try.
        m_compute->setEnabled(again || (!s.ok() && !aborted));
    } else if (m_changed_while_busy && !aborted) {
        // A live mode previews once more for changes made during the run.
        m_preview_timer.start();
    }
    m_changed_while_busy = false;
    // A source or result window closed during the run is handled now that the run has stopped.
    if (m_closed_slot > 0) slot_window_closed(m_closed_slot);
}

// Only the job's source and result slots matter; closing any other image window leaves the job
// alone.
void FilterDialog::slot_window_closed(int slot) {
    if (!m_job.active() || slot < 1) return;
    const int source = m_wb.source_slot, result = m_wb.result_slot;
    if (slot != source && slot != result) return;
    if (m_wb.busy) {  // finish after the computation stopped
        // Remembered, and the run is told to stop; compute() calls this method again when the run
        // returns.
        m_closed_slot = slot;
        m_wb.abort_requested = true;
        return;
    }
    m_closed_slot = -1;
    // Losing the result window discards the job, so jobEnded reports -1. Losing the source window
    // keeps the result and ends the job as Ok does.
    if (slot == result) {
        m_job.cancel(m_wb);
        end_job(-1);
    } else {
        end_job(m_job.accept(m_wb));
    }
}

void FilterDialog::marks_changed(int slot) {
    if (!m_job.active() || slot != m_wb.result_slot) return;
    if (m_wb.busy) {
        m_changed_while_busy = true;
        return;
    }
    // A new selection on the result needs a new computation (compute mode) or a new preview (live
    // mode).
    if (m_op->needs_compute)
        m_compute->setEnabled(true);
    else
        m_preview_timer.start();
}

void FilterDialog::accept_job() {
    // Ok is ignored during a run, although the button is disabled then too.
    if (m_wb.busy || !m_job.active()) return;
    end_job(m_job.accept(m_wb));
}

void FilterDialog::cancel_job() {
    // During a run Cancel only stops the computation; the job stays open and can still be kept or
    // discarded.
    if (m_wb.busy) {
        m_wb.abort_requested = true;
        return;
    }
    if (!m_job.active()) return;
    m_job.cancel(m_wb);
    end_job(-1);
}

void FilterDialog::end_job(int result_slot) {
    // Stops a pending preview so it cannot fire after the job is gone.
    m_preview_timer.stop();
    if (m_op) memory().checks = {m_checks[0]->isChecked(), m_checks[1]->isChecked()};
    // m_op is cleared before the signal, so handlers of jobEnded see the dialog without a job.
    // hide() does not send a closeEvent, so cancel_job does not run a second time.
    m_op = nullptr;
    hide();
    Q_EMIT jobEnded(result_slot);
}

void FilterDialog::keyPressEvent(QKeyEvent* event) {
    // Esc anywhere in the dialog stops a running computation; it never closes the job.
    if (event->key() == Qt::Key_Escape) {
        if (m_wb.busy) m_wb.abort_requested = true;
        return;
    }
    QDialog::keyPressEvent(event);
}

void FilterDialog::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    // Each wheel step over the dialog zooms the result window up or down; the event is accepted so
    // it goes no further.
    if (m_job.active() && delta != 0) Q_EMIT wheelZoom(m_wb.result_slot, delta > 0);
    event->accept();
}

void FilterDialog::reject() {
    // Any other path to reject discards the job, the same as "&Abbruch".
    cancel_job();
}

void FilterDialog::closeEvent(QCloseEvent* event) {
    // Closing the dialog's window is "&Abbruch"; while a computation runs it only stops it.
    if (m_wb.busy) {
        m_wb.abort_requested = true;
        // Ignoring the event keeps the dialog open with its job while the run stops.
        event->ignore();
        return;
    }
    cancel_job();
    event->accept();
}

}  // namespace kv::gui
