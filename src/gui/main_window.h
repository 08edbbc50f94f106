#pragma once
// The main window: menus, toolbar, status bar, side panel and the slots' image windows
// in a multiple-document area. It opens files, keeps the menus' enabled states, records
// the last used commands and carries the settings from one run to the next.

#include <QAction>
#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/last_commands.h"
#include "app/menu_state.h"
#include "app/open_file.h"
#include "workbench/workbench.h"
#include "workbench/save_file.h"

namespace kv::gui {

class BatchDialog;
class DebayerDialog;
class UserRawDialog;
class HeaderWindow;
class HistogramWindow;
class ImageWindow;
class OperationMenu;
class QtHost;

/// What a menu command needs before it can be used.
enum class Need { always, one_image, two_images, three_images, colour, mono, selection, batch };

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    /// One line of the menu table (main_window_menus.cpp).
    struct Item;

    /// Reads the settings and the language file of `program_dir` (the executable's
    /// folder) and builds the window.
    MainWindow(Workbench& wb, QtHost& host, std::string program_dir);
    ~MainWindow() override;

    /// Shows the window and opens `files` one per tick of a 250 ms timer.
    void start(const QStringList& files);

    /// The menu action with this German caption ("&" included); nullptr when none.
    QAction* action(const QString& german_caption) const;
    /// The top-level menu with this German caption.
    QMenu* menu(const QString& german_caption) const;
    /// The image window of a slot; nullptr when it has none.
    ImageWindow* window_of(int slot) const;
    int window_count() const { return static_cast<int>(m_windows.size()); }
    HeaderWindow* header_window() const { return m_header; }
    HistogramWindow* histogram_window() const { return m_histogram; }
    QDockWidget* side_panel() const { return m_side_panel; }
    QMdiArea* mdi_area() const { return m_mdi; }
    const LastCommands& last_commands() const { return m_last; }
    /// Recent-file entries 0..7 at the end of "&Datei".
    QAction* recent_action(int index) const { return m_recent[static_cast<size_t>(index)]; }
    QString memory_text() const;
    QString processor_text() const;
    bool closing() const { return m_closing; }
    const std::string& program_dir() const { return m_program_dir; }
    /// "Eigene RAW Formate erstellen", once it was opened.
    UserRawDialog* user_raw_dialog() const { return m_user_raw; }

    /// Opens files into free slots (see kv::open_files).
    void open_paths(const QStringList& paths, OpenOrigin origin);
    /// The save dialog's filters, in the order of kv::SaveFormat.
    QStringList save_filters() const;
    /// Saves a slot as the save command does after its dialog: the format's extension
    /// is added, an existing file is replaced only when the user agrees, the name joins
    /// the recent files. false when nothing was saved (a failure is reported).
    bool save_slot_as(int slot, const QString& name, SaveFormat format);
    /// Opens the dropped files whose extension the program reads; returns their number.
    int open_dropped(const QList<QUrl>& urls);
    /// Runs a menu command as a click would (records it as last function when it is a
    /// processing command).
    void run_command(QAction* action);
    /// Loads the language file of `folder` (nothing changes when there is none) and
    /// translates every caption.
    bool load_language(const std::string& folder);
    /// Refreshes the enabled state of every command.
    void update_menus();
    /// Marks the menu command with this German caption as existing (enabled whenever
    /// what it needs is there); false when there is no such item.
    /// The menu item that runs the registered operation `name`; nullptr when none.
    QAction* operation_action(std::string_view name) const;
    bool set_command_built(const QString& german_caption);
    /// The registered operations' menu wiring and the filter dialog.
    OperationMenu* operation_menu() const { return m_operations; }
    /// The colour-sensor dialog ("Farb-CCD zu RGB").
    DebayerDialog* debayer_dialog() const { return m_debayer; }
    /// Area free for image windows (the multiple-document area minus 4 pixels).
    QSize available_area() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Entry {
        QAction* action = nullptr;
        QString german;   ///< caption as built in, with "&"
        uint32_t id = 0;  ///< text id of the caption (section 1)
        Need need = Need::always;
        bool built = false;       ///< the command exists in this program
        bool processing = false;  ///< a command of "&Bearbeiten": recorded as last function
        std::string operation;    ///< script name of the registered operation it runs
    };
    /// Registers a caption outside the menus (toolbar hints: section 2, side panel:
    /// section 3) and shows it in the current language.
    void fixed_text(uint32_t id, const char* german, std::function<void(const QString&)> apply);
    void build_menus();
    QMenu* build_menu(QMenu* parent_menu, const Item& item, uint32_t id, bool processing);
    void build_toolbar();
    void build_side_panel();
    void build_status_bar();
    void connect_commands();
    void apply_settings_at_start();
    void collect_settings_at_end();
    void translate();
    void refresh_value_captions();
    void rebuild_recent_menu();
    void restore_last_commands();
    Entry* entry(const QString& german);
    QString caption_text(const Entry& e) const;

    // Commands.
    void open_command();
    /// "Timestamp laden": the recording times of the chosen camera RAW files, one line
    /// each, in one message.
    void timestamps_command();
    void save_command();
    void close_command();
    void last_functions_popup();
    void about_command();
    void arrange_side_by_side(bool vertical_stripes);
    void arrange_icons();
    void minimise_all();
    void fit_active();
    void fit_all_visible();
    void set_global_zoom(int setting);
    /// The menu item of a shift method.
    QAction* shift_method_action(ShiftMethod m) const;
    /// Sets how shifts are measured; the menu and the toolbar button follow.
    void set_shift_method(ShiftMethod m);
    void toggle_header_window(bool on);
    void toggle_histogram_window(bool on);
    void ask_percent(bool black);

    // Slot windows.
    void show_slot(int slot);
    void close_slot_window(int slot);
    void window_closed(int slot);
    void refresh_slot(int slot);
    void active_window_changed(QMdiSubWindow* window);
    void place_header_window();
    /// Shows a command's progress in the window of the slot it computes.
    void show_progress(int percent, const QString& label);
    void tick_command_line();

    Workbench& m_wb;
    QtHost& m_host;
    std::string m_program_dir;
    QString m_open_dir;
    QMdiArea* m_mdi = nullptr;
    HeaderWindow* m_header = nullptr;
    OperationMenu* m_operations = nullptr;
    BatchDialog* m_batch = nullptr;
    DebayerDialog* m_debayer = nullptr;
    UserRawDialog* m_user_raw = nullptr;
    HistogramWindow* m_histogram = nullptr;
    QDockWidget* m_side_panel = nullptr;
    QToolButton* m_zoom_button = nullptr;
    QToolButton* m_palette_button = nullptr;
    QAction* m_shift_button = nullptr;   ///< toggles the shift method
    QLabel* m_status_left = nullptr;
    QLabel* m_status_memory = nullptr;
    QMenu* m_file_menu = nullptr;
    QAction* m_recent_separator = nullptr;
    std::vector<QAction*> m_recent;
    std::vector<Entry> m_entries;
    struct FixedText {
        uint32_t id;
        QString german;
        std::function<void(const QString&)> apply;
    };
    std::vector<FixedText> m_fixed_texts;
    std::map<QString, QMenu*> m_top_menus;
    std::map<int, ImageWindow*> m_windows;
    LastCommands m_last;
    QTimer m_command_line_timer;
    QStringList m_command_line;
    QRect m_last_geometry;
    bool m_closing = false;
    bool m_frame_measured = false;
    QSize m_window_frame{8, 60};
};

}  // namespace kv::gui
