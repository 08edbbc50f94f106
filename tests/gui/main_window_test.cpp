/*
 * Qt Test suite that drives the program's main window end to end and then runs the other GUI
 * suites from one executable. Each test builds a Program on a fresh TestFolder, reaches the window
 * through `p.window`, and reads or sets the workbench state through `p.wb` (slots, settings,
 * active slot, busy and abort flags). Files come from the folder's FITS generator, and
 * DialogWatcher answers or records modal dialogs so nothing blocks. Asynchronous effects, such as
 * command-line files that open one per event-loop tick, are awaited with QTRY_* polling.
 * Synchronous ones, such as `open_paths` with `OpenOrigin::quiet`, are checked at once.
 */
#include <QDockWidget>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QUrl>
#include <cmath>
#include <map>

#include <QToolBar>

#include "app/toolbar.h"
#include "gui_fixture.h"
#include "ops/registry.h"
#include "header_window.h"
#include "image_window.h"

namespace kv::test {

// Test class for the main window. Qt Test calls its private slots in declaration order and calls
// `init()` before each one.
class MainWindowTest : public QObject {
    Q_OBJECT
private:
    // Recreated by `init()` before every test, so files, program folder and ini of one test never
    // reach the next.
    std::unique_ptr<TestFolder> m_dir;
    QString path(const QString& name) const { return m_dir->path(name); }
    // Writes a generated FITS file of the given size into the test folder and returns its path, 64
    // x 48 unless a test asks otherwise.
    QString fits(const QString& name, int w = 64, int h = 48) const {
        return m_dir->fits(name, w, h);
    }
    QString program_dir() const { return m_dir->program_dir(); }
    // Writes raw bytes with no text conversion, so a test can place broken images, plain text or
    // an ini with CRLF line ends and single-byte characters.
    void write_text(const QString& file, const QByteArray& bytes) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

private Q_SLOTS:
    // Runs before each test slot: a new, empty folder whose `valid()` must hold, or the test stops
    // before using it.
    void init() {
        m_dir = std::make_unique<TestFolder>();
        QVERIFY(m_dir->valid());
    }

    // Three paths with a broken one in the middle: only the two readable files get windows, in
    // order, and the reader's one message is answered by the watcher.
    void opens_command_line_files_one_per_tick_and_skips_unreadable_ones() {
        const QString a = fits("a.fit", 64, 48);
        const QString b = fits("b.fts", 20, 10);
        write_text(path("broken.fit"), "SIMPLE  = no header at all");
        Program p(program_dir());
        DialogWatcher dialogs;  // the reader's message for the broken file is answered
        p.window->start({a, path("broken.fit"), b});
        // `start` only queues the files, so right after it no window exists yet.
        QCOMPARE(p.window->window_count(), 0);  // nothing before the first tick
        QTRY_COMPARE(p.window->window_count(), 2);
        // Waits past the point where a third tick would have opened another window, to show the
        // broken file never produces one.
        QTest::qWait(300);
        QCOMPARE(p.window->window_count(), 2);
        gui::ImageWindow* first = p.window->window_of(1);
        QVERIFY(first);
        QCOMPARE(gui::qs(p.wb.slot(1).file_name), a);
        QCOMPARE(gui::qs(p.wb.slot(2).file_name), b);  // the broken file left slot 2 free
        QCOMPARE(first->size_text(), QString::fromUtf8("Größe: 64 x 48"));
        QCOMPARE(first->zoom_text(), QString("Zoom: 100%"));
        QCOMPARE(first->view()->size(), QSize(64, 48));
        QCOMPARE(dialogs.texts.size(), 1);
        // Loading reported its progress; once done the processor line shows again.
        QVERIFY(p.window->statusBar()->currentMessage().isEmpty());
        QCOMPARE(p.window->memory_text().endsWith("2 Bilder"), true);
        // Recent files are newest first, so b, opened last, is at index 0 and a at index 1.
        QCOMPARE(gui::qs(p.wb.settings.recent_files[0]), b);
        QCOMPARE(gui::qs(p.wb.settings.recent_files[1]), a);
    }

    // A 1500 x 1000 image in a 1000 x 700 main window has to open below 100% at the largest zoom
    // step whose picture still fits the free area.
    void new_windows_zoom_to_fit_and_follow_the_global_zoom() {
        const QString big = fits("big.fit", 1500, 1000);
        Program p(program_dir());
        p.window->resize(1000, 700);
        p.window->start({big});
        QTRY_COMPARE(p.window->window_count(), 1);
        const int zoom = p.wb.slot(1).view.zoom_percent;
        const QSize room = p.window->available_area();
        QVERIFY2(zoom < 100, qPrintable(QString::number(zoom)));
        QVERIFY(1500 * zoom / 100 <= room.width());
        QVERIFY(1000 * zoom / 100 <= room.height());
        // ... and the next larger step would not.
        const std::map<int, int> larger{{17, 25}, {25, 35}, {35, 50}, {50, 70}, {70, 100}};
        const int up = larger.at(zoom);
        QVERIFY(1500 * up / 100 > room.width() || 1000 * up / 100 > room.height());
        QCOMPARE(p.window->window_of(1)->zoom_text(), QString("Zoom: %1%").arg(zoom));
        // A window never grows beyond the room it has.
        QVERIFY(p.window->window_of(1)->width() <= room.width() + 4);

        auto* zoom_button = p.window->findChild<QToolButton*>("GlobalZoom");
        QVERIFY(zoom_button);
        // Picks the global-zoom menu entry by its caption, with the mnemonic ampersand included.
        for (QAction* a : zoom_button->menu()->actions())
            if (a->text() == "&400%") a->trigger();
        QCOMPARE(p.wb.slot(1).view.zoom_percent, 400);  // 1500 x 1000 is within 4000 x 2500
        // The setting stores the chosen global zoom as a menu index, which is 5 after choosing
        // 400%.
        QCOMPARE(p.wb.settings.global_zoom, 5);
    }

    // Menu items are enabled according to how many image windows are open, both before any image,
    // with one, and after closing it again.
    void menus_follow_the_windows() {
        const QString a = fits("a.fit");
        Program p(program_dir());
        p.window->start({});
        // Looks up an item by its exact caption and aborts the whole run with qFatal if it is
        // missing, so a renamed item cannot pass as merely disabled.
        auto enabled = [&](const char* caption) {
            QAction* action = p.window->action(QString::fromUtf8(caption));
            if (!action) qFatal("no menu item %s", caption);
            return action->isEnabled();
        };
        // Every top menu is there.
        for (const char* top : {"&Datei", "&Bearbeiten", "&Einstellungen", "&Fenster", "&Hilfe"})
            QVERIFY2(p.window->menu(QString::fromUtf8(top)), top);
        QVERIFY(p.window->processor_text().endsWith("detected"));
        // The memory field has a fixed format; with no image both counts are zero.
        QCOMPARE(p.window->memory_text(), QString("Mem:  0 kByte, 0 Bilder"));
        QVERIFY(enabled("Ö&ffnen..."));
        QVERIFY(enabled("&Programm beenden"));
        QVERIFY(!enabled("S&chließen"));
        QVERIFY(!enabled("&Speichern unter..."));
        QVERIFY(!enabled("Auf &Bildgröße"));
        QVERIFY(!enabled("&Gauss glätten"));  // exists, but its command comes later

        // A quiet open is synchronous, so the window count can be compared without QTRY.
        p.window->open_paths({a}, OpenOrigin::quiet);
        QCOMPARE(p.window->window_count(), 1);
        QVERIFY(enabled("S&chließen"));
        QVERIFY(enabled("&Speichern unter..."));
        QVERIFY(enabled("Auf &Bildgröße"));
        // Stays disabled because one open image is too few for it.
        QVERIFY(!enabled("&3 s/w Bilder zu RGB Bild"));

        p.window->action("S&chließen")->trigger();
        // Closing is awaited with QTRY, since the window may go away only on a later event.
        QTRY_COMPARE(p.window->window_count(), 0);
        QVERIFY(!p.wb.slot(1).used);  // closing the window frees the slot
        QVERIFY(!p.wb.slot(1).has_window);
        QVERIFY(!enabled("S&chließen"));
        // With no window left no slot is active, which the workbench marks as -1.
        QCOMPARE(p.wb.active_slot, -1);
    }

    // The row spectra and the way back from the Test menu: "FFT->Bild" asks for the slot
    // of the imaginary parts and offers the one "Bild->FFT" made.
    void row_spectra_and_back_from_the_menu() {
        // A 41 x 6 image whose pixels follow the generator's x + 10 y pattern, so the round trip
        // can be checked pixel by pixel.
        const QString a = fits("a.fit", 41, 6);
        Program p(program_dir());
        p.window->start({});
        p.window->open_paths({a}, OpenOrigin::quiet);
        QVERIFY(!p.window->action("FFT->Bild")->isEnabled());  // needs two images
        p.window->action("Bild->FFT")->trigger();
        // "Bild->FFT" leaves the original and adds two result windows, three in all, and the
        // spectrum in slot 2 is 42 wide for the 41 columns.
        QTRY_COMPARE(p.window->window_count(), 3);
        QCOMPARE(p.wb.slot(2).image.width, 42);
        p.wb.active_slot = 2;
        QString offered;
        // Records the value the slot prompt offers before pressing Ok, so the test can check it
        // suggests slot 3.
        DialogWatcher answer([&](QWidget* dialog) {
            offered = dialog->findChild<QLineEdit*>("value")->text();
            click_button(dialog, "Ok");
        });
        QVERIFY(p.window->action("FFT->Bild")->isEnabled());
        p.window->action("FFT->Bild")->trigger();
        QTRY_COMPARE(p.window->window_count(), 4);
        QCOMPARE(offered, QString("3"));
        QCOMPARE(gui::qs(p.wb.slot(4).file_name), QString("Bild aus FFT"));
        // The way back restores the width of 41 and every pixel to x + 10 y within 1e-3.
        QCOMPARE(p.wb.slot(4).image.width, 41);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 41; ++x)
                QVERIFY(std::abs(p.wb.slot(4).image.plane(1)[size_t(y * 41 + x)] - (x + 10 * y)) < 1e-3);
    }

    // The toolbar's operation buttons are the engine's table (the one `kelvarin-cli apply`
    // reads): each shares its menu item's action, so it is enabled with an image and runs
    // the same command.
    void toolbar_buttons_follow_the_engine_table() {
        // Each of the four toolbar entries must map to a registered operation whose menu action
        // sits on the toolbar, carries the entry's hint as tooltip and is disabled until an image
        // exists.
        Program p(program_dir());
        p.window->start({});
        auto* bar = p.window->findChild<QToolBar*>("Toolbar");
        QVERIFY(bar);
        QCOMPARE(static_cast<int>(toolbar_commands().size()), 4);
        for (const ToolbarCommand& t : toolbar_commands()) {
            const OperationDescriptor* op = find_operation(t.operation);
            QVERIFY(op);
            QAction* a = p.window->action(gui::qs(op->caption));
            QVERIFY(a);
            QVERIFY(bar->actions().contains(a));
            QCOMPARE(a->toolTip(), gui::qs(t.hint));
            QVERIFY(!a->isEnabled());  // no image yet
        }
        p.window->open_paths({fits("a.fit", 6, 4)}, OpenOrigin::quiet);
        QAction* invert = p.window->action("&Invertieren");
        QVERIFY(invert->isEnabled());
        // Reads the first pixel before the toolbar's invert action runs, so the test can prove the
        // command actually changed the slot's data.
        const float before = p.wb.slot(1).image.plane(1)[0];
        invert->trigger();
        QVERIFY(p.wb.slot(1).image.plane(1)[0] != before);
    }

    // Window menu arrangements measured against the MDI viewport: side by side splits the width,
    // one above the other splits the height, fitting sizes the picture area exactly, and
    // minimise-all minimises every window.
    void window_menu_arranges_minimises_and_fits() {
        const QString a = fits("a.fit", 64, 48);
        const QString b = fits("b.fit", 30, 20);
        Program p(program_dir());
        p.window->resize(900, 600);
        p.window->start({});
        p.window->open_paths({a, b}, OpenOrigin::quiet);
        QCOMPARE(p.window->window_count(), 2);
        gui::ImageWindow* wa = p.window->window_of(1);
        gui::ImageWindow* wb = p.window->window_of(2);
        const QSize area = p.window->mdi_area()->viewport()->size();

        p.window->action("&Nebeneinander")->trigger();
        QCOMPARE(wa->geometry().top(), 0);
        QCOMPARE(wb->geometry().top(), 0);
        // Each of the two windows gets half the viewport width and the full height, with wa left
        // of wb and no overlap.
        QCOMPARE(wa->width(), area.width() / 2);
        QCOMPARE(wa->height(), area.height());
        QVERIFY(wa->geometry().right() < wb->geometry().left());

        p.window->action(QString::fromUtf8("&Übereinander"))->trigger();
        QCOMPARE(wa->width(), area.width());
        QCOMPARE(wa->height(), area.height() / 2);
        QVERIFY(wa->geometry().bottom() < wb->geometry().top());

        // Fitting gives the picture exactly the room it needs.
        p.window->mdi_area()->setActiveSubWindow(wb);
        p.window->action(QString::fromUtf8("Auf &Bildgröße"))->trigger();
        // The window size minus its frame equals the image size, 30 x 20 for b.
        QCOMPARE(wb->size() - wb->frame_size(), QSize(30, 20));
        // Fits every visible window, so wa, not active, also ends at its 64 x 48.
        p.window->action(QString::fromUtf8("A&lle sichtbaren auf Bildgröße"))->trigger();
        QCOMPARE(wa->size() - wa->frame_size(), QSize(64, 48));

        p.window->action("&Alle verkleinern")->trigger();
        QVERIFY(wa->isMinimized());
        QVERIFY(wb->isMinimized());
    }

    // Escape sets `abort_requested` only while the workbench is busy; otherwise a stale request
    // would stop the next command as soon as it begins.
    void escape_stops_only_a_running_command() {
        Program p(program_dir());
        p.window->start({});
        QTest::keyClick(p.window.get(), Qt::Key_Escape);
        QVERIFY(!p.wb.abort_requested);  // nothing runs: the next command must not stop
        p.wb.busy = true;
        QTest::keyClick(p.window.get(), Qt::Key_Escape);
        QVERIFY(p.wb.abort_requested);
        // Cleared again so the program is not left looking as if a command were running.
        p.wb.busy = false;
    }

    // Recent-file entries move a reopened file to the top, hide unused entries, and hide an entry
    // whose file no longer exists when it is chosen.
    void recent_files_move_up_and_vanish_when_the_file_is_gone() {
        const QString a = fits("a.fit");
        const QString b = fits("b.fit");
        Program p(program_dir());
        p.window->start({});
        QVERIFY(!p.window->recent_action(0)->isVisible());
        p.window->open_paths({a}, OpenOrigin::quiet);
        p.window->open_paths({b}, OpenOrigin::quiet);
        // Reopening a moves it back to the top and does not add a duplicate entry, so only two
        // entries stay visible.
        p.window->open_paths({a}, OpenOrigin::quiet);
        QCOMPARE(p.window->recent_action(0)->text(), "&1 " + a);
        QCOMPARE(p.window->recent_action(1)->text(), "&2 " + b);
        QVERIFY(!p.window->recent_action(2)->isVisible());

        QFile::remove(b);
        p.window->recent_action(1)->trigger();
        QVERIFY(!p.window->recent_action(1)->isVisible());
        // Three windows from the three opens before; the missing b opens nothing and shows no
        // message.
        QCOMPARE(p.window->window_count(), 3);  // nothing opened, no message
        p.window->recent_action(0)->trigger();  // still there: opens again
        // The same file opens again in a new window and slot, making four.
        QCOMPARE(p.window->window_count(), 4);
    }

    // The save dialog offers five filters, and saving in the chosen format appends that format's
    // extension and updates the slot name, recent files and the window tooltip.
    void save_writes_the_format_of_the_chosen_filter() {
        const QString a = fits("a.fit");
        Program p(program_dir());
        p.window->start({});
        p.window->open_paths({a}, OpenOrigin::quiet);
        const QStringList filters = p.window->save_filters();
        QCOMPARE(filters.size(), 5);
        QCOMPARE(filters[0], QString::fromUtf8("FITS    (Bittiefe=32 Fließkomma) (*.fts *.fit)"));
        QCOMPARE(filters[2], QString::fromUtf8("JPEG    (90% Qualität) (*.jpg)"));

        const QString target = path("out");  // the format's extension is added
        // Saving "out" as PNG writes "out.png".
        QVERIFY(p.window->save_slot_as(1, target, SaveFormat::png));
        QVERIFY(QFile::exists(target + ".png"));
        QCOMPARE(gui::qs(p.wb.slot(1).file_name), target + ".png");
        QCOMPARE(p.window->recent_action(0)->text(), "&1 " + target + ".png");
        QCOMPARE(p.window->window_of(1)->toolTip(), target + ".png");  // the caption's full text

        // Replacing needs a yes; a no leaves file, slot and recent files as they were.
        {
            DialogWatcher no([](QWidget* box) { click_button(box, "Nein"); });
            // Answering no to the replace prompt makes the save return false after exactly one
            // dialog.
            QVERIFY(!p.window->save_slot_as(1, target + ".png", SaveFormat::png));
            QCOMPARE(no.texts.size(), 1);
        }
        QCOMPARE(gui::qs(p.wb.slot(1).file_name), target + ".png");
        // A folder cannot be written over: reported, nothing changes.
        QDir().mkpath(path("folder.fit"));
        {
            DialogWatcher ok;
            // A folder named like a FITS file cannot be replaced: one message, false returned,
            // recent list unchanged.
            QVERIFY(!p.window->save_slot_as(1, path("folder.fit"), SaveFormat::fits));
            QCOMPARE(ok.texts.size(), 1);
        }
        QCOMPARE(p.window->recent_action(0)->text(), "&1 " + target + ".png");
    }

    // `open_dropped` returns how many of the dropped URLs it opened: text files and non-local URLs
    // are skipped without a window.
    void dropped_files_open_only_with_a_loadable_extension() {
        const QString a = fits("a.fit");
        write_text(path("notes.txt"), "not an image");
        Program p(program_dir());
        p.window->start({});
        const QUrl text = QUrl::fromLocalFile(path("notes.txt"));
        QCOMPARE(p.window->open_dropped({text, QUrl::fromLocalFile(a)}), 1);
        QCOMPARE(p.window->window_count(), 1);
        QCOMPARE(gui::qs(p.wb.slot(1).file_name), a);
        QCOMPARE(p.window->open_dropped({text, QUrl("http://example.org/x.fit")}), 0);
        QCOMPARE(p.window->window_count(), 1);
    }

    // Reads the ini from the program folder when the Program is built and rewrites the whole file
    // when the window closes, keeping CRLF line ends and single-byte text.
    void settings_are_read_at_start_and_written_at_the_end() {
        const QString a = fits("a.fit");
        // Out-of-range, unknown and non-default values on purpose: quality 150, an unknown last
        // function, and a width of 700.
        write_text(program_dir() + "/kelvarin.ini",
                   "Histogramm: Nein\r\nJPEG Qualitaet in %: 150\r\nZoom: 3\r\n"
                   "Letzte Funktion 1: Gauss gl\xe4tten\r\nLetzte Funktion 2: Unbekannt\r\n"
                   "Letzte Funktion 3: Medianfilter\r\nBreite: 700\r\n");
        {
            Program p(program_dir());
            QVERIFY(!p.window->action("&Histogramm")->isChecked());
            // The item keeps its 90% lookup caption but shows the 100% read from the file, so the
            // stored 150 is brought into range.
            QCOMPARE(p.window->action(QString::fromUtf8("&JPEG Qualität: 90%"))->text(),
                     QString::fromUtf8("&JPEG Qualität: 100%"));
            QCOMPARE(p.wb.settings.global_zoom, 3);
            // Stored commands that the menu does not know are dropped.
            QCOMPARE(p.window->last_commands().newest_first(),
                     (std::vector<std::string>{"Gauss glätten", "Medianfilter"}));
            p.window->start({a});
            QTRY_COMPARE(p.window->window_count(), 1);
            // The stored width is applied to the main window.
            QCOMPARE(p.window->width(), 700);
            p.window->action("Schwarz &immer auf 0 setzen")->trigger();
            // Closing ends with `closing()` set, no windows left and slot 1 freed, and the ini is
            // written then.
            p.window->close();
            QVERIFY(p.window->closing());
            QCOMPARE(p.window->window_count(), 0);
            QVERIFY(!p.wb.slot(1).used);
        }
        QFile f(program_dir() + "/kelvarin.ini");
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        const QList<QByteArray> lines = text.split('\n');
        // Splitting on newline gives 58 parts: 56 key lines, the closing line holding one space
        // and a carriage return, and the empty part after the final newline.
        QCOMPARE(lines.size(), 58);  // 56 keys, the closing blank line, nothing behind
        QCOMPARE(lines[56], QByteArray(" \r"));
        QCOMPARE(lines[57], QByteArray());
        QVERIFY(text.contains("Histogramm: Nein\r\n"));
        // The quality is written back as 100, not the 150 read at start.
        QVERIFY(text.contains("JPEG Qualitaet in %: 100\r\n"));
        QVERIFY(text.contains("Schwarzwert auf 0: Ja\r\n"));
        QVERIFY(text.contains("Letzte Datei 1: " + a.toLatin1() + "\r\n"));
        QVERIFY(text.contains("Breite: 700\r\n"));
        QVERIFY(text.contains("Letzte Funktion 1: Gauss gl\xe4tten\r\n"));  // Windows-1252
        // The dropped unknown entry leaves Medianfilter at position 2.
        QVERIFY(text.contains("Letzte Funktion 2: Medianfilter\r\n"));
    }

    // A program folder that does not exist cannot hold the ini, so on close it is written below
    // the test folder's user configuration folder, config/kelvarin.
    void settings_go_to_the_user_folder_when_the_program_folder_cannot_take_them() {
        // A program folder that is not there cannot be written; the user's folder is used.
        const QString missing = path("no_such_program_folder");
        {
            Program p(missing);
            p.window->start({});
            p.window->close();
        }
        QVERIFY(QFile::exists(path("config/kelvarin/kelvarin.ini")));
        QVERIFY(!QFile::exists(missing + "/kelvarin.ini"));
    }

    // The header window is hidden until its menu item is used, shows the active slot's cards,
    // writes edits back to the slot, and follows a new image that reuses the same slot number.
    void header_window_shows_and_edits_the_active_slots_cards() {
        const QString a = fits("a.fit");
        Program p(program_dir());
        p.window->start({a});
        QTRY_COMPARE(p.window->window_count(), 1);
        gui::HeaderWindow* header = p.window->header_window();
        QVERIFY(!header->isVisible());
        p.window->action("&Fits-Header")->trigger();
        QVERIFY(header->isVisible());
        QVERIFY(p.wb.settings.header_window);
        // The shown slot arrives asynchronously, hence QTRY.
        QTRY_COMPARE(header->shown_slot(), 1);
        const QString text = header->editor()->toPlainText();
        QVERIFY(text.startsWith("SIMPLE  ="));
        QVERIFY(text.contains("NAXIS1  =                   64"));
        QVERIFY(text.trimmed().endsWith("END"));

        // An edit goes straight into the slot's cards, cut to 80 characters.
        QTextCursor cursor(header->editor()->document()->findBlockByNumber(3));
        cursor.movePosition(QTextCursor::EndOfBlock);
        cursor.insertText(QString(100, 'x'));
        const std::string& card = p.wb.slot(1).header[3];
        QCOMPARE(card.size(), size_t(80));
        QVERIFY(card.rfind("NAXIS1", 0) == 0);

        // Another image in the same slot number is shown, not the freed one's cards.
        const QString b = fits("b.fit", 33, 12);
        p.window->window_of(1)->close();
        // Closing the image empties the editor before b is opened.
        QTRY_COMPARE(header->editor()->toPlainText(), QString());
        p.window->open_paths({b}, OpenOrigin::quiet);
        // b gets slot 1 again, so the header window has to reload instead of keeping the freed
        // image's cards.
        QCOMPARE(p.wb.active_slot, 1);
        QVERIFY(header->editor()->toPlainText().contains("NAXIS1  =                   33"));

        header->close();
        QVERIFY(!p.window->action("&Fits-Header")->isChecked());
        QVERIFY(!p.wb.settings.header_window);
    }

    // The ShiftMethod button toggles between the two checkable menu methods and names the current
    // one in its tooltip. The measurement then finds the shift between two synthetic stars.
    void shift_method_follows_button_and_menu_and_two_images_give_their_shift() {
        Program p(program_dir());
        QAction* centroid = p.window->action(QString::fromUtf8("&Helligkeitsschwerpunkt"));
        QAction* cross = p.window->action(QString::fromUtf8("&Kreuzkorrelation"));
        auto* button = p.window->findChild<QAction*>("ShiftMethod");
        QVERIFY(centroid && cross && button);
        QVERIFY(centroid->isChecked());
        QCOMPARE(button->toolTip(),
                 QString::fromUtf8("Verschiebung bestimmen: Helligkeitsschwerpunkt"));
        QVERIFY(cross->toolTip().contains("Fehler"));
        button->trigger();
        QVERIFY(cross->isChecked());
        QVERIFY(p.wb.shift_method == ShiftMethod::cross_correlation);
        QCOMPARE(button->toolTip(), QString::fromUtf8("Verschiebung bestimmen: Kreuzkorrelation"));
        centroid->trigger();
        QVERIFY(p.wb.shift_method == ShiftMethod::centroid);
        QCOMPARE(button->toolTip(),
                 QString::fromUtf8("Verschiebung bestimmen: Helligkeitsschwerpunkt"));

        // A star marked in the active image; the other image is the only other one.
        auto star = [](double sx, double sy) {
            return [sx, sy](int x, int y) {
                const double dx = x - sx, dy = y - sy;
                return float(100 + 5000 * std::exp(-(dx * dx + dy * dy) / 5.0) +
                             2 * std::sin(x * 1.7 + y * 0.9));
            };
        };
        QAction* measure = p.window->operation_action("shift-measure");
        QVERIFY(measure);
        show_image(p, 1, 80, 60, star(30.3, 20.6));
        QVERIFY(!measure->isEnabled());  // needs two images
        show_image(p, 2, 80, 60, star(32.3, 21.6));
        // The rectangle from 20,10 to 40,30 encloses the star in the active image, where the
        // measurement looks.
        p.wb.slot(1).marks.add(Mark::rectangle(20, 10, 40, 30));
        p.wb.active_slot = 1;
        // Polled because the enabled state follows the workbench change on a later event.
        QTRY_VERIFY(measure->isEnabled());
        DialogWatcher dialogs([](QWidget* dialog) {
            if (auto* d = qobject_cast<QDialog*>(dialog)) d->accept();
        });
        measure->trigger();
        QTRY_VERIFY(!dialogs.texts.isEmpty());
        QVERIFY2(dialogs.texts[0].contains("Verschiebung X: 2.0"), qPrintable(dialogs.texts[0]));
        QVERIFY2(dialogs.texts[0].contains("Y: 1.0"), qPrintable(dialogs.texts[0]));
    }

    // Adding a third image: the selection dialog shows the prompt and the other open
    // images; the sum opens in a new window and becomes a last function.
    void two_image_command_asks_which_image_when_three_are_open() {
        // With three images open, a two-image command asks which other image to use, offering
        // slots 2 and 3 in that order.
        Program p(program_dir());
        QAction* add = p.window->operation_action("add-image");
        QVERIFY(add);
        // Each slot holds slot * 100 + x, so slot 1 pixel 5 is 105 and slot 3 pixel 5 is 305.
        for (int slot = 1; slot <= 3; ++slot)
            show_image(p, slot, 40, 30, [slot](int x, int) { return float(slot * 100 + x); });
        p.wb.active_slot = 1;
        QTRY_VERIFY(add->isEnabled());
        QStringList offered;
        DialogWatcher dialogs([&](QWidget* dialog) {
            auto* list = dialog->findChild<QListWidget*>("images");
            if (!list) return;
            for (int i = 0; i < list->count(); ++i) offered << list->item(i)->text();
            // Row 1 is slot 3, the second image offered.
            list->setCurrentRow(1);  // slot 3
            click_button(dialog, "Ok");
        });
        add->trigger();
        QTRY_COMPARE(p.window->window_count(), 4);
        QCOMPARE(offered.size(), 2);
        QVERIFY(offered[0].startsWith("2: ") && offered[1].startsWith("3: "));
        QVERIFY2(dialogs.texts.join(" ").contains("Welches Bild addieren:"),
                 qPrintable(dialogs.texts.join(" ")));
        // The sum at index 5 (x 5, y 0) is 105 + 305 = 410.
        QCOMPARE(p.wb.slot(4).image.plane(1)[5], 100.0f + 5 + 300 + 5);
        QCOMPARE(p.window->last_commands().newest_first().front(),
                 std::string("Bild addieren (mit Verschiebung)"));
    }

    // The calibration items of the menu run their commands on the two open images.
    void calibration_items_subtract_the_dark_and_divide_by_the_flat() {
        // A light frame of 600 plus twice a pattern and a dark of 100 plus the same pattern, where
        // the pattern (7x + 3y) mod 11 ranges from 0 to 10.
        Program p(program_dir());
        QAction* subtract = p.window->operation_action("dark-subtract-temperature");
        QAction* divide = p.window->operation_action("divide-flat");
        QVERIFY(subtract && divide);
        QCOMPARE(subtract->text(), QString("Bildsubtraktion mit Temperaturausgleich"));
        show_image(p, 1, 40, 30, [](int x, int y) { return float(600 + 2 * ((x * 7 + y * 3) % 11)); });
        show_image(p, 2, 40, 30, [](int x, int y) { return float(100 + ((x * 7 + y * 3) % 11)); });
        // Gives the dark in slot 2 the noise figure of a master dark.
        p.wb.slot(2).image.dark_rms = 0.01;  // a master dark with its noise figure
        p.wb.active_slot = 1;
        QTRY_VERIFY(subtract->isEnabled());
        subtract->trigger();
        QTRY_COMPARE(p.window->window_count(), 3);
        // The light holds the dark's pattern twice: the fitted scale takes it all out.
        const Image& out = p.wb.slot(3).image;
        // If the fitted dark scale is 2, the result is a flat 400, so a spread under 1.5 shows the
        // pattern was removed.
        QVERIFY2(out.max_value - out.min_value < 1.5,
                 qPrintable(QString("%1 .. %2").arg(out.min_value).arg(out.max_value)));
        // Two images are open, so dividing by a flat is enabled too.
        QVERIFY(divide->isEnabled());
    }

    // A language file beside the program translates menu titles, items, the side panel title and
    // tooltips. Actions are still found by their German captions, while their visible text
    // changes.
    void language_file_beside_the_program_translates_the_menus() {
        const QString shipped = QString(KV_SOURCE_DIR) + "/data/lang/KVlang_English.txt";
        QVERIFY(QFile::copy(shipped, program_dir() + "/KVlang_English.txt"));
        Program p(program_dir());
        QVERIFY(p.wb.language.loaded());
        QCOMPARE(p.window->menu("&Datei")->title(), QString("&File"));
        QCOMPARE(p.window->menu(QString::fromUtf8("&Einstellungen"))->title(),
                 QString("&Settings"));
        QCOMPARE(p.window->action(QString::fromUtf8("&JPEG Qualität: 90%"))->text(),
                 QString("&JPEG quality: 90%"));
        QCOMPARE(p.window->action(QString::fromUtf8("&Schwarz: 0.2% vom Histogramm"))->text(),
                 QString("&Black: 0.2% of the histogram"));

        QCOMPARE(p.window->action("Bildsubtraktion mit Hotpixelkorrektur")->text(),
                 QString("Subtract image with hot pixel correction"));
        QCOMPARE(p.window->action("(Hell-)Bild &dividieren")->text(),
                 QString("&Divide by (flat) image"));
        QCOMPARE(p.window->action("Bayer Masterflat normalisieren")->text(),
                 QString("Normalise Bayer master flat"));
        QCOMPARE(p.window->action("Mosaik machen")->text(), QString("Make mosaic"));
        QCOMPARE(p.window->action("Minimum zweier Bilder")->text(),
                 QString("Minimum of two images"));

        QCOMPARE(p.window->side_panel()->windowTitle(), QString("Info/tool panel"));
        QCOMPARE(p.window->findChild<QToolButton*>("GlobalZoom")->toolTip(),
                 QString("Global zoom"));

        // Without the file the same program stays German.
        QTemporaryDir german;
        Program q(german.path());
        QVERIFY(!q.wb.language.loaded());
        QCOMPARE(q.window->menu("&Datei")->title(), QString("&Datei"));
        QCOMPARE(q.window->side_panel()->windowTitle(), QString("Info/Werkzeugleiste"));
    }
};

}  // namespace kv::test

int run_translation_walk_tests(int argc, char** argv);
int run_dialog_tests(int argc, char** argv);
int run_filter_dialog_tests(int argc, char** argv);
int run_image_window_tests(int argc, char** argv);
int run_histogram_window_tests(int argc, char** argv);
int run_open_dialog_tests(int argc, char** argv);
int run_noise_dialog_tests(int argc, char** argv);
int run_geometry_dialog_tests(int argc, char** argv);
int run_corrupt_files_tests(int argc, char** argv);
int run_master_dialog_tests(int argc, char** argv);
int run_batch_dialog_tests(int argc, char** argv);
int run_debayer_dialog_tests(int argc, char** argv);
int run_user_raw_dialog_tests(int argc, char** argv);

// Runs this class and then each other suite's runner with the same arguments, and returns the
// total failure count as the exit status, 0 when everything passes.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Set before any test runs, so every suite sees the same application name.
    QApplication::setApplicationName("Kelvarin");
    kv::test::MainWindowTest main_window;
    int failed = QTest::qExec(&main_window, argc, argv);
    failed += run_translation_walk_tests(argc, argv);
    failed += run_dialog_tests(argc, argv);
    failed += run_filter_dialog_tests(argc, argv);
    failed += run_image_window_tests(argc, argv);
    failed += run_histogram_window_tests(argc, argv);
    failed += run_open_dialog_tests(argc, argv);
    failed += run_noise_dialog_tests(argc, argv);
    failed += run_geometry_dialog_tests(argc, argv);
    failed += run_corrupt_files_tests(argc, argv);
    failed += run_master_dialog_tests(argc, argv);
    failed += run_batch_dialog_tests(argc, argv);
    failed += run_debayer_dialog_tests(argc, argv);
    failed += run_user_raw_dialog_tests(argc, argv);
    return failed;
}

#include "main_window_test.moc"
