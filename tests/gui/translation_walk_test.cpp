// With the shipped English language file beside the program, no window a user can open
// may still show a German text. The walk is generic: it reads every visible window and
// every action of the main window, opens the popup menus of an image and the histogram,
// runs every enabled menu command on two small images, and reads each dialog, message
// box, prompt or popup that appears before closing it, so windows added later are
// covered without changes here.
//
// A shown text is German when
// - it is a German text the program asked the language table for with a number whose
//   English entry differs (the whole text, or a word of four or more letters inside a
//   longer text such as "Mem: 12 kByte, 1 Bild"), or
// - it is a text the program asked for without a number (so no language file can reach
//   it), or with a number the English file has no entry for, or
// - it holds an umlaut or a sharp s, or one of a few words only German has (a text a
//   new window shows without asking the language table at all).
// The exceptions below are meant to stay as they are.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDockWidget>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <map>
#include <set>

#include "add_step_panel.h"
#include "batch_dialog.h"
#include "gui_fixture.h"
#include "header_window.h"
#include "histogram_window.h"
#include "job_status_window.h"
#include "star_check_dialog.h"

namespace kv::test {

namespace {

// Texts that read the same in every language.
const QStringList kExceptions = {
    // file-format names in the open and save dialogs' filters
    "FITS",
    "BITMAP",
    "JPEG",
    "TIFF",
    "PPM",
    "PNG",
    "AVI",
    "Raw",
    // the program's name
    "Kelvarin",
    // the shift-method button's letters; its hint names the method in the language
    "HS",
    "KK",
};

// A text as the eye reads it: without accelerator marks, extra blanks or a closing colon.
QString plain(QString text) {
    text.replace("&&", "\x01").remove('&').replace('\x01', '&');
    text = text.simplified();
    while (text.endsWith(':')) text.chop(1);
    return text.trimmed();
}

bool excepted(const QString& text) {
    for (const QString& e : kExceptions)
        if (text == e || text.startsWith(e + " (") || text.startsWith(e + "    (")) return true;
    return false;
}

struct Finding {
    QString where;
    QString text;
    QString why;
};

class Checker {
public:
    explicit Checker(const Language& language) : m_language(language) {}

    void check(const QString& where, const QString& shown) {
        const QString text = plain(shown);
        if (text.isEmpty() || excepted(text)) return;
        refresh();
        // Each text is judged once; the first window that shows it is reported.
        if (!m_judged.insert(text).second) return;
        const QString why = verdict(text);
        if (!why.isEmpty() && !m_findings.count(text)) m_findings[text] = {where, text, why};
    }

    // Every text of a window: title, labels, buttons, group boxes, tabs, list items,
    // actions and hints of its visible parts.
    void check_window(QWidget* top, const QString& name) {
        const QString where = name + " \"" + top->windowTitle() + "\"";
        check(where, top->windowTitle());
        QList<QWidget*> widgets = top->findChildren<QWidget*>();
        widgets.prepend(top);
        for (QWidget* w : widgets) {
            if (!w->isVisible()) continue;
            if (!w->toolTip().isEmpty()) check(where, w->toolTip());
            if (auto* l = qobject_cast<QLabel*>(w)) check(where, l->text());
            if (auto* b = qobject_cast<QAbstractButton*>(w)) check(where, b->text());
            if (auto* g = qobject_cast<QGroupBox*>(w)) check(where, g->title());
            if (auto* d = qobject_cast<QDockWidget*>(w)) check(where, d->windowTitle());
            if (auto* t = qobject_cast<QTabWidget*>(w))
                for (int i = 0; i < t->count(); ++i) check(where, t->tabText(i));
            if (auto* c = qobject_cast<QComboBox*>(w))
                for (int i = 0; i < c->count(); ++i) check(where, c->itemText(i));
        }
        for (QAction* a : top->findChildren<QAction*>()) {
            if (!a->isVisible()) continue;
            check(where, a->text());
            if (!a->toolTip().isEmpty()) check(where, a->toolTip());
        }
    }

    QStringList report() const {
        QStringList out;
        for (const auto& [text, f] : m_findings)
            out << f.where + ": \"" + f.text + "\" (" + f.why + ")";
        return out;
    }

private:
    QString verdict(const QString& text) const {
        for (const auto& [german, english] : m_translated)
            if (text == german) return "German; English: " + english;
        for (const auto& [german, pattern] : m_words)
            if (german.size() < text.size() && text.contains(pattern))
                return "contains German \"" + german + "\"; English: " + m_translated.at(german);
        if (m_untranslatable.count(text)) return "asked without a text id";
        if (auto it = m_missing.find(text); it != m_missing.end())
            return QString("the English file has no entry %1 in section %2")
                .arg(gui::qs(text_key(it->second)))
                .arg(text_section(it->second));
        if (text.contains(QRegularExpression("[äöüÄÖÜß]"))) return "has umlauts";
        static const QRegularExpression kGermanWords(
            "(?<!\\p{L})(Bild|Bilder|Datei|Dateien|und|der|das|mit|nicht|oder|Wert|Fenster|"
            "Einstellungen|Abbrechen|Nein|Ja|bitte|Bitte|Fehler|speichern|laden)(?!\\p{L})");
        if (text.contains(kGermanWords)) return "has a German word";
        return {};
    }
    // Texts are asked for as windows are built, so the list grows during the walk.
    void refresh() {
        const auto asked = m_language.asked_texts();
        if (asked.size() == m_asked_count) return;
        m_asked_count = asked.size();
        m_translated.clear();
        m_untranslatable.clear();
        m_missing.clear();
        for (const auto& [german_utf8, id] : asked) {
            const QString german = plain(gui::qs(german_utf8));
            if (german.isEmpty() || excepted(german)) continue;
            if (id == 0) {
                m_untranslatable.insert(german);
                continue;
            }
            const QString english = plain(gui::qs(m_language.lookup(id)));
            if (english.isEmpty()) m_missing[german] = id;
            if (!english.isEmpty() && english != german) m_translated[german] = english;
        }
        // Words looked for inside longer texts: four letters or more, and not words of
        // the English texts themselves ("Info", "Gauss").
        m_words.clear();
        QString all_english;
        for (const auto& [g, e] : m_translated) all_english += e + '\n';
        for (const auto& [german, english] : m_translated) {
            if (german.size() < 4) continue;
            const QRegularExpression pattern("(?<!\\p{L})" + QRegularExpression::escape(german) +
                                             "(?!\\p{L})");
            if (!all_english.contains(pattern)) m_words.emplace_back(german, pattern);
        }
        // Texts judged before the list grew are judged again.
        m_judged.clear();
    }

    const Language& m_language;
    size_t m_asked_count = 0;
    std::map<QString, QString> m_translated;
    std::set<QString> m_untranslatable;
    std::map<QString, uint32_t> m_missing;
    std::vector<std::pair<QString, QRegularExpression>> m_words;
    std::set<QString> m_judged;
    std::map<QString, Finding> m_findings;
};

}  // namespace

class TranslationWalkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void no_german_text_is_left_in_any_window() {
        TestFolder folder;
        const QString shipped = QString(KV_SOURCE_DIR) + "/data/lang/KVlang_English.txt";
        QVERIFY(QFile::copy(shipped, folder.program_dir() + "/KVlang_English.txt"));
        Program p(folder.program_dir());
        QVERIFY(p.wb.language.loaded());
        Checker checker(p.wb.language);
        gui::MainWindow& main = *p.window;
        main.start({});
        main.action(QString::fromUtf8("&Histogramm"))->setChecked(true);
        main.action("&Fits-Header")->setChecked(true);
        QVERIFY(show_image(p, 2, 48, 32));
        QVERIFY(show_image(p, 1, 64, 48));
        QApplication::processEvents();

        // Dialogs that block (message boxes, prompts, file dialogs, popup menus) are read
        // and closed while they wait.
        QTimer watcher;
        watcher.setInterval(20);
        int modal_count = 0;
        connect(&watcher, &QTimer::timeout, this, [&] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                checker.check_window(popup, "popup");
                popup->close();
                return;
            }
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal) return;
            ++modal_count;
            checker.check_window(modal, "dialog " + QString(modal->metaObject()->className()));
            if (auto* d = qobject_cast<QDialog*>(modal))
                d->done(QDialog::Rejected);
            else
                modal->close();
        });
        watcher.start();

        auto check_main = [&](const QString& when) {
            checker.check_window(&main, "main window " + when);
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top != &main && top->isVisible()) checker.check_window(top, "window " + when);
        };
        check_main("at start");

        // The popup menus of an image and of the histogram.
        QList<QWidget*> with_popups = {main.histogram_window()};
        for (gui::ImageView* view : main.findChildren<gui::ImageView*>())
            if (view->isVisible()) with_popups << view;
        QVERIFY(with_popups.size() >= 3);
        for (QWidget* w : with_popups) {
            const QPoint middle(w->width() / 2, w->height() / 2);
            QContextMenuEvent event(QContextMenuEvent::Mouse, middle, w->mapToGlobal(middle));
            QApplication::sendEvent(w, &event);
        }

        // Every command of the menus, as a click runs it. Ending the program and closing
        // the image are left out: the walk needs both.
        const std::set<QString> skipped = {"&Programm beenden", QString::fromUtf8("S&chließen")};
        QList<QAction*> commands;
        std::function<void(QMenu*)> collect = [&](QMenu* menu) {
            for (QAction* a : menu->actions()) {
                if (a->menu())
                    collect(a->menu());
                else if (!a->isSeparator())
                    commands << a;
            }
        };
        for (QAction* a : main.menuBar()->actions())
            if (a->menu()) collect(a->menu());
        int run = 0;
        for (QAction* a : commands) {
            main.update_menus();
            if (!a->isEnabled() || a->text().isEmpty()) continue;
            bool skip = false;
            for (const QString& s : skipped)
                if (main.action(s) == a) skip = true;
            if (skip) continue;
            const QString name = a->text();
            const bool was_checked = a->isChecked();
            a->trigger();
            ++run;
            QApplication::processEvents();
            // Windows the command left open (the filter dialog, tool prompts).
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top == &main || !top->isVisible() || top == main.histogram_window() ||
                    top == main.header_window())
                    continue;
                checker.check_window(top, "window of \"" + plain(name) + "\"");
                if (auto* d = qobject_cast<QDialog*>(top))
                    d->reject();
                else
                    top->close();
            }
            QApplication::processEvents();
            // Options go back to what they were, so that the windows stay as they are.
            if (a->isCheckable() && a->isChecked() != was_checked && !a->actionGroup())
                a->trigger();
            // Images the command made are closed again; the two sources stay.
            for (int slot = 3; slot <= kSlotCount; ++slot)
                if (gui::ImageWindow* w = main.window_of(slot)) w->close();
            for (int slot : {2, 1}) {
                if (!p.wb.slot(slot).used) QVERIFY(show_image(p, slot, 64 - 16 * (slot - 1), 48));
                if (gui::ImageWindow* w = main.window_of(slot))
                    main.mdi_area()->setActiveSubWindow(w);
            }
            QApplication::processEvents();
            check_main("after \"" + plain(name) + "\"");
        }
        // Windows that only a series run reaches: the add step's page with each of its
        // tabs, the star check, and the status window's "&Kontrolle an".
        auto* batch = main.findChild<gui::BatchDialog*>();
        Recipe series;
        series.set_step(1, 10);
        batch->set_recipe(series);
        batch->open_dialog();
        batch->show_page(1);
        for (int tab = 0; tab < 3; ++tab) {
            batch->add_panel()->pages()->setCurrentIndex(tab);
            checker.check_window(batch, "add step page");
        }
        batch->add_panel()->pages()->setCurrentIndex(0);
        batch->add_panel()->per_minute()->click();
        checker.check_window(batch, "add step page per minute");
        batch->set_recipe(Recipe{});
        batch->hide();
        gui::StarCheckDialog* star_check = p.host.star_check_dialog();
        QTimer::singleShot(0, [&] {
            checker.check_window(star_check, "star check");
            star_check->ok_button()->click();
        });
        p.host.star_check("");
        auto* status = main.findChild<gui::JobStatusWindow*>();
        status->set_star_check(true);
        status->show_status("", "", "");
        checker.check_window(status, "status of a series run");
        status->show_finished("");
        status->hide();

        watcher.stop();
        QVERIFY2(run > 50, qPrintable(QString("only %1 commands ran").arg(run)));
        QVERIFY(modal_count > 0);
        const QStringList findings = checker.report();
        for (const QString& f : findings) qWarning("%s", qPrintable(f));
        QVERIFY2(findings.isEmpty(),
                 qPrintable(QString("%1 German texts, listed above").arg(findings.size())));
    }
};

}  // namespace kv::test

int run_translation_walk_tests(int argc, char** argv) {
    kv::test::TranslationWalkTest tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "translation_walk_test.moc"
