// Damaged files of every kind, opened the two ways a user opens files: through the open
// dialog and by dropping them on the main window. Each gives the program's message,
// takes no slot, and the program goes on working.

#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include "gui_fixture.h"
#include "open_dialog.h"

namespace kv::test {

namespace {

// Expected messages are matched with startsWith, so the program may add text after either of
// these.
const QString kHeaderMessage = QString::fromUtf8("Der Header konnte nicht erkannt werden!");
const QString kUnreadable = QString::fromUtf8("Fehler beim öffnen der Datei");

// Pads each text to an 80-character FITS card: the six cards of the header below give 480 bytes,
// which the rows then pad further with spaces.
QByteArray cards(const QList<QByteArray>& texts) {
    QByteArray out;
    for (const QByteArray& t : texts) out += t.leftJustified(80, ' ');
    return out;
}

// Answers the open dialog with `file` and closes every message box, recording its text.
class OpenAnswer {
public:
    // The watcher calls this on each modal widget it sees. It types the file into the open
    // dialog's name field every time, but accepts only once the dialog reports that exact file as
    // selected. Until then it returns and tries again on a later call.
    explicit OpenAnswer(const QString& file)
        : watcher([file](QWidget* modal) {
              if (auto* open = qobject_cast<gui::OpenDialog*>(modal)) {
                  // Typed into the name field and confirmed, as the "Open" button does;
                  // once the dialog names the file (else on the next look).
                  if (auto* name = open->findChild<QLineEdit*>("fileNameEdit"))
                      name->setText(file);
                  if (open->selectedFiles() == QStringList{file})
                      static_cast<QDialog*>(open)->done(QDialog::Accepted);
              } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                  // Any other dialog, such as the program's message box, is rejected so the open
                  // or drop path can go on. The watcher keeps the box's text.
                  dialog->reject();
              }
          }) {}
    DialogWatcher watcher;
};

}  // namespace

class CorruptFilesTest : public QObject {
    Q_OBJECT
private:
    // Rebuilt in init before each data row, so every row writes its bytes into a fresh folder.
    std::unique_ptr<TestFolder> m_dir;

    // What the user was told besides the open dialog itself.
    static QStringList messages(const DialogWatcher& w) {
        // Drops the open dialog's own title, so only the program's messages remain.
        QStringList out;
        for (const QString& t : w.texts)
            if (t != QString::fromUtf8("Öffnen")) out << t;
        return out;
    }

    // A drag that enters the main window and is dropped there (the window the drag
    // entered is the one the drop goes to).
    static void drop(gui::MainWindow& window, const QString& file) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(file)});
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(&window, &enter);
        QDropEvent event(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &event);
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<TestFolder>();
        QVERIFY(m_dir->valid());
    }

    // QTest pairs this with the test function of the same name without the suffix. Each row gives
    // a file name whose extension picks the reader, the file's bytes and the prefix of the
    // expected message.
    void damaged_file_gives_a_message_and_no_window_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        const QByteArray header = cards({"SIMPLE  =                    T",
                                         "BITPIX  =                   16",
                                         "NAXIS   =                    2",
                                         "NAXIS1  =                  100",
                                         "NAXIS2  =                  100", "END"});
        QTest::newRow("fits without a header")
            << "a.fit" << QByteArray(2880, 'x') << kHeaderMessage;
        // The header claims 100 x 100 16-bit pixels: 2880 header bytes plus 20000 data bytes, or
        // 22880 in all. Only 7880 bytes are written, so reading the data fails rather than the
        // header.
        QTest::newRow("fits cut short")
            << "b.fts" << header.leftJustified(2880 + 5000, ' ') << kUnreadable;
        // NAXIS1 is just above the 32-bit unsigned range, and the padding to 5760 gives a whole
        // second block. The header itself is refused.
        QTest::newRow("fits with sizes that overflow")
            << "c.fits"
            << cards({"SIMPLE  =                    T", "BITPIX  =                   16",
                      "NAXIS   =                    2", "NAXIS1  =           4294967297",
                      "NAXIS2  =           4294967295", "END"})
                   .leftJustified(5760, ' ')
            << kHeaderMessage;
        QTest::newRow("bmp") << "d.bmp" << QByteArray("BM garbage") << kUnreadable;
        QTest::newRow("jpeg") << "e.jpg" << QByteArray("\xFF\xD8\xFF\xE0 not a frame")
                              << kUnreadable;
        QTest::newRow("png") << "f.png" << QByteArray("\x89PNG\r\n\x1a\n trailing nothing", 26)
                             << kUnreadable;
        QTest::newRow("tiff") << "g.tif" << QByteArray("II*\0garbage", 11) << kUnreadable;
        QTest::newRow("ppm header") << "h.ppm" << QByteArray("P7 1 1 255 x") << kHeaderMessage;
        // With 65535 as maximum a P6 sample takes 2 bytes: 20000 x 20000 x 3 x 2 bytes are
        // claimed, 4000 are present.
        QTest::newRow("ppm far shorter than its size")
            << "i.ppm" << QByteArray("P6 20000 20000 65535 ") + QByteArray(4000, '\1')
            << kUnreadable;
        QTest::newRow("png lying about its size")
            << "j.png"
            << [] {
                   QFile f(QString(KV_SOURCE_DIR) +
                           "/fuzz/corpus/png/regress-size-beyond-file.png");
                   // An unreadable corpus file gives an empty array, which the emptiness check in
                   // the test function turns into a failure.
                   return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
               }()
            << kUnreadable;
    }
    void damaged_file_gives_a_message_and_no_window() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        QVERIFY(!bytes.isEmpty());
        const QString file = m_dir->path(name);
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        const QString good = m_dir->fits("good.fit", 40, 30);
        Program p(m_dir->program_dir());
        p.window->start({});

        {
            OpenAnswer answer(file);
            p.window->action(QString::fromUtf8("Ö&ffnen..."))->trigger();
            const QStringList told = messages(answer.watcher);
            // Only the last message is checked against the expected prefix.
            QVERIFY2(!told.isEmpty(), "the open dialog path said nothing");
            QVERIFY2(told.back().startsWith(message), qPrintable(told.join(" | ")));
        }
        QCOMPARE(p.window->window_count(), 0);
        {
            DialogWatcher watcher;
            drop(*p.window, file);
            // A drop must say exactly one thing: no second box and no silent failure.
            QCOMPARE(watcher.texts.size(), 1);
            QVERIFY2(watcher.texts.front().startsWith(message), qPrintable(watcher.texts.front()));
        }
        QCOMPARE(p.window->window_count(), 0);
        // No slot may be left marked used by the failed loads.
        for (int n = 1; n <= kSlotCount; ++n) QVERIFY(!p.wb.slot(n).used);

        // The program goes on: a good file opens both ways.
        {
            OpenAnswer answer(good);
            p.window->action(QString::fromUtf8("Ö&ffnen..."))->trigger();
            QVERIFY2(messages(answer.watcher).isEmpty(),
                     qPrintable(messages(answer.watcher).join(" | ")));
        }
        // The first good file opens one window; the drop then opens a second one in slot 2.
        QCOMPARE(p.window->window_count(), 1);
        drop(*p.window, good);
        QCOMPARE(p.window->window_count(), 2);
        QCOMPARE(gui::qs(p.wb.slot(2).file_name), good);
    }
};

}  // namespace kv::test

int run_corrupt_files_tests(int argc, char** argv) {
    kv::test::CorruptFilesTest tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "corrupt_files_test.moc"
