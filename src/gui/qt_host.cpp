/*
 * Implements the engine's Host with Qt. Messages, questions, prompts and choices go to dialog
 * helpers that use the current language. Slot, progress and job notifications are re-emitted as
 * signals for the main window. pump lets pending events run for up to 20 ms, and the star check
 * window is kept and rebuilt when the language changes.
 */
#include "qt_host.h"

#include <QCoreApplication>

#include "dialogs.h"
#include "qt_adapter.h"
#include "star_check_dialog.h"

namespace kv::gui {

QtHost::QtHost(const Language& language) : m_language(&language) {}

QtHost::~QtHost() = default;

StarCheckDialog* QtHost::star_check_dialog() {
    // Made again after a change of language, unless it is waiting for an answer.
    if (!m_star_check || (m_star_check_language != m_language && !m_star_check->waiting())) {
        m_star_check = std::make_unique<StarCheckDialog>(*m_language);
        m_star_check_language = m_language;
    }
    return m_star_check.get();
}

StarCheckAnswer QtHost::star_check(std::string_view question) {
    // The question waits inside the dialog's ask, which returns the user's answer.
    return star_check_dialog()->ask(qs(question));
}

void QtHost::message(std::string_view text) {
    message_dialog(*m_language, qs(text), MessageKind::information, MessageButtons::ok);
}

Answer QtHost::ask(std::string_view text, bool with_cancel) {
    return message_dialog(*m_language, qs(text), MessageKind::confirmation,
                          with_cancel ? MessageButtons::yes_no_cancel : MessageButtons::yes_no);
}

std::optional<std::string> QtHost::prompt_value(std::string_view caption, std::string_view label,
                                                std::string_view initial) {
    auto value = gui::prompt_value(*m_language, qs(caption), qs(label), qs(initial));
    if (!value) return std::nullopt;
    return to_std(*value);
}

// The initial choice is not passed on; the button chooser gets only the caption and button texts.
int QtHost::choose(std::string_view caption, const std::vector<std::string>& buttons, int) {
    QStringList captions;
    for (const std::string& b : buttons) captions << qs(b);
    return button_choice(qs(caption), captions);
}

int QtHost::choose_image(std::string_view prompt,
                         const std::vector<std::pair<int, std::string>>& images) {
    std::vector<std::pair<int, QString>> list;
    for (const auto& [slot, name] : images) list.push_back({slot, qs(name)});
    return gui::choose_image(*m_language, qs(prompt), list);
}

void QtHost::progress(int percent, std::string_view label) {
    // Only forwards; the receivers decide how progress and job texts are shown.
    Q_EMIT progressChanged(percent, qs(label));
}

void QtHost::job_status(std::string_view title, std::string_view file,
                        std::string_view progress) {
    Q_EMIT jobStatus(qs(title), qs(file), qs(progress));
}

void QtHost::job_finished(std::string_view outcome) {
    Q_EMIT jobFinished(qs(outcome));
}

void QtHost::pump() {
    // Processes pending events for at most 20 ms, so long commands that call pump keep the windows
    // responsive.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace kv::gui
