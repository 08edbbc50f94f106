/*
 * Tests the preview panel of the file-open dialog: the size label, where the fitted picture is
 * placed, the preview box tied to `wb.settings.open_preview`, files that yield no preview, and the
 * menu entry that opens the dialog. Before every test function, `init` makes a fresh `TestFolder`;
 * most tests then build a `ScriptedHost`, a `Workbench` on it and an `OpenDialog` rooted at that
 * folder. `look_at` selects a file and runs one preview tick by hand, so only
 * `timer_follows_the_current_file` waits for the dialog's own timer. `run_open_dialog_tests` runs
 * the whole class through `QTest::qExec`.
 */
#include "open_dialog.h"

#include <QFile>
#include <QTest>

#include "gui_fixture.h"
#include "workbench/preview.h"

namespace kv::test {

class OpenDialogTest : public QObject {
    Q_OBJECT
private:
    // Replaced in `init` before each test function, so files written by one test never reach the
    // next.
    std::unique_ptr<TestFolder> m_dir;
    QString path(const QString& name) const { return m_dir->path(name); }
    // QVERIFY returns from this helper only: a failed open is recorded, and the calling test goes
    // on.
    void write(const QString& name, const QByteArray& bytes) {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Writes a single-colour RGB32 image of exactly `width` x `height`, so the size label can be
    // checked against those numbers.
    void write_png(const QString& name, int width, int height) {
        QImage picture(width, height, QImage::Format_RGB32);
        picture.fill(QColor(200, 40, 10));
        QVERIFY(picture.save(path(name), "PNG"));
    }
    // The preview of `file` after one tick of the preview timer.
    static void look_at(gui::OpenDialog& dialog, const QString& file) {
        dialog.selectFile(file);
        dialog.preview_tick();
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<TestFolder>();
        QVERIFY(m_dir->valid());
    }

    // The rows cover a wide and a tall FITS file, under both the short and the long extension, and
    // a colour PNG.
    void preview_shows_the_full_size_and_a_fitted_picture_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("fits, wide") << "wide.fit" << 300 << 100;
        QTest::newRow("fits, tall, long extension") << "tall.fits" << 40 << 500;
        QTest::newRow("png, colour") << "picture.png" << 500 << 120;
    }
    void preview_shows_the_full_size_and_a_fitted_picture() {
        QFETCH(QString, name);
        QFETCH(int, width);
        QFETCH(int, height);
        // PNG rows are written through QImage; every other row goes through the fixture's FITS
        // writer.
        if (name.endsWith(".png"))
            write_png(name, width, height);
        else
            m_dir->fits(name, width, height);
        ScriptedHost host;
        Workbench wb(host);
        gui::OpenDialog dialog(wb, nullptr, m_dir->root());
        look_at(dialog, path(name));
        // The label gives the full image size, not the fitted one; for example, the row 300 x 100
        // expects "300 x 100 Pixel".
        QCOMPARE(dialog.size_label()->text(), QString("%1 x %2 Pixel").arg(width).arg(height));
        QVERIFY(!dialog.picture()->isHidden());
        // The expected geometry comes from the same workbench functions: `size` holds the fitted
        // width and height, and `at` holds the offset inside the panel.
        const PreviewSize size = preview_size(width, height);
        const PreviewPlacement at = preview_placement(size);
        QCOMPARE(dialog.picture()->geometry(), QRect(at.left, at.top, size.width, size.height));
        // the picture stays inside the panel
        QVERIFY(dialog.preview_panel()->rect().contains(dialog.picture()->geometry()));
        // A preview sends no host message and fills no slot from 1 to `kSlotCount`.
        QVERIFY(host.messages.empty());
        for (int n = 1; n <= kSlotCount; ++n) QVERIFY(!wb.slot(n).used);
    }

    // The dialog's own timer builds the preview once the dialog is open; multiple
    // selection and the format filters are offered.
    void timer_follows_the_current_file() {
        m_dir->fits("a.fit", 64, 32);
        ScriptedHost host;
        Workbench wb(host);
        gui::OpenDialog dialog(wb, nullptr, m_dir->root());
        QCOMPARE(dialog.fileMode(), QFileDialog::ExistingFiles);
        QVERIFY(dialog.nameFilters().front().startsWith("Alle Formate (*.fits *.fts *.fit"));
        QVERIFY(dialog.nameFilters().contains("PPM (*.ppm *.pgm *.pnm)"));
        QVERIFY(dialog.nameFilters().contains("FITS (*.fits *.fts *.fit *.fz)"));
        // The dialog must be shown for its timer to run; QTRY_COMPARE_WITH_TIMEOUT then polls the
        // label for up to 2000 ms.
        dialog.show();
        dialog.selectFile(path("a.fit"));
        QTRY_COMPARE_WITH_TIMEOUT(dialog.size_label()->text(), QString("64 x 32 Pixel"), 2000);
    }

    void unticking_stops_previews_and_writes_the_setting() {
        m_dir->fits("a.fit", 64, 32);
        write_png("b.png", 20, 10);
        ScriptedHost host;
        Workbench wb(host);
        // The setting is cleared before the dialog is built, because the box takes its state from
        // it at construction.
        wb.settings.open_preview = false;
        gui::OpenDialog dialog(wb, nullptr, m_dir->root());
        QVERIFY(!dialog.preview_box()->isChecked());  // follows the setting
        look_at(dialog, path("a.fit"));
        QVERIFY(dialog.size_label()->text().isEmpty());

        // Checking the box writes the setting at once, and the next tick previews the file that is
        // already selected.
        dialog.preview_box()->setChecked(true);
        QVERIFY(wb.settings.open_preview);
        dialog.preview_tick();
        QCOMPARE(dialog.size_label()->text(), QString("64 x 32 Pixel"));

        dialog.preview_box()->setChecked(false);
        QVERIFY(!wb.settings.open_preview);
        // Unticking hides the picture at once; later selections leave the label empty.
        QVERIFY(dialog.picture()->isHidden());
        look_at(dialog, path("b.png"));
        QVERIFY(dialog.size_label()->text().isEmpty());
        QVERIFY(dialog.picture()->isHidden());

        // ticked again: the file selected meanwhile is shown
        dialog.preview_box()->setChecked(true);
        dialog.preview_tick();
        QCOMPARE(dialog.size_label()->text(), QString("20 x 10 Pixel"));
    }

    // Files without a preview say so and hide the picture of the file before; a broken
    // FITS header is reported as the reader reports it, a broken picture silently.
    void unreadable_files_show_no_preview() {
        m_dir->fits("good.fit", 64, 32);
        // Each file fails in a different way: header.fit holds only filler bytes, broken.png is a
        // cut-off PNG, camera.cr2 is all zeros and empty.ppm is empty.
        write("header.fit", QByteArray(2880, 'x'));
        write("broken.png", "\x89PNG\r\n\x1a\n broken");
        write("camera.cr2", QByteArray(100, '\0'));
        write("empty.ppm", "");
        ScriptedHost host;
        Workbench wb(host);
        gui::OpenDialog dialog(wb, nullptr, m_dir->root());
        for (const char* name : {"header.fit", "broken.png", "camera.cr2", "empty.ppm"}) {
            // good.fit is shown first in every round, so each check proves that the bad file hides
            // a picture that was visible.
            look_at(dialog, path("good.fit"));
            QVERIFY(!dialog.picture()->isHidden());
            look_at(dialog, path(name));
            QCOMPARE(dialog.size_label()->text(), QString("Keine Vorschau"));
            QVERIFY2(dialog.picture()->isHidden(), name);
        }
        // Only two of the four files report through the host, and the first report is the header
        // message.
        QCOMPARE(host.messages.size(), size_t(2));  // header.fit and empty.ppm
        QCOMPARE(host.messages.front(), std::string("Der Header konnte nicht erkannt werden!"));
        // the same file is not read again on the next tick
        dialog.preview_tick();
        QCOMPARE(host.messages.size(), size_t(2));
        for (int n = 1; n <= kSlotCount; ++n) QVERIFY(!wb.slot(n).used);
    }

    // The menu item opens this dialog, and its box writes the menu's check mark back.
    void menu_item_opens_the_preview_dialog() {
        Program p(m_dir->program_dir());
        bool seen = false;
        DialogWatcher watcher([&seen](QWidget* dialog) {
            auto* open = qobject_cast<gui::OpenDialog*>(dialog);
            if (!open) return;
            seen = true;
            // The watcher flips the box and then rejects the dialog; even after a reject, the
            // setting and the menu's check mark must follow the box.
            open->preview_box()->setChecked(!open->preview_box()->isChecked());
            open->reject();
        });
        const bool before = p.wb.settings.open_preview;
        p.window->action(QString::fromUtf8("Ö&ffnen..."))->trigger();
        QVERIFY(seen);
        QCOMPARE(p.wb.settings.open_preview, !before);
        QCOMPARE(p.window->action("&Vorschau Fenster anzeigen")->isChecked(), !before);
    }
};

}  // namespace kv::test

// Entry point for this class; it returns the QTest exit code.
int run_open_dialog_tests(int argc, char** argv) {
    kv::test::OpenDialogTest tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "open_dialog_test.moc"
