#include "noise_dialog.h"

#include <QAction>
#include <QSignalSpy>
#include <QTest>

#include "core/numbers.h"
#include "gui_fixture.h"
#include "workbench/slot_ops.h"
#include "image_window.h"
#include "process/pixel_math/pixel_math.h"

namespace kv::test {

class NoiseDialogTest : public QObject {
    Q_OBJECT
private:
    // A 40 x 30 gradient in slot 1, the active slot.
    static void fill_source(Workbench& wb, bool colour = false) {
        Slot& s = wb.slot(1);
        s.image.width = 40;
        s.image.height = 30;
        s.image.is_colour = colour;
        s.image.plane_count = colour ? 3 : 1;
        s.image.allocate(s.image.plane_count);
        for (int p = 1; p <= s.image.plane_count; ++p)
            for (int i = 0; i < 40 * 30; ++i) s.image.plane(p)[size_t(i)] = float(100 * p + i % 97);
        s.header.make_minimal(40, 30, colour, 0);
        s.file_name = "m31.fit";
        s.used = true;
        wb.active_slot = 1;
    }
    // What the engine makes of the source with `params` inside `region`.
    static Image expected(const Workbench& wb, const NoiseParams& params, WorkRegion region) {
        Image out = wb.slot(1).image;
        const Status s = add_noise(wb.slot(1).image, out, params, kAllPlanes, region, Run{});
        if (!s) return Image{};  // compares unequal to every result
        return out;
    }
    static bool same(const Image& a, const Image& b) {
        if (a.width != b.width || a.height != b.height || a.plane_count != b.plane_count)
            return false;
        for (int p = 1; p <= a.plane_count; ++p)
            for (size_t i = 0; i < a.pixel_count(); ++i)
                if (a.plane(p)[i] != b.plane(p)[i]) return false;
        return true;
    }
    static std::string history(const Workbench& wb, int slot) {
        std::string text;
        for (const std::string& card : wb.slot(slot).header.header_lines())
            if (card.rfind("HISTORY", 0) == 0) text += trim(card.substr(8));
        return text;
    }
    static WorkRegion whole() { return WorkRegion{0, 0, 39, 29}; }

private Q_SLOTS:
    // Every control reaches the engine: the copy always equals the engine's noise with
    // the settings shown; the original never changes.
    void controls_reach_the_engine() {
        ScriptedHost host;
        Workbench wb(host);
        fill_source(wb, true);
        const Image original = wb.slot(1).image;
        gui::NoiseDialog dialog(wb);
        QVERIFY(dialog.start());
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.windowTitle(), QString::fromUtf8(" Rauschen hinzufügen"));
        QCOMPARE(dialog.result_slot(), 2);
        NoiseParams params;  // the dialog's start: 10.0, Gauss, Konstant
        QCOMPARE(dialog.strength_edit()->text(), QString("10.0"));
        QVERIFY(same(wb.slot(2).image, expected(wb, params, whole())));
        QVERIFY(!same(wb.slot(2).image, original));

        dialog.random_button()->setChecked(true);
        params.uniform = true;
        QVERIFY(same(wb.slot(2).image, expected(wb, params, whole())));
        dialog.low_pass_button()->setChecked(true);
        params.low_pass = true;
        QVERIFY(same(wb.slot(2).image, expected(wb, params, whole())));
        dialog.brightness_box()->setChecked(true);
        params.follow_brightness = true;
        QVERIFY(same(wb.slot(2).image, expected(wb, params, whole())));

        // A typed strength (with a decimal comma) follows after the edit delay.
        dialog.strength_edit()->setText("25,5");
        params.rms = 25.5;
        QTRY_VERIFY_WITH_TIMEOUT(same(wb.slot(2).image, expected(wb, params, whole())), 2000);
        // The track bar writes ((100 - position) / 3)² with two decimals.
        dialog.strength_slider()->setValue(40);
        QCOMPARE(dialog.strength_edit()->text(), QString("400.00"));
        params.rms = 400;
        QTRY_VERIFY_WITH_TIMEOUT(same(wb.slot(2).image, expected(wb, params, whole())), 2000);
        // Text that is no number leaves the last result.
        dialog.strength_edit()->setText("viel");
        QTest::qWait(3 * gui::NoiseDialog::kEditDelay);
        QVERIFY(same(wb.slot(2).image, expected(wb, params, whole())));
        QVERIFY(same(wb.slot(1).image, original));
        dialog.cancel_button()->click();
    }

    void ok_keeps_the_copy_with_history_and_cancel_discards_it() {
        ScriptedHost host;
        Workbench wb(host);
        fill_source(wb);
        const Image original = wb.slot(1).image;
        gui::NoiseDialog dialog(wb);
        QSignalSpy ended(&dialog, &gui::NoiseDialog::jobEnded);

        QVERIFY(dialog.start());
        QVERIFY(!dialog.start());  // one job at a time
        dialog.cancel_button()->click();
        QCOMPARE(ended.takeFirst().at(0).toInt(), -1);
        QVERIFY(!wb.slot(2).used);
        QVERIFY(!dialog.isVisible());

        wb.active_slot = 1;
        QVERIFY(dialog.start());
        // typed just before Ok: the kept image has it
        dialog.strength_edit()->setText("3");
        dialog.ok_button()->click();
        QCOMPARE(ended.takeFirst().at(0).toInt(), 2);
        QVERIFY(wb.slot(2).used);
        NoiseParams params;
        params.rms = 3;
        QVERIFY(same(wb.slot(2).image, expected(wb, params, whole())));
        QCOMPARE(history(wb, 2), std::string("Rauschen hinzufuegen"));
        QVERIFY(history(wb, 1).empty());
        QVERIFY(same(wb.slot(1).image, original));
        QCOMPARE(dialog.result_slot(), -1);
    }

    // Noise goes only into the copy's selection.
    void selection_limits_the_noise() {
        ScriptedHost host;
        Workbench wb(host);
        fill_source(wb);
        wb.slot(1).marks.mark[0] = Mark::rectangle(5, 4, 20, 12);
        gui::NoiseDialog dialog(wb);
        QVERIFY(dialog.start());
        QVERIFY(same(wb.slot(2).image, expected(wb, NoiseParams{}, WorkRegion{5, 4, 20, 12})));
        dialog.cancel_button()->click();
    }

    // Closing the copy's window ends the job; closing the original's keeps the copy.
    // Windows of other slots do not matter.
    void closed_windows_end_the_job() {
        ScriptedHost host;
        Workbench wb(host);
        fill_source(wb);
        gui::NoiseDialog dialog(wb);
        QSignalSpy ended(&dialog, &gui::NoiseDialog::jobEnded);

        QVERIFY(dialog.start());
        dialog.window_closed(7);
        QCOMPARE(ended.size(), 0);
        free_slot(wb, 2);  // the copy's window closed
        dialog.window_closed(2);
        QCOMPARE(ended.takeFirst().at(0).toInt(), -1);
        QVERIFY(!dialog.isVisible());

        QVERIFY(dialog.start());
        free_slot(wb, 1);  // the original's window closed
        dialog.window_closed(1);
        QCOMPARE(ended.takeFirst().at(0).toInt(), 2);
        QVERIFY(wb.slot(2).used);
        QCOMPARE(history(wb, 2), std::string("Rauschen hinzufuegen"));

        // noticed at the next change when no window told the dialog
        fill_source(wb);
        QVERIFY(dialog.start());
        const int copy = dialog.result_slot();
        free_slot(wb, copy);
        dialog.random_button()->setChecked(true);
        QCOMPARE(ended.takeFirst().at(0).toInt(), -1);
        QCOMPARE(dialog.result_slot(), -1);
    }

    void refuses_without_an_image_or_a_free_slot() {
        ScriptedHost host;
        Workbench wb(host);
        gui::NoiseDialog dialog(wb);
        QVERIFY(!dialog.start());  // no active image
        fill_source(wb);
        for (int n = 2; n <= kSlotCount; ++n) wb.slot(n).used = true;
        QVERIFY(!dialog.start());
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result_slot(), -1);
    }

    // The menu item opens this dialog instead of asking values.
    void menu_item_opens_the_dialog() {
        TestFolder dir;
        Program p(dir.program_dir());
        p.window->open_paths({dir.fits("a.fit", 32, 24)}, OpenOrigin::quiet);
        QCOMPARE(p.wb.active_slot, 1);
        DialogWatcher watcher;  // a value prompt would be cancelled and recorded here
        QAction* item = p.window->action(QString::fromUtf8("&Rauschen hinzufügen"));
        QVERIFY(item && item->isEnabled());
        item->trigger();
        auto* dialog = p.window->findChild<gui::NoiseDialog*>();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->result_slot(), 2);
        QVERIFY(p.wb.slot(2).used);
        // closing the copy's window ends the job at once
        p.window->window_of(2)->close();
        QVERIFY(!dialog->isVisible());
        QVERIFY(!p.wb.slot(2).used);

        p.wb.active_slot = 1;
        item->trigger();
        QVERIFY(dialog->isVisible());
        dialog->ok_button()->click();
        QVERIFY(watcher.texts.isEmpty());
        QVERIFY(p.wb.slot(2).used);
    }
};

}  // namespace kv::test

int run_noise_dialog_tests(int argc, char** argv) {
    kv::test::NoiseDialogTest tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "noise_dialog_test.moc"
