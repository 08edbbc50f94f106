#include "qt_host.h"

#include <QCoreApplication>

#include "dialogs.h"
#include "qt_adapter.h"

namespace kv::gui {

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
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace kv::gui
