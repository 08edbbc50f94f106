/*
 * Builds the shared test helpers. FITS files are written through a throwaway host and workbench,
 * so they come from the program's own writer without any window. A Program ties a workbench, its
 * host and a main window together. show_image fills a slot directly, then refreshes statistics and
 * the display before showing it. DialogWatcher polls every 20 ms for the active modal widget,
 * records its text, and either hands it to the given answer or rejects it. The remaining helpers
 * drive widgets by synthetic mouse events or by button text.
 */
#include "gui_fixture.h"

#include <QAbstractButton>
#include <QDir>
#include <QTest>

#include "workbench/slot_ops.h"
#include "image/statistics.h"
#include "io/fits.h"
#include "workbench/fits_file.h"
#include "workbench/slot_display.h"

namespace kv::test {

// Slot 1 of its own workbench is filled row by row, so no window or Program is needed; pixel (3,
// 2) gets 3 + 10·2 = 23. The result is whether save_fits succeeded.
bool write_fits(const std::string& path, int width, int height) {
    ScriptedHost host;
    Workbench wb(host);
    Slot& s = wb.slot(1);
    s.image.width = width;
    s.image.height = height;
    s.image.allocate(1);
    float* p = s.image.plane(1).data();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p[static_cast<size_t>(y) * width + x] = float(x + 10 * y);
    s.used = true;
    s.header.make_minimal(width, height, false, 0);
    return save_fits(wb, 1, path).ok();
}

TestFolder::TestFolder() {
    QDir().mkpath(program_dir());
    // Set in the constructor, so it is in place before a test builds its Program from
    // program_dir().
    qputenv("XDG_CONFIG_HOME", path("config").toUtf8());
}

QString TestFolder::fits(const QString& name, int width, int height) const {
    const QString p = path(name);
    if (!write_fits(gui::to_std(p), width, height)) qFatal("cannot write %s", qPrintable(p));
    return p;
}

gui::ImageWindow* show_image(Program& p, int slot, int width, int height,
                             const std::function<float(int, int)>& value) {
    // The slot is filled in place, with no file read; the steps below follow the header's order:
    // data, header, statistics, display reset, statistics refresh, then the window.
    Slot& s = p.wb.slot(slot);
    s.image.width = width;
    s.image.height = height;
    s.image.is_colour = false;
    s.image.plane_count = 1;
    s.image.allocate(1);
    float* v = s.image.plane(1).data();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) v[size_t(y) * width + x] = value(x, y);
    s.header.make_minimal(width, height, false, 0);
    s.used = true;
    // A fixed name per slot: slot 2 gives "/tmp/slot2.fit".
    s.file_name = "/tmp/slot" + std::to_string(slot) + ".fit";
    recompute_statistics(s.image);
    reset_display(p.wb, slot);
    refresh_statistics(p.wb, slot, true, false);
    kv::show_slot(p.wb, slot);
    return p.window->window_of(slot);
}

void drag(QWidget* widget, QPoint from, QPoint to) {
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, from);
    // The middle move gives the widget one motion event between press and release; a drag from
    // (100, 100) to (140, 120) passes (120, 110).
    QTest::mouseMove(widget, (from + to) / 2);
    QTest::mouseMove(widget, to);
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, to);
}

Program::Program(const QString& program_dir) {
    // The host was built with german, because the workbench did not exist yet. Once the workbench
    // exists, the host is switched to the workbench's language.
    host.set_language(wb.language);
    window = std::make_unique<gui::MainWindow>(wb, host, gui::to_std(program_dir));
}

Program::~Program() {
    // Only a visible window is closed; the unique_ptr then deletes it after this body.
    if (window && window->isVisible()) window->close();
}

DialogWatcher::DialogWatcher(std::function<void(QWidget*)> answer) : m_answer(std::move(answer)) {
    // Polling works while a modal dialog runs its own event loop, because the timer keeps firing
    // inside it. The watcher keeps looking for as long as it lives.
    m_timer.setInterval(20);
    connect(&m_timer, &QTimer::timeout, this, [this] { look(); });
    m_timer.start();
}

void DialogWatcher::look() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    // The text is recorded on every tick the dialog stays open, so a dialog that the answer leaves
    // open is recorded more than once.
    texts << dialog_text(modal);
    if (m_answer) {
        m_answer(modal);
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->reject();
    }
}

bool click_button(QWidget* dialog, const QString& text) {
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) {
        // The '&' is removed so that "&Ja" matches "Ja". The first matching button in findChildren
        // order is clicked.
        if (b->text().remove('&') == text) {
            b->click();
            return true;
        }
    }
    return false;
}

QString dialog_text(QWidget* dialog) {
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) return box->text();
    return dialog->windowTitle();
}

}  // namespace kv::test
