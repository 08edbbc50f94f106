/*
 * Builds the open dialog as a non-native QFileDialog for several existing files, with a framed
 * preview panel added as an extra column of its grid layout. A timer runs for the dialog's whole
 * life and calls preview_tick, which does nothing unless the box is ticked and the first selected
 * path is a new regular file. A new file is sent to the engine for a preview, and show_picture
 * places the result in the panel with the size text above it. Switching the box writes the setting
 * back and clears the panel.
 */
#include "open_dialog.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QPixmap>
#include <filesystem>
#include <new>

#include "workbench/file_filters.h"
#include "colour/load_commands.h"
#include "workbench/preview.h"
#include "workbench/raw_adapter.h"
#include "qt_adapter.h"

namespace kv::gui {
namespace {

// Fixed size of the preview panel; it is also the minimum width of the grid column holding it and
// part of the dialog's starting width.
constexpr int kPanelWidth = 286;
constexpr int kPanelHeight = 224;

// Turns each engine filter into a Qt name filter "caption (patterns)"; for example a caption X
// with patterns *.x and *.y gives "X (*.x *.y)".
QStringList name_filters(const Workbench& wb) {
    const Language& language = wb.language;
    QStringList out;
    // Built with every dialog, so the user raw formats changed since the last one count.
    for (const FileFilter& f : open_dialog_filters(user_raw_extensions(wb))) {
        QStringList patterns;
        for (const std::string& p : f.patterns) patterns << qs(p);
        // The format names read the same in every language; the list of all formats not.
        const QString caption = f.caption == "Alle Formate"
                                    ? tr_text(language, text_id(43, 5), f.caption)
                                    : qs(f.caption);
        out << caption + " (" + patterns.join(' ') + ")";
    }
    return out;
}

}  // namespace

OpenDialog::OpenDialog(Workbench& wb, QWidget* parent, const QString& directory)
    : QFileDialog(parent, tr_text(wb.language, text_id(43, 1), "Öffnen"), directory), m_wb(wb) {
    // The desktop's own dialog takes no extra widgets.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::ExistingFiles);
    setAcceptMode(QFileDialog::AcceptOpen);
    setNameFilters(name_filters(wb));

    m_panel = new QFrame(this);
    m_panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_panel->setFixedSize(kPanelWidth, kPanelHeight);
    m_box = new QCheckBox(tr_text(wb.language, text_id(43, 2), "Vorschau"), m_panel);
    m_box->setToolTip(tr_text(wb.language, text_id(43, 3), "Vorschau ein-/ausschalten"));
    m_box->move(6, 5);
    m_box->setChecked(wb.settings.open_preview);
    m_size = new QLabel(m_panel);
    m_size->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_size->setGeometry(0, 5, kPanelWidth, m_box->sizeHint().height());
    m_picture = new QLabel(m_panel);
    m_picture->setScaledContents(true);
    m_picture->hide();
    // The box is drawn last so the centred size text never covers it.
    m_box->raise();

    // When the dialog's layout is a grid, the panel takes a new column to the right that spans
    // every row; otherwise it is put into no layout.
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        grid->addWidget(m_panel, 0, grid->columnCount(), grid->rowCount(), 1, Qt::AlignTop);
        grid->setColumnMinimumWidth(grid->columnCount() - 1, kPanelWidth);
    }
    // At least 560 pixels plus the panel wide and 420 high, or larger when the dialog's own size
    // hint asks for more.
    resize(sizeHint().expandedTo(QSize(560 + kPanelWidth, 420)));

    connect(m_box, &QCheckBox::toggled, this, &OpenDialog::preview_switched);
    // The timer is never stopped; preview_tick decides whether a tick does work, so switching the
    // box needs no timer handling.
    m_timer.setInterval(kPreviewInterval);
    connect(&m_timer, &QTimer::timeout, this, &OpenDialog::preview_tick);
    m_timer.start();
}

QString OpenDialog::current_file() const {
    const QStringList files = selectedFiles();
    // With several selected files only the first is previewed; empty when nothing is selected.
    return files.isEmpty() ? QString() : files.front();
}

void OpenDialog::preview_tick() {
    // m_building keeps a tick that arrives while a preview is still being built from starting a
    // second build.
    if (!m_box->isChecked() || m_building) return;
    const QString path = current_file();
    // Comparing with m_last means each file is previewed once per selection, not on every tick.
    if (path.isEmpty() || path == m_last) return;
    const std::string target = preview_target(to_std(path));
    std::error_code ec;
    // Folders, devices and pipes have no preview, and reading a pipe would block.
    if (!std::filesystem::is_regular_file(target, ec)) return;
    // m_last is set before building, so a file whose preview fails is not tried again on every
    // tick; it stays without a picture until the box is switched off and on again.
    m_last = path;
    m_building = true;
    Result<PicturePreview> preview = Status{Error::unsupported, ""};
    // Only allocation failure is caught; it becomes an out-of-memory status and is shown as no
    // picture.
    try {
        preview = image_file_preview(m_wb, to_std(path));
    } catch (const std::bad_alloc&) {
        preview = Status{Error::out_of_memory, "no memory for the preview"};
    }
    m_building = false;
    if (preview.ok())
        show_picture(to_qimage(preview->bitmap), preview->full_width, preview->full_height);
    else
        show_picture({}, 0, 0);
}

void OpenDialog::show_picture(const QImage& picture, int full_width, int full_height) {
    // The size text is set on every call, also with 0 x 0 after a failed preview.
    m_size->setText(qs(preview_label(m_wb, full_width, full_height)));
    if (picture.isNull() || full_width < 1 || full_height < 1) {
        m_picture->hide();
        return;
    }
    // The label gets exactly the picture's size at the position preview_placement gives, so the
    // scaled contents draw it at 1:1.
    const PreviewPlacement at = preview_placement({picture.width(), picture.height()});
    m_picture->setGeometry(at.left, at.top, picture.width(), picture.height());
    m_picture->setPixmap(QPixmap::fromImage(picture));
    m_picture->show();
}

void OpenDialog::preview_switched(bool on) {
    // Written at once, so the next dialog starts with the box as the user left it.
    m_wb.settings.open_preview = on;
    if (on) return;  // the next tick shows the current file
    // Clearing m_last makes the same file preview again once the box is ticked.
    m_last.clear();
    m_size->clear();
    m_picture->hide();
}

QStringList ask_open_files(Workbench& wb, QWidget* parent, QString& directory) {
    OpenDialog dialog(wb, parent, directory);
    // On cancel, directory keeps its old value.
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList files = dialog.selectedFiles();
    if (!files.isEmpty()) directory = QFileInfo(files.front()).absolutePath();
    return files;
}

}  // namespace kv::gui
