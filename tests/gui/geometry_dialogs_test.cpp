#include <QAction>
#include <QSignalSpy>
#include <QTest>

#include "core/numbers.h"
#include "gui_fixture.h"
#include "workbench/slot_ops.h"
#include "image/statistics.h"
#include "image_window.h"
#include "line_prompt.h"
#include "process/geometry/geometry.h"
#include "resize_dialog.h"
#include "view/histogram.h"
#include "workbench/slot_display.h"

namespace kv::test {

namespace {

/// A width x height image with values x + 10 y plus a ripple in slot 1, the active slot,
/// shown at 200 %: two window pixels per image pixel, so clicks hit exact pixels.
gui::ImageWindow* show_rippled(Program& p, int width, int height) {
    gui::ImageWindow* w = show_image(p, 1, width, height, [](int x, int y) {
        return float(x + 10 * y + 7 * ((x * 3 + y) % 5));
    });
    p.wb.active_slot = 1;
    if (w) w->set_zoom(200);
    return w;
}

bool same_pixels(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height || a.plane_count != b.plane_count) return false;
    for (int p = 1; p <= a.plane_count; ++p)
        for (size_t i = 0; i < a.pixel_count(); ++i)
            if (a.plane(p)[i] != b.plane(p)[i]) return false;
    return true;
}

void type_into(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

// The centre of image pixel (x, y) in the view.
QPoint centre_of(const gui::ImageView* view, int x, int y) {
    return view->window_pos(x, y) + (view->window_pos(x + 1, y + 1) - view->window_pos(x, y)) / 2;
}

}  // namespace

class GeometryDialogsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The menu item opens the dialog; what is typed reaches the engine's resize, the
    // header follows the new size, and values that are not positive do nothing.
    void resize_dialog_runs_the_engine() {
        TestFolder dir;
        Program p(dir.program_dir());
        p.window->show();
        show_rippled(p, 40, 30);
        p.window->action(QString::fromUtf8("Bildgr&öße ändern"))->trigger();
        auto* dialog = p.window->findChild<gui::ResizeDialog*>();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->count_field(false)->text(), QString("40"));
        QCOMPARE(dialog->count_field(true)->text(), QString("30"));

        // Factor tab with the proportion kept: the other field follows, and a reduction
        // enables the anti-moiré switch (an enlargement does not).
        dialog->tabs()->setCurrentIndex(0);
        type_into(dialog->factor_field(false), "2");
        QCOMPARE(dialog->factor_field(true)->text(), QString("2"));
        QVERIFY(!dialog->anti_moire()->isEnabled());
        type_into(dialog->factor_field(false), "0,5");
        QCOMPARE(dialog->factor_field(true)->text(), QString("0,5"));
        QVERIFY(dialog->anti_moire()->isEnabled());

        const Image source = p.wb.slot(1).image;
        const int method = dialog->methods()->checkedId();
        const int slot = dialog->accept_values();
        QVERIFY(!dialog->isVisible());
        QVERIFY(slot > 1);
        const Slot& result = p.wb.slot(slot);
        QCOMPARE(result.image.width, 20);
        QCOMPARE(result.image.height, 15);
        QCOMPARE(trim(result.header.card_value("NAXIS1", true)), std::string_view("20"));
        QCOMPARE(trim(result.header.card_value("NAXIS2", true)), std::string_view("15"));
        Image expected;
        QVERIFY(resize_image(source, expected,
                             ResizeParams{0.5, 0.5, interpolation_from_index(method), true}, Run{})
                    .ok());
        QVERIFY(same_pixels(result.image, expected));

        // Pixel counts: whole-number proportion from the image the dialog was started for.
        p.wb.active_slot = 1;
        QVERIFY(dialog->start());
        dialog->tabs()->setCurrentIndex(1);
        type_into(dialog->count_field(false), "10");
        QCOMPARE(dialog->count_field(true)->text(), QString("7"));  // 10 * 30 div 40
        const int counted = dialog->accept_values();
        QVERIFY(counted > 1);
        QCOMPARE(p.wb.slot(counted).image.width, 10);
        QCOMPARE(p.wb.slot(counted).image.height, 7);

        // Not positive, or not a whole number on the count tab: nothing happens.
        const struct {
            int tab;
            const char* text;
        } bad[] = {{0, "0"}, {0, "-1"}, {0, "abc"}, {1, "0"}, {1, "2.5"}, {1, ""}};
        for (const auto& b : bad) {
            p.wb.active_slot = 1;
            QVERIFY(dialog->start());
            dialog->tabs()->setCurrentIndex(b.tab);
            QLineEdit* field =
                b.tab == 0 ? dialog->factor_field(false) : dialog->count_field(false);
            type_into(field, b.text);
            int used = 0;
            for (int s = 1; s <= kSlotCount; ++s) used += p.wb.slot(s).used;
            QVERIFY2(dialog->accept_values() == -1, b.text);
            int after = 0;
            for (int s = 1; s <= kSlotCount; ++s) after += p.wb.slot(s).used;
            QCOMPARE(after, used);
        }
    }

    // A saved size ratio comes back into the fields as it was typed, on the factor tab
    // with the proportion box cleared.
    void size_ratio_file_round_trips() {
        TestFolder dir;
        Program p(dir.program_dir());
        show_rippled(p, 40, 30);
        auto* dialog = p.window->findChild<gui::ResizeDialog*>();
        QVERIFY(dialog && dialog->start());
        dialog->proportion()->setChecked(false);
        dialog->tabs()->setCurrentIndex(0);
        type_into(dialog->factor_field(false), "0,5");
        type_into(dialog->factor_field(true), "1.25");
        dialog->methods()->button(4)->setChecked(true);
        dialog->anti_moire()->setChecked(false);
        QVERIFY(dialog->save_preset(dir.path("ratio.txt")));
        QVERIFY(QFile::exists(dir.path("ratio.kvg")));  // the extension is forced

        type_into(dialog->factor_field(false), "3");
        type_into(dialog->factor_field(true), "3");
        dialog->methods()->button(0)->setChecked(true);
        dialog->anti_moire()->setChecked(true);
        dialog->proportion()->setChecked(true);
        dialog->tabs()->setCurrentIndex(1);
        QVERIFY(dialog->load_preset(dir.path("ratio.kvg")));
        QCOMPARE(dialog->tabs()->currentIndex(), 0);
        QVERIFY(!dialog->proportion()->isChecked());
        QCOMPARE(dialog->factor_field(false)->text(), QString("0,5"));
        QCOMPARE(dialog->factor_field(true)->text(), QString("1.25"));
        QCOMPARE(dialog->methods()->checkedId(), 4);
        QVERIFY(!dialog->anti_moire()->isChecked());
        dialog->hide();
    }

    // "Ok" waits for the required lines; a press after the last line starts over; only
    // the window clicked first draws lines; press-drag-release and click-click both end
    // a line.
    void line_marking_counts_lines() {
        gui::LineMarking m;
        QSignalSpy complete(&m, &gui::LineMarking::completeChanged);
        m.reset(2);
        m.press(3, 1, 2);
        m.move_to(3, 4, 5);
        m.release(3, 6, 7);  // dragged: line 1 ends here
        QCOMPARE(m.completed(), 1);
        QVERIFY(!m.complete());
        m.press(4, 0, 0);  // another window: ignored
        QCOMPARE(m.drawn_count(), 1);
        m.press(3, 10, 10);
        m.release(3, 10, 10);  // released where pressed: the line stays open
        QVERIFY(m.in_progress());
        m.press(3, 20, 30);
        QVERIFY(m.complete());
        QCOMPARE(complete.count(), 1);
        QCOMPARE(m.line(0).x1, 1);
        QCOMPARE(m.line(0).y2, 7);
        QCOMPARE(m.line(1).x2, 20);
        QCOMPARE(m.line(1).y2, 30);
        m.press(3, 5, 5);  // starts over
        QVERIFY(!m.complete());
        QCOMPARE(m.completed(), 0);
        QCOMPARE(complete.count(), 2);
    }

    // A line dragged in the image window at a known slope: the rotation is the engine's
    // rotation by guide_line_angle of that line, and the window leaves line mode after.
    void guide_line_rotates_the_image() {
        TestFolder dir;
        Program p(dir.program_dir());
        p.window->show();
        gui::ImageWindow* w = show_rippled(p, 60, 40);
        QVERIFY(w);
        const Image source = p.wb.slot(1).image;
        p.window->action(QString::fromUtf8("Bild rotieren mit &Hilfslinie"))->trigger();
        auto* prompt = p.window->findChild<gui::LinePrompt*>("LinePrompt");
        QVERIFY(prompt && prompt->isVisible());
        QCOMPARE(prompt->windowTitle(), QString("Bild rotieren mit Hilfslinie"));
        QCOMPARE(prompt->text(),
                 QString::fromUtf8("Bitte eine schiefe Linie markieren, dann Ok drücken."));
        QVERIFY(!prompt->ok_button()->isEnabled());

        gui::ImageView* view = w->view();
        const QPoint from = centre_of(view, 5, 10), to = centre_of(view, 45, 20);
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(view, to);
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, to);
        QVERIFY(prompt->ok_button()->isEnabled());
        const GuideLine line = prompt->marking().line(0);
        QCOMPARE(line.x1, 5);
        QCOMPARE(line.y1, 10);
        QCOMPARE(line.x2, 45);
        QCOMPARE(line.y2, 20);
        QVERIFY(p.wb.slot(1).marks.mark[0].shown() == false);  // no mark was made

        auto* commands = p.window->findChild<gui::GuideLineCommands*>();
        QSignalSpy finished(commands, &gui::GuideLineCommands::finished);
        DialogWatcher watcher([](QWidget* d) { QVERIFY(click_button(d, "Volles Bild")); });
        QTest::mouseClick(prompt->ok_button(), Qt::LeftButton);
        QCOMPARE(finished.count(), 1);
        const int slot = finished.at(0).at(0).toInt();
        QVERIFY(slot > 1);

        Image expected;
        RotateParams params;
        params.angle = guide_line_angle(line);
        QVERIFY(params.angle < -13 && params.angle > -15);  // atan(10 / 40)
        params.framing = RotateFraming::full;
        params.method = interpolation_from_index(p.wb.settings.interpolation);
        QVERIFY(rotate_image(source, expected, params, Run{}).ok());
        remove_transparent_margins(expected);
        QVERIFY(same_pixels(p.wb.slot(slot).image, expected));

        // Back to the mark tools: a drag now makes a mark, not a line.
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(view, to);
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, to);
        QVERIFY(p.wb.slot(1).marks.mark[0].shown());
        QCOMPARE(prompt->marking().drawn_count(), 0);
    }

    // "Abbrechen" changes nothing; perspective needs both lines before "Ok".
    void cancel_and_two_lines() {
        TestFolder dir;
        Program p(dir.program_dir());
        p.window->show();
        gui::ImageWindow* w = show_rippled(p, 60, 40);
        auto* commands = p.window->findChild<gui::GuideLineCommands*>();
        QSignalSpy finished(commands, &gui::GuideLineCommands::finished);
        p.window->action(QString::fromUtf8("&Perspektive korrigieren"))->trigger();
        auto* prompt = commands->prompt();
        QCOMPARE(prompt->marking().required(), 2);
        gui::ImageView* view = w->view();
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, centre_of(view, 10, 2));
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, centre_of(view, 14, 38));
        QVERIFY(!prompt->ok_button()->isEnabled());
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, centre_of(view, 50, 2));
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, centre_of(view, 46, 38));
        QVERIFY(prompt->ok_button()->isEnabled());
        QTest::mouseClick(prompt->ok_button(), Qt::LeftButton);
        QCOMPARE(finished.count(), 1);
        const int slot = finished.at(0).at(0).toInt();
        QVERIFY(slot > 1);
        QCOMPARE(p.wb.slot(slot).image.width, 60);

        int used = 0;
        for (int s = 1; s <= kSlotCount; ++s) used += p.wb.slot(s).used;
        p.wb.active_slot = 1;
        p.window->action(QString::fromUtf8("Bild rotieren mit &Hilfslinie"))->trigger();
        QVERIFY(prompt->isVisible());
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, centre_of(view, 10, 2));
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, centre_of(view, 14, 38));
        QVERIFY(click_button(prompt, "Abbrechen"));
        QCOMPARE(finished.count(), 2);
        QCOMPARE(finished.at(1).at(0).toInt(), -1);
        int after = 0;
        for (int s = 1; s <= kSlotCount; ++s) after += p.wb.slot(s).used;
        QCOMPARE(after, used);
    }

    // "Rand hinzufügen" asks Oben, Unten, Links, Rechts and Pixelwert, one prompt each, and
    // borders the image; a width that is no whole number from 0 to 14999, or no width at
    // all, gives the message and changes nothing; a cancelled prompt changes nothing.
    void add_border_asks_four_widths_and_the_value() {
        TestFolder dir;
        Program p(dir.program_dir());
        p.window->show();
        show_rippled(p, 40, 30);
        const Image source = p.wb.slot(1).image;
        QStringList labels, answers;
        DialogWatcher watcher([&](QWidget* dialog) {
            auto* edit = dialog->findChild<QLineEdit*>("value");
            if (!edit) {  // the message
                qobject_cast<QDialog*>(dialog)->reject();
                return;
            }
            labels << dialog->findChild<QLabel*>()->text();
            if (answers.isEmpty()) {
                click_button(dialog, "Abbrechen");
                return;
            }
            edit->setText(answers.takeFirst());
            click_button(dialog, "Ok");
        });
        QAction* item = p.window->action(QString::fromUtf8("Rand hin&zufügen"));
        QVERIFY(item && item->isEnabled());

        answers = {"1", "2", "3", "4", "-5"};
        item->trigger();
        QCOMPARE(labels, QStringList({"Oben:", "Unten:", "Links:", "Rechts:", "Pixelwert:"}));
        const Slot& s = p.wb.slot(1);
        QCOMPARE(s.image.width, 40 + 3 + 4);
        QCOMPARE(s.image.height, 30 + 1 + 2);
        QCOMPARE(trim(s.header.card_value("NAXIS1", true)), std::string_view("47"));
        for (int y = 0; y < 33; ++y)
            for (int x = 0; x < 47; ++x) {
                const bool old = x >= 3 && x < 43 && y >= 1 && y < 31;
                const float want =
                    old ? source.plane(1)[size_t(y - 1) * 40 + size_t(x - 3)] : -5.0f;
                QCOMPARE(s.image.plane(1)[size_t(y) * 47 + size_t(x)], want);
            }
        const Image bordered = s.image;

        for (const QStringList& bad : {QStringList{"1.5", "0", "0", "0", "0"},
                                       QStringList{"0", "0", "0", "0", "7"},
                                       QStringList{"0", "15000", "0", "0", "0"}}) {
            watcher.texts.clear();
            answers = bad;
            item->trigger();
            QVERIFY2(watcher.texts.contains(QString::fromUtf8("Ungültiger Wert: Rand hinzufügen")),
                     qPrintable(watcher.texts.join(" / ")));
            QVERIFY(same_pixels(s.image, bordered));
        }
        answers = {"5", "5"};  // the third prompt is cancelled
        item->trigger();
        QVERIFY(same_pixels(s.image, bordered));
    }
};

}  // namespace kv::test

int run_geometry_dialog_tests(int argc, char** argv) {
    kv::test::GeometryDialogsTest tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "geometry_dialogs_test.moc"
