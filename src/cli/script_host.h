#pragma once
// The host of scripted commands: prompts and questions take the answers given on the
// command line in order; a prompt with no answer left takes its default, a question
// with none left is answered "no". Messages go to stderr.

#include <deque>
#include <string>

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
    Answer ask(std::string_view text, bool with_cancel) override {
        if (answers.empty()) return ConsoleHost::ask(text, with_cancel);
        std::string a = to_upper(answers.front());
        answers.pop_front();
        if (a == "YES" || a == "JA" || a == "Y" || a == "J") return Answer::yes;
        if (with_cancel && (a == "CANCEL" || a == "ABBRECHEN")) return Answer::cancel;
        return Answer::no;
    }
};

}  // namespace kv::cli
