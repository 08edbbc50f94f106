#pragma once
// Shared pieces of the desktop program's tests: a folder of its own per test with the
// program folder and the per-user settings inside, small FITS files written by the
// program's own writer, images put straight into a slot and shown, and a watcher that
// answers modal dialogs.

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "image_window.h"
#include "workbench/workbench.h"
#include "main_window.h"
#include "qt_adapter.h"
#include "qt_host.h"

namespace kv::test {

/// Writes a width x height monochrome FITS file with values x + 10 y.
bool write_fits(const std::string& path, int width, int height);

/// A temporary folder for one test, removed with it: "program" inside is the program
/// folder (created), and the per-user settings folder points to "config" inside, so
/// no test reads or writes the user's own settings.
class TestFolder {
public:
    TestFolder();
    bool valid() const { return m_dir.isValid(); }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString program_dir() const { return path("program"); }
    /// Writes `name` with write_fits; its path. A failed write ends the test run.
    QString fits(const QString& name, int width = 64, int height = 48) const;
    /// The folder itself.
    QString root() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

/// A workbench, its host and a main window over a program folder.
struct Program {
    explicit Program(const QString& program_dir);
    ~Program();
    Language german;  ///< the host's language until the workbench exists
    gui::QtHost host{german};
    Workbench wb{host};
    std::unique_ptr<gui::MainWindow> window;
};

namespace gui_detail {
inline float ramp(int x, int y) {
    return float(x + 10 * y);
}
}  // namespace gui_detail

/// Puts a width x height monochrome image with values value(x, y) (x + 10 y unless
/// given) into `slot`, named "/tmp/slot<n>.fit", with a minimal header, statistics,
/// histograms and the display reset to its range (black = min, white = max), and shows
/// it. Returns its window (nullptr when none was made).
gui::ImageWindow* show_image(Program& p, int slot, int width, int height,
                             const std::function<float(int, int)>& value = gui_detail::ramp);

/// A left-button drag from `from` to `to` through their middle.
void drag(QWidget* widget, QPoint from, QPoint to);

/// Answers every modal dialog that appears with `answer` (called with the dialog) and
/// records the dialogs' texts.
class DialogWatcher : public QObject {
public:
    explicit DialogWatcher(std::function<void(QWidget*)> answer = {});
    QStringList texts;

private:
    void look();
    std::function<void(QWidget*)> m_answer;
    QTimer m_timer;
};

/// Clicks the button whose text (without "&") is `text`; false when there is none.
bool click_button(QWidget* dialog, const QString& text);

/// Text of a dialog: a message box's text, or the window title.
QString dialog_text(QWidget* dialog);

}  // namespace kv::test
