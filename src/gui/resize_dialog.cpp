/*
 * Builds the resize dialog with two tabs, factors and pixel counts, plus proportion, interpolation
 * method and anti-moiré options. start fills the counts from the active image and shows the dialog
 * without blocking; edits keep the other axis in proportion and enable anti-moiré only when some
 * valid value shrinks the image. OK hides the dialog, reads the current tab, turns counts into
 * factors, runs resize_command under run_guarded and emits resized with the slot it returns.
 * Factor presets hold the factor texts, the method and the anti-moiré option and are saved to or
 * loaded from files.
 */
#include "resize_dialog.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/numbers.h"
#include "process/geometry/geometry.h"
#include "process/geometry/geometry_commands.h"
#include "command_runner.h"
#include "qt_adapter.h"

namespace kv::gui {
namespace {

// Accepts any number above zero after trimming; "0", "-1", text and NaN (which fails the > 0 test)
// give nullopt.
std::optional<double> positive_number(const QString& text) {
    auto v = parse_double(trim(to_std(text)));
    if (!v || !(*v > 0)) return std::nullopt;
    return *v;
}

// Counts must be from 1 to 1e9, which keeps them within int.
std::optional<int> positive_count(const QString& text) {
    auto v = parse_int(trim(to_std(text)));
    if (!v || *v <= 0 || *v > 1'000'000'000) return std::nullopt;
    return static_cast<int>(*v);
}

}  // namespace

ResizeDialog::ResizeDialog(Workbench& wb, QWidget* parent) : QDialog(parent), m_wb(wb) {
    // Dialog texts are looked up by key within text_id(43, …), falling back to the German caption.
    auto tr = [&wb](uint32_t key, const char* german) {
        return tr_text(wb.language, text_id(43, key), german);
    };
    setWindowTitle(tr(20, "Bildgröße ändern"));
    setObjectName("ResizeDialog");

    m_tabs = new QTabWidget(this);
    auto* factor_page = new QWidget(m_tabs);
    auto* factor_form = new QFormLayout;
    // Both factors start at 1.0, so mirroring with proportion on begins from equal factors.
    m_fx = new QLineEdit("1.0", factor_page);
    m_fy = new QLineEdit("1.0", factor_page);
    factor_form->addRow(tr(21, "Horizontal"), m_fx);
    factor_form->addRow(tr(22, "Vertikal"), m_fy);
    auto* open = new QToolButton(factor_page);
    open->setText(tr(23, "Größenverhältnis öffnen"));
    open->setObjectName("OpenRatio");
    auto* save = new QToolButton(factor_page);
    save->setText(tr(24, "Größenverhältnis speichern"));
    save->setObjectName("SaveRatio");
    auto* files = new QHBoxLayout;
    files->addWidget(open);
    files->addWidget(save);
    auto* factor_box = new QVBoxLayout(factor_page);
    factor_box->addLayout(factor_form);
    factor_box->addLayout(files);
    m_tabs->addTab(factor_page, tr(25, "Faktor"));

    auto* count_page = new QWidget(m_tabs);
    auto* count_form = new QFormLayout(count_page);
    m_nx = new QLineEdit(count_page);
    m_ny = new QLineEdit(count_page);
    count_form->addRow(tr(21, "Horizontal"), m_nx);
    count_form->addRow(tr(22, "Vertikal"), m_ny);
    m_tabs->addTab(count_page, tr(26, "Pixelanzahl"));

    auto* proportion = new QGroupBox(tr(27, "Proportion"), this);
    m_proportion = new QCheckBox(tr(28, "erhalten"), proportion);
    m_proportion->setChecked(true);
    (new QVBoxLayout(proportion))->addWidget(m_proportion);

    auto* method_box = new QGroupBox(tr(29, "Interpolation"), this);
    auto* method_layout = new QVBoxLayout(method_box);
    m_methods = new QButtonGroup(this);
    const char* names[] = {"Linear", "Neuro", "Bikubisch", "dSinc", "Lanczos3"};
    // Button ids are the indices 0..kInterpolationCount-1, the same index kept in
    // settings.interpolation and passed to interpolation_from_index; names has five entries, so
    // kInterpolationCount must not exceed five.
    for (int i = 0; i < kInterpolationCount; ++i) {
        auto* b = new QRadioButton(tr(30 + static_cast<uint32_t>(i), names[i]), method_box);
        m_methods->addButton(b, i);
        method_layout->addWidget(b);
    }
    // An out-of-range setting is clamped so that one button is always checked.
    const int method = std::clamp(wb.settings.interpolation, 0, kInterpolationCount - 1);
    m_methods->button(method)->setChecked(true);

    m_anti_moire = new QCheckBox(tr(35, "Anti Moiré"), this);
    // Ticked by default, but it only takes effect while enabled; see accept_values.
    m_anti_moire->setChecked(true);

    auto* ok = new QPushButton(tr_text(wb.language, text_id(6, 1), "&OK"), this);
    auto* cancel = new QPushButton(tr_text(wb.language, text_id(6, 2), "&Abbrechen"), this);
    ok->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(proportion);
    layout->addWidget(method_box);
    layout->addWidget(m_anti_moire);
    layout->addLayout(buttons);

    connect(m_fx, &QLineEdit::textEdited, this,
            [this](const QString& t) { factor_edited(false, t); });
    connect(m_fy, &QLineEdit::textEdited, this,
            [this](const QString& t) { factor_edited(true, t); });
    connect(m_nx, &QLineEdit::textEdited, this,
            [this](const QString& t) { count_edited(false, t); });
    connect(m_ny, &QLineEdit::textEdited, this,
            [this](const QString& t) { count_edited(true, t); });
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] { update_anti_moire(); });
    connect(open, &QToolButton::clicked, this, &ResizeDialog::open_preset_file);
    connect(save, &QToolButton::clicked, this, &ResizeDialog::save_preset_file);
    connect(ok, &QPushButton::clicked, this, [this] {
        const int slot = accept_values();
        if (slot >= 0) Q_EMIT resized(slot);
    });
    // Cancel only hides; the dialog keeps its values for the next start.
    connect(cancel, &QPushButton::clicked, this, &QDialog::hide);
}

bool ResizeDialog::start() {
    const int slot = m_wb.active_slot;
    if (!SlotTable::valid(slot) || !m_wb.slot(slot).used) return false;
    // The image size is the base for proportional counts and the reduction test; at least 1, so
    // count_edited never divides by zero.
    m_width = std::max(1, m_wb.slot(slot).image.width);
    m_height = std::max(1, m_wb.slot(slot).image.height);
    m_nx->setText(QString::number(m_width));
    m_ny->setText(QString::number(m_height));
    update_anti_moire();
    show();
    raise();
    activateWindow();
    return true;
}

void ResizeDialog::factor_edited(bool vertical, const QString& text) {
    // With proportion on, the other factor gets the same text, even when it is not a valid number;
    // typing 0.5 horizontally sets the vertical factor to 0.5.
    if (m_proportion->isChecked()) (vertical ? m_fx : m_fy)->setText(text);
    update_anti_moire();
}

void ResizeDialog::count_edited(bool vertical, const QString& text) {
    if (m_proportion->isChecked()) {
        // For a 1000 x 500 image, 333 typed horizontally gives 333*500/1000 = 166 vertically
        // (166.5 truncated); invalid counts leave the other field alone.
        if (auto n = positive_count(text)) {
            // Whole-number arithmetic, as the counts are whole pixels.
            const int64_t other =
                vertical ? int64_t{*n} * m_width / m_height : int64_t{*n} * m_height / m_width;
            (vertical ? m_nx : m_ny)->setText(QString::number(other));
        }
    }
    update_anti_moire();
}

void ResizeDialog::update_anti_moire() {
    bool reduction = false;
    // On the factor tab, any valid factor below 1 is a reduction; on the count tab, any valid
    // count below the image size. Invalid fields count as no reduction.
    if (m_tabs->currentIndex() == 0) {
        for (QLineEdit* f : {m_fx, m_fy})
            if (auto v = positive_number(f->text())) reduction = reduction || *v < 1;
    } else {
        if (auto n = positive_count(m_nx->text())) reduction = reduction || *n < m_width;
        if (auto n = positive_count(m_ny->text())) reduction = reduction || *n < m_height;
    }
    m_anti_moire->setEnabled(reduction);
}

int ResizeDialog::accept_values() {
    // Hidden first, so the dialog closes whatever the outcome, including the silent -1 returns for
    // invalid values.
    hide();
    const int slot = m_wb.active_slot;
    if (!SlotTable::valid(slot) || !m_wb.slot(slot).used || m_wb.busy) return -1;
    const Image& image = m_wb.slot(slot).image;
    ResizeParams params;
    if (m_tabs->currentIndex() == 0) {
        auto fx = positive_number(m_fx->text());
        auto fy = positive_number(m_fy->text());
        if (!fx || !fy) return -1;
        params.fx = *fx;
        params.fy = *fy;
    } else {
        auto nx = positive_count(m_nx->text());
        auto ny = positive_count(m_ny->text());
        if (!nx || !ny || image.width < 1 || image.height < 1) return -1;
        // The factors use the active image's current size, not m_width and m_height from start; a
        // 500 pixel wide image with count 250 gives fx 0.5.
        params.fx = double(*nx) / image.width;
        params.fy = double(*ny) / image.height;
    }
    params.method = interpolation_from_index(m_methods->checkedId());
    // A disabled box is not applied, even when ticked.
    params.anti_moire = m_anti_moire->isChecked() && m_anti_moire->isEnabled();
    const Result<int> r = run_guarded(m_wb, [&] { return resize_command(m_wb, params); });
    // Only bad_parameter gets a message; other failures return -1 silently.
    if (!r) {
        if (r.status().code() == Error::bad_parameter)
            m_wb.host().message(m_wb.tr(text_id(44, 1), "Ungültiger Wert: ") +
                                m_wb.tr(text_id(43, 20), "Bildgröße ändern"));
        return -1;
    }
    return *r;
}

ResizePreset ResizeDialog::preset() const {
    ResizePreset p;
    // The preset keeps the factor texts as typed, unparsed, and never the counts.
    p.horizontal = to_std(m_fx->text());
    p.vertical = to_std(m_fy->text());
    p.method = m_methods->checkedId();
    p.anti_moire = m_anti_moire->isChecked();
    return p;
}

void ResizeDialog::apply_preset(const ResizePreset& preset) {
    // Switches to the factor tab and turns proportion off, so later edits of one factor do not
    // overwrite the loaded pair.
    m_tabs->setCurrentIndex(0);
    m_proportion->setChecked(false);
    m_fx->setText(qs(preset.horizontal));
    m_fy->setText(qs(preset.vertical));
    // The method is clamped to 0..4; values missing from the preset leave the current controls as
    // they are.
    if (preset.method) m_methods->button(std::clamp(*preset.method, 0, 4))->setChecked(true);
    if (preset.anti_moire) m_anti_moire->setChecked(*preset.anti_moire);
    update_anti_moire();
}

bool ResizeDialog::save_preset(const QString& path) {
    // On failure the user sees a message with the path, and false is returned.
    if (Status s = save_resize_preset(to_std(path), preset()); !s) {
        m_wb.host().message(m_wb.tr(text_id(44, 2), "Die Datei konnte nicht gespeichert werden: ") +
                            to_std(path));
        return false;
    }
    return true;
}

bool ResizeDialog::load_preset(const QString& path) {
    Result<ResizePreset> p = load_resize_preset(to_std(path));
    if (!p) {
        m_wb.host().message(m_wb.tr(text_id(44, 3), "Die Datei konnte nicht gelesen werden: ") +
                            to_std(path));
        return false;
    }
    apply_preset(*p);
    return true;
}

void ResizeDialog::open_preset_file() {
    const QString path = QFileDialog::getOpenFileName(
        this, qs(m_wb.tr(text_id(43, 23), "Größenverhältnis öffnen")), QString(),
        qs(m_wb.tr(text_id(43, 36), "Kelvarin Größenverhältnis")) + " (*.kvg)");
    // An empty path means the file dialog was cancelled; nothing is loaded.
    if (!path.isEmpty()) load_preset(path);
}

void ResizeDialog::save_preset_file() {
    const QString path = QFileDialog::getSaveFileName(
        this, qs(m_wb.tr(text_id(43, 24), "Größenverhältnis speichern")), QString(),
        qs(m_wb.tr(text_id(43, 36), "Kelvarin Größenverhältnis")) + " (*.kvg)");
    if (!path.isEmpty()) save_preset(path);
}

}  // namespace kv::gui
