/*
 * A Qt panel that edits the stacking options of a batch step; step code 10 is the add step, and
 * other codes get a reduced form. show_step loads a BatchStep into the widgets while m_loading is
 * set, so programmatic changes emit no changed signal. take writes the widgets back, and for steps
 * other than code 10 it writes only the marks, interpolation and comet fields. The stacking
 * function and the interpolation are kept in members rather than read from the widgets, so a
 * step's unset function or default interpolation survives a round trip. calculateRequested only
 * signals a request; set_comet takes the measured shift back into the fields.
 */
#include "add_step_panel.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "colour/debayer.h"
#include "core/language_file.h"
#include "ops/job_texts.h"
#include "qt_adapter.h"

namespace kv::gui {

QString field_number(double v) {
    // Up to 15 significant digits. Integers get ".0" so the field reads as a decimal: 3 shows as
    // "3.0", while 2.5, 1e+20 and inf stay as they are.
    QString s = QString::number(v, 'g', 15);
    if (!s.contains('.') && !s.contains('e') && !s.contains("inf") && !s.contains("nan"))
        s += ".0";
    return s;
}

namespace {

// A field's number; `fallback` when the text is none.
double field_value(const QLineEdit* field, double fallback) {
    bool ok = false;
    // A comma is accepted as the decimal mark, so "1,5" reads as 1.5. Empty, malformed or infinite
    // input gives the fallback, and take then keeps the step's previous value.
    const double v = field->text().trimmed().replace(',', '.').toDouble(&ok);
    return ok && std::isfinite(v) ? v : fallback;
}

}  // namespace

QString AddStepPanel::text(const char* german) const {
    return qs(job_text(m_wb.language, german));
}

AddStepPanel::AddStepPanel(Workbench& wb, QWidget* parent) : QWidget(parent), m_wb(wb) {
    setObjectName("AddStepPage");
    // Widget signals also fire during show_step; this guard drops them there.
    auto notify = [this] {
        if (!m_loading) Q_EMIT changed();
    };

    // "Anzahl Markierungen": 0, 1, 2 and M (multipoint, stored as 3).
    m_marks_box = new QGroupBox(text("Anzahl Markierungen"), this);
    m_marks_box->setObjectName("Marks");
    m_marks_box->setToolTip(text("0: nicht verschieben, 1: verschieben, 2: verschieben und rotieren") +
                            "\n" + text("3: Multipoint Ausrichtung"));
    m_marks = new QButtonGroup(this);
    auto* marks_row = new QHBoxLayout(m_marks_box);
    const char* mark_names[] = {"0", "1", "2", "M"};
    for (int i = 0; i < 4; ++i) {
        auto* b = new QRadioButton(mark_names[i], m_marks_box);
        b->setObjectName(QStringLiteral("Marks%1").arg(i));
        m_marks->addButton(b, i);
        marks_row->addWidget(b);
    }
    // Button ids 0..3 are stored directly as the step's int_option, with 3 standing for M.
    connect(m_marks, &QButtonGroup::idClicked, this, notify);

    // "Funktion": the combination; the last three need every frame at once.
    m_function_box = new QGroupBox(text("Funktion"), this);
    m_function_box->setObjectName("StackFunction");
    m_function_box->setToolTip(
        text("Addieren, Minimum, Maximum, Median, MitteM: Min+Maxwert ignoriert, übrige "
           "gemittelt, Sigma: mitteln ohne Ausreißer"));
    m_functions = new QButtonGroup(this);
    auto* function_grid = new QGridLayout(m_function_box);
    const char* function_names[] = {"Add", "Min", "Max", "Medi.", "Mitte.", "Sigma"};
    // Two rows of three buttons.
    for (int i = 0; i < 6; ++i) {
        // "Add", "Min" and "Max" read the same in every language.
        const QString caption = i < 3 ? QString(function_names[i]) : text(function_names[i]);
        auto* b = new QRadioButton(caption, m_function_box);
        b->setObjectName(QStringLiteral("Function%1").arg(i));
        m_functions->addButton(b, i);
        function_grid->addWidget(b, i / 3, i % 3);
    }
    connect(m_functions, &QButtonGroup::idClicked, this, [this](int id) {
        // The button id is cast straight to StackFunction, so the button order must follow the
        // enum. The click goes through choose_function so a refused choice can be undone.
        if (!m_loading) choose_function(StackFunction(id));
    });

    auto* interpolation_label = new QLabel(text("Interpolation"), this);
    m_interpolation = new QComboBox(this);
    m_interpolation->setObjectName("AddInterpolation");
    for (std::string_view name : kBatchInterpolation)
        m_interpolation->addItem(text(std::string(name).c_str()));
    // activated fires only on user choice, not on setCurrentIndex, so show_step leaves
    // m_interpolation_choice as the step had it. A step on the default (negative) keeps following
    // the settings until the user picks an item.
    connect(m_interpolation, &QComboBox::activated, this, [this](int index) {
        m_interpolation_choice = index;
        Q_EMIT changed();
    });

    // "Normal/Komet": the comet's extra shift, typed or measured from two images.
    auto* normal = new QWidget;
    m_comet_label = new QLabel(normal);
    m_comet_label->setObjectName("CometLabel");
    m_comet_label->setWordWrap(true);
    m_comet_x = new QLineEdit(normal);
    m_comet_x->setObjectName("CometX");
    m_comet_y = new QLineEdit(normal);
    m_comet_y->setObjectName("CometY");
    for (QLineEdit* f : {m_comet_x, m_comet_y}) {
        f->setMaximumWidth(110);
        connect(f, &QLineEdit::textEdited, this, notify);
    }
    m_per_minute = new QCheckBox(text("nach Timestamp"), normal);
    m_per_minute->setObjectName("PerMinute");
    // This fires when show_step sets the box too; the label follows, but notify stays silent.
    connect(m_per_minute, &QCheckBox::toggled, this, [this, notify] {
        update_comet_label();
        notify();
    });
    m_calculate = new QPushButton(text("&Berechnen"), normal);
    m_calculate->setObjectName("Calculate");
    m_calculate->setToolTip(
        text("Verschiebung anhand zweier Bilder berechnen. Vorher die Sternanzahl einstellen."));
    connect(m_calculate, &QPushButton::clicked, this, [this] { Q_EMIT calculateRequested(); });
    auto* comet_row = new QHBoxLayout;
    comet_row->addWidget(new QLabel("X:", normal));
    comet_row->addWidget(m_comet_x);
    comet_row->addWidget(new QLabel("Y:", normal));
    comet_row->addWidget(m_comet_y);
    comet_row->addWidget(m_per_minute);
    comet_row->addStretch();
    comet_row->addWidget(m_calculate);
    auto* normal_layout = new QVBoxLayout(normal);
    normal_layout->addWidget(m_comet_label);
    normal_layout->addLayout(comet_row);
    normal_layout->addStretch();

    // "Planet/Mond": how the planet is followed.
    auto* planet = new QWidget;
    m_edges = new QRadioButton(text("Randerkennung"), planet);
    m_edges->setObjectName("PlanetEdges");
    m_xcorr = new QRadioButton(text("Kreuzkorrelation"), planet);
    m_xcorr->setObjectName("PlanetCrossCorrelation");
    m_edge_percent = new QLineEdit(planet);
    m_edge_percent->setObjectName("EdgePercent");
    m_edge_percent->setMaximumWidth(80);
    connect(m_edge_percent, &QLineEdit::textEdited, this, notify);
    for (QRadioButton* b : {m_edges, m_xcorr}) connect(b, &QRadioButton::toggled, this, notify);
    auto* edge_row = new QHBoxLayout;
    edge_row->addWidget(m_edges);
    edge_row->addWidget(new QLabel(text("Rand:"), planet));
    edge_row->addWidget(m_edge_percent);
    edge_row->addWidget(new QLabel("%", planet));
    edge_row->addStretch();
    auto* planet_layout = new QVBoxLayout(planet);
    planet_layout->addWidget(new QLabel(text("Verschiebungsfindung:"), planet));
    planet_layout->addLayout(edge_row);
    planet_layout->addWidget(m_xcorr);
    planet_layout->addWidget(new QLabel(text("(Kreuzkorrelation ist genauer, aber rechenintensiv)"),
                                        planet));
    planet_layout->addStretch();

    // "Bayer spezial": the mosaics go straight into the colour target by their pattern.
    auto* bayer = new QWidget;
    m_bayer_file = new QLineEdit(bayer);
    m_bayer_file->setObjectName("BayerFile");
    m_bayer_file->setReadOnly(true);
    auto* choose = new QToolButton(bayer);
    choose->setText("...");
    choose->setObjectName("ChooseBayerFile");
    connect(choose, &QToolButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(
            this, text("Farbipol Datei:"), QString(), text("Farbipol Datei:") + " (*.fcm)");
        // A cancelled dialog returns an empty path and leaves the previous file in place.
        if (!path.isEmpty()) choose_bayer_file(path);
    });
    auto* bayer_row = new QHBoxLayout;
    bayer_row->addWidget(new QLabel(text("Farbipol Datei:"), bayer));
    bayer_row->addWidget(m_bayer_file, 1);
    bayer_row->addWidget(choose);
    auto* bayer_layout = new QVBoxLayout(bayer);
    bayer_layout->addLayout(bayer_row);
    auto* bayer_text = new QLabel(
        text("Hierbei wird das Bayer Graustufenbild je nach Farbpixel direkt auf das RGB Zielbild "
           "addiert.") +
            "\n" + text("In etwa wie beim Swarp oder Drizzle Verfahren."),
        bayer);
    bayer_text->setWordWrap(true);
    bayer_layout->addWidget(bayer_text);
    bayer_layout->addStretch();

    m_pages = new QTabWidget(this);
    m_pages->setObjectName("AddPages");
    m_pages->addTab(normal, text("Normal/Komet"));
    m_pages->addTab(planet, text("Planet/Mond"));
    m_pages->addTab(bayer, text("Bayer spezial"));
    connect(m_pages, &QTabWidget::currentChanged, this, notify);

    // "VListe": shifts measured before, so the run measures nothing.
    m_shift_list_box = new QCheckBox(text("VListe"), this);
    m_shift_list_box->setObjectName("ShiftListBox");
    m_shift_list_box->setToolTip(
        text("Verschiebungsliste laden, um die Registrierung automatisch ablaufen zu lassen."));
    m_shift_list = new QLineEdit(this);
    m_shift_list->setObjectName("ShiftList");
    m_shift_list->setReadOnly(true);
    // clicked comes only from the user. Unchecking, or cancelling the dialog, passes an empty
    // path, which clears the list and leaves the box unchecked.
    connect(m_shift_list_box, &QCheckBox::clicked, this, [this](bool on) {
        QString path;
        if (on)
            path = QFileDialog::getOpenFileName(this, text("VListe"), QString(),
                                                text("Kelvarin Verschiebungsliste") + " (*.fvl)");
        choose_shift_list(path);
    });

    auto* top = new QHBoxLayout;
    top->addWidget(m_marks_box);
    top->addWidget(m_function_box);
    auto* interpolation_row = new QHBoxLayout;
    interpolation_row->addWidget(interpolation_label);
    interpolation_row->addWidget(m_interpolation);
    interpolation_row->addStretch();
    interpolation_row->addWidget(m_shift_list_box);
    interpolation_row->addWidget(m_shift_list, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(top);
    layout->addLayout(interpolation_row);
    layout->addWidget(m_pages);
    // Gives the label its text before any step is shown.
    update_comet_label();
}

void AddStepPanel::update_comet_label() {
    m_comet_label->setText(
        m_per_minute->isChecked()
            ? text("Komet/Asteroid:   Zusätzliche Verschiebung pro Minute, wenn auf Stern(en) "
                 "nachgeführt wird:")
            : text("Komet/Asteroid:   Zusätzliche Verschiebung pro Serienbild, wenn auf Stern(en) "
                 "nachgeführt wird:"));
}

void AddStepPanel::show_step(const BatchStep& step, int index) {
    m_loading = true;
    m_index = index;
    const AddStepExtras& a = step.add;
    const bool add = step.code == 10;
    // Out-of-range options are clamped to 0..3. The null check covers a missing button.
    if (QAbstractButton* b = m_marks->button(std::clamp(step.int_option, 0, 3)))
        b->setChecked(true);
    m_function = a.function;
    // Only the button shows "Add" for a step without a function. m_function keeps the empty value,
    // so take writes it back unset.
    m_functions->button(int(a.function.value_or(StackFunction::add)))->setChecked(true);
    m_function_box->setVisible(add);
    m_interpolation_choice = a.interpolation;
    m_interpolation->setCurrentIndex(
        std::clamp(a.interpolation >= 0 ? a.interpolation : m_wb.settings.interpolation, 0, 4));
    m_comet_x->setText(field_number(a.comet_x));
    m_comet_y->setText(field_number(a.comet_y));
    m_per_minute->setChecked(a.per_minute);
    update_comet_label();
    m_edges->setChecked(a.planet_edges);
    m_xcorr->setChecked(!a.planet_edges);
    m_edge_percent->setText(field_number(a.edge_percent));
    m_bayer_file->setText(qs(a.bayer_file));
    // The fit step saves each frame aligned: planets and mosaics are the add step's.
    m_pages->setTabEnabled(1, add);
    m_pages->setTabEnabled(2, add);
    // Steps other than code 10 always show the Normal/Komet page.
    m_pages->setCurrentIndex(add ? int(a.page) : 0);
    m_shift_list_box->setVisible(add);
    m_shift_list->setVisible(add);
    m_shift_list_box->setChecked(!a.shift_list.empty());
    m_shift_list->setText(qs(a.shift_list));
    m_loading = false;
}

void AddStepPanel::take(BatchStep& step) const {
    AddStepExtras& a = step.add;
    // checkedId is −1 when no button is checked; that is stored as 0.
    step.int_option = std::max(0, m_marks->checkedId());
    a.interpolation = m_interpolation_choice;
    a.comet_x = field_value(m_comet_x, a.comet_x);
    a.comet_y = field_value(m_comet_y, a.comet_y);
    a.per_minute = m_per_minute->isChecked();
    // For steps other than code 10, the function, page, planet, Bayer and shift-list fields stay
    // as they were.
    if (step.code != 10) return;
    a.function = m_function;
    const int page = m_pages->currentIndex();
    a.page = page == 1   ? kv::AddStepPage::planet
             : page == 2 ? kv::AddStepPage::bayer
                         : kv::AddStepPage::normal;
    a.planet_edges = m_edges->isChecked();
    a.edge_percent = field_value(m_edge_percent, a.edge_percent);
    a.bayer_file = to_std(m_bayer_file->text());
    a.shift_list = to_std(m_shift_list->text());
}

bool AddStepPanel::choose_function(StackFunction f) {
    const bool two_pass = f == StackFunction::median || f == StackFunction::mittelmed ||
                          f == StackFunction::sigma;
    // Median, MitteM and Sigma are allowed only at step index 1. Elsewhere the previous button is
    // checked again without emitting changed.
    if (two_pass && m_index != 1) {
        m_wb.host().message(
            job_text(m_wb.language, "Median, MitteM und Sigma müssen als 2.Bearbeitungsschritt folgen.") +
            "\n" +
            job_text(m_wb.language,
                     "Die Zwischenschritte müssen getrennt bearbeitet und Zwischengespeichert werden."));
        m_loading = true;
        m_functions->button(int(m_function.value_or(StackFunction::add)))->setChecked(true);
        m_loading = false;
        return false;
    }
    m_function = f;
    m_loading = true;
    m_functions->button(int(f))->setChecked(true);
    m_loading = false;
    Q_EMIT changed();
    return true;
}

bool AddStepPanel::choose_bayer_file(const QString& path) {
    DebayerSettings settings;
    // The file is read only to check it; the settings themselves are discarded, and only the path
    // is kept.
    if (Status s = load_debayer_settings(to_std(path), settings); !s) {
        m_wb.host().message(m_wb.tr(text_id(44, 3), "Die Datei konnte nicht gelesen werden: ") +
                            to_std(path) + "\n" + s.detail());
        return false;
    }
    // Four-row sensors and patterns that bayer_index does not know are refused, and the field
    // keeps its old path.
    if (settings.four_rows || bayer_index(settings.pattern) < 0) {
        m_wb.host().message(job_text(m_wb.language, "Es muss ein Sensor mit Bayerpattern sein!"));
        return false;
    }
    m_bayer_file->setText(path);
    Q_EMIT changed();
    return true;
}

void AddStepPanel::choose_shift_list(const QString& path) {
    m_shift_list->setText(path);
    m_shift_list_box->setChecked(!path.isEmpty());
    Q_EMIT changed();
}

void AddStepPanel::set_comet(double x, double y) {
    m_comet_x->setText(field_number(x));
    m_comet_y->setText(field_number(y));
    // One changed signal covers both fields.
    Q_EMIT changed();
}

}  // namespace kv::gui
