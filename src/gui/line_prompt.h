#pragma once
// Lines drawn into an image window for the commands that need them ("Bild rotieren mit
// Hilfslinie", "Perspektive korrigieren"): the lines in image pixels, the small
// stay-on-top prompt whose "Ok" waits for them, the "Ausschnitt" choice and the two
// commands that run the engine with the confirmed lines.

#include <QDialog>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <array>
#include <functional>

#include "workbench/workbench.h"
#include "process/geometry/geometry.h"

namespace kv::gui {

class MainWindow;

/// Up to two lines in image pixel coordinates, owned by the window clicked first.
/// A press starts a line, the next press (or releasing the button elsewhere after a drag)
/// ends it; a press after the last required line starts over with line 1.
class LineMarking : public QObject {
    Q_OBJECT
public:
    explicit LineMarking(QObject* parent = nullptr) : QObject(parent) {}

    /// Forgets every line; `required` is 1 or 2.
    void reset(int required);
    int required() const { return m_required; }
    int completed() const { return m_completed; }
    bool in_progress() const { return m_in_progress; }
    bool complete() const { return m_completed >= m_required; }
    /// The slot whose window owns the lines; -1 before the first press.
    int slot() const { return m_slot; }
    /// Finished lines, then the one in progress (its end follows the mouse).
    int drawn_count() const { return m_completed + (m_in_progress ? 1 : 0); }
    const GuideLine& line(int index) const { return m_lines[static_cast<size_t>(index)]; }

    /// Left button pressed / mouse moved / button released at image pixel (x, y) in the
    /// window of `slot`. Windows other than the owner are ignored.
    void press(int slot, int x, int y);
    void move_to(int slot, int x, int y);
    void release(int slot, int x, int y);

Q_SIGNALS:
    /// The lines of `slot` look different (its window redraws).
    void changed(int slot);
    /// The required lines are all there, or no longer.
    void completeChanged(bool complete);

private:
    void finish_line(int x, int y);

    std::array<GuideLine, 2> m_lines{};
    int m_required = 1;
    int m_completed = 0;
    int m_slot = -1;
    bool m_in_progress = false;
};

/// Draws the marked lines of `slot` in white (inverting what lies below). `to_window`
/// gives the window position of the centre of an image pixel; `pen` is the width in
/// window pixels.
void draw_marked_lines(QPainter& painter, const LineMarking& marking, int slot,
                       const std::function<QPointF(int, int)>& to_window, int pen);

/// The small stay-on-top window that asks for the lines; "Ok" is enabled once they are
/// all drawn. accepted() / rejected() tell how it was closed.
class LinePrompt : public QDialog {
    Q_OBJECT
public:
    LinePrompt(Workbench& wb, QWidget* parent = nullptr);

    /// Clears the lines and shows the prompt with `caption` (the menu caption; "&" is
    /// removed), `lines` (1 or 2) and the request `text`.
    void start(const QString& caption, int lines, const QString& text);
    LineMarking& marking() { return m_marking; }
    QPushButton* ok_button() const { return m_ok; }
    QString text() const { return m_text->text(); }

private:
    LineMarking m_marking;
    QLabel* m_text;
    QPushButton* m_ok;
};

/// "Ausschnitt": how a rotated image is framed. Returns 1..3 (RotateFraming) or 0 when
/// closed without a choice.
int ask_rotate_framing(Workbench& wb, QWidget* parent);

/// The two commands driven by the prompt. While the prompt is open every image window
/// is in line-marking mode.
class GuideLineCommands : public QObject {
    Q_OBJECT
public:
    GuideLineCommands(Workbench& wb, MainWindow& window);

    /// "Bild rotieren mit &Hilfslinie": one line; after "Ok" the framing choice and the
    /// rotation by guide_line_angle.
    void start_rotation();
    /// "&Perspektive korrigieren": two lines; after "Ok" the correction.
    void start_perspective();
    LinePrompt* prompt() const { return m_prompt; }

Q_SIGNALS:
    /// The command ended; `slot` is the new slot, or -1 when nothing was made.
    void finished(int slot);

private:
    enum class Kind { rotation, perspective };
    void start(Kind kind);
    void set_marking_mode(bool on);
    void confirmed();
    void ended(int slot);

    Workbench& m_wb;
    QString menu_caption(const char* german) const;
    MainWindow& m_window;
    LinePrompt* m_prompt;
    Kind m_kind = Kind::rotation;
    bool m_running = false;
};

}  // namespace kv::gui
