/*
 * Builds the colour-sensor dialog and moves values between its controls and the workbench's
 * debayer settings: controls_from_settings fills the controls, and settings_from_controls writes
 * them back before each generate, apply, save and close. start binds the dialog to the active
 * monochrome slot, which generate and apply_factors then use. While code sets controls itself,
 * m_updating is raised so the index-change handlers skip their reactions; update_enabling then
 * runs once to set which controls and the generate button are enabled. Hiding the dialog clears
 * the workbench's source and result slots.
 */
#include "debayer_dialog.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "colour/debayer.h"
#include "colour/debayer_commands.h"
#include "core/numbers.h"
#include "qt_adapter.h"
#include "workbench/slot_display.h"
#include "workbench/slot_ops.h"

namespace kv::gui {
namespace {

// True only for a slot number the table accepts whose slot is in use; the validity check comes
// first, so wb.slot is never reached with an out-of-range number.
bool in_use(const Workbench& wb, int slot) {
    return SlotTable::valid(slot) && wb.slot(slot).used;
}

}  // namespace

DebayerDialog::DebayerDialog(Workbench& wb, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint), m_wb(wb) {
    setObjectName("DebayerDialog");
    setModal(false);
    auto tr = [&wb](uint32_t key, const char* german) { return qs(wb.tr(debayer_text(key), german)); };
    setWindowTitle(tr(kDtCaption, "Farb-CCD zu RGB"));
    // A combo's index is the colour code stored in the pattern settings (see
    // controls_from_settings), so this list must keep its order.
    const QStringList colours = {tr(kDtRed, "Rot"),   tr(kDtGreen, "Grün"),
                                 tr(kDtBlue, "Blau"), tr(kDtCyan, "Cyan"),
                                 tr(kDtMagenta, "Magenta"), tr(kDtYellow, "Gelb")};
    auto* layout = new QVBoxLayout(this);

    auto* pattern = new QGridLayout;
    for (size_t i = 0; i < m_pattern.size(); ++i) {
        m_pattern[i] = new QComboBox(this);
        m_pattern[i]->addItems(colours);
        // Index changes made by code (m_updating raised) skip the enabling update; the code that
        // made them runs it once when done.
        connect(m_pattern[i], &QComboBox::currentIndexChanged, this, [this] {
            if (!m_updating) update_enabling();
        });
    }
    // Rows 0 and 1 as they lie on the sensor, the extra rows below them.
    pattern->addWidget(m_pattern[0], 0, 0);
    pattern->addWidget(m_pattern[1], 0, 1);
    pattern->addWidget(m_pattern[2], 1, 0);
    pattern->addWidget(m_pattern[3], 1, 1);
    m_down = new QPushButton("v", this);
    m_swap = new QPushButton(">", this);
    pattern->addWidget(m_down, 0, 2);
    pattern->addWidget(m_swap, 1, 2);
    m_more_rows = new QCheckBox(tr(kDtMoreRows, "Noch weitere 2 Reihen:"), this);
    pattern->addWidget(m_more_rows, 2, 0, 1, 3);
    const char* extra[4] = {"Pixel 0,2", "Pixel 1,2", "Pixel 0,3", "Pixel 1,3"};
    // The extra combos 4 to 7 go in grid rows 3 and 4, with the label in column 0 or 2 and the
    // combo to its right; for example i = 3 (combo 7) lands at row 4, label column 2, combo column
    // 3.
    for (int i = 0; i < 4; ++i) {
        m_extra_labels[size_t(i)] = new QLabel(extra[i], this);
        pattern->addWidget(m_extra_labels[size_t(i)], 3 + i / 2, (i % 2) * 2);
        pattern->addWidget(m_pattern[size_t(4 + i)], 3 + i / 2, (i % 2) * 2 + 1);
    }
    layout->addLayout(pattern);

    m_algorithm = new QComboBox(this);
    // Item index a is the algorithm code stored in the settings; index 5 is the one that shows the
    // network file row in update_enabling.
    const uint32_t names[kDebayerAlgorithmCount] = {kDtLinear, kDtVng,    kDtHalf,
                                                    kDtKimmel, kDtAstro, kDtNetwork};
    for (int a = 0; a < kDebayerAlgorithmCount; ++a)
        m_algorithm->addItem(qs(wb.tr(debayer_text(names[a]), debayer_algorithm_name(a))));
    layout->addWidget(m_algorithm);

    auto* numbers = new QGridLayout;
    // Puts a label at (row, column) and the new edit at column + 1, storing the edit in the
    // referenced member.
    auto edit = [&](QLineEdit*& e, const QString& label, int row, int column) {
        e = new QLineEdit(this);
        numbers->addWidget(new QLabel(label, this), row, column);
        numbers->addWidget(e, row, column + 1);
    };
    edit(m_rmul, tr(kDtRmul, "Rmul."), 0, 0);
    edit(m_bmul, tr(kDtBmul, "Bmul."), 0, 2);
    edit(m_g1mul, tr(kDtG1mul, "G1mul."), 1, 0);
    edit(m_bias, tr(kDtBias, "Bias:"), 1, 2);
    numbers->addWidget(new QLabel(tr(kDtRatio, "Bildgrößenverhältnis (bei chrom. Aberration):"), this),
                       2, 0, 1, 4);
    edit(m_red_ratio, tr(kDtRed, "Rot"), 3, 0);
    edit(m_blue_ratio, tr(kDtBlue, "Blau"), 3, 2);
    m_g1mul->setToolTip(QString::fromUtf8("ungerade Zeilen"));
    layout->addLayout(numbers);

    // The network path and its open button share one widget, so update_enabling can show or hide
    // both together.
    m_network_row = new QWidget(this);
    auto* network = new QHBoxLayout(m_network_row);
    network->setContentsMargins(0, 0, 0, 0);
    m_network = new QLineEdit(m_network_row);
    m_open_network = new QPushButton(tr(kDtOpenNetwork, "Debayer-NN öffnen"), m_network_row);
    network->addWidget(m_network);
    network->addWidget(m_open_network);
    layout->addWidget(m_network_row);

    m_pix_filter = new QCheckBox(tr(kDtPixFilter, "pixFilter"), this);
    m_highlights = new QCheckBox(tr(kDtHighlights, "  Highlights errechnen"), this);
    m_camera_profile = new QCheckBox(tr(kDtCameraProfile, "Kamera Farbprofil"), this);
    auto* boxes = new QHBoxLayout;
    boxes->addWidget(m_pix_filter);
    boxes->addWidget(m_highlights);
    boxes->addWidget(m_camera_profile);
    layout->addLayout(boxes);

    auto* buttons = new QHBoxLayout;
    m_generate = new QPushButton(tr(kDtGenerate, "&Generier Bild"), this);
    m_close = new QPushButton(tr(kDtCloseWindow, "&Fenster zu"), this);
    m_factors = new QPushButton("!", this);
    m_open = new QPushButton(tr(kDtOpen, "Öffnen"), this);
    m_save = new QPushButton(tr(kDtSave, "Speichern"), this);
    for (QPushButton* b : {m_generate, m_close, m_factors, m_open, m_save}) buttons->addWidget(b);
    // As the default button, generate is triggered by Enter while it is enabled.
    m_generate->setDefault(true);
    layout->addLayout(buttons);

    connect(m_more_rows, &QCheckBox::toggled, this, &DebayerDialog::more_rows_toggled);
    connect(m_algorithm, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_updating) algorithm_changed();
    });
    connect(m_generate, &QPushButton::clicked, this, [this] { generate(); });
    // Closing writes the controls back to the settings and shows the last result, if its slot is
    // still in use, before hiding; hideEvent then clears the workbench's source and result slots.
    connect(m_close, &QPushButton::clicked, this, [this] {
        settings_from_controls();
        if (in_use(m_wb, m_result)) show_slot(m_wb, m_result);
        hide();
    });
    connect(m_down, &QPushButton::clicked, this, &DebayerDialog::shift_down);
    connect(m_swap, &QPushButton::clicked, this, &DebayerDialog::swap_columns);
    connect(m_factors, &QPushButton::clicked, this, &DebayerDialog::apply_factors);
    connect(m_open, &QPushButton::clicked, this, &DebayerDialog::open_settings);
    connect(m_save, &QPushButton::clicked, this, &DebayerDialog::save_settings);
    connect(m_open_network, &QPushButton::clicked, this, &DebayerDialog::open_network);
    // The dialog opens showing the settings the workbench already holds.
    controls_from_settings();
}

bool DebayerDialog::start() {
    const int source = m_wb.active_slot;
    // Nothing happens without an in-use active slot, and only single-plane images are accepted.
    if (!in_use(m_wb, source)) return false;
    if (m_wb.slot(source).image.plane_count != 1) {
        m_wb.message(debayer_text(kDtNotMono), "Das Bild muß s/w sein");
        return false;
    }
    m_source = source;
    // The workbench learns the source slot too; hideEvent resets it to -1.
    m_wb.source_slot = source;
    // The camera preset may change the settings before they are read into the controls below; its
    // answer decides whether the camera profile box is visible, which generate checks.
    const bool known_camera = preset_debayer_from_camera(m_wb, source);
    m_camera_profile->setVisible(known_camera);
    // The first opening with a Bayer pattern offers the colour-correcting interpolation.
    if (!m_opened_before && bayer_index(m_wb.debayer.pattern) >= 0 && !m_wb.debayer.four_rows &&
        m_wb.debayer.algorithm == 0)
        m_wb.debayer.algorithm = 1;
    // Set after the check, so only the first start can switch algorithm 0 to 1.
    m_opened_before = true;
    // The controls are filled after the camera preset and the algorithm switch so that they show
    // both.
    controls_from_settings();
    show();
    raise();
    return true;
}

void DebayerDialog::controls_from_settings() {
    m_updating = true;
    const DebayerSettings& s = m_wb.debayer;
    // Combo i shows pattern[i / 2][i % 2]; for example combo 5 shows row 2, column 1.
    for (int i = 0; i < 8; ++i) m_pattern[size_t(i)]->setCurrentIndex(s.pattern[size_t(i / 2)][size_t(i % 2)]);
    m_more_rows->setChecked(s.four_rows);
    m_algorithm->setCurrentIndex(s.algorithm);
    m_rmul->setText(qs(s.rmul));
    m_bmul->setText(qs(s.bmul));
    m_g1mul->setText(qs(s.g1mul));
    m_bias->setText(qs(s.bias));
    m_red_ratio->setText(qs(s.red_ratio));
    m_blue_ratio->setText(qs(s.blue_ratio));
    m_network->setText(qs(s.network_path));
    // The pix filter shows as checked only with an algorithm above 0, matching update_enabling,
    // which disables the box for algorithm 0.
    m_pix_filter->setChecked(s.pix_filter && s.algorithm > 0);
    m_highlights->setChecked(s.highlights);
    m_camera_profile->setChecked(s.camera_profile);
    m_updating = false;
    // Runs once after all controls are set, since the suppressed handlers did not run it.
    update_enabling();
}

void DebayerDialog::settings_from_controls() {
    DebayerSettings& s = m_wb.debayer;
    for (int i = 0; i < 8; ++i)
        s.pattern[size_t(i / 2)][size_t(i % 2)] = std::max(0, m_pattern[size_t(i)]->currentIndex());
    s.four_rows = m_more_rows->isChecked();
    s.algorithm = std::max(0, m_algorithm->currentIndex());
    s.rmul = to_std(m_rmul->text());
    s.bmul = to_std(m_bmul->text());
    s.g1mul = to_std(m_g1mul->text());
    s.bias = to_std(m_bias->text());
    s.red_ratio = to_std(m_red_ratio->text());
    s.blue_ratio = to_std(m_blue_ratio->text());
    s.network_path = to_std(m_network->text());
    s.pix_filter = m_pix_filter->isChecked();
    s.highlights = m_highlights->isChecked();
    s.camera_profile = m_camera_profile->isChecked();
}

// Algorithm 0 clears the pix filter; any other algorithm drops the extra rows and, when the first
// four combos are no pattern bayer_index knows, resets them to kBayerPatterns[0]. The new index is
// written to the settings at once.
void DebayerDialog::algorithm_changed() {
    const int a = m_algorithm->currentIndex();
    m_updating = true;
    if (a == 0) {
        m_pix_filter->setChecked(false);
    } else {
        m_more_rows->setChecked(false);
        std::array<std::array<int, 2>, 4> p{};
        for (int i = 0; i < 4; ++i) p[size_t(i / 2)][size_t(i % 2)] = m_pattern[size_t(i)]->currentIndex();
        // bayer_index below 0 means the 2x2 cells form no known pattern.
        if (bayer_index(p) < 0)
            for (int i = 0; i < 4; ++i)
                m_pattern[size_t(i)]->setCurrentIndex(kBayerPatterns[0][size_t(i / 2)][size_t(i % 2)]);
    }
    // Unchecking the extra rows above was suppressed, so the update_enabling call below also
    // covers their enabling.
    m_updating = false;
    m_wb.debayer.algorithm = a;
    update_enabling();
}

// Checking the extra rows forces algorithm 0, because update_enabling accepts four rows only with
// algorithm 0; the index change is suppressed and algorithm_changed is called directly so it runs
// exactly once.
void DebayerDialog::more_rows_toggled(bool on) {
    if (m_updating) return;
    if (on && m_algorithm->currentIndex() > 0) {
        m_updating = true;
        m_algorithm->setCurrentIndex(0);
        m_updating = false;
        algorithm_changed();
    }
    update_enabling();
}

void DebayerDialog::update_enabling() {
    const int a = m_algorithm->currentIndex();
    const bool more = m_more_rows->isChecked();
    for (int i = 4; i < 8; ++i) m_pattern[size_t(i)]->setEnabled(more);
    for (QLabel* l : m_extra_labels) l->setEnabled(more);
    m_pix_filter->setEnabled(a > 0);
    m_highlights->setEnabled(a > 0);
    m_network_row->setVisible(a == 5);
    bool selected = true;
    // Every shown combo needs a selection: 8 with the extra rows, otherwise 4.
    for (int i = 0; i < (more ? 8 : 4); ++i) selected = selected && m_pattern[size_t(i)]->currentIndex() >= 0;
    std::array<std::array<int, 2>, 4> p{};
    for (int i = 0; i < 4; ++i) p[size_t(i / 2)][size_t(i % 2)] = m_pattern[size_t(i)]->currentIndex();
    // Algorithm 0 accepts any selection; other algorithms need two rows forming a known pattern,
    // so for example algorithm 1 with the extra rows checked leaves generate disabled.
    const bool usable = a == 0 || (!more && bayer_index(p) >= 0);
    m_generate->setEnabled(selected && usable);
}

int DebayerDialog::generate() {
    settings_from_controls();
    // Returns -1 when the source slot is gone or generation fails; otherwise the new slot becomes
    // the dialog's and the workbench's result.
    if (!in_use(m_wb, m_source)) return -1;
    auto r = generate_colour_image(m_wb, m_source);
    if (!r.ok()) return -1;
    m_result = *r;
    m_wb.result_slot = m_result;
    Slot& out = m_wb.slot(m_result);
    // The box counts only while start has shown it, that is, when the camera was recognised.
    if (m_camera_profile->isVisible() && m_camera_profile->isChecked()) {
        auto_scale(m_wb, m_result);
    } else {
        // The source's display levels, in the units the bias left.
        const double bias = parse_double(trim(m_wb.debayer.bias), true).value_or(0);
        const SlotView& sv = m_wb.slot(m_source).view;
        out.view.black = float(sv.black - bias);
        out.view.white = float(sv.white - bias);
        request_redraw(m_wb, m_result);
    }
    show_slot(m_wb, m_result);
    Q_EMIT slotMade(m_result);
    // The result window is shown first, then the dialog is raised back above it.
    raise();
    return m_result;
}

void DebayerDialog::shift_down() {
    // Every row one pixel down: row 0 takes the last used row.
    const int rows = m_more_rows->isChecked() ? 4 : 2;
    // The old indices are copied first because the combos are overwritten in place.
    std::array<int, 8> old{};
    for (int i = 0; i < 8; ++i) old[size_t(i)] = m_pattern[size_t(i)]->currentIndex();
    m_updating = true;
    // Row r takes old row (r + rows - 1) % rows: with 2 rows, rows 0 and 1 trade places; with 4
    // rows, row 0 takes row 3 and row 3 takes row 2.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 2; ++c)
            m_pattern[size_t(r * 2 + c)]->setCurrentIndex(old[size_t(((r + rows - 1) % rows) * 2 + c)]);
    m_updating = false;
    update_enabling();
}

void DebayerDialog::swap_columns() {
    const int rows = m_more_rows->isChecked() ? 4 : 2;
    m_updating = true;
    // Left and right combos trade in each used row; unchecked extra rows are left alone.
    for (int r = 0; r < rows; ++r) {
        const int a = m_pattern[size_t(r * 2)]->currentIndex();
        m_pattern[size_t(r * 2)]->setCurrentIndex(m_pattern[size_t(r * 2 + 1)]->currentIndex());
        m_pattern[size_t(r * 2 + 1)]->setCurrentIndex(a);
    }
    m_updating = false;
    update_enabling();
}

void DebayerDialog::apply_factors() {
    settings_from_controls();
    if (!in_use(m_wb, m_source)) return;
    // Applies the current factors to the source slot; only on success does slotMade report the
    // slot the call answers.
    auto r = apply_debayer_factors_to_slot(m_wb, m_source);
    if (r.ok()) Q_EMIT slotMade(*r);
}

bool DebayerDialog::load_file(const QString& path) {
    const Status s = load_debayer_settings(to_std(path), m_wb.debayer);
    // On failure the message joins the translated text with the status detail, and the controls
    // are not refreshed.
    if (!s.ok()) {
        m_wb.host().message(m_wb.tr(debayer_text(kDtBadFile),
                                    "Die Einstellungsdatei konnte nicht gelesen werden: ") +
                            s.detail());
        return false;
    }
    controls_from_settings();
    return true;
}

bool DebayerDialog::save_file(const QString& path) {
    // The controls are written to the settings first, so the file holds what the dialog shows.
    settings_from_controls();
    const Status s = save_debayer_settings(to_std(path), m_wb.debayer);
    if (!s.ok()) {
        m_wb.host().message(s.detail());
        return false;
    }
    return true;
}

namespace {
// "Name|*.ext" of the language file as a Qt filter "Name (*.ext)".
QString qt_filter(const std::string& filter) {
    // Only the first bar splits; text without one is used as it stands.
    const size_t bar = filter.find('|');
    if (bar == std::string::npos) return qs(filter);
    return qs(filter.substr(0, bar)) + " (" + qs(filter.substr(bar + 1)) + ")";
}
}  // namespace

void DebayerDialog::open_settings() {
    const QString path = QFileDialog::getOpenFileName(
        this, QString(), QString(),
        qt_filter(m_wb.tr(debayer_text(kDtFcmFilter), "Kelvarin Farb-CCD Mosaik|*.fcm")));
    // A cancelled file dialog gives an empty path and nothing is loaded.
    if (!path.isEmpty()) load_file(path);
}

void DebayerDialog::save_settings() {
    const QString path = QFileDialog::getSaveFileName(
        this, QString(), QString(),
        qt_filter(m_wb.tr(debayer_text(kDtFcmFilter), "Kelvarin Farb-CCD Mosaik|*.fcm")));
    if (!path.isEmpty()) save_file(path);
}

void DebayerDialog::open_network() {
    const QString path = QFileDialog::getOpenFileName(
        this, QString(), qs(m_wb.settings.network_folder),
        qt_filter(m_wb.tr(debayer_text(kDtNetworkFilter), "Debayer NN-Filter|*.nnb")));
    // The chosen path only goes into the edit; it reaches the settings at the next
    // settings_from_controls.
    if (!path.isEmpty()) m_network->setText(path);
}

void DebayerDialog::keyPressEvent(QKeyEvent* event) {
    // Escape sets the workbench's abort request instead of closing the dialog; other keys go to
    // QDialog.
    if (event->key() == Qt::Key_Escape) {
        m_wb.abort_requested = true;
        return;
    }
    QDialog::keyPressEvent(event);
}

void DebayerDialog::hideEvent(QHideEvent* event) {
    // Each hide, by the close button or otherwise, unbinds both slots in the workbench.
    m_wb.source_slot = -1;
    m_wb.result_slot = -1;
    QDialog::hideEvent(event);
}

}  // namespace kv::gui
