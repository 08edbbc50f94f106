/*
 * An editor for the workbench's user raw formats, one tab per format index. fill() copies the
 * current tab's format into the widgets under the m_filling guard. Every edit, combo or checkbox
 * change calls write_back(), which copies all widgets into that same format, so the workbench
 * holds what is shown. Switching tabs only refills, while the load button replaces the current
 * tab's format from a rawdef file chosen by its trailing digit. The save button checks the format
 * before writing it under the current tab's number.
 */
#include "user_raw_dialog.h"

#include <algorithm>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include "colour/debayer_commands.h"
#include "core/language_file.h"
#include "core/numbers.h"
#include "qt_adapter.h"
#include "workbench/raw_adapter.h"

namespace kv::gui {
namespace {

// Texts of the dialog: key [6.k] of section 48.
constexpr uint32_t text(uint32_t k) {
    // Every text of this dialog is text_id(48, 6, k); the constructor's tr lambda passes only k
    // and the German fallback.
    return text_id(48, 6, k);
}

// "Name|*.ext" of the language file as a Qt filter "Name (*.ext)".
QString qt_filter(const std::string& filter) {
    // Example: "Bilder|*.fit" becomes "Bilder (*.fit)". A string without a bar is used unchanged
    // as the filter.
    const size_t bar = filter.find('|');
    if (bar == std::string::npos) return qs(filter);
    return qs(filter.substr(0, bar)) + " (" + qs(filter.substr(bar + 1)) + ")";
}

// The open and save dialogs of format files.
QString format_file_filter(const Workbench& wb) {
    // With the German fallback this gives "Eigenes RAW Format (rawdef*.ini)", so the file dialogs
    // offer only rawdef files.
    return qt_filter(wb.tr(text(18), "Eigenes RAW Format") + "|rawdef*.ini");
}

}  // namespace

UserRawDialog::UserRawDialog(Workbench& wb, std::string program_dir, QWidget* parent)
    : QDialog(parent), m_wb(wb), m_program_dir(std::move(program_dir)) {
    setObjectName("UserRawDialog");
    setModal(false);
    auto tr = [&wb](uint32_t k, const char* german) { return tr_text(wb.language, text(k), german); };
    setWindowTitle(tr(1, "Eigene RAW Formate erstellen"));

    m_tabs = new QTabBar(this);
    // Tabs are labelled 1..kUserRawFormatCount, while their indices start at 0 and serve as the
    // index into user_raw_formats.
    for (int n = 1; n <= kUserRawFormatCount; ++n) m_tabs->addTab(QString::number(n));

    auto* grid = new QGridLayout;
    int row = 0;
    auto add_row = [&](const QString& label, QWidget* field, const QString& unit) {
        grid->addWidget(new QLabel(label, this), row, 0);
        grid->addWidget(field, row, 1);
        if (!unit.isEmpty()) grid->addWidget(new QLabel(unit, this), row, 2);
        ++row;
    };
    m_extension = new QLineEdit(this);
    m_extension->setToolTip(tr(3, "Muss für die 5 Formate unterschiedlich sein!"));
    add_row(tr(2, "Dateierweiterung"), m_extension, {});
    m_header = new QLineEdit(this);
    add_row(tr(4, "Headerlänge"), m_header, tr(5, "Bytes"));
    m_width = new QLineEdit(this);
    add_row(tr(6, "Bildbreite"), m_width, tr(7, "Pixel"));
    m_height = new QLineEdit(this);
    add_row(tr(8, "Bildhöhe"), m_height, tr(7, "Pixel"));
    m_bits = new QComboBox(this);
    m_bits->addItems({"8", "16"});
    add_row(tr(9, "Bits pro Pixel"), m_bits, {});
    // The byte orders keep their names in every language, as the format files write them.
    m_byte_order = new QComboBox(this);
    m_byte_order->addItems({"Intel", "Win"});
    add_row(tr(10, "Byte Reihenfolge"), m_byte_order, {});
    m_used = new QCheckBox(tr(11, "Dieses Raw Format verwenden"), this);
    grid->addWidget(m_used, row++, 0, 1, 3);
    m_interpolation = new QCheckBox(tr(12, "Farbinterpolation"), this);
    grid->addWidget(m_interpolation, row++, 0, 1, 3);
    m_fcm = new QLineEdit(this);
    // The path is set only through the "..." button or set_fcm_file, hence read-only; write_back
    // still copies its text.
    m_fcm->setReadOnly(true);
    m_fcm->setMinimumWidth(240);  // room for a path
    m_fcm_button = new QToolButton(this);
    m_fcm_button->setText("...");
    m_fcm_button->setToolTip(tr(14, "Datei zur Farbinterpolation öffnen"));
    grid->addWidget(new QLabel(tr(13, "*.fcm Datei"), this), row, 0);
    grid->addWidget(m_fcm, row, 1);
    grid->addWidget(m_fcm_button, row++, 2);

    m_load = new QToolButton(this);
    m_load->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
    m_load->setToolTip(tr(15, "RAW Format laden"));
    m_save = new QToolButton(this);
    m_save->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    m_save->setToolTip(tr(16, "Die Einstellungen für dieses Format speichern"));
    m_close = new QPushButton(tr(17, "Fenster schliessen"), this);
    // Turning off auto-default stops Enter in a field from triggering the close button.
    m_close->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_load);
    buttons->addWidget(m_save);
    buttons->addStretch(1);
    buttons->addWidget(m_close);

    auto* top = new QVBoxLayout(this);
    top->addWidget(m_tabs);
    top->addLayout(grid);
    top->addLayout(buttons);

    connect(m_tabs, &QTabBar::currentChanged, this, [this] { fill(); });
    for (QLineEdit* e : {m_extension, m_header, m_width, m_height})
        connect(e, &QLineEdit::textEdited, this, [this] { write_back(); });
    for (QComboBox* c : {m_bits, m_byte_order})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { write_back(); });
    connect(m_used, &QCheckBox::toggled, this, [this] { write_back(); });
    // Refilling after the write-back enables or disables the .fcm field and button to match the
    // new interpolation state.
    connect(m_interpolation, &QCheckBox::toggled, this, [this] {
        write_back();
        fill();
    });
    connect(m_fcm_button, &QToolButton::clicked, this, [this] { pick_fcm_file(); });
    connect(m_load, &QToolButton::clicked, this, [this] { pick_format_file(); });
    connect(m_save, &QToolButton::clicked, this, [this] { pick_save_file(); });
    connect(m_close, &QPushButton::clicked, this, [this] {
        hide();
        Q_EMIT formatsClosed();
    });
    fill();
}

void UserRawDialog::start() {
    fill();
    show();
    raise();
    activateWindow();
}

int UserRawDialog::current_format() const {
    // A tab bar without tabs reports -1; the max turns that into 0 so the vector index stays
    // valid.
    return std::max(m_tabs->currentIndex(), 0);
}

void UserRawDialog::select_format(int index) {
    m_tabs->setCurrentIndex(index);
}

void UserRawDialog::fill() {
    // Filling the fields must not write them back half-filled.
    m_filling = true;
    const UserRawFormat& f = m_wb.user_raw_formats[size_t(current_format())];
    m_extension->setText(qs(f.extension));
    m_header->setText(QString::number(f.header_length));
    m_width->setText(QString::number(f.width));
    m_height->setText(QString::number(f.height));
    // Any depth other than 16 shows as 8, and any non-Intel order shows as "Win".
    m_bits->setCurrentIndex(f.bits_per_pixel == 16 ? 1 : 0);
    m_byte_order->setCurrentIndex(f.byte_order_intel ? 0 : 1);
    m_used->setChecked(f.used);
    m_interpolation->setChecked(f.colour_interpolation);
    m_fcm->setText(qs(f.fcm_path));
    m_fcm->setEnabled(f.colour_interpolation);
    m_fcm_button->setEnabled(f.colour_interpolation);
    m_filling = false;
}

void UserRawDialog::write_back() {
    // Without this guard, each combo or checkbox that fill() sets would write back a mix of the
    // new tab's and the old tab's widget values.
    if (m_filling) return;
    UserRawFormat& f = m_wb.user_raw_formats[size_t(current_format())];
    // Text, choice and flag fields are stored first, so they are kept even when a number field
    // below fails to parse.
    f.extension = to_std(m_extension->text());
    f.colour_interpolation = m_interpolation->isChecked();
    f.fcm_path = to_std(m_fcm->text());
    f.used = m_used->isChecked();
    f.bits_per_pixel = m_bits->currentIndex() == 1 ? 16 : 8;
    f.byte_order_intel = m_byte_order->currentIndex() == 0;
    // Whole numbers in field order; a field that is no number ends the write-back.
    for (auto [edit, field] : {std::pair{m_header, &f.header_length}, std::pair{m_width, &f.width},
                               std::pair{m_height, &f.height}}) {
        const auto v = parse_int(trim(to_std(edit->text())));
        // Example: header "512" and width "abc" store the header but leave width and height
        // unchanged. A value outside int32 stops the loop the same way.
        if (!v || *v < INT32_MIN || *v > INT32_MAX) return;
        *field = static_cast<int32_t>(*v);
    }
}

void UserRawDialog::set_fcm_file(const QString& path) {
    m_fcm->setText(path);
    write_back();
}

bool UserRawDialog::load_format_named(const QString& chosen) {
    const QString base = QFileInfo(chosen).completeBaseName();
    // Example: "rawdef3.ini" gives the base name "rawdef3" and m = 3. A name without a trailing
    // digit, a 0, or a digit above kUserRawFormatCount is refused.
    if (base.isEmpty() || !base.back().isDigit()) return false;
    const int m = base.back().digitValue();
    if (m < 1 || m > kUserRawFormatCount) return false;
    const int n = current_format() + 1;
    // Only the digit of the chosen name matters. The file read is the program folder's file for m,
    // whichever folder was browsed, and its format lands in the current tab n, not in tab m.
    UserRawFormat f = read_user_raw_format_file(
        m_wb, n, to_std(QDir(qs(m_program_dir)).filePath(qs(user_raw_format_file_name(m)))));
    m_wb.user_raw_formats[size_t(n - 1)] = f;
    fill();
    return true;
}

bool UserRawDialog::save_current_format() {
    const int n = current_format() + 1;
    // A format that fails the check is not saved and returns false. A failed write shows its
    // status detail through the host.
    if (!check_user_raw_format(m_wb, n, m_wb.user_raw_formats[size_t(n - 1)])) return false;
    const Status s = save_user_raw_format(m_wb, n, m_program_dir);
    if (!s.ok()) m_wb.host().message(s.detail());
    return s.ok();
}

void UserRawDialog::pick_fcm_file() {
    const QString path = QFileDialog::getOpenFileName(
        this, QString(), m_fcm->text(),
        qt_filter(m_wb.tr(debayer_text(kDtFcmFilter), "Kelvarin Farb-CCD Mosaik|*.fcm")));
    if (!path.isEmpty()) set_fcm_file(path);
}

void UserRawDialog::pick_format_file() {
    const QString path = QFileDialog::getOpenFileName(this, QString(), qs(m_program_dir),
                                                      format_file_filter(m_wb));
    if (!path.isEmpty()) load_format_named(path);
}

void UserRawDialog::pick_save_file() {
    // The format is always saved under its own number, where the program reads it at
    // start; the dialog only confirms the save.
    const QString proposed = QDir(qs(m_program_dir))
                                 .filePath(qs(user_raw_format_file_name(current_format() + 1)));
    const QString path =
        QFileDialog::getSaveFileName(this, QString(), proposed, format_file_filter(m_wb));
    // The chosen path itself is not used; only an empty path, from a cancelled dialog, stops the
    // save.
    if (!path.isEmpty()) save_current_format();
}

}  // namespace kv::gui
