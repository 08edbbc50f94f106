#pragma once
// "Batch Bearbeitung": the recipe wizard (one step per page, "<" and ">"), the inputs of
// step 1 (a series from "Anfangsdatei", all files of its folder, or a list filled by
// dragging files onto it), ".kvb" files, and the run: one input per tick of a 100 ms
// timer while the status window shows the counter and offers pause and abort.

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <array>
#include <memory>

#include "app/batch_recipe.h"
#include "app/batch_run.h"
#include "workbench/workbench.h"

namespace kv::gui {

class AddStepPanel;
class FileListWidget;

class BatchDialog : public QDialog {
    Q_OBJECT
public:
    BatchDialog(Workbench& wb, QWidget* parent = nullptr);
    ~BatchDialog() override;

    /// Shows the dialog at the page it was left on.
    void open_dialog();
    /// Shows step n (0-based); a page behind the recipe's end is an empty step.
    void show_page(int n);
    int page() const { return m_page; }
    /// The recipe as the pages hold it (the shown page's fields taken over).
    const Recipe& recipe();
    /// Replaces the recipe ("Neue Liste", a loaded file) and shows step 1.
    void set_recipe(const Recipe& recipe);
    /// Chooses the function of the shown page by code (-1: empty); functions the program
    /// cannot run yet are refused with a message. False when refused.
    bool choose_function(int code);

    bool save_file(const QString& path);
    bool load_file(const QString& path);
    /// "&Start": checks, hides the dialog and starts the timer. False when a check failed.
    bool start_run();
    bool running() const { return m_run != nullptr; }
    /// The running recipe adds or fits a series (its frames go through the star check).
    bool series_run() const { return m_series; }
    /// Pause ("&Pause") and go on ("&Weiter").
    void set_paused(bool paused);

    // The controls, for tests.
    QComboBox* function_box() const { return m_function; }
    QLineEdit* field(int k) const { return m_fields[size_t(k)]; }
    QLabel* field_label(int k) const { return m_labels[size_t(k)]; }
    QCheckBox* option_box() const { return m_option; }
    QCheckBox* all_files_box() const { return m_all_files; }
    QCheckBox* temperature_box() const { return m_temperature; }
    QComboBox* interpolation_box() const { return m_interpolation; }
    FileListWidget* input_list() const { return m_list; }
    QLabel* step_label() const { return m_step; }
    QPlainTextEdit* recipe_view() const { return m_text; }
    AddStepPanel* add_panel() const { return m_add; }

    /// "&Berechnen" of the add step: the comet shift measured on the first file of the
    /// series and `second` (empty: chosen by the user in a file dialog). The user marks
    /// the star(s), then the comet, in each; the star check window says what to mark and
    /// waits. False when nothing was measured (the shift stays as it was).
    bool calculate_comet(const QString& second = QString());

Q_SIGNALS:
    /// A run passed its checks and starts (the status window offers pause).
    void started();
    /// A run ended (the main window refreshes its menus).
    void finished(const BatchSummary& summary);
    /// "&Berechnen" opened and closed images (the main window refreshes its menus).
    void imagesChanged();

private:
    void take_fields();
    void tick();
    void end_run();
    struct Sighting;
    bool sight_comet(const std::string& path, int stars, Sighting& out);

    Workbench& m_wb;
    Recipe m_recipe;
    int m_page = 0;
    bool m_loading = false;
    QLabel* m_step;
    QComboBox* m_function;
    std::array<QLabel*, 4> m_labels{};
    std::array<QLineEdit*, 4> m_fields{};
    QCheckBox* m_option;
    QCheckBox* m_all_files;
    QCheckBox* m_temperature;
    QComboBox* m_interpolation;
    QLabel* m_interpolation_label;
    QLabel* m_list_label;
    FileListWidget* m_list;
    QPlainTextEdit* m_text;
    AddStepPanel* m_add;
    QTimer m_timer;
    bool m_in_step = false;
    bool m_series = false;  ///< BatchRun::next runs (a star check may wait inside it)
    std::unique_ptr<BatchRun> m_run;
};

}  // namespace kv::gui
