#pragma once
// The settings of the add step "Zur Zieldatei addieren" (and of the fit step "An
// Zieldatei anpassen", which uses the marks, the interpolation and the comet shift) on
// one page of the batch wizard: the number of marks, the combination, the interpolation,
// the pages "Normal/Komet", "Planet/Mond" and "Bayer spezial", and a shift list to load.

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QWidget>
#include <optional>

#include "app/batch_recipe.h"
#include "workbench/workbench.h"

namespace kv::gui {

class AddStepPanel : public QWidget {
    Q_OBJECT
public:
    AddStepPanel(Workbench& wb, QWidget* parent = nullptr);

    /// Shows `step` (code 10 or 14), which is step `index` (0-based) of the recipe.
    void show_step(const BatchStep& step, int index);
    /// The page's settings into `step` (its marks and `add`).
    void take(BatchStep& step) const;

    /// Chooses the combination; Median, Mittelmed and Sigma are refused with a message
    /// unless the step is step 2. False when refused.
    bool choose_function(StackFunction f);
    /// "Farbipol Datei:": a ".fcm" file whose pattern must be a Bayer pattern. False (with
    /// a message) when it cannot be read or is none.
    bool choose_bayer_file(const QString& path);
    /// "VListe": the shift list to load; empty clears it.
    void choose_shift_list(const QString& path);
    /// The comet shift measured by "&Berechnen".
    void set_comet(double x, double y);

    // The controls, for tests.
    QButtonGroup* marks() const { return m_marks; }
    QButtonGroup* functions() const { return m_functions; }
    QComboBox* interpolation() const { return m_interpolation; }
    QTabWidget* pages() const { return m_pages; }
    QLineEdit* comet_x() const { return m_comet_x; }
    QLineEdit* comet_y() const { return m_comet_y; }
    QCheckBox* per_minute() const { return m_per_minute; }
    QLabel* comet_label() const { return m_comet_label; }
    QPushButton* calculate() const { return m_calculate; }
    QRadioButton* planet_edges() const { return m_edges; }
    QRadioButton* planet_xcorr() const { return m_xcorr; }
    QLineEdit* edge_percent() const { return m_edge_percent; }
    QLineEdit* bayer_file() const { return m_bayer_file; }
    QCheckBox* shift_list_box() const { return m_shift_list_box; }
    QLineEdit* shift_list() const { return m_shift_list; }

Q_SIGNALS:
    /// A setting changed by the user.
    void changed();
    /// "&Berechnen" was pressed.
    void calculateRequested();

private:
    QString text(const char* german) const;
    void update_comet_label();

    Workbench& m_wb;
    int m_index = 0;
    bool m_loading = false;
    std::optional<StackFunction> m_function;
    int m_interpolation_choice = -1;  ///< -1 until the user picks one: the settings'
    QGroupBox* m_marks_box;
    QButtonGroup* m_marks;
    QGroupBox* m_function_box;
    QButtonGroup* m_functions;
    QComboBox* m_interpolation;
    QTabWidget* m_pages;
    QLabel* m_comet_label;
    QLineEdit* m_comet_x;
    QLineEdit* m_comet_y;
    QCheckBox* m_per_minute;
    QPushButton* m_calculate;
    QRadioButton* m_edges;
    QRadioButton* m_xcorr;
    QLineEdit* m_edge_percent;
    QLineEdit* m_bayer_file;
    QCheckBox* m_shift_list_box;
    QLineEdit* m_shift_list;
};

/// A value as the page's fields show it: "0.0", "30.0", "0.125".
QString field_number(double v);

}  // namespace kv::gui
