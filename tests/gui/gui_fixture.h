#pragma once
// Shared pieces of the desktop program's tests: a program folder of its own per test,
// small FITS files written by the program's own writer, and a watcher that answers
// modal dialogs.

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

#include "workbench/workbench.h"
#include "main_window.h"
#include "qt_adapter.h"
#include "qt_host.h"

namespace kv::test {

/// Writes a width x height monochrome FITS file with values x + 10 y.
bool write_fits(const std::string& path, int width, int height);

/// A workbench, its host and a main window over a program folder.
struct Program {
    explicit Program(const QString& program_dir);
    ~Program();
    Language german;  ///< the host's language until the workbench exists
    gui::QtHost host{german};
    Workbench wb{host};
    std::unique_ptr<gui::MainWindow> window;
};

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
