/*
 * Tests the dialog helpers by letting a DialogWatcher callback inspect and press each modal dialog
 * as it opens, then checking what the helper returned. The cases cover prompts on Ok and on
 * cancel, captions and titles taken from language text ids, the German captions of an empty
 * Language, run_guarded's handling of a thrown bad_alloc, and the prompt height arithmetic.
 */
#include "dialogs.h"

#include <QLineEdit>
#include <QTest>
#include <new>

#include "command_runner.h"
#include "gui_fixture.h"

namespace kv::test {

class DialogsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void prompt_value_gives_the_edited_text_or_nothing() {
        Language german;
        {
            // The callback runs on the dialog that prompt_value opens. It types into the field
            // named "value" and presses Ok, so the edited text comes back. watcher.texts then
            // holds just the one dialog's title.
            DialogWatcher watcher([](QWidget* dialog) {
                dialog->findChild<QLineEdit*>("value")->setText("42,5");
                QVERIFY(click_button(dialog, "Ok"));
            });
            const auto value = gui::prompt_value(german, "Eingabe", "Wert:", "0");
            QVERIFY(value.has_value());
            QCOMPARE(*value, QString("42,5"));
            QCOMPARE(watcher.texts, QStringList{"Eingabe"});
        }
        {
            DialogWatcher watcher([](QWidget* dialog) {
                dialog->findChild<QLineEdit*>("value")->setText("7");
                QVERIFY(click_button(dialog, "Abbrechen"));
            });
            // Cancel yields no value even though the field was edited before the press.
            QVERIFY(!gui::prompt_value(german, "Eingabe", "Wert:", "0").has_value());
            // PromptText gives the default back on cancel.
            QCOMPARE(gui::prompt_text(german, "Eingabe", "Wert:", "default"), QString("default"));
        }
    }

    void buttons_follow_the_language() {
        Language english;
        english.set(262, "Fine");
        english.set(518, "Back");
        english.set(83488, "Yes please");  // only the first word is a caption
        english.set(149024, "No thanks");
        english.set(214560, "Cancel it");
        english.set(18464, "Confirmation");

        QStringList captions;
        auto collect_then = [&captions](const QString& press) {
            return [&captions, press](QWidget* dialog) {
                for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
                    captions << b->text();
                QVERIFY(click_button(dialog, press));
            };
        };
        {
            // "Back" is the caption set for id 518, so pressing it cancels the prompt. The
            // collected captions show that the prompt's Ok and Cancel buttons read ids 262 and
            // 518.
            DialogWatcher watcher(collect_then("Back"));
            QVERIFY(!gui::prompt_value(english, "Input", "Value:", "1").has_value());
        }
        QVERIFY(captions.contains("Fine"));
        QVERIFY(captions.contains("Back"));

        captions.clear();
        {
            DialogWatcher watcher(collect_then("No"));
            // The buttons are found by the first word of ids 83488, 149024 and 214560, and
            // pressing "No" gives Answer::no.
            QCOMPARE(gui::three_button_box(english, "Save", "Save the image?"), Answer::no);
        }
        QVERIFY(captions.contains("Yes"));
        QVERIFY(captions.contains("No"));
        QVERIFY(captions.contains("Cancel"));

        captions.clear();
        QString title;
        {
            DialogWatcher watcher([&](QWidget* dialog) {
                title = dialog->windowTitle();
                collect_then("Yes")(dialog);
            });
            QCOMPARE(gui::message_dialog(english, "Replace?", gui::MessageKind::confirmation,
                                         gui::MessageButtons::yes_no_cancel),
                     Answer::yes);
        }
        // With the confirmation kind, the window title is the text set for id 18464.
        QCOMPARE(title, QString("Confirmation"));
        // The Cancel button of message_dialog shares id 518 with the prompt's Cancel.
        QVERIFY(captions.contains("Back"));  // Cancel of the message dialog is id 518
    }

    void three_button_box_is_german_without_a_language() {
        Language german;
        QStringList captions;
        DialogWatcher watcher([&captions](QWidget* dialog) {
            for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
                captions << b->text();
            QVERIFY(click_button(dialog, "Abbrechen"));
        });
        QCOMPARE(gui::three_button_box(german, "Frage", "Weiter?"), Answer::cancel);
        QVERIFY(captions.contains("Ja"));
        QVERIFY(captions.contains("Nein"));
        QVERIFY(captions.contains("Abbrechen"));
    }

    // An allocation failure anywhere in a command ends it with the program's message and a
    // free workbench; a command's own answers pass through.
    void a_command_without_memory_ends_with_the_message() {
        ScriptedHost host;
        Workbench wb(host);
        // busy is set beforehand so that the check after the throw shows run_guarded clears it.
        wb.busy = true;
        const Result<int> r = gui::run_guarded(wb, []() -> Result<int> { throw std::bad_alloc(); });
        QVERIFY(!r.ok());
        QCOMPARE(r.status().code(), Error::out_of_memory);
        QVERIFY(!wb.busy);
        QCOMPARE(host.messages.size(), size_t(1));
        // rfind with position 0 is a prefix test, so extra text may follow the message.
        QVERIFY(host.messages[0].rfind("Keine Resourcen vorhanden", 0) == 0);
        const Result<int> fine = gui::run_guarded(wb, [] { return Result<int>(7); });
        QVERIFY(fine.ok() && *fine == 7);
        const Result<int> refused = gui::run_guarded(
            wb, [] { return Result<int>(Status{Error::bad_parameter, "bad"}); });
        QCOMPARE(refused.status().code(), Error::bad_parameter);
        // Still one message: a success or a command's own error status passes through without a
        // message.
        QCOMPARE(host.messages.size(), size_t(1));
    }

    void prompt_height_grows_with_the_prompts_lines() {
        // Worked numbers: 103 at 96 dpi with no extra lines; two more lines add 32 (16 each); at
        // 192 dpi the height doubles to 206.
        QCOMPARE(gui::prompt_height(0, 13, 96), 103);
        QCOMPARE(gui::prompt_height(2, 13, 96), 135);
        QCOMPARE(gui::prompt_height(0, 13, 192), 206);
    }
};

}  // namespace kv::test

int run_dialog_tests(int argc, char** argv) {
    kv::test::DialogsTest dialogs;
    // Returns QTest's exit code, so a caller can combine the results of several test classes.
    return QTest::qExec(&dialogs, argc, argv);
}

#include "dialogs_test.moc"
