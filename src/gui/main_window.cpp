/*
 * Runs the program's main window: it loads settings and language, builds menus, toolbar, side
 * panel and status bar, then wires the host's signals to image windows, the header window and the
 * histogram window. Image windows live in m_windows keyed by slot number, and the workbench's
 * active_slot follows which MDI window is active. Many handlers end in update_menus, which enables
 * each menu entry from the workbench state and the built flag of its entry. A few operation
 * actions are detached from the operation menu and routed to dialogs of their own. Files named on
 * the command line open one per timer tick after start(), and closeEvent stops running work, saves
 * settings and frees all slots.
 */
#include "main_window.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include "ops/registry.h"
#include "app/follow_main_window.h"
#include "app/program_end.h"
#include "app/toolbar.h"
#include "app/recent_files.h"
#include "view/window_zoom.h"
#include "core/cpu_features.h"
#include "core/numbers.h"
#include "core/settings_file.h"
#include "dialogs.h"
#include "histogram_window.h"
#include "header_window.h"
#include "workbench/slot_ops.h"
#include "image_window.h"
#include "workbench/raw_adapter.h"
#include "workbench/save_file.h"
#include "line_prompt.h"
#include "debayer_dialog.h"
#include "user_raw_dialog.h"
#include "noise_dialog.h"
#include "resize_dialog.h"
#include "job_status_window.h"
#include "master_dialog.h"
#include "batch_dialog.h"
#include "save_options_prompt.h"
#include "open_dialog.h"
#include "operation_menu.h"
#include "qt_adapter.h"
#include "qt_host.h"

namespace kv::gui {

namespace {

// One entry of the global zoom menu: its German caption and the setting number stored in the
// action's data, which apply_settings_at_start and set_global_zoom match against.
struct ZoomChoice {
    const char* caption;
    int setting;
};
// Order here is the menu order; only setting 6 gets a translated caption below.
const ZoomChoice kZoomChoices[] = {{"&Autozoom", 6}, {"&400%", 5}, {"2&00%", 4},
                                   {"&100%", 3},     {"&50%", 2},  {"&25%", 1}};

// Captions of the palette menu; entry i sets the display mode kPaletteModes[i], so both arrays
// must keep the same length and order, e.g. index 3, "&4 Farbverläufe", gives mode 7.
const char* const kPalettes[] = {"&S/W", "&Isophoten", "&Farbverlauf", "&4 Farbverläufe",
                                 "&Rot", "&Grün",      "&Blau"};
// display modes of the palettes above, in menu order
const int kPaletteModes[] = {1, 2, 3, 7, 4, 5, 6};

// Converts a Qt rectangle into the bounds that follow_main_window works on.
WindowBounds bounds_of(const QRect& r) {
    return to_bounds(r);
}

}  // namespace

MainWindow::MainWindow(Workbench& wb, QtHost& host, std::string program_dir)
    : m_wb(wb), m_host(host), m_program_dir(std::move(program_dir)) {
    // The object name lets the window be found by name, as the toolbar and status widgets below
    // are named too.
    setObjectName("MainWindow");
    setWindowTitle("Kelvarin");
    // Options first: the windows below are built with them.
    (void)load_settings(settings_path_for_reading(m_program_dir), m_wb.settings);
    // The language before the windows, so that each is built with its texts. Without a
    // language file (or with a broken one) the program stays German.
    (void)m_wb.language.load_from_folder(m_program_dir);
    // User raw formats are read before the menus, so later lookups of loadable extensions see
    // them.
    read_user_raw_formats(m_wb, m_program_dir);

    // The MDI area holds one ImageWindow per shown slot.
    m_mdi = new QMdiArea(this);
    m_mdi->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_mdi->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(m_mdi);
    // Menus come first: the toolbar, connect_commands and the operation handlers below look their
    // actions up by German caption.
    build_menus();
    build_toolbar();
    build_side_panel();
    build_status_bar();
    // Header and histogram windows must exist before connect_commands, which connects m_header's
    // signals.
    m_header = new HeaderWindow(m_wb, this);
    m_histogram = new HistogramWindow(m_wb, this);
    connect_commands();

    // The open dialog starts in the folder of the first recent file whose folder still exists; if
    // none does, m_open_dir keeps its initial value.
    for (const std::string& recent : m_wb.settings.recent_files) {
        const QString dir = qs(directory_of(recent));
        if (!recent.empty() && !dir.isEmpty() && QDir(dir).exists()) {
            m_open_dir = dir;
            break;
        }
    }
    // Texts are applied first, then the recent list and last commands are restored, then the
    // stored window geometry and zoom are applied.
    translate();
    rebuild_recent_menu();
    restore_last_commands();
    apply_settings_at_start();
    setAcceptDrops(true);

    // The host asks for windows through signals; show_slot creates or activates, refresh_slot
    // redraws, close_slot_window closes without freeing the slot.
    connect(&m_host, &QtHost::showSlot, this, &MainWindow::show_slot);
    connect(&m_host, &QtHost::slotChanged, this, &MainWindow::refresh_slot);
    connect(&m_host, &QtHost::closeSlotWindow, this, &MainWindow::close_slot_window);
    // The header window reloads only when it is open on the slot whose header changed.
    connect(&m_host, &QtHost::headerChanged, this, [this](int slot) {
        if (m_header->isVisible() && m_header->shown_slot() == slot) m_header->reload();
    });
    // Progress shows while a command runs; a finished one gives the processor line back.
    connect(&m_host, &QtHost::progressChanged, this, [this](int percent, const QString& label) {
        // At 100 percent or more the message is cleared, so the status bar again shows its normal
        // widgets.
        if (percent >= 100) {
            statusBar()->clearMessage();
            return;
        }
        // Example: percent 42 with label "Laden" shows "Laden 42%"; an empty label shows just
        // "42%".
        const QString value = QString::number(percent) + '%';
        statusBar()->showMessage(label.isEmpty() ? value : label + ' ' + value);
    });
    // The same signal also drives the progress bar inside an image window.
    connect(&m_host, &QtHost::progressChanged, this, &MainWindow::show_progress);
    // The histogram window follows pixel and display changes of the slot it shows.
    auto reload_histogram = [this](int slot) {
        // Only a change to the slot the histogram shows reloads it.
        if (m_histogram->view()->slot() == slot) m_histogram->reload();
    };
    connect(&m_host, &QtHost::slotChanged, this, reload_histogram);
    connect(&m_host, &QtHost::histogramChanged, this, reload_histogram);
    connect(m_histogram, &HistogramWindow::displayChanged, this, [this](int slot) {
        // A display change made in the histogram window redraws the image of that slot, if it has
        // a window.
        if (ImageWindow* w = window_of(slot)) w->redraw_visible();
    });
    connect(m_histogram, &HistogramWindow::wheelZoom, this, [this](int slot, bool up) {
        // The point (-1, -1) is passed as the zoom position when the wheel turns over the
        // histogram rather than over the image.
        if (ImageWindow* w = window_of(slot)) w->wheel_zoom(up, QPoint(-1, -1));
    });
    connect(m_histogram, &HistogramWindow::hiddenByUser, this, [this] {
        // While closing, the action stays checked, so the saved setting keeps the window open for
        // the next start.
        if (!m_closing) action("&Histogramm")->setChecked(false);
    });
    // Activation of a sub-window moves the workbench's active slot.
    connect(m_mdi, &QMdiArea::subWindowActivated, this, &MainWindow::active_window_changed);
    // The command-line timer opens one file every 250 ms.
    m_command_line_timer.setInterval(250);
    connect(&m_command_line_timer, &QTimer::timeout, this, &MainWindow::tick_command_line);
    // The operation menu connects the operation actions; the three blocks below take some of them
    // back.
    m_operations = new OperationMenu(m_wb, *this);
    // The noise generator asks through a dialog of its own instead of value prompts.
    if (QAction* noise = action(QString::fromUtf8("&Rauschen hinzufügen"))) {
        // Disconnecting the action from m_operations removes the operation menu's handler, so only
        // the dialog below answers the trigger.
        noise->disconnect(m_operations);
        auto* noise_dialog = new NoiseDialog(m_wb, this);
        connect(noise, &QAction::triggered, noise_dialog, [this, noise_dialog] {
            // After a successful start both the source and result windows report their closing to
            // the dialog; UniqueConnection keeps repeated starts from adding the same connection
            // twice.
            if (noise_dialog->start())
                for (int slot : {noise_dialog->source_slot(), noise_dialog->result_slot()})
                    if (ImageWindow* w = window_of(slot))
                        connect(w, &ImageWindow::closed, noise_dialog,
                                &NoiseDialog::window_closed, Qt::UniqueConnection);
            // Menus are updated whether or not the dialog started.
            update_menus();
        });
        // A finished noise job may have made or changed slots, so the menus are refreshed.
        connect(noise_dialog, &NoiseDialog::jobEnded, this, [this] { update_menus(); });
    }
    // The colour-sensor command opens its dialog, which stays on top while the user
    // tries settings on the mosaic.
    if (QAction* debayer = action(QString::fromUtf8("Farb-&CCD zu RGB Bild"))) {
        // As with the noise command, the operation menu's handler is removed first.
        debayer->disconnect(m_operations);
        m_debayer = new DebayerDialog(m_wb, this);
        connect(debayer, &QAction::triggered, m_debayer, [this] {
            m_debayer->start();
            update_menus();
        });
        // Each slot the dialog makes changes which commands are allowed.
        connect(m_debayer, &DebayerDialog::slotMade, this, [this] { update_menus(); });
    }
    // Resizing asks everything in one dialog of its own.
    if (QAction* resize = action(QString::fromUtf8("Bildgr&öße ändern"))) {
        // Resizing is handled by its dialog alone after this disconnect.
        resize->disconnect(m_operations);
        auto* resize_dialog = new ResizeDialog(m_wb, this);
        connect(resize, &QAction::triggered, resize_dialog,
                [resize_dialog] { resize_dialog->start(); });
        connect(resize_dialog, &ResizeDialog::resized, this, [this] { update_menus(); });
    }
    // Jobs over many files show their progress in the status window.
    auto* job_status = new JobStatusWindow(m_wb, this);
    // Host job signals feed the status window directly, without passing through the main window.
    connect(&m_host, &QtHost::jobStatus, job_status, &JobStatusWindow::show_status);
    connect(&m_host, &QtHost::jobFinished, job_status, &JobStatusWindow::show_finished);
    // Recipes over series of files, one input per timer tick.
    auto* batch = m_batch = new BatchDialog(m_wb, this);
    // Start, end and image changes of a batch run all refresh the menus, since update_menus reads
    // whether a batch is running.
    connect(batch, &BatchDialog::started, this, [this] { update_menus(); });
    connect(batch, &BatchDialog::finished, this, [this] { update_menus(); });
    connect(batch, &BatchDialog::imagesChanged, this, [this] { update_menus(); });
    // A batch run can be paused from the status window; the star check box follows whether the run
    // is a series run.
    connect(batch, &BatchDialog::started, job_status, [job_status, batch] {
        job_status->set_pausable(true);
        job_status->set_star_check(batch->series_run());
    });
    // The pause box of the status window pauses and resumes the batch run.
    connect(job_status, &JobStatusWindow::pauseChanged, batch, &BatchDialog::set_paused);
    // An abort while paused must reach the run: it goes on and stops at once.
    connect(job_status, &JobStatusWindow::abortRequested, batch,
            [batch] { batch->set_paused(false); });
    // The batch command is wired only if its menu entry exists; marking it built lets update_menus
    // enable it.
    if (set_command_built(QString::fromUtf8("B&atch Bearbeitung"))) {
        // F5 is given to the batch command here, after the entry was found.
        QAction* a = action(QString::fromUtf8("B&atch Bearbeitung"));
        a->setShortcut(QKeySequence(Qt::Key_F5));
        // Triggering opens the batch dialog; running happens inside it.
        connect(a, &QAction::triggered, batch, &BatchDialog::open_dialog);
    }
    // Master frames and focus stacks from lists of files.
    auto* masters = new MasterDialog(m_wb, this);
    // Every file the master dialog saved goes into the recent list, with the open folder as the
    // second argument of add_recent_file.
    connect(masters, &MasterDialog::finished, this, [this](const QStringList& saved) {
        for (const QString& path : saved)
            add_recent_file(m_wb.settings.recent_files, to_std(path), to_std(m_open_dir));
        // The recent menu is rebuilt once after all saved files were added.
        rebuild_recent_menu();
        update_menus();
    });
    // Masters and focus stacks share one dialog with two start methods.
    if (set_command_built(QString::fromUtf8("&Masterdark/-flat erstellen")))
        connect(action(QString::fromUtf8("&Masterdark/-flat erstellen")), &QAction::triggered,
                masters, &MasterDialog::start_masters);
    if (set_command_built(QString::fromUtf8("Multifo&kus")))
        connect(action(QString::fromUtf8("Multifo&kus")), &QAction::triggered, masters,
                &MasterDialog::start_focus);
    // The guide-line commands wait for lines drawn into an image window.
    auto* guide_lines = new GuideLineCommands(m_wb, *this);
    // A finished guide-line command refreshes the menus.
    connect(guide_lines, &GuideLineCommands::finished, this, [this] { update_menus(); });
    // Rotation and perspective correction both start from lines drawn into an image window.
    if (set_command_built(QString::fromUtf8("Bild rotieren mit &Hilfslinie")))
        connect(action(QString::fromUtf8("Bild rotieren mit &Hilfslinie")), &QAction::triggered,
                guide_lines, &GuideLineCommands::start_rotation);
    if (set_command_built(QString::fromUtf8("&Perspektive korrigieren")))
        connect(action(QString::fromUtf8("&Perspektive korrigieren")), &QAction::triggered,
                guide_lines, &GuideLineCommands::start_perspective);
    // A final update sets every action's enabled state now that all commands are marked built.
    update_menus();
}

// Members are Qt children or values, so the default destructor suffices.
MainWindow::~MainWindow() = default;

void MainWindow::start(const QStringList& files) {
    // The geometry is recorded only after show(), so moveEvent and resizeEvent have a valid
    // baseline for moving the header window along.
    show();
    m_last_geometry = frameGeometry();
    // Header and histogram windows reopen if the settings say they were open.
    if (m_wb.settings.header_window) toggle_header_window(true);
    if (m_wb.settings.histogram_window) toggle_histogram_window(true);
    // Command-line files are queued and opened by tick_command_line, after the event loop is
    // running.
    m_command_line = files;
    if (!m_command_line.isEmpty()) m_command_line_timer.start();
}

// Opens one queued path per tick and stops the timer once the queue is empty.
void MainWindow::tick_command_line() {
    if (m_command_line.isEmpty()) {
        m_command_line_timer.stop();
        return;
    }
    const QString path = m_command_line.takeFirst();
    // The quiet origin is also used for dropped files.
    open_paths({path}, OpenOrigin::quiet);
    if (m_command_line.isEmpty()) m_command_line_timer.stop();
}

// ---------------------------------------------------------------------------------------
// Building

void MainWindow::build_toolbar() {
    // The toolbar is fixed in place; its buttons share the menu actions, so enabling follows the
    // menus.
    QToolBar* bar = addToolBar(tr_text(m_wb.language, text_id(40, 1), "Werkzeugleiste"));
    bar->setObjectName("Toolbar");
    bar->setMovable(false);
    QStyle* st = style();
    // Icons come from the current Qt style's standard icons.
    action("Ö&ffnen...")->setIcon(st->standardIcon(QStyle::SP_DialogOpenButton));
    action("&Speichern unter...")->setIcon(st->standardIcon(QStyle::SP_DialogSaveButton));
    action("&Fits-Header")->setIcon(st->standardIcon(QStyle::SP_FileDialogDetailedView));
    // A hint id puts 2 in the low byte and the key above it; hint(3, ...) gives 2 | 3 << 8 = 770.
    auto hint = [this](uint32_t key, const char* german, QAction* a) {
        fixed_text(2 | key << 8, german, [a](const QString& text) { a->setToolTip(text); });
    };
    hint(1, "Öffnen", action("Ö&ffnen..."));
    hint(2, "Speichern", action("&Speichern unter..."));
    hint(3, "Ausschnitt", action("&Ausschneiden"));
    hint(4, "Fits-Header", action("&Fits-Header"));
    // Open and save, then cut and header, separated by lines.
    bar->addAction(action("Ö&ffnen..."));
    bar->addAction(action("&Speichern unter..."));
    bar->addSeparator();
    bar->addAction(action("&Ausschneiden"));
    bar->addAction(action("&Fits-Header"));
    bar->addSeparator();
    // The buttons that run an operation come from the engine's table, which the
    // command-line tool reads too; each shares the action of the operation's menu item.
    for (const ToolbarCommand& t : toolbar_commands()) {
        // Operations that are not found or have no menu action are skipped, so the toolbar only
        // carries working commands.
        const OperationDescriptor* op = find_operation(t.operation);
        QAction* a = op ? action(qs(op->caption)) : nullptr;
        if (!a) continue;
        // Shifting right by 8 and back replaces the low byte with 2: a hint_id of 0x0705 becomes
        // 0x0702.
        hint(t.hint_id >> 8, std::string(t.hint).c_str(), a);
        bar->addAction(a);
    }
    bar->addSeparator();
    // One button toggles how shifts are measured; its text and hint name the method.
    m_shift_button = bar->addAction("HS");
    m_shift_button->setObjectName("ShiftMethod");
    // Each click switches between centroid and cross correlation.
    connect(m_shift_button, &QAction::triggered, this, [this] {
        set_shift_method(m_wb.shift_method == ShiftMethod::centroid
                             ? ShiftMethod::cross_correlation
                             : ShiftMethod::centroid);
    });

    // The zoom button opens its menu on any click, since it has no action of its own.
    m_zoom_button = new QToolButton(bar);
    m_zoom_button->setObjectName("GlobalZoom");
    // 2 | 5 << 8 is 1282, the id of the zoom button's hint.
    fixed_text(2 | 5 << 8, "Globaler Zoom",
               [this](const QString& text) { m_zoom_button->setToolTip(text); });
    m_zoom_button->setPopupMode(QToolButton::InstantPopup);
    auto* zoom_menu = new QMenu(m_zoom_button);
    auto* zoom_group = new QActionGroup(zoom_menu);
    // The action group makes the zoom entries exclusive, so exactly one can show as checked.
    for (const ZoomChoice& z : kZoomChoices) {
        QAction* a = zoom_menu->addAction(QString::fromUtf8(z.caption));
        // Only the automatic zoom has a word; the percentages read the same everywhere.
        if (z.setting == 6)
            fixed_text(text_id(40, 37), z.caption, [a](const QString& text) { a->setText(text); });
        // The setting stored in data identifies the entry for apply_settings_at_start and
        // set_global_zoom.
        a->setCheckable(true);
        a->setData(z.setting);
        a->setActionGroup(zoom_group);
        // The setting is copied so the lambda does not refer to the loop variable.
        const int setting = z.setting;
        connect(a, &QAction::triggered, this, [this, setting] { set_global_zoom(setting); });
    }
    m_zoom_button->setMenu(zoom_menu);
    bar->addWidget(m_zoom_button);

    // The palette button likewise shows a menu instead of acting itself.
    m_palette_button = new QToolButton(bar);
    m_palette_button->setObjectName("Palette");
    fixed_text(2 | 6 << 8, "Palette",
               [this](const QString& text) { m_palette_button->setToolTip(text); });
    m_palette_button->setPopupMode(QToolButton::InstantPopup);
    auto* palette_menu = new QMenu(m_palette_button);
    for (size_t i = 0; i < std::size(kPalettes); ++i) {
        // Palette captions start empty and are filled by fixed_text with ids 40/30 to 40/36.
        QAction* a = palette_menu->addAction(QString());
        fixed_text(text_id(40, 30 + static_cast<uint32_t>(i)), kPalettes[i],
                   [this, a, i](const QString& text) {
                       a->setText(text);
                       // The first palette's text becomes the button's text only while the button
                       // has none, so a later text change does not overwrite a chosen palette.
                       if (i == 0 && m_palette_button->text().isEmpty())
                           m_palette_button->setText(QString(text).remove('&'));
                   });
        // Each entry's display mode is captured for its trigger.
        const int mode = kPaletteModes[i];
        connect(a, &QAction::triggered, this, [this, mode, a] {
            const int slot = m_wb.active_slot;
            // A palette applies only to a used, monochrome active slot; colour images keep their
            // display.
            if (!SlotTable::valid(slot) || !m_wb.slot(slot).used) return;
            if (m_wb.slot(slot).image.is_colour) return;
            // Setting the mode and asking for a redraw, then refresh_slot, repaints the window and
            // updates the menus.
            m_wb.slot(slot).view.display_mode = mode;
            m_wb.slot(slot).view.redraw_requested = true;
            m_palette_button->setText(a->text().remove('&'));
            refresh_slot(slot);
        });
    }
    m_palette_button->setMenu(palette_menu);
    bar->addWidget(m_palette_button);
}

// A fixed 200 pixel dock on the left that cannot be moved, floated or closed by the user; its
// visibility follows the Info/Werkzeugleiste action.
void MainWindow::build_side_panel() {
    m_side_panel = new QDockWidget(this);
    fixed_text(3 | 1 << 8, "Info/Werkzeugleiste",
               [this](const QString& text) { m_side_panel->setWindowTitle(text); });
    m_side_panel->setObjectName("SidePanel");
    m_side_panel->setFeatures(QDockWidget::NoDockWidgetFeatures);
    auto* body = new QWidget(m_side_panel);
    auto* layout = new QVBoxLayout(body);
    // The five tool captions get ids 3 | (3 + i) << 8, i.e. 771 to 1795.
    const char* const tools[] = {
        "Infomodus - normaler Modus", "Stempel: Rechtsklick->Auswahl, Linksklick->malen",
        "Kleiner Stempel", "Text", "Pfeil malen. 1.Klick: Ende, 2.Klick: Spitze"};
    auto* label = new QLabel(body);
    fixed_text(3 | 2 << 8, "Werkzeug", [label](const QString& text) { label->setText(text); });
    auto* tool_box = new QComboBox(body);
    tool_box->setObjectName("Tool");
    tool_box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    tool_box->setMinimumContentsLength(16);
    for (int i = 0; i < static_cast<int>(std::size(tools)); ++i) {
        tool_box->addItem(QString());
        // Item i is filled in place, so its text can be set again when the language changes.
        fixed_text(3 | uint32_t(3 + i) << 8, tools[i],
                   [tool_box, i](const QString& text) { tool_box->setItemText(i, text); });
    }
    // Only the info mode exists so far; the painting tools come with the image tools.
    auto* model = qobject_cast<QStandardItemModel*>(tool_box->model());
    // Row 0, the info mode, stays enabled; rows 1 to 4 are disabled, and nothing is disabled if
    // the combo box model is not a QStandardItemModel.
    for (int i = 1; model && i < model->rowCount(); ++i) model->item(i)->setEnabled(false);
    layout->addWidget(label);
    layout->addWidget(tool_box);
    auto* undo = new QPushButton(body);
    fixed_text(3 | 8 << 8, "Rückgängig machen",
               [undo](const QString& text) { undo->setText(text); });
    // The undo button is shown but stays disabled.
    undo->setEnabled(false);
    layout->addWidget(undo);
    layout->addStretch(1);
    m_side_panel->setWidget(body);
    m_side_panel->setFixedWidth(200);
    addDockWidget(Qt::LeftDockWidgetArea, m_side_panel);
}

// Registers a text that carries an id, its German default and a setter, then applies it at once
// with the current language.
void MainWindow::fixed_text(uint32_t id, const char* german,
                            std::function<void(const QString&)> apply) {
    // The entry is stored before use; the reference is taken right after push_back and used only
    // before any further insertion.
    m_fixed_texts.push_back({id, QString::fromUtf8(german), std::move(apply)});
    const FixedText& t = m_fixed_texts.back();
    // m_wb.tr picks the translation of id, or the German text when the language has none.
    t.apply(qs(m_wb.tr(id, german)));
}

// The processor line on the left is a normal widget, so status messages hide it while shown;
// memory sits in the permanent area on the right.
void MainWindow::build_status_bar() {
    m_status_left = new QLabel(this);
    m_status_left->setObjectName("StatusProcessor");
    // The processor text reflects the SIMD and multicore settings passed to detect_cpu.
    m_status_left->setText(
        qs(cpu_text(detect_cpu(m_wb.settings.allow_simd, m_wb.settings.multicore))));
    m_status_memory = new QLabel(this);
    m_status_memory->setObjectName("StatusMemory");
    statusBar()->addWidget(m_status_left);
    statusBar()->addPermanentWidget(m_status_memory);
}

// Wires the non-operation commands, each by its German caption.
void MainWindow::connect_commands() {
    // The helper connects an action's triggered signal to a handler with this window as context.
    auto on = [this](const char* caption, auto slot) {
        connect(action(QString::fromUtf8(caption)), &QAction::triggered, this, slot);
    };
    on("Ö&ffnen...", [this] { open_command(); });
    on("&Speichern unter...", [this] { save_command(); });
    on("S&chließen", [this] { close_command(); });
    on("Letzte Funktionen", [this] { last_functions_popup(); });
    on("&Programm beenden", [this] { close(); });
    on("&Info", [this] { about_command(); });
    on("Überla&ppend", [this] { m_mdi->cascadeSubWindows(); });
    on("&Nebeneinander", [this] { arrange_side_by_side(true); });
    on("&Übereinander", [this] { arrange_side_by_side(false); });
    on("&Symbole anordnen", [this] { arrange_icons(); });
    on("&Alle verkleinern", [this] { minimise_all(); });
    on("Auf &Bildgröße", [this] { fit_active(); });
    on("A&lle sichtbaren auf Bildgröße", [this] { fit_all_visible(); });
    // These four value commands refresh the captions afterwards, since the captions show the
    // current value.
    on("&Fitsdateien speichern mit: 32 Bit Fließkomma", [this] {
        ask_fits_depth(m_wb, this);
        refresh_value_captions();
    });
    on("&Endung für Fitsdateien: *.fit", [this] {
        ask_fits_extension(m_wb, this);
        refresh_value_captions();
    });
    on("&JPEG Qualität: 90%", [this] {
        ask_jpeg_quality(m_wb);
        refresh_value_captions();
    });
    on("&PNG verlustlose Kompression: 5", [this] {
        ask_png_compression(m_wb);
        refresh_value_captions();
    });
    on("&Schwarz: 0.2% vom Histogramm", [this] { ask_percent(true); });
    // The user raw dialog is created on first use and reused.
    on("Eigene RAW Formate erstellen", [this] {
        if (!m_user_raw) m_user_raw = new UserRawDialog(m_wb, m_program_dir, this);
        m_user_raw->start();
    });
    on("Timestamp laden", [this] { timestamps_command(); });
    on("&Weiß: 99.95% vom Histogramm", [this] { ask_percent(false); });
    connect(action("&Fits-Header"), &QAction::toggled, this,
            [this](bool checked) { toggle_header_window(checked); });
    connect(action("&Histogramm"), &QAction::toggled, this,
            [this](bool checked) { toggle_histogram_window(checked); });
    // The side-panel action toggles the dock's visibility directly.
    connect(action("&Info/Werkzeugleiste"), &QAction::toggled, m_side_panel, &QWidget::setVisible);
    // Every image window redraws its caption when the full-path option changes.
    connect(action("&Den ganzen Dateipfad beim Bild anzeigen"), &QAction::toggled, this, [this] {
        for (auto& [slot, window] : m_windows) window->update_caption();
    });
    connect(m_header, &HeaderWindow::hiddenByUser, this, [this] {
        if (!m_closing) action("&Fits-Header")->setChecked(false);
    });
    // While the header window is active its editor gets Ctrl+C and Ctrl+Z.
    connect(m_header, &HeaderWindow::activeChanged, this, [this](bool active) {
        // Example: on activation, an action with Ctrl+C stores it in kv_taken_shortcut and is
        // cleared; on deactivation it gets Ctrl+C back and the property is emptied. Actions with
        // other shortcuts are left alone.
        for (Entry& e : m_entries) {
            const QKeySequence taken =
                e.action->property("kv_taken_shortcut").value<QKeySequence>();
            if (active && (e.action->shortcut() == QKeySequence("Ctrl+C") ||
                           e.action->shortcut() == QKeySequence("Ctrl+Z"))) {
                e.action->setProperty("kv_taken_shortcut", e.action->shortcut());
                e.action->setShortcut(QKeySequence());
            } else if (!active && !taken.isEmpty()) {
                e.action->setShortcut(taken);
                e.action->setProperty("kv_taken_shortcut", QVariant());
            }
        }
    });
}

// Applies stored geometry, side panel, default histogram place, CPU option and zoom to the freshly
// built window.
void MainWindow::apply_settings_at_start() {
    const Settings& s = m_wb.settings;
    // Size is applied only if both dimensions are positive; the position is always applied.
    if (s.main_window.width > 0 && s.main_window.height > 0)
        resize(s.main_window.width, s.main_window.height);
    move(s.main_window.left, s.main_window.top);
    m_side_panel->setVisible(s.side_panel);
    // The histogram window's place when the settings have none: 345 x 115, 6 pixels
    // inside the main window's right edge and 25 above its bottom.
    if (s.histogram_bounds.width < 0 || s.histogram_bounds.height < 0) {
        const QRect main = frameGeometry();
        m_wb.settings.histogram_bounds = {main.right() + 1 - 6 - 345, main.bottom() + 1 - 25 - 115,
                                          345, 115};
    }
    // With fewer than two hardware threads the multicore option cannot be chosen.
    if (hardware_threads() < 2) action("Mehrere CPU Kerne benutzen")->setEnabled(false);
    const int zoom = static_cast<int>(global_zoom_from_setting(s.global_zoom));
    // The zoom entry whose data equals the stored zoom is checked and its text, without &, shown
    // on the button.
    for (QAction* a : m_zoom_button->menu()->actions()) {
        if (a->data().toInt() != zoom) continue;
        a->setChecked(true);
        m_zoom_button->setText(a->text().remove('&'));
    }
}

// Gathers geometry, recent commands and histogram place into the settings just before they are
// saved.
void MainWindow::collect_settings_at_end() {
    Settings& s = m_wb.settings;
    // When maximised or minimised the normal geometry is stored, so the next start gets a usable
    // window size.
    const QRect g = isMaximized() || isMinimized() ? normalGeometry() : geometry();
    s.main_window = {g.x(), g.y(), g.width(), g.height()};
    // Only the newest three commands are kept.
    s.last_commands = m_last.newest_three();
    // A hidden histogram keeps the bounds stored before.
    if (m_histogram->isVisible()) {
        const QRect h = m_histogram->geometry();
        s.histogram_bounds = {h.x(), h.y(), h.width(), h.height()};
    }
}

// Item i shows recent_files[i]; empty paths hide their item, and the separator shows only if some
// path is set.
void MainWindow::rebuild_recent_menu() {
    bool any = false;
    for (size_t i = 0; i < m_recent.size(); ++i) {
        const std::string& path = m_wb.settings.recent_files[i];
        m_recent[i]->setVisible(!path.empty());
        // "&&" keeps an "&" in a path from becoming an accelerator mark.
        m_recent[i]->setText(QString("&%1 %2").arg(i + 1).arg(qs(path).replace("&", "&&")));
        any = any || !path.empty();
    }
    m_recent_separator->setVisible(any);
}

// Keeps, in stored order, only captions that still name a processing command without a submenu;
// unmatched ones are dropped and later ones move up.
void MainWindow::restore_last_commands() {
    std::array<std::string, 3> found;
    size_t n = 0;
    for (const std::string& caption : m_wb.settings.last_commands) {
        if (caption.empty()) continue;
        for (const Entry& e : m_entries) {
            if (e.processing && e.action->menu() == nullptr &&
                strip_accelerators(to_std(e.german)) == caption) {
                found[n++] = caption;
                break;
            }
        }
    }
    m_last.restore(found);
}

// ---------------------------------------------------------------------------------------
// State

void MainWindow::update_menus() {
    MenuInputs in;
    in.window_count = window_count();
    // A running batch is part of the inputs, since update_menus takes it into account.
    in.batch_running = m_batch && m_batch->running();
    const MenuState s = menu_state(m_wb, in);
    auto allowed = [&s](Need need) {
        switch (need) {
            case Need::always:
                return true;
            case Need::one_image:
                return s.one_image;
            case Need::two_images:
                return s.two_images;
            case Need::three_images:
                return s.three_images;
            case Need::colour:
                return s.colour_image;
            case Need::mono:
                return s.mono_image;
            case Need::selection:
                return s.selection;
            case Need::batch:
                return s.batch;
        }
        // An unknown need disables the action.
        return false;
    };
    for (Entry& e : m_entries) {
        if (e.action->menu()) continue;
        // An entry is enabled only if its command was marked built and its need is met.
        e.action->setEnabled(e.built && allowed(e.need));
    }
    // update_menus would otherwise re-enable the multicore option disabled in
    // apply_settings_at_start.
    if (hardware_threads() < 2) action("Mehrere CPU Kerne benutzen")->setEnabled(false);
    // The palette button shows the active slot's palette; colour models are switched by
    // the colour commands, which come later.
    m_palette_button->setEnabled(s.mono_image);
    const int active = m_wb.active_slot;
    if (SlotTable::valid(active) && m_wb.slot(active).used) {
        const SlotView& view = m_wb.slot(active).view;
        if (m_wb.slot(active).image.is_colour) {
            // Colour images show their model instead: colour_model 1 shows "YUV", anything else
            // "RGB".
            m_palette_button->setText(m_wb.slot(active).image.colour_model == 1 ? "YUV" : "RGB");
        } else {
            // The button shows the menu text of the palette whose mode equals the slot's display
            // mode; with no match it keeps its text.
            for (size_t i = 0; i < std::size(kPaletteModes); ++i)
                if (kPaletteModes[i] == view.display_mode)
                    m_palette_button->setText(m_palette_button->menu()
                                                  ->actions()
                                                  .at(static_cast<qsizetype>(i))
                                                  ->text()
                                                  .remove('&'));
        }
    }
    m_status_memory->setText(memory_text());
}

// The memory readout is computed from the workbench.
QString MainWindow::memory_text() const {
    return qs(memory_readout(m_wb));
}

QString MainWindow::processor_text() const {
    return m_status_left->text();
}

// The room for image windows: the MDI viewport less 4 pixels each way.
QSize MainWindow::available_area() const {
    return m_mdi->viewport()->size() - QSize(4, 4);
}

// Returns null for slots without a window.
ImageWindow* MainWindow::window_of(int slot) const {
    auto it = m_windows.find(slot);
    return it == m_windows.end() ? nullptr : it->second;
}

// Marks an existing menu entry as built; false means no such entry, so callers skip wiring it.
bool MainWindow::set_command_built(const QString& german_caption) {
    Entry* e = entry(german_caption);
    if (!e) return false;
    e->built = true;
    return true;
}

// Records the command among the last functions only if it is a processing entry and its action is
// enabled.
void MainWindow::run_command(QAction* a) {
    for (const Entry& e : m_entries) {
        if (e.action != a || !e.processing || !a->isEnabled()) continue;
        m_last.record(to_std(e.german));
    }
}

// Texts are reapplied even if loading failed; the status of the load is returned.
bool MainWindow::load_language(const std::string& folder) {
    const Status st = m_wb.language.load_from_folder(folder);
    translate();
    return st.ok();
}

// ---------------------------------------------------------------------------------------
// Slot windows

void MainWindow::show_slot(int slot) {
    if (!SlotTable::valid(slot) || !m_wb.slot(slot).used) return;
    if (ImageWindow* w = window_of(slot)) {
        w->refresh();
        m_mdi->setActiveSubWindow(w);
        return;
    }
    Slot& s = m_wb.slot(slot);
    s.view.redraw_requested = true;
    // The window is first built at 100 percent; the real zoom is set after its frame can be
    // measured.
    s.view.zoom_percent = 100;
    s.has_window = true;
    auto* w = new ImageWindow(m_wb, slot);
    m_mdi->addSubWindow(w);
    m_windows[slot] = w;
    // A window closed by the user reaches window_closed, which frees the slot in the workbench.
    connect(w, &ImageWindow::closed, this, &MainWindow::window_closed);
    connect(w, &ImageWindow::zoomChanged, this, [this](int n) {
        // A zoom change refits the window whose slot number is sent, then updates the menus.
        if (ImageWindow* zoomed = window_of(n)) zoomed->fit_to_image(available_area());
        update_menus();
    });
    connect(w, &ImageWindow::readout, this, [this](const QString& text) {
        if (text.isEmpty())
            statusBar()->clearMessage();
        else
            statusBar()->showMessage(text);
    });
    w->show();
    // The frame size is measured once from the first window and reused for all later windows.
    if (!m_frame_measured) {
        m_window_frame = w->frame_size();
        m_frame_measured = true;
    }
    // Example: a 1000 x 700 area with a 10 x 30 frame leaves 990 x 670 for the image when choosing
    // the zoom.
    const QSize room = available_area() - m_window_frame;
    s.view.zoom_percent =
        zoom_for_new_window(global_zoom_from_setting(m_wb.settings.global_zoom), s.image.width,
                            s.image.height, room.width(), room.height());
    w->refresh();
    w->fit_to_image(available_area());
    m_mdi->setActiveSubWindow(w);
    // The new window becomes the active slot even before the MDI activation signal is handled.
    m_wb.active_slot = slot;
    // The slot number may be the one the header window showed before it was freed.
    if (m_header->isVisible()) m_header->reload();
    update_menus();
}

void MainWindow::refresh_slot(int slot) {
    if (ImageWindow* w = window_of(slot)) w->refresh();
    update_menus();
}

// Closes a window at the host's request: the map entry goes first, so the window is no longer
// found, and the slot is not freed here.
void MainWindow::close_slot_window(int slot) {
    ImageWindow* w = window_of(slot);
    if (!w) return;
    m_windows.erase(slot);
    w->close_quietly();
    if (m_wb.active_slot == slot) m_wb.active_slot = -1;
    update_menus();
}

// Handles a window closed by the user: drops it from the map and lets the workbench close the
// slot.
void MainWindow::window_closed(int slot) {
    m_windows.erase(slot);
    kv::window_closed(m_wb, slot);
    if (m_wb.active_slot == slot) m_wb.active_slot = -1;
    if (m_header->isVisible() && m_header->shown_slot() == slot) m_header->reload();
    update_menus();
}

// Activation of a non-image window, or of none, keeps the active slot unless no image windows
// remain.
void MainWindow::active_window_changed(QMdiSubWindow* window) {
    if (auto* w = qobject_cast<ImageWindow*>(window)) {
        m_wb.active_slot = w->slot();
    } else if (m_windows.empty()) {
        m_wb.active_slot = -1;
    }
    update_menus();
}

// ---------------------------------------------------------------------------------------
// Commands

void MainWindow::open_paths(const QStringList& paths, OpenOrigin origin) {
    std::vector<std::string> list;
    for (const QString& p : paths) list.push_back(to_std(p));
    (void)open_files(m_wb, list, origin, to_std(m_open_dir));
    rebuild_recent_menu();
    update_menus();
}

void MainWindow::open_command() {
    const QStringList files = ask_open_files(m_wb, this, m_open_dir);
    // The dialog's "Vorschau" box may have changed the setting.
    action("&Vorschau Fenster anzeigen")->setChecked(m_wb.settings.open_preview);
    if (files.isEmpty()) return;
    open_paths(files, OpenOrigin::open_command);
}

// Lists the capture times of the chosen camera raw files in one message, or a note that none has
// one.
void MainWindow::timestamps_command() {
    const QStringList files = ask_open_files(m_wb, this, m_open_dir);
    if (files.isEmpty()) return;
    std::vector<std::string> paths;
    for (const QString& f : files) paths.push_back(to_std(f));
    const std::string lines = camera_raw_timestamps(m_wb, paths);
    m_wb.host().message(lines.empty() ? m_wb.tr(text_id(48, 7, 1),
                                                "Keine der Dateien hat eine Aufnahmezeit.")
                                      : lines);
}

// Builds the save filter list in the order FITS, BMP, JPEG, TIFF, PNG; save_command maps list
// indices to SaveFormat values, so this order must match that enum.
QStringList MainWindow::save_filters() const {
    const Settings& set = m_wb.settings;
    // Example: a fits_bitpix of 16 shows "16", 32 shows "32", any other value shows the
    // floating-point text.
    const QString depth = set.fits_bitpix == 16 ? "16"
                          : set.fits_bitpix == 32
                              ? "32"
                              : tr_text(m_wb.language, text_id(40, 14), "32 Fließkomma");
    const QString bits = tr_text(m_wb.language, text_id(40, 13), "Bittiefe");
    return {
        "FITS    (" + bits + "=" + depth + ") (*.fts *.fit)",
        "BITMAP (*.bmp)",
        "JPEG    (" + QString::number(set.jpeg_quality) + "% " +
            tr_text(m_wb.language, text_id(40, 15), "Qualität") + ") (*.jpg)",
        "TIFF    (" + bits + "=16) (*.tif)",
        "PNG    (" + bits + "=8) (*.png)",
    };
}

// Saves the active slot under a name and format chosen in the file dialog.
void MainWindow::save_command() {
    const int slot = m_wb.active_slot;
    if (!SlotTable::valid(slot) || !m_wb.slot(slot).used) return;
    const QStringList filters = save_filters();
    const QString current = qs(m_wb.slot(slot).file_name);
    // The filter preselected is the one whose index is the format of the current file name's
    // extension.
    QString selected = filters[static_cast<int>(format_for_extension(to_std(current)))];
    // The writers ask before replacing a file themselves.
    const QString name = QFileDialog::getSaveFileName(
        this, tr_text(m_wb.language, text_id(40, 6), "Speichern"), current, filters.join(";;"),
        &selected, QFileDialog::DontConfirmOverwrite);
    if (name.isEmpty()) return;
    // indexOf gives -1 for an unknown filter, which max turns into 0, i.e. FITS.
    const auto format = static_cast<SaveFormat>(std::max<qsizetype>(0, filters.indexOf(selected)));
    save_slot_as(slot, name, format);
}

// Writes the slot; a cancel is silent, an error shows the path on a new line, and success adds the
// slot's file name to the recent files and updates its caption.
bool MainWindow::save_slot_as(int slot, const QString& name, SaveFormat format) {
    const Status st = save_file(m_wb, slot, to_std(name), format);
    if (st.code() == Error::cancelled) return false;
    if (!st.ok()) {
        m_host.message(m_wb.tr(text_id(40, 7), "Fehler beim Abspeichern der Datei") + "\r\n" +
                       to_std(name));
        return false;
    }
    add_recent_file(m_wb.settings.recent_files, m_wb.slot(slot).file_name, to_std(m_open_dir));
    rebuild_recent_menu();
    if (ImageWindow* w = window_of(slot)) w->update_caption();
    return true;
}

// Closing goes through the window's normal close, so window_closed frees the slot.
void MainWindow::close_command() {
    if (auto* w = qobject_cast<ImageWindow*>(m_mdi->activeSubWindow())) w->close();
}

// Shows the last functions, newest first, as copies of their actions at the cursor; nothing is
// shown without windows, without history or while busy.
void MainWindow::last_functions_popup() {
    if (m_windows.empty() || m_last.empty() || m_wb.busy) return;
    QMenu popup(this);
    popup.setObjectName("LastFunctions");
    for (const std::string& caption : m_last.newest_first()) {
        for (const Entry& e : m_entries) {
            if (!e.processing || e.action->menu() ||
                strip_accelerators(to_std(e.german)) != caption)
                continue;
            QAction* copy = popup.addAction(e.action->text());
            // A copy mirrors the original's enabled state, and triggering it triggers the
            // original, so the normal handlers run.
            copy->setEnabled(e.action->isEnabled());
            QAction* original = e.action;
            connect(copy, &QAction::triggered, original, &QAction::trigger);
            break;
        }
    }
    // exec blocks until the menu closes; the popup and its copies are destroyed on return.
    popup.exec(QCursor::pos());
}

void MainWindow::about_command() {
    message_dialog(m_wb.language,
                   QString("Kelvarin %1\n").arg(QApplication::applicationVersion()) +
                       tr_text(m_wb.language, text_id(40, 8), "Werkbank für astronomische Bilder"),
                   MessageKind::information, MessageButtons::ok);
}

// Tiles visible, non-minimised windows in columns or rows of equal size; example: three windows in
// a 900 pixel wide area get 300 pixels each, and a remainder of the division stays unused.
void MainWindow::arrange_side_by_side(bool columns) {
    QList<QMdiSubWindow*> shown;
    for (QMdiSubWindow* w : m_mdi->subWindowList())
        if (w->isVisible() && !w->isMinimized()) shown << w;
    if (shown.isEmpty()) return;
    const QSize area = m_mdi->viewport()->size();
    const int n = static_cast<int>(shown.size());
    for (int i = 0; i < n; ++i) {
        shown[i]->showNormal();
        if (columns) {
            const int w = area.width() / n;
            shown[i]->setGeometry(i * w, 0, w, area.height());
        } else {
            const int h = area.height() / n;
            shown[i]->setGeometry(0, i * h, area.width(), h);
        }
    }
}

// Lines minimised windows up left to right along the bottom of the viewport.
void MainWindow::arrange_icons() {
    int x = 0;
    const int bottom = m_mdi->viewport()->height();
    for (QMdiSubWindow* w : m_mdi->subWindowList()) {
        if (!w->isMinimized()) continue;
        w->move(x, bottom - w->height());
        x += w->width();
    }
}

void MainWindow::minimise_all() {
    for (QMdiSubWindow* w : m_mdi->subWindowList()) w->showMinimized();
    arrange_icons();
}

void MainWindow::fit_active() {
    if (auto* w = qobject_cast<ImageWindow*>(m_mdi->activeSubWindow()))
        w->fit_to_image(available_area());
}

void MainWindow::fit_all_visible() {
    for (auto& [slot, w] : m_windows)
        if (w->isVisible() && !w->isMinimized()) w->fit_to_image(available_area());
}

// Stores the zoom setting, shows its caption on the button and re-zooms every open window whose
// zoom changes.
void MainWindow::set_global_zoom(int setting) {
    m_wb.settings.global_zoom = setting;
    for (QAction* a : m_zoom_button->menu()->actions())
        if (a->data().toInt() == setting) m_zoom_button->setText(a->text().remove('&'));
    const GlobalZoom global = global_zoom_from_setting(setting);
    for (auto& [slot, w] : m_windows) {
        SlotView& view = m_wb.slot(slot).view;
        const Image& im = m_wb.slot(slot).image;
        const int zoom = zoom_for_open_window(global, im.width, im.height, view.zoom_percent);
        // Windows already at the new zoom are neither redrawn nor refitted.
        if (zoom == view.zoom_percent) continue;
        view.zoom_percent = zoom;
        view.redraw_requested = true;
        w->refresh();
        w->fit_to_image(available_area());
    }
    update_menus();
}

// setChecked emits toggled, which calls this method again with the same value; the check test then
// stops the repetition.
void MainWindow::toggle_header_window(bool on) {
    if (action("&Fits-Header")->isChecked() != on) action("&Fits-Header")->setChecked(on);
    m_wb.settings.header_window = on;
    if (!on) {
        m_header->hide();
        return;
    }
    // The header window is placed next to the main window only the first time it shows.
    if (!m_header->placed()) place_header_window();
    m_header->show();
}

void MainWindow::toggle_histogram_window(bool on) {
    if (action("&Histogramm")->isChecked() != on) action("&Histogramm")->setChecked(on);
    m_wb.settings.histogram_window = on;
    if (!on) {
        m_histogram->hide();
        return;
    }
    const WindowBounds& b = m_wb.settings.histogram_bounds;
    // Stored bounds are applied only when the window is hidden, so opening does not move a window
    // already shown.
    if (b.width > 0 && b.height > 0 && !m_histogram->isVisible()) {
        m_histogram->resize(b.width, b.height);
        m_histogram->move(b.left, b.top);
    }
    m_histogram->show();
    // The histogram then shows the active slot.
    m_histogram->follow_active_slot();
}

void MainWindow::show_progress(int percent, const QString& label) {
    // The bar sits in the window of the slot being computed, else the active one.
    int slot = m_wb.result_slot;
    if (!window_of(slot)) slot = m_wb.active_slot;
    if (ImageWindow* w = window_of(slot)) w->show_progress(percent, label);
    // A finished command clears every bar it may have left behind.
    if (percent >= 100)
        for (auto& [n, w] : m_windows) w->show_progress(100, QString());
}

// Example: a main window at left 0, width 1200, and a header 300 wide gives left 894; a visible
// side panel moves it to 824, and the top is 74 below the main window's.
void MainWindow::place_header_window() {
    const QRect main = frameGeometry();
    int left = main.left() + main.width() - m_header->frameGeometry().width() - 6;
    if (m_side_panel->isVisible()) left -= 70;
    m_header->move(left, main.top() + 74);
    m_header->mark_placed();
}

// Asks for the black or white percentage; black is clamped to 0 to 50, white to 51 to 100, so
// entering 40 for white stores 51.
void MainWindow::ask_percent(bool black) {
    double& field = black ? m_wb.settings.black_percent : m_wb.settings.white_percent;
    const Language& l = m_wb.language;
    auto value = prompt_value(
        l, black ? tr_text(l, text_id(40, 9), "Schwarz") : tr_text(l, text_id(40, 10), "Weiß"),
        black ? tr_text(l, text_id(40, 11), "Bei wieviel % soll der Schwarzwert liegen:")
              : tr_text(l, text_id(40, 12), "Bei wieviel % soll der Weißwert liegen:"),
        qs(format_double(field)));
    if (!value) return;
    // Unparsable or infinite input leaves the value as it was.
    if (auto v = parse_double(to_std(*value), true); v && std::isfinite(*v))
        field = black ? std::clamp(*v, 0.0, 50.0) : std::clamp(*v, 51.0, 100.0);
    refresh_value_captions();
}

// ---------------------------------------------------------------------------------------
// Events

void MainWindow::closeEvent(QCloseEvent* event) {
    // m_closing keeps the hiddenByUser handlers from unchecking the window actions, so the saved
    // settings keep those windows open.
    m_closing = true;
    m_header->set_closing(true);
    m_command_line_timer.stop();
    (void)request_abort_and_wait(
        m_wb, kCloseWait, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); });
    // Settings are gathered after the wait and before any window closes, so the geometry is that
    // of the open window.
    collect_settings_at_end();
    const std::string path = settings_path_for_writing(m_program_dir);
    // A failed write leaves the previous file as it was; the program ends all the same.
    if (!path.empty()) (void)save_settings(path, m_wb.settings);
    // The loop walks a copy of the map, so it does not depend on m_windows staying unchanged while
    // windows close.
    for (auto& [slot, w] : std::map<int, ImageWindow*>(m_windows)) w->close_quietly();
    m_windows.clear();
    // All slots are freed after their windows are gone.
    release_all_slots(m_wb);
    m_header->hide();
    m_histogram->hide();
    event->accept();
}

// Any drag carrying URLs is accepted here; the extensions are checked only on drop.
void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

// The drop counts as accepted only if at least one file was opened.
void MainWindow::dropEvent(QDropEvent* event) {
    if (open_dropped(event->mimeData()->urls()) > 0) event->acceptProposedAction();
}

// Keeps only local files whose extension is loadable, including user raw formats, opens them
// quietly and returns how many.
int MainWindow::open_dropped(const QList<QUrl>& urls) {
    const auto extensions = loadable_extensions(user_raw_extensions(m_wb));
    QStringList paths;
    for (const QUrl& url : urls) {
        const QString path = url.toLocalFile();
        if (!path.isEmpty() && has_loadable_extension(to_std(path), extensions)) paths << path;
    }
    if (!paths.isEmpty()) open_paths(paths, OpenOrigin::quiet);
    return static_cast<int>(paths.size());
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    // Esc stops a running command; with nothing running the flag stays clear so the next
    // command does not stop at once.
    if (event->key() == Qt::Key_Escape && m_wb.busy) {
        m_wb.abort_requested = true;
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// The header window moves with the main window by the change between the last and the current
// frame geometry.
void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    const QRect now = frameGeometry();
    if (m_header->isVisible() && m_last_geometry.isValid()) {
        const WindowBounds b = follow_main_window(bounds_of(m_last_geometry), bounds_of(now),
                                                  bounds_of(m_header->frameGeometry()));
        m_header->move(b.left, b.top);
    }
    m_last_geometry = now;
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    const QRect now = frameGeometry();
    // Unlike moveEvent, m_header is tested before it is used.
    if (m_header && m_header->isVisible() && m_last_geometry.isValid()) {
        const WindowBounds b = follow_main_window(bounds_of(m_last_geometry), bounds_of(now),
                                                  bounds_of(m_header->frameGeometry()));
        m_header->move(b.left, b.top);
    }
    // The baseline only moves while the window is visible, so sizes set before start() do not
    // count as changes.
    if (isVisible()) m_last_geometry = now;
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // A Qt language change reapplies the texts.
    if (event->type() == QEvent::LanguageChange) translate();
}

}  // namespace kv::gui
