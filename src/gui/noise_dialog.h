#pragma once
// The noise generator's own dialog ("Rauschen hinzufügen"): the active image is copied
// into a free slot, and every change of strength, distribution, frequency or brightness
// option recomputes the copy from the original, so the user sees the noise at once.
// "&Ok" keeps the copy with a HISTORY card, "&Abbrechen" closes it again. Only one
// computation runs at a time; a newer change aborts the older one.

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <optional>

#include "workbench/workbench.h"
#include "process/pixel_math/pixel_math.h"

namespace kv::gui {

class NoiseDialog : public QDialog {
    Q_OBJECT
public:
    explicit NoiseDialog(Workbench& wb, QWidget* parent = nullptr);

    /// Copies the active image into the lowest free slot, shows it and the dialog and
    /// adds noise with the dialog's settings. false (nothing changed) without an active
    /// image or a free slot, while a command runs or while the dialog is already open.
    bool start();

    /// The settings the controls give now; nullopt while the strength field holds no
    /// number from 0 to 1e18.
    std::optional<NoiseParams> current_params() const;

    /// A window was closed: closing the copy's window discards the job, closing the
    /// original's keeps the copy as it is. Other slots are no concern of the dialog.
    void window_closed(int slot);

    /// Slots of the open job, -1 when none.
    int source_slot() const { return m_source; }
    int result_slot() const { return m_result; }

    QSlider* strength_slider() const { return m_slider; }
    QLineEdit* strength_edit() const { return m_edit; }
    QRadioButton* gauss_button() const { return m_gauss; }
    QRadioButton* random_button() const { return m_random; }
    QRadioButton* constant_button() const { return m_constant; }
    QRadioButton* low_pass_button() const { return m_low_pass; }
    QCheckBox* brightness_box() const { return m_brightness; }
    QPushButton* ok_button() const { return m_ok; }
    QPushButton* cancel_button() const { return m_cancel; }

    /// Milliseconds an edited strength waits before the copy follows.
    static constexpr int kEditDelay = 100;

Q_SIGNALS:
    /// The job ended: the kept slot, or -1 when the copy was discarded.
    void jobEnded(int result_slot);

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void slider_moved(int position);
    void recompute();
    void finish(bool keep);

    Workbench& m_wb;
    QSlider* m_slider = nullptr;
    QLineEdit* m_edit = nullptr;
    QRadioButton *m_gauss = nullptr, *m_random = nullptr;
    QRadioButton *m_constant = nullptr, *m_low_pass = nullptr;
    QCheckBox* m_brightness = nullptr;
    QPushButton *m_ok = nullptr, *m_cancel = nullptr;
    QTimer m_timer;
    int m_source = -1, m_result = -1;
    bool m_computing = false;
    bool m_finishing = false;
};

}  // namespace kv::gui
