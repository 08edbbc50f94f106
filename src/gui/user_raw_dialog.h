#pragma once
// "Eigene RAW Formate erstellen": the user's five raw sensor formats, one tab each.
// The fields show the format of the current tab; every change writes the whole tab back
// into the workbench's format at once, so the load dispatcher and the open dialog take
// it from the next file on. The save button writes the format's "rawdefN.ini" in the
// program's folder, the load button reads one of those files into the current tab.

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>
#include <string>

#include "workbench/workbench.h"

namespace kv::gui {

class UserRawDialog : public QDialog {
    Q_OBJECT
public:
    UserRawDialog(Workbench& wb, std::string program_dir, QWidget* parent = nullptr);

    /// Shows the dialog with the fields of the current tab.
    void start();
    /// The format (0..4) whose fields are shown.
    int current_format() const;
    void select_format(int index);

    /// "RAW Format laden": the file's name (without extension) ends in the number m of
    /// the format file to read; "rawdef" + m + ".ini" of the program's folder becomes the
    /// current tab's format (empty and unused when it does not exist). false when the
    /// name ends in no format number.
    bool load_format_named(const QString& chosen);
    /// Saves the current tab's format to its "rawdefN.ini" in the program's folder; a
    /// format marked for use whose values cannot read files is named and not saved.
    bool save_current_format();
    /// Takes `path` as the current format's ".fcm" file.
    void set_fcm_file(const QString& path);

    QLineEdit* extension_edit() const { return m_extension; }
    QLineEdit* header_edit() const { return m_header; }
    QLineEdit* width_edit() const { return m_width; }
    QLineEdit* height_edit() const { return m_height; }
    QComboBox* bits_box() const { return m_bits; }
    QComboBox* byte_order_box() const { return m_byte_order; }
    QCheckBox* used_box() const { return m_used; }
    QCheckBox* interpolation_box() const { return m_interpolation; }
    QLineEdit* fcm_edit() const { return m_fcm; }
    QToolButton* fcm_button() const { return m_fcm_button; }
    QPushButton* close_button() const { return m_close; }

Q_SIGNALS:
    /// "Fenster schliessen": the formats in use may have changed.
    void formatsClosed();

private:
    void fill();
    void write_back();
    void pick_fcm_file();
    void pick_format_file();
    void pick_save_file();

    Workbench& m_wb;
    std::string m_program_dir;
    bool m_filling = false;
    QTabBar* m_tabs = nullptr;
    QLineEdit *m_extension = nullptr, *m_header = nullptr, *m_width = nullptr,
              *m_height = nullptr, *m_fcm = nullptr;
    QComboBox *m_bits = nullptr, *m_byte_order = nullptr;
    QCheckBox *m_used = nullptr, *m_interpolation = nullptr;
    QToolButton *m_fcm_button = nullptr, *m_load = nullptr, *m_save = nullptr;
    QPushButton* m_close = nullptr;
};

}  // namespace kv::gui
