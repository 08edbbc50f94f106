#pragma once
// The engine's Host for the desktop program: dialogs for messages and questions, and
// notifications forwarded to the main window.

#include <QObject>
#include <memory>

#include "core/host.h"
#include "core/language.h"

namespace kv::gui {

class StarCheckDialog;

class QtHost : public QObject, public Host {
    Q_OBJECT
public:
    /// `language` supplies the dialogs' button captions.
    explicit QtHost(const Language& language);
    ~QtHost() override;
    /// The workbench's language, once the workbench exists.
    void set_language(const Language& language) { m_language = &language; }

    void message(std::string_view text) override;
    Answer ask(std::string_view text, bool with_cancel) override;
    std::optional<std::string> prompt_value(std::string_view caption, std::string_view label,
                                            std::string_view initial) override;
    int choose(std::string_view caption, const std::vector<std::string>& buttons,
               int initial) override;
    int choose_image(std::string_view prompt,
                     const std::vector<std::pair<int, std::string>>& images) override;
    /// "Sternkontrolle": shows the question and waits until the user answers; the image
    /// windows stay usable meanwhile.
    StarCheckAnswer star_check(std::string_view question) override;
    /// The star check window (made on first use), for tests.
    StarCheckDialog* star_check_dialog();
    void progress(int percent, std::string_view label) override;
    void pump() override;
    void slot_changed(int slot) override { Q_EMIT slotChanged(slot); }
    void histogram_changed(int slot) override { Q_EMIT histogramChanged(slot); }
    void header_changed(int slot) override { Q_EMIT headerChanged(slot); }
    void show_slot(int slot) override { Q_EMIT showSlot(slot); }
    void close_slot_window(int slot) override { Q_EMIT closeSlotWindow(slot); }
    void job_status(std::string_view title, std::string_view file,
                    std::string_view progress) override;
    void job_finished(std::string_view outcome) override;

Q_SIGNALS:
    void slotChanged(int slot);
    void histogramChanged(int slot);
    void headerChanged(int slot);
    void showSlot(int slot);
    void closeSlotWindow(int slot);
    void progressChanged(int percent, const QString& label);
    void jobStatus(const QString& title, const QString& file, const QString& progress);
    void jobFinished(const QString& outcome);

private:
    const Language* m_language;
    std::unique_ptr<StarCheckDialog> m_star_check;
    const Language* m_star_check_language = nullptr;  ///< the language it was made with
};

}  // namespace kv::gui
