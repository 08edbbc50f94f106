#include "core/host.h"

#include <cstdio>

namespace kv {

void ConsoleHost::message(std::string_view text) {
    if (quiet) return;
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
}

Answer ConsoleHost::ask(std::string_view text, bool /*with_cancel*/) {
    message(text);
    return Answer::no;
}

std::optional<std::string> ConsoleHost::prompt_value(std::string_view, std::string_view,
                                                     std::string_view initial) {
    return std::string(initial);
}

Answer ScriptedHost::ask(std::string_view text, bool with_cancel) {
    questions.emplace_back(text);
    if (answers.empty()) return with_cancel ? Answer::cancel : Answer::no;
    Answer a = answers.front();
    answers.erase(answers.begin());
    return a;
}

std::optional<std::string> ScriptedHost::prompt_value(std::string_view caption,
                                                      std::string_view label,
                                                      std::string_view) {
    questions.push_back(std::string(caption) + ": " + std::string(label));
    if (values.empty()) return std::nullopt;
    auto v = values.front();
    values.erase(values.begin());
    return v;
}

}  // namespace kv
