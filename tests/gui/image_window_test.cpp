/*
 * Tests image windows inside a shown Program, with the histogram window setting off. wheel sends
 * synthetic wheel events straight to the scroll area's viewport. answer_popup arms a 50 ms timer
 * before a context-menu event is sent. Sending that event opens the popup and blocks in its loop,
 * where the timer fires and picks the item. The tests cover zoom steps around the mouse, the
 * partial bitmap, marks made and moved by drags and removed by popups, and pixel-value popups.
 * They also cover the read-out, Esc during a busy command, progress placement, and drawing only
 * the visible part.
 */
#include "image_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QWheelEvent>

#include "gui_fixture.h"
#include "workbench/slot_ops.h"
#include "image/statistics.h"
#include "view/histogram.h"
#include "view/render.h"
#include "workbench/slot_display.h"

namespace kv::test {

namespace {

// The position is local to the viewport and mapped to global for the event. The delta is the
// vertical angle delta, where 120 is one notch.
void wheel(gui::ImageWindow* w, QPoint at, int delta) {
    QWidget* port = w->scroll_area()->viewport();
    QWheelEvent event(at, port->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(port, &event);
}

/// Triggers the item `caption` of the next popup menu that opens.
void answer_popup(const QString& caption) {
    // If no popup is open by then, nothing happens; if no item has the caption, the menu is closed
    // untouched. The menu is closed before the action runs, so an action that opens a dialog of
    // its own, such as "&Transparenz auf Wert" below, does so with no popup open.
    QTimer::singleShot(50, [caption] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* a : menu->actions()) {
            if (a->text() == caption) {
                menu->close();
                a->trigger();
                return;
            }
        }
        menu->close();
    });
}

}  // namespace

class ImageWindowTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestFolder> m_dir;
    std::unique_ptr<Program> m_program;

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<TestFolder>();
        QVERIFY(m_dir->valid());
        m_program = std::make_unique<Program>(m_dir->program_dir());
        // Switched off before the main window is shown.
        m_program->wb.settings.histogram_window = false;
        m_program->window->resize(900, 700);
        m_program->window->show();
    }
    void cleanup() { m_program.reset(); }

    void wheel_steps_the_zoom_and_keeps_the_point_under_the_mouse() {
        Program& p = *m_program;
        gui::ImageWindow* w = show_image(p, 1, 1000, 800);
        QVERIFY(w);
        // At 100 % the view is exactly the image size, 1000 x 800.
        w->set_zoom(100);
        QCOMPARE(w->view()->size(), QSize(1000, 800));
        w->scroll_area()->horizontalScrollBar()->setValue(0);
        w->scroll_area()->verticalScrollBar()->setValue(0);
        const QPoint at(60, 40);
        wheel(w, at, 120);
        // One notch from 100 gives 140, so the view becomes 1400 x 1120.
        QCOMPARE(p.wb.slot(1).view.zoom_percent, 140);
        QCOMPARE(w->zoom_text(), QString("Zoom: 140%"));
        QCOMPARE(w->view()->size(), QSize(1400, 1120));
        wheel(w, at, 120);
        wheel(w, at, 120);
        QCOMPARE(p.wb.slot(1).view.zoom_percent, 280);
        // The image point under the mouse stayed there (within a screen pixel's block).
        const QPoint in_view = w->view()->mapFrom(w->scroll_area()->viewport(), at);
        // A view coordinate at 280 % maps back by ·100/280 and must land within one image pixel of
        // (60, 40).
        QVERIFY(std::abs(in_view.x() * 100 / 280 - 60) <= 1);
        QVERIFY(std::abs(in_view.y() * 100 / 280 - 40) <= 1);
        for (int i = 0; i < 8; ++i) wheel(w, at, -120);
        // Eight notches back from 280 end at 17 %, giving a 170 x 136 view.
        QCOMPARE(p.wb.slot(1).view.zoom_percent, 17);
        QCOMPARE(w->view()->size(), QSize(170, 136));
        // Zooming out keeps the finer bitmap; a redraw builds it at a quarter of the size.
        QCOMPARE(p.wb.slot(1).view.bitmap_level, 0);
        QCOMPARE(p.wb.slot(1).view.bitmap->width, 1000);
        request_redraw(p.wb, 1);
        QCOMPARE(p.wb.slot(1).view.bitmap_level, 3);
        // 250 = 1000 / 4: the redraw builds the bitmap smaller to match the zoom, and the view's
        // picture follows.
        QCOMPARE(p.wb.slot(1).view.bitmap->width, 250);
        QCOMPARE(w->view()->picture().width(), 250);
    }

    void rubber_band_and_clicks_make_the_slots_marks() {
        Program& p = *m_program;
        gui::ImageWindow* w = show_image(p, 1, 120, 90);
        w->set_zoom(200);
        QWidget* view = w->view();
        // At 200 % screen coordinates are halved: (10, 6) to (41, 27) gives the image rectangle
        // (5, 3) to (20, 13).
        drag(view, QPoint(10, 6), QPoint(41, 27));
        const Marks& marks = p.wb.slot(1).marks;
        QCOMPARE(int(marks.mark[0].kind), int(Mark::Kind::rectangle));
        QCOMPARE(marks.mark[0].x0, 5);
        QCOMPARE(marks.mark[0].y0, 3);
        QCOMPARE(marks.mark[0].x1, 20);
        QCOMPARE(marks.mark[0].y1, 13);
        // What a command then works on.
        set_work_region_from_mark(p.wb, 1, 0, false);
        QCOMPARE(p.wb.work_region.x0, 5);
        QCOMPARE(p.wb.work_region.y1, 13);

        // The second rectangle becomes mark 2; a click without movement leaves a point.
        drag(view, QPoint(100, 100), QPoint(140, 120));
        QCOMPARE(int(marks.mark[1].kind), int(Mark::Kind::rectangle));
        QCOMPARE(marks.mark[1].x0, 50);
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(181, 161));
        QCOMPARE(int(marks.mark[1].kind), int(Mark::Kind::point));
        QCOMPARE(marks.mark[1].x0, 90);
        QCOMPARE(marks.mark[1].y0, 80);
        set_work_region_from_mark(p.wb, 1, 1, true);
        QCOMPARE(p.wb.work_region.x0, 90);
        QCOMPARE(p.wb.work_region.x1, 91);  // a one-pixel region is widened by the clamp

        // Ctrl adds numbered extra marks.
        QTest::mousePress(view, Qt::LeftButton, Qt::ControlModifier, QPoint(60, 100));
        QTest::mouseMove(view, QPoint(80, 120));
        QTest::mouseRelease(view, Qt::LeftButton, Qt::ControlModifier, QPoint(80, 120));
        QCOMPARE(marks.extra.size(), size_t(1));
        QCOMPARE(marks.extra[0].x0, 30);

        // A frame dragged beyond the picture ends at the image's edge.
        p.wb.slot(1).marks.clear();
        drag(view, QPoint(200, 150), QPoint(600, 500));
        // 119 and 89 are the last column and row of the 120 x 90 image.
        QCOMPARE(marks.mark[0].x1, 119);
        QCOMPARE(marks.mark[0].y1, 89);
    }

    void marks_move_with_the_mouse_and_the_popup_removes_them() {
        Program& p = *m_program;
        gui::ImageWindow* w = show_image(p, 1, 120, 90);
        w->set_zoom(200);
        QWidget* view = w->view();
        Marks& marks = p.wb.slot(1).marks;
        // At 200 % this rectangle covers screen (10, 10) to (29, 19), so the press at (20, 14)
        // falls inside it.
        marks.mark[0] = Mark::rectangle(5, 5, 14, 9);
        marks.mark[1] = Mark::point(40, 30);
        view->update();
        // Dragging inside mark 1 moves it by 20 / 2 and 10 / 2 image pixels, size kept.
        drag(view, QPoint(20, 14), QPoint(40, 24));
        QCOMPARE(marks.mark[0].x0, 15);
        QCOMPARE(marks.mark[0].x1, 24);
        QCOMPARE(marks.mark[0].y0, 10);
        QCOMPARE(marks.mark[0].y1, 14);
        // Moved against the border it stops there.
        drag(view, QPoint(40, 24), QPoint(1, 1));  // QPoint(0, 0) means the centre to QTest
        QCOMPARE(marks.mark[0].x0, 0);
        QCOMPARE(marks.mark[0].y0, 0);
        QCOMPARE(marks.mark[0].x1, 9);

        // Removing mark 1 through its popup makes mark 2 the first mark.
        answer_popup(QString::fromUtf8("&Markierung ausblenden"));
        // Screen (6, 6) is image (3, 3), inside the moved mark at (0, 0) to (9, 4), so the mark's
        // popup opens.
        QContextMenuEvent on_mark(QContextMenuEvent::Mouse, QPoint(6, 6),
                                  view->mapToGlobal(QPoint(6, 6)));
        QApplication::sendEvent(view, &on_mark);
        QCOMPARE(int(marks.mark[0].kind), int(Mark::Kind::point));
        QCOMPARE(marks.mark[0].x0, 40);
        QVERIFY(!marks.mark[1].shown());
        // The pixel popup hides all marks.
        answer_popup(QString::fromUtf8("&Markierungen ausblenden"));
        // Screen (200, 150) is image (100, 75), outside every mark, so the pixel popup opens
        // instead.
        QContextMenuEvent on_pixel(QContextMenuEvent::Mouse, QPoint(200, 150),
                                   view->mapToGlobal(QPoint(200, 150)));
        QApplication::sendEvent(view, &on_pixel);
        QVERIFY(!marks.mark[0].shown());
    }

    void pixel_popup_changes_values_in_place() {
        Program& p = *m_program;
        gui::ImageWindow* w = show_image(p, 1, 60, 40);
        w->set_zoom(100);
        QWidget* view = w->view();
        auto popup_at = [&](QPoint at, const char* caption) {
            answer_popup(QString::fromUtf8(caption));
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->mapToGlobal(at));
            QApplication::sendEvent(view, &event);
        };
        // Pixel (5, 2) holds 25: it becomes the black level, the display moves along.
        const float black = p.wb.slot(1).view.black;
        // Pixel (5, 2) holds 5 + 10·2 = 25, and 25 is taken from every pixel: pixel (0, 0) goes
        // from 0 to -25, and the black level drops by 25.
        popup_at(QPoint(5, 2), "P&ixel als Schwarzwert nehmen");
        const float* v = p.wb.slot(1).image.plane(1).data();
        QCOMPARE(v[2 * 60 + 5], 0.0f);
        QCOMPARE(v[0], -25.0f);
        QCOMPARE(p.wb.slot(1).view.black, black - 25);
        // Every pixel of that value becomes transparent, and transparency gets a value.
        popup_at(QPoint(5, 2), "&Wert transparent machen");
        QCOMPARE(v[2 * 60 + 5], kTransparent);
        QCOMPARE(v[3 * 60 + 5], 10.0f);
        p.host.set_language(p.wb.language);
        // The answer types a decimal comma ("7,5") and accepts, so transparent pixels get 7.5. The
        // minimum stays -25, from pixel (0, 0).
        DialogWatcher dialogs([](QWidget* dialog) {
            if (auto* edit = dialog->findChild<QLineEdit*>()) edit->setText("7,5");
            if (auto* d = qobject_cast<QDialog*>(dialog)) d->accept();
        });
        popup_at(QPoint(5, 2), "&Transparenz auf Wert");
        QCOMPARE(v[2 * 60 + 5], 7.5f);
        QCOMPARE(p.wb.slot(1).image.min_value, -25.0f);
    }

    void readout_shows_the_pixel_under_the_mouse() {
        Program& p = *m_program;
        gui::ImageWindow* w = show_image(p, 1, 60, 40);
        w->set_zoom(200);
        QTest::mouseMove(w->view(), QPoint(21, 9));
        // At 200 %, screen (21, 9) halves to pixel (10, 4), whose value is 10 + 10·4 = 50. The
        // same text is put in the main window's status bar.
        QCOMPARE(w->readout_text(), QString("X: 10  Y: 4  Wert: 50"));
        QCOMPARE(p.window->statusBar()->currentMessage(), w->readout_text());
        w->set_zoom(25);
        // Below 100 % the read-out takes the middle of the screen pixel's block.
        QTest::mouseMove(w->view(), QPoint(1, 0));
        // The value 37 = 7 + 10·3 matches the reported pixel (7, 3).
        QCOMPARE(w->readout_text(), QString("X: 7  Y: 3  Wert: 37"));
    }

    void esc_sets_the_abort_flag_only_while_a_command_runs() {
        Program& p = *m_program;
        gui::ImageWindow* w = show_image(p, 1, 40, 30);
        QTest::keyClick(w->view(), Qt::Key_Escape);
        // Outside a command, Esc leaves the abort flag alone.
        QVERIFY(!p.wb.abort_requested);
        // A long command pumps events; Esc arrives while it runs.
        p.wb.busy = true;
        // The key arrives 100 ms later, while the loop below pumps the host's events for up to 3
        // s, as a running command would.
        QTimer::singleShot(100, [w] { QTest::keyClick(w->view(), Qt::Key_Escape); });
        QElapsedTimer clock;
        clock.start();
        while (!p.wb.abort_requested && clock.elapsed() < 3000) p.host.pump();
        p.wb.busy = false;
        QVERIFY(p.wb.abort_requested);
        // Cleared after the check, so the flag does not carry into what follows.
        p.wb.abort_requested = false;
    }

    void progress_shows_in_the_window_being_computed() {
        Program& p = *m_program;
        gui::ImageWindow* first = show_image(p, 1, 40, 30);
        gui::ImageWindow* result = show_image(p, 2, 40, 30);
        p.wb.result_slot = 2;
        p.wb.active_slot = 1;
        // Progress goes to the result slot's window, not the active slot's; 100 hides the bar.
        p.host.progress(40, "Gauss");
        QVERIFY(result->progress_visible());
        QCOMPARE(result->progress_value(), 40);
        QVERIFY(!first->progress_visible());
        p.host.progress(100, "");
        QVERIFY(!result->progress_visible());
        // Without a result window the active slot's window shows it.
        p.wb.result_slot = -1;
        p.host.progress(10, "");
        QVERIFY(first->progress_visible());
        p.host.progress(100, "");
        QVERIFY(!first->progress_visible());
    }

    void visible_part_redraw_matches_the_full_drawing() {
        Program& p = *m_program;
        // 1500 x 1100 in a 300 x 250 window at 100 % leaves most of the image off screen. After
        // scrolling to (400, 300), the display settings are changed so the visible part must be
        // drawn afresh.
        gui::ImageWindow* w = show_image(p, 1, 1500, 1100);
        w->set_zoom(100);
        w->resize(300, 250);
        QApplication::processEvents();
        w->scroll_area()->horizontalScrollBar()->setValue(400);
        w->scroll_area()->verticalScrollBar()->setValue(300);
        SlotView& view = p.wb.slot(1).view;
        view.black = 2000;
        view.white = 9000;
        view.gamma = 2;
        w->redraw_visible();
        w->view()->repaint();
        // Only reported; no limit is asserted on the time.
        qInfo("visible part of 1500 x 1100 drawn in %.2f ms", w->view()->last_draw_ms());
        Bitmap full;
        // A full rendering with a default request serves as the reference to compare against.
        QVERIFY(render_bitmap(p.wb.slot(1), RenderRequest{}, full, Run{}).ok());
        // Only what is on the screen was drawn; it matches the full drawing there.
        auto check_visible = [&] {
            const QRect shown_part = w->view()->visibleRegion().boundingRect();
            QVERIFY(!shown_part.isEmpty());
            QVERIFY(shown_part.width() < 1500);
            const QImage shown = w->view()->picture();
            // The picture keeps the full image width even though only part of it was drawn.
            QCOMPARE(shown.width(), 1500);
            for (QPoint at : {shown_part.topLeft() + QPoint(1, 1), shown_part.center(),
                              shown_part.bottomRight() - QPoint(1, 1)})
                QCOMPARE(shown.pixel(at) & 0xffffffu, full.at(at.x(), at.y()) & 0xffffffu);
        };
        check_visible();
        // Scrolling to a part not drawn yet draws it on demand.
        w->scroll_area()->horizontalScrollBar()->setValue(1200);
        w->view()->repaint();
        check_visible();
    }
};

}  // namespace kv::test

int run_image_window_tests(int argc, char** argv) {
    // A fresh test object is made for each call; the qExec result is returned as the exit status.
    kv::test::ImageWindowTest tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "image_window_test.moc"
