/*
 * Modal dialogs built on the spot with captions from the language file: a text prompt, a slot
 * chooser, a message box, a column of buttons and a yes/no/cancel box. Each runs its own exec loop
 * and turns the outcome into a plain value: a text, a slot number, an Answer or a button number.
 * Button captions come from caption, which falls back to the German text when the language gives
 * none.
 */
#include "dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>

#include "core/language_file.h"
#include "qt_adapter.h"

namespace kv::gui {

namespace {

// Keys of the language texts for button captions and box titles, passed to Language::lookup.
constexpr uint32_t kOkId = 262;
constexpr uint32_t kCancelId = 518;
constexpr uint32_t kYesId = 83488;
constexpr uint32_t kNoId = 149024;
constexpr uint32_t kAbortId = 214560;
constexpr uint32_t kWarningTitleId = 18208;
constexpr uint32_t kConfirmationTitleId = 18464;

// A button caption: the language's text (its first word where the program wants a
// short caption) or the German one.
QString caption(const Language& language, uint32_t id, const char* german, bool first) {
    std::string text = language.lookup(id);
    // Yes, No and the three-button Abbrechen are shortened to their first word; an empty result,
    // from the lookup or after shortening, gives the German text.
    if (first) text = first_word(text);
    return text.empty() ? QString::fromUtf8(german) : qs(text);
}

}  // namespace

// Each line break adds the font height plus 3 pixels to a base of 103 pixels scaled from 96 dpi;
// for example 2 breaks, font height 16 and 120 dpi give 2 * 19 + round(128.75) = 38 + 129 = 167.
int prompt_height(int line_breaks, int font_height, double dots_per_inch) {
    return line_breaks * (font_height + 3) +
           static_cast<int>(std::lround(103.0 * dots_per_inch / 96.0));
}

std::optional<QString> prompt_value(const Language& language, const QString& title,
                                    const QString& prompt, const QString& value) {
    // The dialog has no parent; its child widgets belong to this stack object and go with it on
    // return.
    QDialog dialog;
    dialog.setObjectName("PromptValue");
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(prompt, &dialog);
    auto* edit = new QLineEdit(value, &dialog);
    edit->setObjectName("value");
    auto* buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(caption(language, kOkId, "Ok", false), QDialogButtonBox::AcceptRole);
    buttons->addButton(caption(language, kCancelId, "Abbrechen", false),
                       QDialogButtonBox::RejectRole);
    layout->addWidget(label);
    layout->addWidget(edit);
    layout->addSpacing(15);
    layout->addWidget(buttons);
    layout->setContentsMargins(12, 8, 12, 13);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Without a screen 96 dpi is assumed, which keeps the base at 103 pixels.
    const double dpi = dialog.screen() ? dialog.screen()->logicalDotsPerInch() : 96.0;
    const int height =
        prompt_height(static_cast<int>(prompt.count('\n')), dialog.fontMetrics().height(), dpi);
    // The width is at least 320 and the height the larger of the computed height and the size
    // hint.
    dialog.resize(std::max(dialog.sizeHint().width(), 320),
                  std::max(height, dialog.sizeHint().height()));
    // The value starts selected, so typing replaces it.
    edit->selectAll();
    // Cancel or closing gives nullopt; Ok gives the edited text, even when empty.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return edit->text();
}

int choose_image(const Language& language, const QString& prompt,
                 const std::vector<std::pair<int, QString>>& images, QWidget* parent) {
    QDialog dialog(parent);
    dialog.setObjectName("ChooseImage");
    dialog.setWindowTitle(prompt);
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = new QListWidget(&dialog);
    list->setObjectName("images");
    for (const auto& [slot, name] : images) {
        // Each row shows "slot: name" and keeps the slot number as item data, which is what gets
        // returned.
        auto* item = new QListWidgetItem(QString("%1: %2").arg(slot).arg(name), list);
        item->setData(Qt::UserRole, slot);
    }
    // The first row is preselected so Ok works without a click; an empty list has no current item.
    list->setCurrentRow(0);
    auto* buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(caption(language, kOkId, "Ok", false), QDialogButtonBox::AcceptRole);
    buttons->addButton(caption(language, kCancelId, "Abbrechen", false),
                       QDialogButtonBox::RejectRole);
    layout->addWidget(new QLabel(prompt, &dialog));
    layout->addWidget(list);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    dialog.resize(std::max(dialog.sizeHint().width(), 360), dialog.sizeHint().height());
    // Cancel, or no current item, gives 0.
    if (dialog.exec() != QDialog::Accepted || !list->currentItem()) return 0;
    return list->currentItem()->data(Qt::UserRole).toInt();
}

QString prompt_text(const Language& language, const QString& title, const QString& prompt,
                    const QString& value) {
    // Cancel gives back the starting value, so a caller cannot tell cancel from Ok on an unchanged
    // value.
    return prompt_value(language, title, prompt, value).value_or(value);
}

Answer message_dialog(const Language& language, const QString& text, MessageKind kind,
                      MessageButtons buttons) {
    QMessageBox box;
    box.setObjectName("MessageDialog");
    box.setText(text);
    // Information and error boxes use the application name as title; warning and confirmation use
    // their language titles.
    QString title = QApplication::applicationName();
    switch (kind) {
        case MessageKind::information:
            box.setIcon(QMessageBox::Information);
            break;
        case MessageKind::error:
            box.setIcon(QMessageBox::Critical);
            break;
        case MessageKind::warning:
            box.setIcon(QMessageBox::Warning);
            title = caption(language, kWarningTitleId, "Warnung", false);
            break;
        case MessageKind::confirmation:
            box.setIcon(QMessageBox::Question);
            title = caption(language, kConfirmationTitleId, "Bestätigen", false);
            break;
    }
    box.setWindowTitle(title);
    QAbstractButton* yes = nullptr;
    QAbstractButton* no = nullptr;
    QAbstractButton* cancel = nullptr;
    switch (buttons) {
        case MessageButtons::ok:
            yes = box.addButton(caption(language, kOkId, "OK", false), QMessageBox::AcceptRole);
            break;
        case MessageButtons::ok_cancel:
            yes = box.addButton(caption(language, kOkId, "OK", false), QMessageBox::AcceptRole);
            cancel = box.addButton(caption(language, kCancelId, "Abbrechen", false),
                                   QMessageBox::RejectRole);
            break;
        case MessageButtons::yes_no_cancel:
        case MessageButtons::yes_no:
            yes = box.addButton(caption(language, kYesId, "Ja", true), QMessageBox::YesRole);
            no = box.addButton(caption(language, kNoId, "Nein", true), QMessageBox::NoRole);
            if (buttons == MessageButtons::yes_no_cancel)
                cancel = box.addButton(caption(language, kCancelId, "Abbrechen", false),
                                       QMessageBox::RejectRole);
            break;
    }
    // Escape goes to Cancel where there is one, otherwise to No; the Ok-only box sets no escape
    // button.
    if (cancel)
        box.setEscapeButton(cancel);
    else if (no)
        box.setEscapeButton(no);
    box.exec();
    QAbstractButton* pressed = box.clickedButton();
    if (pressed && pressed == yes) return Answer::yes;
    if (pressed && pressed == no) return Answer::no;
    // A box closed without a chosen button answers No when it has No but no Cancel, else Cancel;
    // for example an Ok box closed from its title bar answers cancel.
    if (!cancel && no) return Answer::no;
    return Answer::cancel;
}

int button_choice(const QString& title, const QStringList& buttons, QWidget* parent) {
    QDialog dialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint);
    dialog.setObjectName("ButtonChoice");
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    int choice = 0;
    // Returns the 1-based number of the pressed button; closing without pressing one gives 0.
    for (int i = 0; i < buttons.size(); ++i) {
        auto* b = new QPushButton(buttons[i], &dialog);
        b->setMinimumHeight(40);
        layout->addWidget(b);
        // The lambda holds the dialog and choice by reference, which stays valid because exec
        // returns before both leave scope.
        QObject::connect(b, &QPushButton::clicked, &dialog, [&dialog, &choice, i] {
            choice = i + 1;
            dialog.accept();
        });
    }
    dialog.exec();
    return choice;
}

Answer three_button_box(const Language& language, const QString& title, const QString& message) {
    QMessageBox box;
    box.setObjectName("ThreeButtonBox");
    box.setWindowTitle(title);
    box.setText(message);
    box.setIcon(QMessageBox::Question);
    QAbstractButton* yes =
        box.addButton(caption(language, kYesId, "Ja", true), QMessageBox::YesRole);
    QAbstractButton* no =
        box.addButton(caption(language, kNoId, "Nein", true), QMessageBox::NoRole);
    QAbstractButton* cancel =
        box.addButton(caption(language, kAbortId, "Abbrechen", true), QMessageBox::RejectRole);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == yes) return Answer::yes;
    if (box.clickedButton() == no) return Answer::no;
    return Answer::cancel;
}

}  // namespace kv::gui
