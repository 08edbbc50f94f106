/*
 * Matches typed answers to button captions and implements the two hosts that run without a window.
 * The console host writes messages and a progress line to stderr and answers every question with
 * its default. The scripted host for tests records each question and takes prepared answers from
 * the front of its lists, running choices through button_number.
 */
#include "core/host.h"

#include <cstdio>
#include <unistd.h>

#include "core/numbers.h"

namespace kv {

std::string caption_key(std::string_view caption) {
    std::string s;
    for (char c : caption)
        if (c != '&') s += c;
    // Example: "&Nein" becomes "NEIN". Upper-casing runs first, and the loop below then lifts the
    // umlauts byte by byte.
    s = to_upper(s);
    // UTF-8 ä, ö, ü (C3 A4, C3 B6, C3 BC) become Ä, Ö, Ü (C3 84, C3 96, C3 9C).
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) == 0xC3) {
            // Only the second byte of the pair changes, and the C3 lead byte stays as it is.
            auto& c = reinterpret_cast<unsigned char&>(s[i + 1]);
            if (c == 0xA4 || c == 0xB6 || c == 0xBC) c = static_cast<unsigned char>(c - 0x20);
        }
    return s;
}

int button_number(std::string_view answer, const std::vector<std::string>& buttons) {
    const std::string_view typed = trim(answer);
    const int n = static_cast<int>(buttons.size());
    // A number in range wins over captions. With two buttons, "3" falls through to caption
    // matching.
    if (auto number = parse_int(typed); number && *number >= 1 && *number <= n)
        return static_cast<int>(*number);
    const std::string key = caption_key(typed);
    for (int i = 0; i < n; ++i)
        if (!key.empty() && caption_key(buttons[size_t(i)]) == key) return i + 1;
    return 0;
}

void ConsoleHost::message(std::string_view text) {
    if (quiet) return;
    // The progress line leaves the cursor at its end, so this newline keeps the message off that
    // line.
    if (m_status_shown) std::fputc('\n', stderr);  // below the progress line
    m_status_shown = false;
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
}

void ConsoleHost::job_status(std::string_view title, std::string_view file,
                             std::string_view progress) {
    if (quiet || !isatty(2)) return;
    std::string line = std::string(title) + "  " + std::string(file) + "  " + std::string(progress);
    // Padding to 78 columns blanks the tail of a longer earlier line that the carriage return now
    // overwrites.
    if (line.size() < 78) line.resize(78, ' ');
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    m_status_shown = true;
}

void ConsoleHost::job_finished(std::string_view outcome) {
    if (quiet) return;
    // Once the flag is cleared, message() adds no second newline before the outcome.
    if (m_status_shown) std::fputc('\n', stderr);
    m_status_shown = false;
    message(outcome);
}

Answer ConsoleHost::ask(std::string_view text, bool /*with_cancel*/) {
    message(text);
    // Prints the question and takes No at once, with or without a cancel button.
    return Answer::no;
}

std::optional<std::string> ConsoleHost::prompt_value(std::string_view, std::string_view,
                                                     std::string_view initial) {
    return std::string(initial);
}

int ConsoleHost::choose(std::string_view, const std::vector<std::string>&, int initial) {
    return initial;
}

Answer ScriptedHost::ask(std::string_view text, bool with_cancel) {
    questions.emplace_back(text);
    // Once the scripted answers run out, it returns cancel where a cancel button exists and no
    // otherwise.
    if (answers.empty()) return with_cancel ? Answer::cancel : Answer::no;
    Answer a = answers.front();
    answers.erase(answers.begin());
    return a;
}

std::optional<std::string> ScriptedHost::prompt_value(std::string_view caption,
                                                      std::string_view label,
                                                      std::string_view) {
    questions.push_back(std::string(caption) + ": " + std::string(label));
    // An exhausted list acts as a cancelled dialog.
    if (values.empty()) return std::nullopt;
    auto v = values.front();
    values.erase(values.begin());
    return v;
}

int ScriptedHost::choose(std::string_view caption, const std::vector<std::string>& buttons,
                         int) {
    std::string question(caption);
    for (size_t i = 0; i < buttons.size(); ++i) question += (i ? " | " : ": ") + buttons[i];
    questions.push_back(question);
    if (values.empty()) return 0;
    auto v = values.front();
    values.erase(values.begin());
    // A nullopt entry counts as a closed dialog. A string is matched as a button number or
    // caption.
    return v ? button_number(*v, buttons) : 0;
}

int ScriptedHost::choose_image(std::string_view prompt,
                               const std::vector<std::pair<int, std::string>>& images) {
    questions.emplace_back(prompt);
    if (values.empty()) return 0;
    auto v = values.front();
    values.erase(values.begin());
    if (!v) return 0;
    for (const auto& [slot, name] : images)
        if (std::to_string(slot) == *v || name == *v) return slot;
    return 0;
}

}  // namespace kv
