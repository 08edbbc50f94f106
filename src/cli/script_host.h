#pragma once
// The host of scripted commands: prompts and questions take the answers given on the
// command line in order; a prompt with no answer left takes its default, a question
// with none left is answered "no", a choice between buttons takes its default. Messages
// go to stderr.

#include <deque>
#include <string>
#include <vector>

#include "core/host.h"
#include "core/numbers.h"

namespace kv::cli {

class ScriptHost : public ConsoleHost {
public:
    std::deque<std::string> answers;

    std::optional<std::string> prompt_value(std::string_view, std::string_view,
                                            std::string_view initial) override {
        if (answers.empty()) return std::string(initial);
        std::string a = answers.front();
        answers.pop_front();
        return a;
    }
    /// The answer names a button by its number or its caption (without "&", any case);
    /// one that names none is reported and ends the command like a closed dialog.
    int choose(std::string_view caption, const std::vector<std::string>& buttons,
               int initial) override {
        if (answers.empty()) return initial;
        const std::string a = answers.front();
        answers.pop_front();
        if (int n = button_number(a, buttons); n > 0) return n;
        std::string list;
        for (size_t i = 0; i < buttons.size(); ++i)
            list += (i ? ", " : "") + std::to_string(i + 1) + " " + plain(buttons[i]);
        message("\"" + a + "\" is no button of \"" + std::string(caption) + "\" (" + list + ")");
        return 0;
    }
    Answer ask(std::string_view text, bool with_cancel) override {
        if (answers.empty()) return ConsoleHost::ask(text, with_cancel);
        std::string a = to_upper(answers.front());
        answers.pop_front();
        if (a == "YES" || a == "JA" || a == "Y" || a == "J") return Answer::yes;
        if (with_cancel && (a == "CANCEL" || a == "ABBRECHEN")) return Answer::cancel;
        return Answer::no;
    }

private:
    static std::string plain(const std::string& caption) {
        std::string s;
        for (char c : caption)
            if (c != '&') s += c;
        return s;
    }
};

}  // namespace kv::cli
