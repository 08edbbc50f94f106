#include <QAction>
#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include "add_step_panel.h"
#include "batch_dialog.h"
#include "colour/debayer.h"
#include "gui_fixture.h"
#include "job_status_window.h"
#include "master_dialog.h"
#include "star_check_dialog.h"

namespace kv::test {

class BatchDialogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A recipe built page by page runs over a series from the timer; the status window
    // counts, pauses and ends; the recipe goes to a .kvb file and comes back the same.
    void recipe_from_the_wizard_runs_over_a_series() {
        TestFolder dir;
        Program p(dir.program_dir());
        DialogWatcher watcher;
        QAction* item = p.window->action(QString::fromUtf8("B&atch Bearbeitung"));
        QVERIFY(item && item->isEnabled());
        QCOMPARE(item->shortcut(), QKeySequence(Qt::Key_F5));
        item->trigger();
        auto* dialog = p.window->findChild<gui::BatchDialog*>();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->step_label()->text(), QString("1. Bearbeitungsschritt"));
        QCOMPARE(dialog->field_label(0)->text(), QString("Anfangsdatei"));
        for (const char* name : {"s1.fit", "s2.fit", "s3.fit"}) dir.fits(name);
        dialog->field(0)->setText(dir.path("s1.fit"));
        dialog->field(1)->setText(dir.path("out/r.fit"));

        QTest::mouseClick(dialog->findChild<QPushButton*>("Forward"), Qt::LeftButton);
        QCOMPARE(dialog->page(), 1);
        // A function the program cannot run yet is refused and the page stays empty.
        QVERIFY(!dialog->choose_function(27));
        QTRY_VERIFY(!watcher.texts.filter("Hintergrund ebnen").isEmpty());
        QCOMPARE(dialog->function_box()->currentIndex(), 0);
        QVERIFY(dialog->choose_function(4));
        QCOMPARE(dialog->field_label(0)->text(), QString("Wert"));
        dialog->field(0)->setText("1000");
        QVERIFY(dialog->recipe_view()->toPlainText().contains("2. WERT ADDIEREN\nWert   1000"));

        const QString kvb = dir.path("r.kvb");
        QVERIFY(dialog->save_file(kvb));
        const Recipe saved = dialog->recipe();
        dialog->set_recipe(Recipe{});
        QVERIFY(dialog->load_file(kvb));
        QVERIFY(dialog->recipe() == saved);

        QVERIFY(QDir().mkpath(dir.path("out")));
        QVERIFY(dialog->start_run());
        QVERIFY(!dialog->isVisible());
        auto* status = p.window->findChild<gui::JobStatusWindow*>();
        QVERIFY(status->isVisible());
        QVERIFY(status->pause_button()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->running(), 10000);
        QVERIFY2(status->progress_label()->text() == "3 Bilder bearbeitet",
                 qPrintable(watcher.texts.join(" / ")));
        QCOMPARE(status->outcome_label()->text(), QString("Bearbeitung fertig."));
        QVERIFY(!status->pause_button()->isVisible());
        for (const char* out : {"out/r_0001.FIT", "out/r_0002.FIT", "out/r_0003.FIT"})
            QVERIFY2(QFileInfo::exists(dir.path(out)), out);
        QCOMPARE(p.wb.slots().count_used(), 0);
        QVERIFY(!p.wb.busy);
    }

    // The add step's page: what the user sets lands in the step (marks in the integer
    // option, the rest in its add settings) and is shown again when the page comes back.
    void add_step_page_writes_the_step() {
        TestFolder dir;
        Program p(dir.program_dir());
        DialogWatcher watcher;
        auto* dialog = p.window->findChild<gui::BatchDialog*>();
        Recipe r;
        r.set_step(1, 10);
        dialog->set_recipe(r);
        dialog->open_dialog();
        dialog->show_page(1);
        gui::AddStepPanel* page = dialog->add_panel();
        QVERIFY(page->isVisible());
        QCOMPARE(page->comet_x()->text(), QString("0.0"));
        QCOMPARE(page->edge_percent()->text(), QString("30.0"));
        QVERIFY(page->planet_xcorr()->isChecked());
        QVERIFY(page->marks()->button(0)->isChecked());
        QVERIFY(page->functions()->button(0)->isChecked());

        QTest::mouseClick(page->marks()->button(3), Qt::LeftButton);
        QTest::mouseClick(page->functions()->button(5), Qt::LeftButton);  // Sigma, step 2
        page->interpolation()->setCurrentIndex(4);
        Q_EMIT page->interpolation()->activated(4);
        page->comet_x()->clear();
        QTest::keyClicks(page->comet_x(), "0.25");
        QTest::keyClicks(page->comet_y(), "5");  // "0.05"
        const QString per_frame = page->comet_label()->text();
        QTest::mouseClick(page->per_minute(), Qt::LeftButton);
        QVERIFY(page->comet_label()->text().contains("pro Minute"));
        QVERIFY(per_frame.contains("pro Serienbild"));
        page->pages()->setCurrentIndex(1);
        QTest::mouseClick(page->planet_edges(), Qt::LeftButton);
        page->edge_percent()->clear();
        QTest::keyClicks(page->edge_percent(), "42.5");
        page->choose_shift_list(dir.path("VList_1Stars_10files.fvl"));

        AddStepExtras want;
        want.page = AddStepPage::planet;
        want.comet_x = 0.25;
        want.comet_y = 0.05;
        want.per_minute = true;
        want.planet_edges = true;
        want.edge_percent = 42.5;
        want.function = StackFunction::sigma;
        want.interpolation = 4;
        want.shift_list = gui::to_std(dir.path("VList_1Stars_10files.fvl"));
        const BatchStep step = dialog->recipe().steps[1];
        QCOMPARE(step.int_option, 3);
        QVERIFY(step.add == want);
        QVERIFY(watcher.texts.isEmpty());

        // Away and back: the controls show the step again, and nothing changes by showing.
        dialog->show_page(0);
        QVERIFY(!page->isVisible());
        dialog->show_page(1);
        QVERIFY(page->marks()->button(3)->isChecked());
        QVERIFY(page->functions()->button(5)->isChecked());
        QCOMPARE(page->comet_y()->text(), QString("0.05"));
        QCOMPARE(page->pages()->currentIndex(), 1);
        QVERIFY(dialog->recipe().steps[1] == step);

        // An untouched interpolation stays the settings' one (-1), whatever the box shows.
        Recipe fresh;
        fresh.set_step(1, 10);
        dialog->set_recipe(fresh);
        dialog->show_page(1);
        QCOMPARE(dialog->recipe().steps[1].add.interpolation, -1);
        QCOMPARE(page->interpolation()->currentIndex(), p.wb.settings.interpolation);

        // The fit step has marks, interpolation and the comet shift, no combination.
        fresh.set_step(1, 14);
        dialog->set_recipe(fresh);
        dialog->show_page(1);
        QVERIFY(page->isVisible());
        QVERIFY(!page->functions()->button(0)->isVisible());
        QVERIFY(!page->pages()->isTabEnabled(1) && !page->pages()->isTabEnabled(2));
        QVERIFY(page->comet_x()->isVisible());
    }

    // Median, Mittelmed and Sigma only as step 2; a colour filter file must hold a Bayer
    // pattern. A refused choice leaves the step as it was.
    void add_step_page_refuses() {
        TestFolder dir;
        Program p(dir.program_dir());
        DialogWatcher watcher;
        auto* dialog = p.window->findChild<gui::BatchDialog*>();
        Recipe r;
        r.set_step(1, 4);
        r.set_step(2, 10);
        dialog->set_recipe(r);
        dialog->open_dialog();
        dialog->show_page(2);
        gui::AddStepPanel* page = dialog->add_panel();
        QTest::mouseClick(page->functions()->button(2), Qt::LeftButton);  // Max: any step
        for (int two_pass : {3, 4, 5}) {
            watcher.texts.clear();
            QTest::mouseClick(page->functions()->button(two_pass), Qt::LeftButton);
            QTRY_COMPARE(watcher.texts.size(), 1);
            QCOMPARE(watcher.texts[0],
                     QString::fromUtf8("Median, MitteM und Sigma müssen als 2.Bearbeitungsschritt "
                                       "folgen.\nDie Zwischenschritte müssen getrennt bearbeitet "
                                       "und Zwischengespeichert werden."));
            QVERIFY(page->functions()->button(2)->isChecked());
            QVERIFY(dialog->recipe().steps[2].add.function == StackFunction::maximum);
        }

        DebayerSettings bayer;  // RGGB
        DebayerSettings plain = bayer;
        plain.pattern[0] = {1, 1};
        plain.pattern[1] = {1, 1};
        QVERIFY(save_debayer_settings(gui::to_std(dir.path("rggb.fcm")), bayer));
        QVERIFY(save_debayer_settings(gui::to_std(dir.path("grey.fcm")), plain));
        watcher.texts.clear();
        QVERIFY(!page->choose_bayer_file(dir.path("grey.fcm")));
        QTRY_COMPARE(watcher.texts.size(), 1);
        QCOMPARE(watcher.texts[0], QString("Es muss ein Sensor mit Bayerpattern sein!"));
        QCOMPARE(dialog->recipe().steps[2].add.bayer_file, std::string("*.fcm"));
        QVERIFY(!page->choose_bayer_file(dir.path("missing.fcm")));
        QVERIFY(page->choose_bayer_file(dir.path("rggb.fcm")));
        QCOMPARE(dialog->recipe().steps[2].add.bayer_file, gui::to_std(dir.path("rggb.fcm")));
    }

    // The star check waits for its answer while the image windows stay usable (the user
    // moves the marks onto the right stars); each button gives its reply, the box its
    // flag, and closing the window aborts.
    void star_check_answers_without_locking_the_images() {
        TestFolder dir;
        Program p(dir.program_dir());
        gui::ImageWindow* w = show_image(p, 1, 120, 90);
        w->set_zoom(200);
        gui::StarCheckDialog* d = p.host.star_check_dialog();
        using Button = QPushButton* (gui::StarCheckDialog::*)() const;
        const struct {
            Button button;  // nullptr: the window is closed
            bool tick;
            StarCheckReply reply;
        } cases[] = {
            {&gui::StarCheckDialog::ok_button, false, StarCheckReply::ok},
            {&gui::StarCheckDialog::ok_button, true, StarCheckReply::ok},
            {&gui::StarCheckDialog::skip_button, false, StarCheckReply::skip},
            {&gui::StarCheckDialog::abort_button, false, StarCheckReply::abort},
            {nullptr, false, StarCheckReply::abort},
        };
        int round = 0;
        for (const auto& c : cases) {
            bool shown = false, modal = true, no_modal_widget = false, nested = false;
            p.wb.slot(1).marks.clear();
            QTimer::singleShot(0, [&] {
                shown = d->isVisible() && d->message_label()->text() == "Sind die richtigen Sterne";
                modal = d->isModal();
                no_modal_widget = QApplication::activeModalWidget() == nullptr;
                // A mark moved in the image window while the question waits.
                drag(w->view(), QPoint(10 + 20 * round, 6), QPoint(41 + 20 * round, 27));
                // A second question while one waits cannot stack up.
                nested = p.host.star_check("x").reply == StarCheckReply::abort;
                if (c.tick) d->no_more_box()->click();
                if (c.button)
                    QTest::mouseClick((d->*c.button)(), Qt::LeftButton);
                else
                    d->close();
            });
            const StarCheckAnswer a = p.host.star_check("Sind die richtigen Sterne");
            QVERIFY(shown && !modal && no_modal_widget && nested);
            QCOMPARE(int(a.reply), int(c.reply));
            QCOMPARE(a.no_more_check, c.tick);
            QVERIFY(!d->isVisible());
            QCOMPARE(p.wb.slot(1).marks.mark[0].x0, 5 + 10 * round);
            ++round;
        }
    }

    // "&Berechnen": the user marks the star and then the comet in the first file and in a
    // second one; the comet's motion beyond the star per series frame becomes the step's
    // shift. Files that cannot give an interval leave the shift as it was.
    void comet_shift_from_two_images() {
        TestFolder dir;
        Program p(dir.program_dir());
        DialogWatcher watcher;
        const QString first = dir.fits("c_001.fit"), last = dir.fits("c_005.fit");
        auto* dialog = p.window->findChild<gui::BatchDialog*>();
        Recipe r;
        r.set_step(1, 10);
        r.steps[0].values[0] = gui::to_std(first);
        r.steps[1].int_option = 1;
        dialog->set_recipe(r);
        dialog->open_dialog();
        dialog->show_page(1);

        // Star and comet of each image, as points (taken as set): the stars drift by
        // (+2, -1), the comet by (+10, +4) over 4 frames.
        gui::StarCheckDialog* check = p.host.star_check_dialog();
        int images = 0;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (!check->waiting()) return;
            Marks& marks = p.wb.slot(1).marks;
            if (check->message_label()->text() == "Markieren Sie den Stern") {
                ++images;
                marks.mark[0] = images == 1 ? Mark::point(10, 10) : Mark::point(12, 9);
            } else {
                marks.mark[0] = images == 1 ? Mark::point(30, 20) : Mark::point(40, 24);
            }
            check->ok_button()->click();
        });
        answer.start(20);

        QVERIFY(dialog->calculate_comet(last));
        QCOMPARE(images, 2);
        const BatchStep& step = dialog->recipe().steps[1];
        QCOMPARE(step.add.comet_x, 2.0);
        QCOMPARE(step.add.comet_y, 1.25);
        QVERIFY(dialog->recipe().comet == (std::array<double, 4>{8, 5, 2, 1.25}));
        QCOMPARE(dialog->add_panel()->comet_y()->text(), QString("1.25"));
        QCOMPARE(p.wb.slots().count_used(), 0);
        QVERIFY(!watcher.texts.filter("Batch für 2 Bilder").isEmpty());
        QVERIFY(!watcher.texts.filter("nahe am Ende der Serie").isEmpty());

        const struct {
            QString first, second;
            bool per_minute;
            const char* message;
        } refused[] = {
            {first, first, false, "Fehler, die Seriennummern der Bilder scheinen gleich zu sein!"},
            // Twice the same file: the same time (the writer's DATE) and the same number.
            {first, first, true, "Fehler, die Zeiten der Bilder scheinen gleich zu sein!"},
            {"", last, false, "Bitte zuerst im 1. Batch-Schritt die Anfangsdatei auswählen."},
        };
        for (const auto& c : refused) {
            Recipe again = dialog->recipe();
            again.steps[0].values[0] = gui::to_std(c.first);
            again.steps[1].add.per_minute = c.per_minute;
            dialog->set_recipe(again);
            dialog->show_page(1);
            watcher.texts.clear();
            QVERIFY(!dialog->calculate_comet(c.second));
            QTRY_VERIFY2(watcher.texts.contains(QString::fromUtf8(c.message)),
                         qPrintable(watcher.texts.join(" / ")));
            QCOMPARE(dialog->recipe().steps[1].add.comet_x, 2.0);
            QCOMPARE(dialog->recipe().steps[1].add.comet_y, 1.25);
            QCOMPARE(p.wb.slots().count_used(), 0);
        }
    }

    // While the star check waits inside a step of a series run, "&Weiter" in the status
    // window must not start the next step inside it: the run goes on once answered.
    void star_check_wait_is_not_entered_again() {
        TestFolder dir;
        Program p(dir.program_dir());
        DialogWatcher watcher;
        for (const char* name : {"s1.fit", "s2.fit", "s3.fit"}) dir.fits(name);
        QVERIFY(QDir().mkpath(dir.path("out")));
        auto* dialog = p.window->findChild<gui::BatchDialog*>();
        Recipe r;
        r.steps[0].values[0] = gui::to_std(dir.path("s1.fit"));
        r.steps[0].values[1] = gui::to_std(dir.path("out/sum.fit"));
        r.set_step(1, 10);
        r.steps[1].int_option = 1;
        dialog->set_recipe(r);
        gui::StarCheckDialog* check = p.host.star_check_dialog();
        int questions = 0;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (!check->waiting() || !check->isVisible()) return;
            ++questions;
            for (int slot = 1; slot <= kSlotCount; ++slot)
                if (p.wb.slot(slot).used && !p.wb.slot(slot).marks.mark[0].shown())
                    p.wb.slot(slot).marks.mark[0] = Mark::rectangle(20, 15, 30, 25);
            dialog->set_paused(true);
            dialog->set_paused(false);  // "&Pause", "&Weiter"
            QTest::qWait(250);          // two ticks of the run's timer
            check->ok_button()->click();
        });
        answer.start(20);
        QVERIFY(dialog->start_run());
        QVERIFY(dialog->series_run());
        auto* status = p.window->findChild<gui::JobStatusWindow*>();
        QVERIFY(status->star_check_button()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->running(), 20000);
        QVERIFY2(status->outcome_label()->text() == "Bearbeitung fertig.",
                 qPrintable(status->outcome_label()->text() + " / " + watcher.texts.join(" / ")));
        QVERIFY(questions >= 1);
        QVERIFY(QFileInfo::exists(dir.path("out/sum.fit")));
    }

    // "&Kontrolle an" shows while a series run goes on and asks for the full check again.
    void status_window_turns_the_star_check_on() {
        TestFolder dir;
        Program p(dir.program_dir());
        auto* status = p.window->findChild<gui::JobStatusWindow*>();
        status->set_star_check(true);
        status->show_status("Batch Bearbeitung", "a.fit", "1 Bilder bearbeitet");
        QVERIFY(status->star_check_button()->isVisible());
        QCOMPARE(status->star_check_button()->text(), QString("&Kontrolle an"));
        QVERIFY(!p.wb.star_check_requested);
        QTest::mouseClick(status->star_check_button(), Qt::LeftButton);
        QVERIFY(p.wb.star_check_requested);
        status->show_finished("Bearbeitung fertig.");
        QVERIFY(!status->star_check_button()->isVisible());
        // Other jobs do not offer it.
        status->show_status("Masterdark/-flat erstellen", "a.fit", "");
        QVERIFY(!status->star_check_button()->isVisible());
    }
};

}  // namespace kv::test

int run_batch_dialog_tests(int argc, char** argv) {
    kv::test::BatchDialogTest tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "batch_dialog_test.moc"
