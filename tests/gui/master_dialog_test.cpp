#include <QAction>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include "gui_fixture.h"
#include "io/fits.h"
#include "job_status_window.h"
#include "master_dialog.h"

namespace kv::test {

namespace {

// Files dropped onto a list as a file manager drops them.
void drop_files(gui::FileListWidget* list, const QStringList& paths) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    mime.setUrls(urls);
    const QPointF at(5, 5);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list->viewport(), &enter);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list->viewport(), &drop);
}

}  // namespace

class MasterDialogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // From the file menu to a master dark on disk: files dropped into the list, a
    // method that needs three files refused for two, the status window's end state and
    // the master among the recent files.
    void master_dark_from_dropped_files() {
        TestFolder dir;
        Program p(dir.program_dir());
        DialogWatcher watcher;
        QAction* item = p.window->action(QString::fromUtf8("&Masterdark/-flat erstellen"));
        QVERIFY(item && item->isEnabled());
        item->trigger();
        auto* dialog = p.window->findChild<gui::MasterDialog*>();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QString("Masterdark/-flat erstellen"));
        QCOMPARE(dialog->tabs()->count(), 3);

        const QStringList files = {dir.fits("d1.fit"), dir.fits("d2.fit"), dir.fits("d3.fit")};
        drop_files(dialog->list(gui::MasterDialog::darks), files.mid(0, 2));
        dialog->method(gui::MasterDialog::darks)->setCurrentIndex(1);
        QTRY_VERIFY(watcher.texts.contains(
            QString::fromUtf8("Diese Methoden machen nur bei mehr als 2 Dateien einen Sinn.")));
        QCOMPARE(dialog->method(gui::MasterDialog::darks)->currentIndex(), 0);

        drop_files(dialog->list(gui::MasterDialog::darks), files);  // d1, d2 are there
        QCOMPARE(dialog->list(gui::MasterDialog::darks)->files(), files);
        dialog->method(gui::MasterDialog::darks)->setCurrentIndex(1);
        dialog->name(gui::MasterDialog::darks)->setText("master");
        QTest::mouseClick(dialog->create_button(), Qt::LeftButton);

        const QString saved = dir.path("master.fit");
        QVERIFY(QFileInfo::exists(saved));
        QVERIFY(!dialog->isVisible());
        auto* status = p.window->findChild<gui::JobStatusWindow*>();
        QVERIFY(status && status->isVisible());
        QCOMPARE(status->outcome_label()->text(), QString("Bearbeitung fertig"));
        QCOMPARE(status->button()->text(), QString("&Ok"));
        QCOMPARE(status->title_label()->text(), QString("Sigma Funktion"));
        QCOMPARE(p.wb.slots().count_used(), 0);
        QCOMPARE(QString::fromStdString(p.wb.settings.recent_files.front()), saved);
        Image m;
        HeaderCards cards;
        QVERIFY(read_fits(gui::to_std(saved), FitsReadOptions{}, m, cards).ok());
        QCOMPARE(m.plane(1)[5], 5.0f);  // the frames' x + 10 y, as each frame has it
        QTest::mouseClick(status->button(), Qt::LeftButton);
        QVERIFY(!status->isVisible());
    }

    // The focus mode: its own title, one list and the default name.
    void focus_mode() {
        TestFolder dir;
        Program p(dir.program_dir());
        DialogWatcher watcher;
        p.window->action(QString::fromUtf8("Multifo&kus"))->trigger();
        auto* dialog = p.window->findChild<gui::MasterDialog*>();
        QVERIFY(dialog->isVisible() && dialog->focus_mode());
        QCOMPARE(dialog->windowTitle(), QString("Multifokus-Datei erstellen (Mikroskopie)"));
        QVERIFY(!dialog->tabs()->isVisible());
        QCOMPARE(dialog->name(gui::MasterDialog::focus)->text(),
                 "Multifokus" + gui::qs(p.wb.settings.fits_extension));
        // One file is not enough: the dialog says so and stays.
        drop_files(dialog->list(gui::MasterDialog::focus), {dir.fits("z1.fit")});
        QVERIFY(dialog->create().isEmpty());
        QTRY_VERIFY(watcher.texts.contains(QString::fromUtf8(
            "Es sind nicht genug Dateien zur Bearbeitung ausgewählt worden.")));
        QVERIFY(dialog->isVisible());
        drop_files(dialog->list(gui::MasterDialog::focus), {dir.fits("z2.fit")});
        QCOMPARE(dialog->create(), QStringList{dir.path("Multifokus.fit")});
    }
};

}  // namespace kv::test

int run_master_dialog_tests(int argc, char** argv) {
    kv::test::MasterDialogTest tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "master_dialog_test.moc"
