#pragma once
// "Bildgröße ändern": factors or pixel counts, proportion, interpolation method and the
// anti-moiré switch; size ratios can be kept in ".kvg" files. The dialog keeps its tab,
// values and switches between uses; the pixel counts start at the image size each time.

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include "workbench/workbench.h"
#include "process/geometry/resize_presets.h"

namespace kv::gui {

class ResizeDialog : public QDialog {
    Q_OBJECT
public:
    ResizeDialog(Workbench& wb, QWidget* parent = nullptr);

    /// Shows the dialog for the active slot; false (and nothing shown) without an image.
    bool start();
    /// "&OK": hides the dialog and resizes a working copy of the active slot. Values that
    /// are not positive numbers (whole numbers on "Pixelanzahl") do nothing. Returns the
    /// result slot, or -1 when nothing was done.
    int accept_values();

    /// The "Faktor" fields, method and anti-moiré switch as a size-ratio file holds them.
    ResizePreset preset() const;
    /// Takes a size ratio: switches to "Faktor" and clears the proportion box.
    void apply_preset(const ResizePreset& preset);
    /// "Größenverhältnis speichern" / "öffnen" with a path chosen already; a file that
    /// cannot be written or read gives a message and changes nothing.
    bool save_preset(const QString& path);
    bool load_preset(const QString& path);

    // The controls, for the main window's tests.
    QTabWidget* tabs() const { return m_tabs; }
    QLineEdit* factor_field(bool vertical) const { return vertical ? m_fy : m_fx; }
    QLineEdit* count_field(bool vertical) const { return vertical ? m_ny : m_nx; }
    QCheckBox* proportion() const { return m_proportion; }
    QCheckBox* anti_moire() const { return m_anti_moire; }
    QButtonGroup* methods() const { return m_methods; }

Q_SIGNALS:
    /// A resize made a new slot (the main window refreshes its menus).
    void resized(int slot);

private:
    void factor_edited(bool vertical, const QString& text);
    void count_edited(bool vertical, const QString& text);
    void update_anti_moire();
    void open_preset_file();
    void save_preset_file();

    Workbench& m_wb;
    QTabWidget* m_tabs;
    QLineEdit* m_fx;
    QLineEdit* m_fy;
    QLineEdit* m_nx;
    QLineEdit* m_ny;
    QCheckBox* m_proportion;
    QCheckBox* m_anti_moire;
    QButtonGroup* m_methods;
    int m_width = 1, m_height = 1;  // size of the image the dialog was started for
};

}  // namespace kv::gui
