#pragma once
// "Masterdark/-flat erstellen": lists of darks, flats and flat darks, filled by dragging
// files from the dialog's folder tree or from the desktop, each with its stacking method
// and (darks, flats) the name of the master; "&Erstellen" makes the masters while the
// job status window shows progress. The same dialog in focus mode ("Multifokus") stacks
// one list by sharpness. Lists, methods and names stay while the program runs.

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>
#include <array>

#include "workbench/workbench.h"

class QFileSystemModel;

namespace kv::gui {

/// A list of files that takes files dropped onto it; Delete removes the selected ones.
class FileListWidget : public QListWidget {
    Q_OBJECT
public:
    explicit FileListWidget(QWidget* parent = nullptr);
    /// Adds files (folders and names already listed are skipped).
    void add_files(const QStringList& paths);
    QStringList files() const;

Q_SIGNALS:
    void changed();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

class MasterDialog : public QDialog {
    Q_OBJECT
public:
    /// The lists: darks, flats, flat darks, and the focus mode's list.
    enum List { darks = 0, flats = 1, flat_darks = 2, focus = 3 };

    MasterDialog(Workbench& wb, QWidget* parent = nullptr);

    /// Shows the dialog for master frames, or in focus mode.
    void start_masters();
    void start_focus();
    bool focus_mode() const { return m_focus; }

    /// "&Erstellen": hides the dialog and makes what the lists ask for. Returns the files
    /// written (empty when nothing was made or the lists were refused).
    QStringList create();

    // The controls, for tests.
    FileListWidget* list(List l) const { return m_lists[l]; }
    QComboBox* method(List l) const { return m_methods[l]; }
    QLineEdit* name(List l) const { return m_names[l]; }
    QTabWidget* tabs() const { return m_tabs; }
    QTreeView* folders() const { return m_tree; }
    QPushButton* create_button() const { return m_create; }

Q_SIGNALS:
    /// A run ended; `saved` are the masters written (for the recent files).
    void finished(const QStringList& saved);

private:
    QWidget* make_page(List l, const char* label);
    void method_changed(List l, int index);
    List current() const;
    void show_tree_at_current_folder();

    Workbench& m_wb;
    QTabWidget* m_tabs;
    QWidget* m_focus_page;
    QTreeView* m_tree;
    QFileSystemModel* m_model;
    std::array<FileListWidget*, 4> m_lists{};
    std::array<QComboBox*, 4> m_methods{};
    std::array<QLineEdit*, 4> m_names{};
    QPushButton* m_create;
    bool m_focus = false;
};

}  // namespace kv::gui
