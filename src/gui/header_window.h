#pragma once
// "Fits-Header": an always-on-top tool window that shows the active slot's header cards
// as plain text and writes every edit back into the slot.

#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>

#include "qt_adapter.h"
#include "workbench/workbench.h"

namespace kv::gui {

class HeaderWindow : public QWidget {
    Q_OBJECT
public:
    HeaderWindow(Workbench& wb, QWidget* main_window);

    /// Slot whose cards are shown; -1 for none.
    int shown_slot() const { return m_shown; }
    QPlainTextEdit* editor() { return m_editor; }
    /// Shows the active slot's cards again (after a command changed them).
    void reload();
    /// While set (a filter dialog holds the slots) the window keeps its slot.
    void set_frozen(bool frozen) { m_frozen = frozen; }
    /// Set while the program closes: hiding then leaves the menu item as it is.
    void set_closing(bool closing) { m_closing = closing; }
    /// Whether the window was placed beside the main window already.
    bool placed() const { return m_placed; }
    void mark_placed() { m_placed = true; }
    /// Puts the window's title into the current language.
    void translate() { setWindowTitle(tr_text(m_wb.language, text_id(43, 4), "Fits-Header")); }

Q_SIGNALS:
    /// The window was hidden by the user (not while the program closes).
    void hiddenByUser();
    /// The window became active (true) or lost activation (false).
    void activeChanged(bool active);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void follow_active_slot();
    void write_back();

    Workbench& m_wb;
    QPlainTextEdit* m_editor;
    QTimer m_timer;
    int m_shown = -1;
    bool m_loading = false;
    bool m_frozen = false;
    bool m_closing = false;
    bool m_placed = false;
};

}  // namespace kv::gui
