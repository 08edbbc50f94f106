/*
 * Wires each registered operation to the main window's action of the same name and dispatches its
 * trigger. Filter-dialog operations start the one shared FilterDialog and connect the source and
 * result windows' close and mark signals to it. All other operations run in place on the active
 * slot through run_guarded, after an optional value dialog. Operations whose action is missing or
 * opens a submenu are listed as unwired and left unmarked.
 */
#include "operation_menu.h"

#include <QAction>
#include <new>

#include "filter_dialog.h"
#include "image_window.h"
#include "main_window.h"
#include "ops/frame.h"
#include "ops/registry.h"
#include "ops/work_region.h"
#include "command_runner.h"
#include "qt_adapter.h"

namespace kv::gui {

OperationMenu::OperationMenu(Workbench& wb, MainWindow& window)
    : QObject(&window), m_wb(wb), m_window(window) {
    // One FilterDialog serves every filter-mode operation; the end of its job refreshes the menus.
    m_dialog = new FilterDialog(wb, &window);
    connect(m_dialog, &FilterDialog::jobEnded, &window, [this] { m_window.update_menus(); });
    // The wheel over the dialog zooms the result window as the wheel over it would.
    connect(m_dialog, &FilterDialog::wheelZoom, &window, [this](int slot, bool up) {
        if (ImageWindow* w = m_window.window_of(slot)) w->wheel_zoom(up, QPoint(-1, -1));
    });
    for (const OperationDescriptor& op : operations()) {
        const QString caption = qs(op.caption);
        QAction* a = window.operation_action(op.name);
        // An action that is missing or opens a submenu cannot stand for one operation, so the
        // operation is listed in m_unwired and its item is not marked as built.
        if (!a || a->menu()) {
            m_unwired << caption;
            continue;
        }
        m_wired << caption;
        window.set_command_built(caption);
        const OperationDescriptor* d = &op;
        connect(a, &QAction::triggered, this, [this, d] { run(*d); });
    }
    // Menus are refreshed once after all operations are wired.
    window.update_menus();
}

void OperationMenu::run(const OperationDescriptor& op) {
    // Ignored while a command runs or the filter dialog has an open job, so only one job runs at a
    // time.
    if (m_wb.busy || m_dialog->job().active()) return;
    if (op.frame == Frame::filter_dialog) {
        // No active image or no free slot: nothing happens.
        if (m_dialog->start(op)) {
            // UniqueConnection keeps a repeated start with the same windows from connecting twice,
            // so a close reaches slot_window_closed once.
            for (int slot : {m_wb.source_slot, m_wb.result_slot})
                if (ImageWindow* w = m_window.window_of(slot))
                    connect(w, &ImageWindow::closed, m_dialog, &FilterDialog::slot_window_closed,
                            Qt::UniqueConnection);
            // Marks drawn into the result window make a new work region.
            if (ImageWindow* w = m_window.window_of(m_wb.result_slot))
                connect(w, &ImageWindow::marksChanged, m_dialog, &FilterDialog::marks_changed,
                        Qt::UniqueConnection);
        }
        // Menus are refreshed whether or not the dialog started.
        m_window.update_menus();
        return;
    }
    run_in_place_command(op);
}

void OperationMenu::run_in_place_command(const OperationDescriptor& op) {
    const int slot = m_wb.active_slot;
    // A command with its own way of running may work without an image (a new slot).
    if (!op.command && (!SlotTable::valid(slot) || !m_wb.slot(slot).used)) return;
    // When an image exists, the work region is set to the selection before any values are asked.
    if (SlotTable::valid(slot) && m_wb.slot(slot).used)
        set_work_region(m_wb, slot, kSelection, false);
    OpValues values = initial_values(op, m_wb.settings);
    // A value dialog is shown only for operations that prompt, have parameters or have per-plane
    // values; the others run at once with their initial values.
    const bool asks = op.prompts || !op.params.empty() || op.per_plane_values;
    if (asks && !ask_in_place_values(m_wb, op, values)) return;  // cancelled: no change
    // Both ways yield the changed slot: the command's own result, or the active slot after
    // run_in_place succeeds.
    const Result<int> changed = run_guarded(m_wb, [&]() -> Result<int> {
        if (op.command) return op.command(m_wb, op, values);
        if (Status s = run_in_place(m_wb, op, values); !s) return s;
        return slot;
    });
    m_window.update_menus();
    const Status s = changed.ok() ? Status::success() : changed.status();
    // Cancel, unsupported and out-of-memory end silently here; only bad_parameter gets a message
    // naming the operation, and other errors show nothing from this method.
    if (s.ok() || s.code() == Error::cancelled || s.code() == Error::unsupported ||
        s.code() == Error::out_of_memory)
        return;
    if (s.code() == Error::bad_parameter)
        m_wb.host().message(m_wb.tr(text_id(44, 1), "Ungültiger Wert: ") +
                            plain_caption(m_wb.tr(0, op.caption)));
}

}  // namespace kv::gui
