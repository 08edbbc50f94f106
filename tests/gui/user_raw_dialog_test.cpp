/*
 * Tests the dialog for user-defined RAW formats and two hidden camera RAW menu entries. The first
 * test places rawdef1.ini in the program folder before `Program` starts, so format index 0 is
 * loaded at start. It then types into tab index 1 and checks that each change reaches
 * `p.wb.user_raw_formats[1]`, saves that tab to rawdef2.ini, and checks that a format which cannot
 * read files is refused. Next it loads file 1 into tab index 2, and after closing the dialog it
 * checks that the open dialog's first filter lists both extensions. The second test writes two DNG
 * files and checks the timestamp message.
 */
#include "user_raw_dialog.h"

#include <QAction>
#include <QFile>
#include <QTest>

#include "dng_writer.h"
#include "gui_fixture.h"
#include "main_window.h"
#include "open_dialog.h"
#include "workbench/raw_adapter.h"

namespace kv::test {

namespace {

// QVERIFY leaves only this helper on failure; the test goes on after the failure is recorded.
void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Returns an empty array when the file cannot be opened, so a missing file compares as empty.
QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class UserRawDialogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The formats of the program's folder at start, edited in the dialog field by field,
    // saved under their number, read back into another tab, and offered by the open
    // dialog once the dialog is closed.
    void edit_save_load_and_offer() {
        TestFolder dir;
        const QString program = dir.program_dir();
        // The extension and header size come first and the bits and byte order later; each line
        // ends in CRLF.
        write_file(program + "/rawdef1.ini",
                   ".usr\r\n512\r\n100\r\n50\r\n16\r\nIntel\r\nVerwenden\r\nKeine Farbinterpolation\r\n");
        Program p(program);
        // File number N belongs to format index N-1: rawdef1.ini fills index 0, and saving index 1
        // writes rawdef2.ini.
        QVERIFY(p.wb.user_raw_formats[0].used);

        p.window->action(QString::fromUtf8("Eigene RAW Formate erstellen"))->trigger();
        gui::UserRawDialog* d = p.window->user_raw_dialog();
        QVERIFY(d && d->isVisible());
        QCOMPARE(d->windowTitle(), QString("Eigene RAW Formate erstellen"));
        QCOMPARE(d->extension_edit()->text(), QString(".usr"));
        QCOMPARE(d->header_edit()->text(), QString("512"));
        QCOMPARE(d->bits_box()->currentText(), QString("16"));
        QCOMPARE(d->byte_order_box()->currentText(), QString("Intel"));
        QVERIFY(d->used_box()->isChecked());
        // The colour-matrix button stays disabled until the interpolation box is checked, as the
        // steps below show.
        QVERIFY(!d->fcm_button()->isEnabled());

        // Tab 2: every change writes the tab back; a width that is no number stops there.
        d->select_format(1);
        QCOMPARE(d->extension_edit()->text(), QString());
        QTest::keyClicks(d->extension_edit(), ".dmp");
        d->width_edit()->clear();
        QTest::keyClicks(d->width_edit(), "64");
        d->height_edit()->clear();
        QTest::keyClicks(d->height_edit(), "32");
        // Byte order entry 1 clears `byte_order_intel`.
        d->byte_order_box()->setCurrentIndex(1);
        d->used_box()->setChecked(true);
        UserRawFormat& f = p.wb.user_raw_formats[1];
        QCOMPARE(f.extension, std::string(".dmp"));
        QCOMPARE(f.width, 64);
        QCOMPARE(f.height, 32);
        QVERIFY(!f.byte_order_intel);
        QVERIFY(f.used);
        // Typing "x" leaves the stored width at 64: a non-numeric value is not written back.
        d->width_edit()->clear();
        QTest::keyClicks(d->width_edit(), "x");
        QCOMPARE(f.width, 64);
        d->width_edit()->clear();
        QTest::keyClicks(d->width_edit(), "80");
        d->interpolation_box()->setChecked(true);
        QVERIFY(d->fcm_button()->isEnabled());
        d->set_fcm_file(dir.path("cam.fcm"));
        QCOMPARE(f.fcm_path, gui::to_std(dir.path("cam.fcm")));

        // A successful save writes exactly `user_raw_format_text(f)` to the format's file.
        QVERIFY(d->save_current_format());
        QCOMPARE(read_file(program + "/rawdef2.ini"),
                 QByteArray::fromStdString(user_raw_format_text(f)));
        // A format in use that cannot read files is named and not saved.
        const QByteArray saved = read_file(program + "/rawdef2.ini");
        // A negative width is stored in the format but makes it unusable. Saving then fails, a
        // message names the file, the file keeps its old bytes, and no format is found for ".dmp".
        d->width_edit()->clear();
        QTest::keyClicks(d->width_edit(), "-80");
        QCOMPARE(f.width, -80);
        {
            // Scoped so that this watcher stops before the one further down starts.
            DialogWatcher watcher;
            QVERIFY(!d->save_current_format());
            QTRY_COMPARE(watcher.texts.size(), qsizetype(1));
            QVERIFY(watcher.texts[0].contains("rawdef2.ini"));
        }
        QCOMPARE(read_file(program + "/rawdef2.ini"), saved);
        QVERIFY2(user_raw_format_for(p.wb, "/a/b.dmp") < 0, "not offered while unusable");

        // Format file 1 into tab 3.
        d->select_format(2);
        // Loading file 1 into index 2 makes it equal to format 0, and loading a file that does not
        // exist fails.
        QVERIFY(d->load_format_named(program + "/rawdef1.ini"));
        QCOMPARE(d->extension_edit()->text(), QString(".usr"));
        QVERIFY(p.wb.user_raw_formats[2] == p.wb.user_raw_formats[0]);
        QVERIFY(!d->load_format_named(program + "/rawdef.ini"));

        // Index 1 still holds -80; setting it back to 80 makes it usable, so once the dialog is
        // closed the open dialog offers ".dmp" as well as ".usr".
        d->select_format(1);
        QCOMPARE(d->width_edit()->text(), QString("-80"));
        d->width_edit()->clear();
        QTest::keyClicks(d->width_edit(), "80");
        d->close_button()->click();
        QVERIFY(!d->isVisible());
        QStringList filters;
        DialogWatcher watcher([&filters](QWidget* dialog) {
            if (auto* open = qobject_cast<gui::OpenDialog*>(dialog)) {
                filters = open->nameFilters();
                open->reject();
            }
        });
        p.window->action(QString::fromUtf8("Ö&ffnen..."))->trigger();
        QVERIFY(!filters.isEmpty());
        QVERIFY(filters.front().contains("*.usr"));
        QVERIFY(filters.front().contains("*.dmp"));
    }

    // Two entries the menu holds without showing them: the camera white balance, always
    // on, and "Timestamp laden", whose message has a line per camera RAW file with a
    // recording time.
    void hidden_camera_raw_entries() {
        TestFolder dir;
        Program p(dir.program_dir());
        QAction* balance = p.window->action(QString::fromUtf8("Raw Weissabgleich: Kamera Profil"));
        // The white-balance entry exists, hidden and checked.
        QVERIFY(balance && !balance->isVisible() && balance->isChecked());
        QAction* stamps = p.window->action(QString::fromUtf8("Timestamp laden"));
        QVERIFY(stamps && !stamps->isVisible());

        tools::DngContent dng;
        // Only `shot` carries a recording time; `undated` leaves the date unset.
        dng.date = "2024:03:15 21:30:45";
        const QString shot = dir.path("shot.dng");
        QVERIFY(tools::write_dng(gui::to_std(shot), dng));
        tools::DngContent undated;
        const QString other = dir.path("other.dng");
        QVERIFY(tools::write_dng(gui::to_std(other), undated));
        QString message;
        int opened = 0;
        DialogWatcher watcher([&](QWidget* dialog) {
            if (auto* open = qobject_cast<gui::OpenDialog*>(dialog)) {
                // Both files typed as the user would; a second look gives up.
                if (++opened > 1) return open->reject();
                open->setDirectory(dir.root());
                // The Qt file dialog's name field, found by its object name; quoted names
                // separated by a blank select both files.
                auto* name = open->findChild<QLineEdit*>("fileNameEdit");
                QVERIFY(name);
                name->setText("\"shot.dng\" \"other.dng\"");
                static_cast<QDialog*>(open)->accept();
            } else if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                message = box->text();
                box->accept();
            }
        });
        stamps->trigger();
        QTRY_VERIFY(!message.isEmpty());
        // One CRLF-ended line for the dated file only, its path then the time with dashes in the
        // date part.
        QCOMPARE(message, shot + " 2024-03-15 21:30:45\r\n");
        // Reading timestamps loads no image.
        QCOMPARE(p.wb.slots().count_used(), 0);
    }
};

}  // namespace kv::test

// Entry point for this class; it returns the QTest exit code.
int run_user_raw_dialog_tests(int argc, char** argv) {
    kv::test::UserRawDialogTest tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "user_raw_dialog_test.moc"
