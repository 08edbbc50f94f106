#pragma once
// The colour-sensor dialog "Farb-CCD zu RGB": the mosaic pattern, the interpolation and
// the corrections, kept in the workbench's sensor settings; it stays on top while the
// user tries settings on the mosaic it was opened for and makes colour images from it.

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <array>

#include "workbench/workbench.h"

namespace kv::gui {

class DebayerDialog : public QDialog {
    Q_OBJECT
public:
    explicit DebayerDialog(Workbench& wb, QWidget* parent = nullptr);

    /// Opens the dialog for the active slot: false, with the message "Das Bild muß s/w
    /// sein", when it is no monochrome image. The "INSTRUME" card presets multipliers and
    /// pattern and shows "Kamera Farbprofil" when the camera is known.
    bool start();

    /// "&Generier Bild": the controls into the settings, a colour image made; its slot,
    /// or -1 when nothing was made.
    int generate();
    /// Loads or saves an ".fcm" file (the file dialogs' work); false with a message when
    /// the file is refused.
    bool load_file(const QString& path);
    bool save_file(const QString& path);

    int source_slot() const { return m_source; }
    int last_result() const { return m_result; }

    QComboBox* pattern_box(int i) const { return m_pattern[size_t(i)]; }
    QCheckBox* more_rows_box() const { return m_more_rows; }
    QComboBox* algorithm_box() const { return m_algorithm; }
    QLineEdit* rmul_edit() const { return m_rmul; }
    QLineEdit* bmul_edit() const { return m_bmul; }
    QLineEdit* g1mul_edit() const { return m_g1mul; }
    QLineEdit* bias_edit() const { return m_bias; }
    QLineEdit* red_ratio_edit() const { return m_red_ratio; }
    QLineEdit* blue_ratio_edit() const { return m_blue_ratio; }
    QLineEdit* network_edit() const { return m_network; }
    QCheckBox* pix_filter_box() const { return m_pix_filter; }
    QCheckBox* highlights_box() const { return m_highlights; }
    QCheckBox* camera_profile_box() const { return m_camera_profile; }
    QPushButton* generate_button() const { return m_generate; }
    QPushButton* close_button() const { return m_close; }
    QPushButton* down_button() const { return m_down; }
    QPushButton* swap_button() const { return m_swap; }
    QPushButton* factors_button() const { return m_factors; }

Q_SIGNALS:
    /// A colour image was made in `slot`, or the mosaic changed in place.
    void slotMade(int slot);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void controls_from_settings();
    void settings_from_controls();
    void algorithm_changed();
    void more_rows_toggled(bool on);
    void update_enabling();
    void shift_down();
    void swap_columns();
    void apply_factors();
    void open_settings();
    void save_settings();
    void open_network();

    Workbench& m_wb;
    int m_source = -1;
    int m_result = -1;
    bool m_updating = false;
    bool m_opened_before = false;
    std::array<QComboBox*, 8> m_pattern{};
    std::array<QLabel*, 4> m_extra_labels{};
    QCheckBox* m_more_rows = nullptr;
    QComboBox* m_algorithm = nullptr;
    QLineEdit *m_rmul = nullptr, *m_bmul = nullptr, *m_g1mul = nullptr, *m_bias = nullptr;
    QLineEdit *m_red_ratio = nullptr, *m_blue_ratio = nullptr, *m_network = nullptr;
    QWidget* m_network_row = nullptr;
    QCheckBox *m_pix_filter = nullptr, *m_highlights = nullptr, *m_camera_profile = nullptr;
    QPushButton *m_generate = nullptr, *m_close = nullptr, *m_down = nullptr, *m_swap = nullptr,
                *m_factors = nullptr, *m_open = nullptr, *m_save = nullptr,
                *m_open_network = nullptr;
};

}  // namespace kv::gui
