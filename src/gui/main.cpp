// kelvarin: the desktop program.

#include <QApplication>
#include <QMessageBox>
#include <new>

#include "workbench/workbench.h"
#include "main_window.h"
#include "qt_adapter.h"
#include "qt_host.h"

namespace {

// Exceptions that reach the event loop are shown, never fatal.
class Application : public QApplication {
public:
    using QApplication::QApplication;
    /// The language of the messages below, once the workbench exists.
    const kv::Language* language = nullptr;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::bad_alloc&) {
            QMessageBox::critical(
                nullptr, applicationName(),
                language ? kv::gui::tr_text(*language, kv::text_id(44, 5), "Nicht genug Speicher")
                         : QString::fromUtf8("Nicht genug Speicher"));
        } catch (const std::exception& e) {
            QMessageBox::critical(nullptr, applicationName(), QString::fromUtf8(e.what()));
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    Application app(argc, argv);
    QApplication::setApplicationName("Kelvarin");
    QApplication::setApplicationVersion(KV_VERSION);
    // The host needs the language for its buttons; the workbench owns the language and
    // needs the host, so the host gets it once both exist.
    const kv::Language german;
    kv::gui::QtHost host(german);
    kv::Workbench wb(host);
    host.set_language(wb.language);
    app.language = &wb.language;
    kv::gui::MainWindow window(wb, host, kv::gui::to_std(QApplication::applicationDirPath()));
    QStringList files = QApplication::arguments();
    files.removeFirst();
    window.start(files);
    return app.exec();
}
