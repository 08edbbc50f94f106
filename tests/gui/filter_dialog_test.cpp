#include "filter_dialog.h"

#include <QAction>
#include <QFile>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>
#include <cstring>

#include "gui_fixture.h"
#include "ops/registry.h"
#include "image_window.h"
#include "operation_menu.h"

namespace kv::test {

class FilterDialogTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestFolder> m_dir;
    QString program_dir() const { return m_dir->program_dir(); }

    // The sample the build makes (a star field), else a small gradient of our own.
    QString sample() const {
        const QString built =
            QCoreApplication::applicationDirPath() + "/../samples/kelvarin_sample.fit";
        if (QFile::exists(built)) return built;
        return m_dir->fits("sample.fit", 96, 64);
    }
    static std::string history(const Workbench& wb, int slot) {
        std::string text;
        for (const std::string& card : wb.slot(slot).header.header_lines())
            if (card.rfind("HISTORY", 0) == 0) text += card.substr(8);
        return text;
    }
    static bool same_pixels(const Image& a, const Image& b) {
        if (a.width != b.width || a.height != b.height) return false;
        const size_t n = size_t(a.width) * size_t(a.height);
        for (size_t i = 0; i < n; ++i)
            if (a.plane(1)[i] != b.plane(1)[i]) return false;
        return true;
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<TestFolder>();
        QVERIFY(m_dir->valid());
    }

    // The button row's height rule, from each mode's descriptor.
    void button_row_follows_the_mode() {
        struct Height {
            const char* name;
            int top;
        };
        for (const Height& h : {Height{"unsmear", 52}, Height{"gauss-smooth", 91},
                                Height{"gauss-sharpen", 130}, Height{"star-shrink", 146},
                                Height{"psf-sharpen", 131}, Height{"star-halo", 141},
                                Height{"rows-equal", 55}})
            QCOMPARE(gui::filter_dialog_button_top(*find_operation(h.name)), h.top);
    }

    // A live mode: the menu item opens the dialog on a copy, a dragged knob changes the
    // copy after the preview delay, Ok keeps it with its HISTORY card and the command
    // becomes the last used one.
    void live_mode_previews_and_ok_keeps_the_result() {
        Program p(program_dir());
        p.window->open_paths({sample()}, OpenOrigin::quiet);
        QCOMPARE(p.wb.active_slot, 1);
        QAction* item = p.window->action("&Halbbilder ausrichten manuell");
        QVERIFY(item);
        QVERIFY(item->isEnabled());
        item->trigger();
        gui::FilterDialog* dialog = p.window->operation_menu()->filter_dialog();
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QString("Halbbilder ausrichten manuell"));
        QCOMPARE(p.wb.result_slot, 2);
        QVERIFY(p.window->window_of(2));
        QVERIFY(!dialog->compute_button()->isVisible());
        QVERIFY(dialog->ok_button()->isEnabled());
        QVERIFY(dialog->slider(2)->isVisible());
        QVERIFY(!dialog->slider(3)->isVisible());
        QCOMPARE(dialog->value_label(1)->text(), QString("0.00"));  // knob in the middle
        QVERIFY(same_pixels(p.wb.slot(2).image, p.wb.slot(1).image));

        dialog->slider(1)->setValue(160);  // +4 pixels
        QCOMPARE(dialog->value_label(1)->text(), QString("4.00"));
        // The preview waits for the knob to rest.
        QVERIFY(same_pixels(p.wb.slot(2).image, p.wb.slot(1).image));
        QTRY_VERIFY_WITH_TIMEOUT(!same_pixels(p.wb.slot(2).image, p.wb.slot(1).image), 2000);

        QTest::mouseClick(dialog->ok_button(), Qt::LeftButton);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(p.wb.result_slot, -1);
        QVERIFY(p.wb.slot(2).used);
        QVERIFY(p.window->window_of(2));
        QVERIFY(history(p.wb, 2).find("Halbbilder ausrichten manuell") != std::string::npos);
        QVERIFY(history(p.wb, 1).find("Halbbilder") == std::string::npos);
        QCOMPARE(p.window->last_commands().newest_first().front(),
                 std::string("Halbbilder ausrichten manuell"));

        // The knob stays where it was for the next use within the run.
        p.wb.active_slot = 1;
        item->trigger();
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->slider(1)->value(), 160);
        QTest::mouseClick(dialog->cancel_button(), Qt::LeftButton);
    }

    // A compute mode: nothing changes before "&Berechnen"; Ok only after it; Abbruch
    // frees the result slot and closes its window.
    void compute_mode_waits_for_the_button_and_cancel_frees_the_slot() {
        Program p(program_dir());
        p.window->open_paths({sample()}, OpenOrigin::quiet);
        p.window->action("&Gauss glätten")->trigger();
        gui::FilterDialog* dialog = p.window->operation_menu()->filter_dialog();
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->compute_button()->text(), QString("&Berechnen"));
        QVERIFY(dialog->compute_button()->isEnabled());
        QVERIFY(!dialog->ok_button()->isEnabled());
        dialog->slider(1)->setValue(60);
        QTest::qWait(gui::FilterDialog::kPreviewDelay + 100);
        QVERIFY(same_pixels(p.wb.slot(2).image, p.wb.slot(1).image));

        QTest::mouseClick(dialog->compute_button(), Qt::LeftButton);
        QVERIFY(!same_pixels(p.wb.slot(2).image, p.wb.slot(1).image));
        QVERIFY(dialog->ok_button()->isEnabled());
        QVERIFY(!dialog->compute_button()->isEnabled());
        QCOMPARE(dialog->compute_button()->text(), QString("&Berechnen"));
        QVERIFY(!dialog->job().summary().empty());
        // The kept blur makes the strength cheap: the preview recombines at once.
        const Image before = p.wb.slot(2).image;
        dialog->slider(2)->setValue(40);
        QVERIFY(!dialog->compute_button()->isEnabled());
        QTest::qWait(gui::FilterDialog::kPreviewDelay + 100);
        QVERIFY(!same_pixels(p.wb.slot(2).image, before));
        dialog->slider(1)->setValue(90);  // a new radius asks for the button again
        QVERIFY(dialog->compute_button()->isEnabled());

        QTest::mouseClick(dialog->cancel_button(), Qt::LeftButton);
        QVERIFY(!dialog->isVisible());
        QVERIFY(!p.wb.slot(2).used);
        QVERIFY(!p.window->window_of(2));
        QCOMPARE(p.window->window_count(), 1);
        QCOMPARE(p.wb.result_slot, -1);
    }

    // A selection drawn in the result window is the work region of the next preview:
    // pixels outside it stay as in the source.
    void selection_limits_the_preview() {
        Program p(program_dir());
        p.window->open_paths({sample()}, OpenOrigin::quiet);
        p.window->action("&Halbbilder ausrichten manuell")->trigger();
        gui::FilterDialog* dialog = p.window->operation_menu()->filter_dialog();
        QVERIFY(dialog->isVisible());
        p.wb.slot(2).marks.mark[0] = Mark::rectangle(10, 10, 30, 30);
        dialog->marks_changed(2);
        dialog->slider(1)->setValue(0);  // -4 pixels
        QTRY_VERIFY_WITH_TIMEOUT(!same_pixels(p.wb.slot(2).image, p.wb.slot(1).image), 2000);
        const Image& out = p.wb.slot(2).image;
        const Image& src = p.wb.slot(1).image;
        int changed_outside = 0, changed_inside = 0;
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                const size_t i = size_t(y) * size_t(out.width) + size_t(x);
                const bool inside = x >= 10 && x <= 30 && y >= 10 && y <= 30;
                if (out.plane(1)[i] != src.plane(1)[i])
                    ++(inside ? changed_inside : changed_outside);
            }
        QCOMPARE(changed_outside, 0);
        QVERIFY(changed_inside > 0);
        QTest::mouseClick(dialog->cancel_button(), Qt::LeftButton);
    }

    // The wheel over the dialog zooms the result window.
    void wheel_over_the_dialog_zooms_the_result() {
        Program p(program_dir());
        p.window->open_paths({sample()}, OpenOrigin::quiet);
        p.window->action("&Gauss glätten")->trigger();
        gui::FilterDialog* dialog = p.window->operation_menu()->filter_dialog();
        const int before = p.wb.slot(2).view.zoom_percent;
        QWheelEvent up(QPointF(5, 5), dialog->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120),
                       Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(dialog, &up);
        QVERIFY2(p.wb.slot(2).view.zoom_percent > before, qPrintable(QString::number(before)));
        QCOMPARE(p.wb.slot(1).view.zoom_percent, before);
        QTest::mouseClick(dialog->cancel_button(), Qt::LeftButton);
    }

    // Closing the result window ends the job: an image opened later into the same slot
    // number is never computed into. Closing the source keeps the result.
    // The colour-noise filter shows its R, G, B source as Y, U, V while the dialog is
    // open; Ok leaves the source exactly as it was and keeps an R, G, B result.
    void colour_noise_works_on_a_yuv_view() {
        Program p(program_dir());
        p.window->open_paths({sample()}, OpenOrigin::quiet);
        Slot& source = p.wb.slot(1);
        Image rgb = source.image;
        rgb.plane_count = 3;
        rgb.allocate(3);
        const size_t n = size_t(rgb.width) * size_t(rgb.height);
        for (int c = 1; c <= 3; ++c)
            for (size_t i = 0; i < n; ++i)
                rgb.plane(c)[i] = source.image.plane(1)[i] * (0.8f + 0.1f * c) + float((i * 7 + c * 3) % 13);
        rgb.is_colour = true;
        rgb.colour_model = 0;
        source.image = rgb;
        source.header.make_colour(0);
        p.window->update_menus();
        QVERIFY(p.window->action("F&arbrauschen filtern")->isEnabled());
        p.window->action("F&arbrauschen filtern")->trigger();
        gui::FilterDialog* dialog = p.window->operation_menu()->filter_dialog();
        QVERIFY(dialog->isVisible());
        QCOMPARE(p.wb.slot(1).image.colour_model, 1);
        auto chroma_differs = [&] {
            const Image& a = p.wb.slot(2).image;
            const Image& b = p.wb.slot(1).image;
            for (size_t i = 0; i < n; ++i)
                if (a.plane(2)[i] != b.plane(2)[i]) return true;
            return false;
        };
        QTest::mouseClick(dialog->compute_button(), Qt::LeftButton);
        QVERIFY(chroma_differs());
        QTest::mouseClick(dialog->ok_button(), Qt::LeftButton);
        QVERIFY(!dialog->isVisible());
        const Image& back = p.wb.slot(1).image;
        QCOMPARE(back.colour_model, 0);
        for (int c = 1; c <= 3; ++c)
            QVERIFY(std::memcmp(back.plane(c).data(), rgb.plane(c).data(), n * sizeof(float)) == 0);
        QCOMPARE(p.wb.slot(2).image.colour_model, 0);
    }

    void closing_a_job_window_ends_the_job() {
        Program p(program_dir());
        p.window->open_paths({sample()}, OpenOrigin::quiet);
        gui::FilterDialog* dialog = p.window->operation_menu()->filter_dialog();
        p.window->action("&Gauss glätten")->trigger();
        QVERIFY(dialog->isVisible());
        p.window->window_of(2)->close();
        QVERIFY(!dialog->isVisible());
        QVERIFY(!dialog->job().active());
        QVERIFY(!p.wb.slot(2).used);

        p.wb.active_slot = 1;
        p.window->action("&Gauss glätten")->trigger();
        QVERIFY(dialog->isVisible());
        QTest::mouseClick(dialog->compute_button(), Qt::LeftButton);
        p.window->window_of(1)->close();
        QVERIFY(!dialog->isVisible());
        QVERIFY(p.wb.slot(2).used);
        QVERIFY(history(p.wb, 2).find("Gauss gl") != std::string::npos);
    }

    // Every slot in use: the menu item does nothing.
    void full_slot_table_starts_nothing() {
        Program p(program_dir());
        p.window->open_paths({sample()}, OpenOrigin::quiet);
        for (int n = 2; n <= kSlotCount; ++n) {
            p.wb.slot(n).image = p.wb.slot(1).image;
            p.wb.slot(n).used = true;
        }
        p.window->action("&Gauss glätten")->trigger();
        QVERIFY(!p.window->operation_menu()->filter_dialog()->isVisible());
        QCOMPARE(p.wb.result_slot, -1);
        QCOMPARE(p.window->window_count(), 1);
    }
};

}  // namespace kv::test

int run_filter_dialog_tests(int argc, char** argv) {
    kv::test::FilterDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "filter_dialog_test.moc"
