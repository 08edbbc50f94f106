/*
 * Lets the user draw one or two guide lines, in image pixels, into an image window and then runs a
 * rotation or perspective command on them. GuideLineCommands::start opens the non-modal LinePrompt
 * and switches every image window's view to line-marking mode; the views pass presses, moves and
 * releases to the prompt's LineMarking. LineMarking emits changed for redraws and completeChanged,
 * which is wired to the "Ok" button's enabled state. Accepting runs confirmed on the slot the
 * lines were drawn in. Rejecting and every exit of confirmed go through ended, which leaves
 * marking mode, forgets the lines, repaints their window and emits finished; until then m_running
 * blocks another start.
 */
#include "line_prompt.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "workbench/slot_table.h"
#include "image_window.h"
#include "main_window.h"
#include "process/geometry/geometry_commands.h"
#include "dialogs.h"
#include "command_runner.h"
#include "qt_adapter.h"

namespace kv::gui {

// The old owner and completeness are captured before clearing, so the old window is told to redraw
// and "Ok" is disabled only if it had been enabled.
void LineMarking::reset(int required) {
    const int old_slot = m_slot;
    const bool was_complete = complete();
    // Any value below 2 means one line and anything else two, so the index never passes the two
    // entries of m_lines.
    m_required = required < 2 ? 1 : 2;
    m_completed = 0;
    m_in_progress = false;
    m_slot = -1;
    m_lines = {};
    if (old_slot >= 0) Q_EMIT changed(old_slot);
    if (was_complete) Q_EMIT completeChanged(false);
}

void LineMarking::press(int slot, int x, int y) {
    // The first press fixes the owner; later presses in other windows are ignored.
    if (m_slot >= 0 && slot != m_slot) return;
    m_slot = slot;
    // A press while a line is open ends it there, which lets a line be drawn with two clicks.
    if (m_in_progress) {
        finish_line(x, y);
        return;
    }
    if (complete()) {
        // A new line after the last one starts the set over.
        m_completed = 0;
        Q_EMIT completeChanged(false);
    }
    m_lines[static_cast<size_t>(m_completed)] = GuideLine{x, y, x, y};
    m_in_progress = true;
    Q_EMIT changed(m_slot);
}

void LineMarking::move_to(int slot, int x, int y) {
    if (!m_in_progress || slot != m_slot) return;
    GuideLine& l = m_lines[static_cast<size_t>(m_completed)];
    // No signal when the end stays on the same pixel, as happens for small moves at high zoom.
    if (l.x2 == x && l.y2 == y) return;
    l.x2 = x;
    l.y2 = y;
    Q_EMIT changed(m_slot);
}

void LineMarking::release(int slot, int x, int y) {
    if (!m_in_progress || slot != m_slot) return;
    const GuideLine& l = m_lines[static_cast<size_t>(m_completed)];
    // Releasing where the press was leaves the line open for a second click.
    if (l.x1 != x || l.y1 != y) finish_line(x, y);
}

void LineMarking::finish_line(int x, int y) {
    GuideLine& l = m_lines[static_cast<size_t>(m_completed)];
    l.x2 = x;
    l.y2 = y;
    m_in_progress = false;
    ++m_completed;
    Q_EMIT changed(m_slot);
    // completeChanged(true) fires only for the line that reaches the required count.
    if (complete()) Q_EMIT completeChanged(true);
}

void draw_marked_lines(QPainter& painter, const LineMarking& marking, int slot,
                       const std::function<QPointF(int, int)>& to_window, int pen) {
    // Only the owner window draws the lines; before the first press slot() is -1, so nothing is
    // drawn.
    if (marking.slot() != slot) return;
    painter.save();
    painter.setClipping(false);
    // Inverting keeps the line visible on bright and dark parts of the picture alike.
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    // The pen is at least one pixel wide even when `pen` is 0.
    painter.setPen(QPen(Qt::white, std::max(1, pen)));
    // drawn_count includes the open line, so its end is drawn following the mouse.
    for (int i = 0; i < marking.drawn_count(); ++i) {
        const GuideLine& l = marking.line(i);
        painter.drawLine(to_window(l.x1, l.y1), to_window(l.x2, l.y2));
    }
    painter.restore();
}

LinePrompt::LinePrompt(Workbench& wb, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setObjectName("LinePrompt");
    setModal(false);
    m_text = new QLabel(this);
    m_text->setWordWrap(true);
    m_ok = new QPushButton(tr_text(wb.language, text_id(6, 1), "Ok"), this);
    auto* cancel = new QPushButton(tr_text(wb.language, text_id(6, 2), "Abbrechen"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addLayout(buttons);
    m_ok->setEnabled(false);
    connect(&m_marking, &LineMarking::completeChanged, m_ok, &QPushButton::setEnabled);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void LinePrompt::start(const QString& caption, int lines, const QString& text) {
    QString title = caption;
    // The title is a copy with the mnemonic marks removed: "&Perspektive korrigieren" becomes
    // "Perspektive korrigieren".
    setWindowTitle(title.remove('&'));
    m_text->setText(text);
    m_marking.reset(lines);
    // reset emits completeChanged(false) only when the old set was complete, so "Ok" is also
    // disabled directly here.
    m_ok->setEnabled(false);
    show();
    raise();
}

int ask_rotate_framing(Workbench& wb, QWidget* parent) {
    const Language& l = wb.language;
    const QStringList buttons = {tr_text(l, text_id(43, 41), "Volles Bild"),
                                 tr_text(l, text_id(43, 42), "Bild ausschneiden"),
                                 tr_text(l, text_id(43, 43), "... und zurück skalieren")};
    return button_choice(tr_text(l, text_id(43, 40), "Ausschnitt"), buttons, parent);
}

// The prompt is titled with its menu item as the menu shows it (translated or German).
QString GuideLineCommands::menu_caption(const char* german) const {
    // Looks up the menu action by its German text; if it is found, its current text is used,
    // otherwise the German text.
    QAction* a = m_window.action(QString::fromUtf8(german));
    return a ? a->text() : QString::fromUtf8(german);
}

GuideLineCommands::GuideLineCommands(Workbench& wb, MainWindow& window)
    : QObject(&window), m_wb(wb), m_window(window), m_prompt(new LinePrompt(wb, &window)) {
    connect(m_prompt, &QDialog::accepted, this, &GuideLineCommands::confirmed);
    // Cancel, or closing the prompt, ends the command with -1.
    connect(m_prompt, &QDialog::rejected, this, [this] { ended(-1); });
}

void GuideLineCommands::start_rotation() {
    start(Kind::rotation);
}
void GuideLineCommands::start_perspective() {
    start(Kind::perspective);
}

void GuideLineCommands::start(Kind kind) {
    // Nothing starts while a guide-line command is open, while the workbench is busy, or when the
    // active slot is empty.
    if (m_running || m_wb.busy) return;
    const int slot = m_wb.active_slot;
    if (!SlotTable::valid(slot) || !m_wb.slot(slot).used) return;
    m_kind = kind;
    m_running = true;
    if (kind == Kind::rotation)
        m_prompt->start(menu_caption("Bild rotieren mit &Hilfslinie"), 1,
                        qs(m_wb.tr(2583, "Bitte eine schiefe Linie markieren, dann Ok drücken.")));
    else
        m_prompt->start(menu_caption("&Perspektive korrigieren"), 2,
                        qs(m_wb.tr(2839,
                                   "Bitte zwei gegenüberliegende schiefe Linien "
                                   "markieren, dann Ok drücken.")));
    set_marking_mode(true);
}

void GuideLineCommands::set_marking_mode(bool on) {
    for (int slot = 1; slot <= kSlotCount; ++slot)
        if (ImageWindow* w = m_window.window_of(slot))
            w->view()->set_line_marking(on ? &m_prompt->marking() : nullptr);
}

void GuideLineCommands::confirmed() {
    const LineMarking& marking = m_prompt->marking();
    // Marking mode ends before the framing dialog, so clicks in image windows can no longer change
    // the confirmed lines.
    set_marking_mode(false);
    // The lines belong to the window they were drawn in: that image is the one to change.
    if (!marking.complete() || !SlotTable::valid(marking.slot()) ||
        !m_wb.slot(marking.slot()).used) {
        ended(-1);
        return;
    }
    // The command calls receive only the workbench, so the slot holding the lines is made the
    // active one.
    m_wb.active_slot = marking.slot();
    int framing = 0;
    if (m_kind == Kind::rotation) {
        framing = ask_rotate_framing(m_wb, &m_window);
        // A 0 means the framing choice was closed without an answer, so nothing runs.
        if (framing == 0) {
            ended(-1);
            return;
        }
    }
    const Result<int> r = run_guarded(m_wb, [&]() -> Result<int> {
        if (m_kind == Kind::rotation)
            return rotate_command(m_wb, guide_line_angle(marking.line(0)),
                                  static_cast<RotateFraming>(framing));
        return perspective_command(m_wb, marking.line(0), marking.line(1));
    });
    // The new slot returned by a successful command goes to finished; a failed Result gives -1.
    ended(r ? *r : -1);
}

void GuideLineCommands::ended(int slot) {
    set_marking_mode(false);
    // The owner is read before reset sets it to -1, so that window can still be repainted without
    // the lines.
    const int owner = m_prompt->marking().slot();
    m_prompt->marking().reset(1);  // the lines are forgotten; their window redraws
    if (owner >= 0)
        if (ImageWindow* w = m_window.window_of(owner)) w->view()->update();
    // m_running is cleared before finished is emitted, so a listener can start a new command.
    m_running = false;
    Q_EMIT finished(slot);
}

}  // namespace kv::gui
