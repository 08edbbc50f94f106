#pragma once
// The open dialog: the file dialog with a preview panel at its right. While the dialog
// is open a timer shows the current file shrunk into 280 x 186 pixels with the size of
// the full image above it, as long as the "Vorschau" box is ticked. The pictures come
// from the engine (io/preview.h); this class only places them.

#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QTimer>

#include "workbench/workbench.h"

namespace kv::gui {

class OpenDialog : public QFileDialog {
    Q_OBJECT
public:
    /// A dialog for several existing files starting in `directory`; the "Vorschau" box
    /// follows the setting "&Vorschau Fenster anzeigen" and writes it back when clicked.
    OpenDialog(Workbench& wb, QWidget* parent, const QString& directory);

    QCheckBox* preview_box() const { return m_box; }
    QLabel* size_label() const { return m_size; }
    QLabel* picture() const { return m_picture; }
    QFrame* preview_panel() const { return m_panel; }

    /// One tick of the preview timer: builds the preview of the current file when the
    /// box is ticked, no preview is being built, and the file exists and is not the one
    /// shown last.
    void preview_tick();

    /// Milliseconds between two looks at the current file.
    static constexpr int kPreviewInterval = 100;

private:
    QString current_file() const;
    void show_picture(const QImage& picture, int full_width, int full_height);
    void preview_switched(bool on);

    Workbench& m_wb;
    QFrame* m_panel = nullptr;
    QCheckBox* m_box = nullptr;
    QLabel* m_size = nullptr;
    QLabel* m_picture = nullptr;
    QTimer m_timer;
    QString m_last;  ///< the file previewed last
    bool m_building = false;
};

/// Asks for files to open, starting in `directory`. The chosen files (empty when the
/// user cancelled); `directory` becomes the folder of the first one.
QStringList ask_open_files(Workbench& wb, QWidget* parent, QString& directory);

}  // namespace kv::gui
