/*
 * Tests the histogram window against a shown Program. Each test starts from a fresh folder and
 * Program, with the main window shown and the histogram option switched off and on so its window
 * appears; cleanup destroys the Program. Tests move the markers and curve points with synthetic
 * drags and check the slot's view fields. They cover black and white levels, the square-root axis,
 * the gamma modes and tone curve, following the active slot, a menu command, and the busy state.
 */
#include "histogram_window.h"

#include <QAction>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "gui_fixture.h"
#include "workbench/slot_ops.h"
#include "image/statistics.h"
#include "image_window.h"
#include "view/display_state.h"
#include "view/histogram.h"
#include "workbench/slot_display.h"

namespace kv::test {

namespace {

}  // namespace

class HistogramWindowTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestFolder> m_dir;
    std::unique_ptr<Program> m_program;
    // Owned by the main window; fetched again in every init, after the toggle has shown it.
    gui::HistogramWindow* m_window = nullptr;

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<TestFolder>();
        QVERIFY(m_dir->valid());
        m_program = std::make_unique<Program>(m_dir->program_dir());
        m_program->window->resize(900, 700);
        m_program->window->show();
        // The option is on by default; switching it shows the window as a click would.
        m_program->window->action("&Histogramm")->setChecked(false);
        m_program->window->action("&Histogramm")->setChecked(true);
        m_window = m_program->window->histogram_window();
        QVERIFY(m_window->isVisible());
        m_window->resize(345, 140);
    }
    // Only the Program is dropped here; the folder lives on until the next init replaces it, so
    // the window closes while its folder still exists.
    void cleanup() { m_program.reset(); }

    void dragging_the_markers_sets_black_and_white() {
        Program& p = *m_program;
        show_image(p, 1, 200, 100);
        // Called directly so the view binds to slot 1 at once instead of waiting for events.
        m_window->follow_active_slot();
        gui::HistogramView* view = m_window->view();
        QCOMPARE(view->slot(), 1);
        SlotView& sv = p.wb.slot(1).view;
        const float black_before = sv.black;
        const int y = view->height() / 2;
        const int white = view->white_position();
        drag(view, QPoint(white, y), QPoint(white - 80, y));
        // The expected value comes from the same pixel and view width through
        // histogram_pos_to_value, so the check holds at any histogram scale.
        QCOMPARE(sv.white, float(histogram_pos_to_value(sv, white - 80, view->width())));
        QCOMPARE(sv.black, black_before);
        QVERIFY(m_window->redraw_pending());
        // The whole slot is drawn again once the dragging has rested for 600 ms.
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->redraw_pending(), 2000);
        QVERIFY(!sv.redraw_requested);

        // The black marker stops 3 pixels left of the white marker.
        const int black = view->black_position();
        // Dragged to the far right edge, the black marker is held back by the white marker.
        drag(view, QPoint(black, y), QPoint(view->width(), y));
        QCOMPARE(view->black_position(), view->white_position() - 3);
        QVERIFY(sv.black < sv.white);
        // A press away from both markers changes nothing.
        const float w_before = sv.white, b_before = sv.black;
        drag(view, QPoint(view->width() - 2, y), QPoint(10, y));
        QCOMPARE(sv.white, w_before);
        QCOMPARE(sv.black, b_before);
    }

    void square_root_axis_places_the_markers_by_the_root() {
        Program& p = *m_program;
        show_image(p, 1, 200, 100);
        m_window->follow_active_slot();
        SlotView& sv = p.wb.slot(1).view;
        // Black is put at a quarter of the range and reload() makes the view read it. A linear
        // marker at 40 px must then sit at 79 to 81 px on the root axis.
        sv.black = sv.range_low + 0.25f * (sv.range_high - sv.range_low);
        m_window->reload();
        gui::HistogramView* view = m_window->view();
        const int linear = view->black_position();
        m_window->axis_box()->setChecked(true);
        QVERIFY(sv.sqrt_histogram);
        QVERIFY(std::abs(view->black_position() - 2 * linear) <= 1);  // sqrt(0.25) = 0.5
    }

    void gamma_slider_button_and_tone_curve() {
        Program& p = *m_program;
        show_image(p, 1, 200, 100);
        m_window->follow_active_slot();
        SlotView& sv = p.wb.slot(1).view;
        // The slider's ends map to fixed gammas: kGammaSliderMax gives 5.0 and kGammaSliderOne
        // gives 1.0.
        m_window->gamma_slider()->setValue(kGammaSliderMax);
        QCOMPARE(sv.gamma, 5.0f);
        m_window->gamma_slider()->setValue(kGammaSliderOne);
        QCOMPARE(sv.gamma, 1.0f);
        // Gamma mode -> equalisation -> tone curve -> gamma mode.
        m_window->gamma_button()->click();
        QCOMPARE(sv.gamma, 0.0f);
        m_window->gamma_slider()->setValue(kGammaSliderMax);
        QVERIFY(sv.gamma < -0.99f && sv.gamma >= -1.0f);
        m_window->gamma_button()->click();
        QCOMPARE(sv.gamma, kToneCurveGamma);
        QVERIFY(!m_window->gamma_slider()->isEnabled());

        // A tone-curve point dragged upward rises and stays between its neighbours.
        clamp_display(sv, p.wb.slot(1).image);
        refresh_statistics(p.wb, 1, false, false);
        gui::HistogramView* view = m_window->view();
        view->update();
        const QPoint start = view->curve_point_position(3);
        const float y_before = sv.curve_points[3].y;
        // The target is the far right edge and 15 px up, yet point 3 must stay strictly between
        // points 2 and 4 in x.
        drag(view, start, QPoint(view->width() - 1, start.y() - 15));
        QVERIFY(sv.curve_points[3].y > y_before);
        QVERIFY(sv.curve_points[3].x < sv.curve_points[4].x);
        QVERIFY(sv.curve_points[3].x > sv.curve_points[2].x);
        // A third click from tone-curve mode returns to plain gamma at 1.0.
        m_window->gamma_button()->click();
        QCOMPARE(sv.gamma, 1.0f);
    }

    void follows_the_active_slot_and_runs_its_menu() {
        Program& p = *m_program;
        show_image(p, 1, 200, 100);
        show_image(p, 2, 300, 20);
        // Slot 2 is shown last and becomes active. The histogram follows through events, hence
        // QTRY.
        QTRY_COMPARE(m_window->view()->slot(), 2);
        p.window->mdi_area()->setActiveSubWindow(p.window->window_of(1));
        QTRY_COMPARE(m_window->view()->slot(), 1);
        // The caption is passed exactly as written, trailing space included.
        m_window->run_menu_command(QString::fromUtf8("Auf 8 Bit skalieren (0->255) "));
        QCOMPARE(p.wb.slot(1).view.black, 0.0f);
        QCOMPARE(p.wb.slot(1).view.white, 255.0f);
        // Slot 2 is 300 x 20 with values x + 10 y, so its maximum is 299 + 10·19 = 489, and its
        // white level still equals that maximum.
        QCOMPARE(p.wb.slot(2).view.white, 299.0f + 190.0f);  // the other slot kept its own
        // While a command runs the window takes no input.
        p.wb.busy = true;
        // Busy is set directly on the workbench; the window picks it up later, so both checks
        // wait.
        QTRY_VERIFY(!m_window->isEnabled());
        p.wb.busy = false;
        QTRY_VERIFY(m_window->isEnabled());
        // Closing the shown slot's window leaves the histogram empty.
        p.window->window_of(1)->close();
        QTRY_VERIFY(m_window->view()->slot() != 1);
    }
};

}  // namespace kv::test

int run_histogram_window_tests(int argc, char** argv) {
    // A fresh test object is made for each call; the qExec result is returned as the exit status.
    kv::test::HistogramWindowTest tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "histogram_window_test.moc"
