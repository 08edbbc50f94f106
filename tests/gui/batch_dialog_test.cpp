#include <QAction>
#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include "batch_dialog.h"
#include "gui_fixture.h"
#include "job_status_window.h"
#include "master_dialog.h"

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
};

}  // namespace kv::test

int run_batch_dialog_tests(int argc, char** argv) {
    kv::test::BatchDialogTest tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "batch_dialog_test.moc"
