#include "debayer_dialog.h"

#include <QAction>
#include <QTest>

#include "colour/debayer.h"
#include "gui_fixture.h"
#include "main_window.h"

namespace kv::test {

class DebayerDialogTest : public QObject {
    Q_OBJECT
private:
    // A 24 x 20 RGGB mosaic of a flat colour in slot 1, shown and active.
    static void show_mosaic(Program& p) {
        show_image(p, 1, 24, 20, [](int x, int y) {
            return float(x % 2 == 0 && y % 2 == 0 ? 300 : x % 2 == 1 && y % 2 == 1 ? 100 : 200);
        });
        p.wb.active_slot = 1;
    }

private Q_SLOTS:
    // The menu opens the dialog on a mosaic, the controls follow their enabling rules and
    // "&Generier Bild" makes the colour image the engine makes with the same settings.
    void menu_controls_and_generation() {
        TestFolder dir;
        Program p(dir.program_dir());
        show_mosaic(p);
        QAction* item = p.window->action(QString::fromUtf8("Farb-&CCD zu RGB Bild"));
        QVERIFY(item);
        item->trigger();
        gui::DebayerDialog* d = p.window->debayer_dialog();
        QVERIFY(d && d->isVisible());
        QVERIFY(d->windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(d->windowTitle(), QString("Farb-CCD zu RGB"));
        QCOMPARE(d->algorithm_box()->currentIndex(), 1);  // the first opening offers V.N.G.
        QVERIFY(!d->camera_profile_box()->isVisible());  // no INSTRUME card
        QVERIFY(d->pix_filter_box()->isEnabled());
        QVERIFY(!d->pattern_box(4)->isEnabled());

        // Extra rows switch to linear interpolation, which takes no green filter.
        d->more_rows_box()->setChecked(true);
        QCOMPARE(d->algorithm_box()->currentIndex(), 0);
        QVERIFY(d->pattern_box(4)->isEnabled());
        QVERIFY(!d->pix_filter_box()->isEnabled());
        QVERIFY(!d->highlights_box()->isEnabled());
        QVERIFY(d->generate_button()->isEnabled());
        // A CMY pattern only for linear interpolation: choosing astro resets it to RGGB.
        d->pattern_box(0)->setCurrentIndex(3);
        d->algorithm_box()->setCurrentIndex(4);
        QVERIFY(!d->more_rows_box()->isChecked());
        QCOMPARE(d->pattern_box(0)->currentIndex(), 0);
        QVERIFY(d->generate_button()->isEnabled());
        // "v" rotates the rows, ">" swaps the columns: RGGB -> GBRG -> BGGR.
        d->down_button()->click();
        QCOMPARE(d->pattern_box(0)->currentIndex(), 1);
        QCOMPARE(d->pattern_box(1)->currentIndex(), 2);
        d->swap_button()->click();
        QCOMPARE(d->pattern_box(0)->currentIndex(), 2);
        QCOMPARE(d->pattern_box(3)->currentIndex(), 0);
        // A pattern that is no Bayer pattern keeps the Bayer interpolations from running.
        d->pattern_box(1)->setCurrentIndex(2);
        QVERIFY(!d->generate_button()->isEnabled());
        d->swap_button()->click();  // B B / R G: still none
        QVERIFY(!d->generate_button()->isEnabled());
        d->pattern_box(0)->setCurrentIndex(0);
        d->pattern_box(1)->setCurrentIndex(1);
        d->pattern_box(2)->setCurrentIndex(1);
        d->pattern_box(3)->setCurrentIndex(2);
        QVERIFY(d->generate_button()->isEnabled());
        QVERIFY(!d->network_edit()->isVisible());
        d->algorithm_box()->setCurrentIndex(5);
        QVERIFY(d->network_edit()->isVisible());
        d->algorithm_box()->setCurrentIndex(2);

        d->bias_edit()->setText("50");
        d->rmul_edit()->setText("2");
        d->generate_button()->click();
        const int out = d->last_result();
        QVERIFY(out > 1);
        const Image& colour = p.wb.slot(out).image;
        QCOMPARE(colour.width, 12);
        QCOMPARE(colour.plane_count, 3);
        QCOMPARE(colour.plane(1)[0], 500.0f);  // (300 - 50) x 2
        QCOMPARE(colour.plane(3)[0], 50.0f);
        QCOMPARE(gui::qs(p.wb.slot(out).file_name), QString("/tmp/RGB_slot1.fit"));
        QTRY_VERIFY(p.window->window_of(out));

        // ".fcm" round trip through the dialog; a damaged file changes nothing.
        const QString fcm = dir.path("astro.fcm");
        QVERIFY(d->save_file(fcm));
        d->algorithm_box()->setCurrentIndex(0);
        QVERIFY(d->load_file(fcm));
        QCOMPARE(d->algorithm_box()->currentIndex(), 2);
        QCOMPARE(d->bias_edit()->text(), QString("50"));
        QFile bad(dir.path("bad.fcm"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("0\r\n1\r\n8\r\n2\r\nNein\r\n");
        bad.close();
        {
            DialogWatcher watcher;
            QVERIFY(!d->load_file(dir.path("bad.fcm")));
            QTRY_VERIFY(!watcher.texts.isEmpty());
            QVERIFY(watcher.texts.join(" ").contains("line 3"));
            QCOMPARE(d->bias_edit()->text(), QString("50"));
        }

        // "!" changes the mosaic itself, only after the question is answered yes.
        {
            DialogWatcher no([](QWidget* w) { click_button(w, "Nein") || click_button(w, "No"); });
            d->factors_button()->click();
            QTRY_VERIFY(!no.texts.isEmpty());
            QCOMPARE(p.wb.slot(1).image.plane(1)[0], 300.0f);
        }
        {
            DialogWatcher yes([](QWidget* w) { click_button(w, "Ja") || click_button(w, "Yes"); });
            d->factors_button()->click();
            QTRY_VERIFY(!yes.texts.isEmpty());
            QVERIFY(yes.texts.join(" ").contains("Rawbild"));
            QCOMPARE(p.wb.slot(1).image.plane(1)[0], 500.0f);  // (300 - 50) x 2
            QCOMPARE(p.wb.slot(1).image.plane(1)[1], 150.0f);  // green of row 0: G1mul 1
        }

        d->close_button()->click();
        QVERIFY(!d->isVisible());
    }

    // A colour image is refused with the program's message; the dialog stays hidden.
    void colour_source_refused() {
        TestFolder dir;
        Program p(dir.program_dir());
        show_image(p, 1, 16, 16);
        Slot& s = p.wb.slot(1);
        s.image.allocate(3);
        s.image.plane_count = 3;
        s.image.is_colour = true;
        p.wb.active_slot = 1;
        DialogWatcher watcher;
        gui::DebayerDialog* d = p.window->debayer_dialog();
        QVERIFY(!d->start());
        QTRY_VERIFY(!watcher.texts.isEmpty());
        QVERIFY(watcher.texts.join(" ").contains(QString::fromUtf8("Das Bild muß s/w sein")));
        QVERIFY(!d->isVisible());
    }
};

}  // namespace kv::test

int run_debayer_dialog_tests(int argc, char** argv) {
    kv::test::DebayerDialogTest tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "debayer_dialog_test.moc"
