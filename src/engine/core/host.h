#pragma once
// The engine's only way to talk to the user. The desktop program answers with dialogs
// and window updates, the command-line tool with defaults and stderr, the tests with a
// script of answers. Texts arrive already translated (see Language).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

enum class Answer { yes, no, cancel };

/// The buttons of the star check of series stacking.
enum class StarCheckReply { ok, skip, abort };

/// What the star check gave: the button and whether "Keine Kontrolle mehr" was ticked.
struct StarCheckAnswer {
    StarCheckReply reply = StarCheckReply::ok;
    bool no_more_check = false;
};

class Host {
public:
    virtual ~Host() = default;

    /// An error or information text in a plain message box.
    virtual void message(std::string_view text) = 0;
    /// A yes/no question (with_cancel: a third button); returns the button pressed.
    virtual Answer ask(std::string_view text, bool with_cancel = false) = 0;
    /// A value typed by the user; nullopt when the dialog was cancelled.
    virtual std::optional<std::string> prompt_value(std::string_view caption,
                                                    std::string_view label,
                                                    std::string_view initial) = 0;
    /// A choice between buttons (German captions with "&"; at least one): the number
    /// 1..n of the button pressed, 0 when the dialog was closed without a choice.
    /// `initial` (1..n) is the choice a face without a user takes.
    virtual int choose(std::string_view caption, const std::vector<std::string>& buttons,
                       int initial) = 0;
    /// The image selection dialog: `prompt` above the list of open images (slot number
    /// and name); the slot chosen, 0 when cancelled. The default offers no choice.
    virtual int choose_image(std::string_view /*prompt*/,
                             const std::vector<std::pair<int, std::string>>& /*images*/) {
        return 0;
    }
    /// The star check of series stacking: `question` shows in a window that stays on top
    /// and leaves the image windows usable, so the user can correct the marks there;
    /// returns when a button is pressed. A face without a user accepts.
    virtual StarCheckAnswer star_check(std::string_view /*question*/) { return {}; }
    /// Progress of the running command, 0..100, with an optional label.
    virtual void progress(int /*percent*/, std::string_view /*label*/) {}
    /// Lets the face process pending events while a command runs (Esc sets abort).
    virtual void pump() {}

    // The status window of jobs over many files (master frames, batch): it stays up
    // from the first job_status to job_finished, and its abort button sets the
    // workbench's abort flag.
    /// The job's title, the file it works on (already shortened) and where it stands
    /// ("42 %", or a step such as "Rauschanteil bestimmen...").
    virtual void job_status(std::string_view /*title*/, std::string_view /*file*/,
                            std::string_view /*progress*/) {}
    /// The job ended; `outcome` is "Bearbeitung fertig" or "Bearbeitung abgebrochen".
    virtual void job_finished(std::string_view /*outcome*/) {}

    // Notifications: the face refreshes what shows the slot.
    virtual void slot_changed(int /*slot*/) {}
    virtual void histogram_changed(int /*slot*/) {}
    virtual void header_changed(int /*slot*/) {}
    /// Create the slot's window if it has none and draw it.
    virtual void show_slot(int /*slot*/) {}
    /// Close the slot's window (the face then calls Workbench::window_closed).
    virtual void close_slot_window(int /*slot*/) {}
};

/// A caption as typed answers are compared with it: without "&", upper case (ASCII
/// letters and the German umlauts).
std::string caption_key(std::string_view caption);

/// The button an answer names: its number 1..n, or its caption compared by caption_key;
/// 0 when it names none.
int button_number(std::string_view answer, const std::vector<std::string>& buttons);

/// For the command-line tool: messages go to stderr, questions take their default
/// (no), prompts and choices the initial value.
class ConsoleHost : public Host {
public:
    void message(std::string_view text) override;
    Answer ask(std::string_view text, bool with_cancel) override;
    std::optional<std::string> prompt_value(std::string_view caption, std::string_view label,
                                            std::string_view initial) override;
    int choose(std::string_view caption, const std::vector<std::string>& buttons,
               int initial) override;
    /// A progress line on stderr, redrawn in place, when stderr is a terminal.
    void job_status(std::string_view title, std::string_view file,
                    std::string_view progress) override;
    void job_finished(std::string_view outcome) override;
    /// Messages are written only when not quiet.
    bool quiet = false;

private:
    bool m_status_shown = false;
};

/// For tests: records every message and question, answers from a prepared list
/// (default: no, cancel for prompts and choices) and counts notifications. A choice
/// takes the next of `values` as a button number or caption (see button_number).
class ScriptedHost : public Host {
public:
    void message(std::string_view text) override { messages.emplace_back(text); }
    Answer ask(std::string_view text, bool with_cancel) override;
    std::optional<std::string> prompt_value(std::string_view caption, std::string_view label,
                                            std::string_view initial) override;
    int choose(std::string_view caption, const std::vector<std::string>& buttons,
               int initial) override;
    /// Takes the next of `values` as a slot number; records the prompt as a question.
    int choose_image(std::string_view prompt,
                     const std::vector<std::pair<int, std::string>>& images) override;
    void pump() override { ++pumps; }
    void slot_changed(int slot) override { changed_slots.push_back(slot); }
    void show_slot(int slot) override { shown_slots.push_back(slot); }
    void job_status(std::string_view title, std::string_view, std::string_view progress) override {
        status_lines.push_back(std::string(title) + "|" + std::string(progress));
    }
    void job_finished(std::string_view outcome) override { outcomes.emplace_back(outcome); }
    /// Records the question; answers with the next of `star_checks` (default: ok).
    StarCheckAnswer star_check(std::string_view question) override {
        star_check_questions.emplace_back(question);
        if (star_checks.empty()) return {};
        StarCheckAnswer a = star_checks.front();
        star_checks.erase(star_checks.begin());
        return a;
    }

    std::vector<std::string> messages, questions;
    std::vector<Answer> answers;                      ///< consumed front to back
    std::vector<std::optional<std::string>> values;   ///< consumed front to back
    std::vector<int> changed_slots, shown_slots;
    std::vector<std::string> status_lines, outcomes;  ///< "title|progress", job ends
    std::vector<StarCheckAnswer> star_checks;         ///< consumed front to back
    std::vector<std::string> star_check_questions;
    int pumps = 0;
};

}  // namespace kv
