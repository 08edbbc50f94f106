/*
 * Shows the active slot's header cards as editable lines in a fixed-pitch editor and writes every
 * edit back into the slot. While the window is shown, a 100 ms timer reloads it whenever the
 * active slot changes, unless it is frozen. m_loading keeps write_back from running on the
 * textChanged signals that clear and setPlainText emit during reload.
 */
#include "header_window.h"

#include <QEvent>
#include <QFontDatabase>
#include <QTextBlock>
#include <QVBoxLayout>

#include "qt_adapter.h"

namespace kv::gui {

HeaderWindow::HeaderWindow(Workbench& wb, QWidget* main_window)
    : QWidget(main_window, Qt::Tool | Qt::WindowStaysOnTopHint), m_wb(wb) {
    setObjectName("HeaderWindow");
    translate();
    m_editor = new QPlainTextEdit(this);
    QFont font("Courier New");
    font.setStyleHint(QFont::TypeWriter);
    // Falls back to the system's fixed font when Courier New is not available as a fixed-pitch
    // font, so columns in the cards stay aligned.
    if (!QFontInfo(font).fixedPitch()) font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_editor->setFont(font);
    m_editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_editor);
    const QFontMetrics metrics(font);
    // Wide enough for an 80-character card line plus 30 pixels for the frame and scroll bar.
    resize(metrics.horizontalAdvance(QString(80, 'M')) + 30, 300);
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, &HeaderWindow::follow_active_slot);
    connect(m_editor, &QPlainTextEdit::textChanged, this, &HeaderWindow::write_back);
}

void HeaderWindow::follow_active_slot() {
    if (m_frozen || m_wb.active_slot == m_shown) return;
    reload();
}

void HeaderWindow::reload() {
    // m_shown is set even for an empty or invalid slot, so follow_active_slot does not reload it
    // again on every tick.
    m_shown = m_wb.active_slot;
    m_loading = true;
    m_editor->clear();
    if (SlotTable::valid(m_shown) && m_wb.slot(m_shown).used) {
        QStringList lines;
        for (const std::string& card : m_wb.slot(m_shown).header.header_lines()) lines << qs(card);
        m_editor->setPlainText(lines.join('\n'));
        const int line_height = m_editor->fontMetrics().height();
        // The window grows to fit the card lines, between 300 and 900 pixels, and never shrinks
        // here. Example: 40 lines of 15 pixels ask for 600.
        const int wanted = std::max(300, static_cast<int>(lines.size()) * line_height);
        if (height() < wanted) resize(width(), std::min(wanted, 900));
    }
    m_loading = false;
}

void HeaderWindow::write_back() {
    if (m_loading || !SlotTable::valid(m_shown) || !m_wb.slot(m_shown).used) return;
    HeaderCards& cards = m_wb.slot(m_shown).header;
    // Each text block is one card, so every edit rewrites all the lines in their order.
    const int lines = m_editor->document()->blockCount();
    cards.grow_to(lines);  // the list grows with the text, it never shrinks
    QTextBlock block = m_editor->document()->firstBlock();
    for (int i = 0; i < lines && block.isValid(); ++i, block = block.next())
        // Cards are printable ASCII: umlauts typed here are spelled out as in HISTORY texts.
        cards.set(i, m_wb.language.header_text(to_std(block.text())));
}

void HeaderWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // -2 matches no slot and not -1, so the call below reloads at once instead of waiting for the
    // first tick.
    m_shown = -2;  // reload at the next tick
    follow_active_slot();
    m_timer.start();
}

void HeaderWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_timer.stop();
    // Spontaneous hides from the window system and hides while the program closes do not count as
    // the user's.
    if (!m_closing && !event->spontaneous()) Q_EMIT hiddenByUser();
}

void HeaderWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) Q_EMIT activeChanged(isActiveWindow());
}

}  // namespace kv::gui
