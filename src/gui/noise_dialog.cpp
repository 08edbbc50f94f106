/*
 * Runs a live, non-modal job that adds noise to a copy of the active image. start() copies the
 * active slot into a free one, and each change of the slider, the strength field, the radio
 * buttons or the check box recomputes the copy from the unchanged source through add_noise. The
 * text field holds the strength: the slider writes into it, and each edit restarts the single-shot
 * timer, so recompute runs after a pause. m_source and m_result are -1 while no job runs.
 * m_computing, m_finishing and the workbench's busy and abort_requested flags coordinate
 * recompute, finish and window_closed; finish keeps the copy with a history entry or frees it,
 * then emits jobEnded.
 */
#include "noise_dialog.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/numbers.h"
#include "workbench/slot_ops.h"
#include "process/pixel_math/pixel_math_operations.h"
#include "qt_adapter.h"
#include "view/display_state.h"
#include "view/histogram.h"
#include "workbench/slot_display.h"

namespace kv::gui {
namespace {

// Set before slider_moved is connected, so the field keeps its "10.0" until the slider moves.
constexpr int kInitialPosition = 91;
// Upper bound for current_params; larger values and NaN fail its range test.
constexpr double kMaxStrength = 1e18;

bool in_use(const Workbench& wb, int slot) {
    return SlotTable::valid(slot) && wb.slot(slot).used;
}

}  // namespace

NoiseDialog::NoiseDialog(Workbench& wb, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint), m_wb(wb) {
    setObjectName("NoiseDialog");
    setModal(false);
    auto tr = [&wb](uint32_t key, const char* german) {
        return tr_text(wb.language, text_id(43, key), german);
    };
    setWindowTitle(tr(10, " Rauschen hinzufügen"));

    auto* strength = new QVBoxLayout;
    strength->addWidget(new QLabel(tr(11, "Stärke (rms)"), this), 0, Qt::AlignHCenter);
    m_slider = new QSlider(Qt::Vertical, this);
    m_slider->setRange(0, 100);
    // Position 0 at the top: pushing the knob up makes the noise stronger.
    m_slider->setInvertedAppearance(true);
    m_slider->setValue(kInitialPosition);
    m_slider->setMinimumHeight(140);
    strength->addWidget(m_slider, 1, Qt::AlignHCenter);
    m_edit = new QLineEdit(QStringLiteral("10.0"), this);
    m_edit->setMaximumWidth(90);
    strength->addWidget(m_edit, 0, Qt::AlignHCenter);

    // The two buttons share one group box, which makes them exclusive; the first starts checked.
    auto radio_group = [this](const QString& title, QRadioButton*& first, const QString& a,
                              QRadioButton*& second, const QString& b) {
        auto* box = new QGroupBox(title, this);
        auto* l = new QVBoxLayout(box);
        first = new QRadioButton(a, box);
        second = new QRadioButton(b, box);
        first->setChecked(true);
        l->addWidget(first);
        l->addWidget(second);
        return box;
    };
    auto* options = new QVBoxLayout;
    options->addWidget(
        radio_group(tr(12, "Verteilung"), m_gauss, tr(13, "Gauss"), m_random, tr(14, "Random")));
    options->addWidget(radio_group(tr(15, "Frequenz"), m_constant, tr(16, "Konstant"), m_low_pass,
                                   tr(17, "Tiefpass")));
    m_brightness = new QCheckBox(tr(18, "Stärke der Bildhelligkeit anpassen"), this);
    options->addWidget(m_brightness);
    options->addStretch(1);

    auto* buttons = new QHBoxLayout;
    m_ok = new QPushButton(tr_text(wb.language, text_id(6, 1), "&Ok"), this);
    m_cancel = new QPushButton(tr_text(wb.language, text_id(6, 2), "&Abbrechen"), this);
    for (QPushButton* b : {m_ok, m_cancel}) {
        // With auto-default off, Enter in the strength field does not click Ok or Cancel.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }

    auto* top = new QHBoxLayout;
    top->addLayout(strength);
    top->addLayout(options, 1);
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(top);
    outer->addLayout(buttons);

    // Restarted by each edit, so recompute runs once typing pauses for kEditDelay; recompute also
    // restarts it to retry later.
    m_timer.setSingleShot(true);
    m_timer.setInterval(kEditDelay);
    connect(&m_timer, &QTimer::timeout, this, &NoiseDialog::recompute);
    connect(m_slider, &QSlider::valueChanged, this, &NoiseDialog::slider_moved);
    connect(m_edit, &QLineEdit::textChanged, this, [this] { m_timer.start(); });
    // Only the first button of each pair is connected: toggled fires for both buttons of a pair on
    // each switch, so one connection gives one recompute per change.
    for (QRadioButton* b : {m_gauss, m_constant})
        connect(b, &QRadioButton::toggled, this, &NoiseDialog::recompute);
    connect(m_brightness, &QCheckBox::toggled, this, &NoiseDialog::recompute);
    connect(m_ok, &QPushButton::clicked, this, [this] { finish(true); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { finish(false); });
}

bool NoiseDialog::start() {
    // Refused while a job is open (m_result >= 0) or while another command runs.
    if (m_result >= 0 || m_wb.busy) return false;
    const int source = m_wb.active_slot;
    if (!in_use(m_wb, source)) return false;
    const int result = m_wb.slots().find_free();
    // A find_free result below 1 counts as no free slot.
    if (result < 1 || !copy_slot(m_wb, source, result)) return false;
    // The copy gets noise on the planes the user chose in the source's window.
    m_wb.slot(result).view.working_layers = m_wb.slot(source).view.working_layers;
    m_source = source;
    m_result = result;
    show_slot(m_wb, result);
    show();
    raise();
    // Computes at once, so the copy shows noise at the current strength.
    recompute();
    return true;
}

std::optional<NoiseParams> NoiseDialog::current_params() const {
    const auto rms = parse_double(to_std(m_edit->text().trimmed()));
    if (!rms || !(*rms >= 0 && *rms <= kMaxStrength)) return std::nullopt;
    NoiseParams p;
    p.rms = *rms;
    p.uniform = m_random->isChecked();
    p.low_pass = m_low_pass->isChecked();
    p.follow_brightness = m_brightness->isChecked();
    return p;
}

void NoiseDialog::slider_moved(int position) {
    // Writing the text emits textChanged, which starts the timer, so slider drags are delayed like
    // typing.
    m_edit->setText(qs(format_fixed(noise_strength_for_position(position), 2)));
}

void NoiseDialog::recompute() {
    // Does nothing without a job or while finish runs; finish calls recompute itself when it needs
    // to.
    if (m_result < 0 || m_finishing) return;
    if (m_computing) {
        // A newer setting: stop the running computation and come back when it ended.
        m_wb.abort_requested = true;
        m_timer.start();
        return;
    }
    if (m_wb.busy) {  // another command runs; try again shortly
        m_timer.start();
        return;
    }
    if (!in_use(m_wb, m_source) || !in_use(m_wb, m_result)) {
        // A window of the job was closed meanwhile.
        finish(in_use(m_wb, m_result));
        return;
    }
    const std::optional<NoiseParams> params = current_params();
    if (!params) return;  // the strength field holds no usable number yet
    set_work_region_from_mark(m_wb, m_result, 0, false);
    const Image& src = m_wb.slot(m_source).image;
    // dst starts as a fresh copy of the source each time, so noise never builds up over repeated
    // changes.
    Image dst = src;
    // The plane mask comes from the result's view, which start() copied from the source.
    const int planes = working_plane_mask(src, m_wb.slot(m_result).view);
    m_computing = true;
    m_wb.busy = true;
    m_wb.abort_requested = false;
    const Status s = add_noise(src, dst, *params, planes, m_wb.work_region, m_wb.run());
    m_wb.busy = false;
    m_computing = false;
    if (!s) {
        // After a failed or stopped run, the result keeps its previous image.
        m_wb.abort_requested = false;  // used up; the newer request computes again
        return;
    }
    Slot& r = m_wb.slot(m_result);
    r.image = std::move(dst);
    r.view.redraw_requested = true;
    refresh_statistics(m_wb, m_result, false, true);
    m_wb.host().slot_changed(m_result);
}

void NoiseDialog::finish(bool keep) {
    // Without a job there is nothing to keep or free.
    if (m_result < 0) {
        hide();
        return;
    }
    if (m_computing) {
        // Keeping waits for the running computation; discarding stops it.
        if (!keep) m_wb.abort_requested = true;
        // Checks again every 20 ms until the computation has stopped.
        QTimer::singleShot(20, this, [this, keep] { finish(keep); });
        return;
    }
    // A strength typed just before "Ok" still reaches the kept image.
    if (keep && m_timer.isActive()) {
        m_timer.stop();
        recompute();
        // recompute may itself end the job when one of its windows has closed.
        if (m_result < 0) return;  // the job ended meanwhile
    }
    // Makes recompute a no-op for signals that arrive during cleanup.
    m_finishing = true;
    m_timer.stop();
    int kept = -1;
    if (keep && in_use(m_wb, m_result)) {
        Slot& r = m_wb.slot(m_result);
        // The history entry is added only when the result is kept; statistics are then refreshed
        // with the first flag set, unlike during the live updates.
        r.header.append_history(plain_caption(m_wb.tr(0, "&Rauschen hinzufügen")),
                                &m_wb.language.header_chars());
        refresh_statistics(m_wb, m_result, true, true);
        m_wb.host().slot_changed(m_result);
        m_wb.host().histogram_changed(m_result);
        m_wb.host().header_changed(m_result);
        kept = m_result;
    } else if (!keep && in_use(m_wb, m_result)) {
        free_slot(m_wb, m_result);
    }
    // Cleared before jobEnded is emitted, so a handler can start a new job.
    m_source = m_result = -1;
    m_finishing = false;
    hide();
    Q_EMIT jobEnded(kept);
}

void NoiseDialog::window_closed(int slot) {
    // Windows that are not part of the current job are ignored.
    if (m_result < 0 || (slot != m_source && slot != m_result)) return;
    if (m_computing) {  // finish once the computation stopped
        m_wb.abort_requested = true;
        QTimer::singleShot(20, this, [this, slot] { window_closed(slot); });
        return;
    }
    // Closing the source keeps the result if it still exists; closing the result discards it.
    finish(slot == m_source && in_use(m_wb, m_result));
}

void NoiseDialog::closeEvent(QCloseEvent* event) {
    // The close is ignored, and finish hides the dialog instead; closing the window discards the
    // result.
    event->ignore();
    finish(false);
}

void NoiseDialog::reject() {
    // Escape discards like Cancel and goes through finish instead of QDialog's own reject.
    finish(false);
}

}  // namespace kv::gui
