#pragma once
// The program's shared input and question dialogs. Button captions and titles follow
// the loaded language; without one they are German. The dialogs are top-level windows
// without owner, as everywhere in the program.

#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

#include "core/host.h"
#include "core/language.h"

namespace kv::gui {

/// One-line input with "Ok" / "Abbrechen". The prompt may have several lines. The
/// edited text on Ok, nullopt on cancel.
std::optional<QString> prompt_value(const Language& language, const QString& caption,
                                    const QString& prompt, const QString& value);

/// prompt_value that gives `value` back on cancel.
QString prompt_text(const Language& language, const QString& caption, const QString& prompt,
                    const QString& value);

enum class MessageKind { information, warning, error, confirmation };
enum class MessageButtons { ok, ok_cancel, yes_no, yes_no_cancel };

/// A message with the buttons asked for; returns the button pressed (Ok counts as yes,
/// closing the box as cancel, or no when there is no cancel button).
Answer message_dialog(const Language& language, const QString& text, MessageKind kind,
                      MessageButtons buttons);

/// The three-button box "Ja" / "Nein" / "Abbrechen" with a caption.
Answer three_button_box(const Language& language, const QString& caption, const QString& message);

/// A stay-on-top choice between large buttons (captions with "&"), one below the other:
/// the number 1..n of the button pressed, 0 when the dialog was closed without a choice.
/// The image selection dialog: `prompt` above the list of open images (slot, name);
/// the slot chosen, 0 when cancelled.
int choose_image(const Language& language, const QString& prompt,
                 const std::vector<std::pair<int, QString>>& images, QWidget* parent = nullptr);

int button_choice(const QString& caption, const QStringList& buttons, QWidget* parent = nullptr);

/// Client height of prompt_value for a prompt with `line_breaks` line breaks.
int prompt_height(int line_breaks, int font_height, double dots_per_inch);

}  // namespace kv::gui
