/*
 * Edits a batch recipe one step per page and runs it. The constructor builds one shared set of
 * widgets; show_page fills them from the recipe for the shown step, and take_fields writes them
 * back before any page change, save, run or comet measurement, while m_loading keeps it from
 * copying half-filled widgets. recipe() takes the fields and redraws the read-only recipe text.
 * start_run hands the recipe to a BatchRun that a 100 ms timer advances through tick, one input at
 * a time, until end_run emits the summary. calculate_comet hides the dialog, has the user mark the
 * comet in two images and stores the measured shift in the recipe.
 */
#include "batch_dialog.h"

#include <fmt/format.h>

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "add_step_panel.h"
#include "core/language_file.h"
#include "core/numbers.h"
#include "stack/comet_shift.h"
#include "stack/series_commands.h"
#include "workbench/load_file.h"
#include "workbench/slot_ops.h"
#include "master_dialog.h"
#include "ops/job_texts.h"
#include "qt_adapter.h"

namespace kv::gui {

// Every widget must exist before show_page(0) at the end, because show_page touches all of them.
BatchDialog::BatchDialog(Workbench& wb, QWidget* parent) : QDialog(parent), m_wb(wb) {
    // Translates the page's German texts into the workbench's language; it is copied into the menu
    // and file-dialog lambdas below.
    auto tr = [&wb](const char* german) { return qs(job_text(wb.language, german)); };
    setObjectName("BatchDialog");
    setWindowTitle(tr("Batch Bearbeitung"));

    auto* open = new QToolButton(this);
    open->setText(tr("Batch-Liste öffnen"));
    open->setObjectName("OpenRecipe");
    auto* save = new QToolButton(this);
    save->setText(tr("Batch-Liste speichern"));
    save->setObjectName("SaveRecipe");
    auto* fresh = new QToolButton(this);
    fresh->setText(tr("Neue Liste"));
    fresh->setObjectName("NewRecipe");
    auto* tools = new QHBoxLayout;
    for (QToolButton* b : {open, save, fresh}) tools->addWidget(b);
    tools->addStretch();

    m_step = new QLabel(this);
    m_step->setObjectName("StepLabel");
    m_function = new QComboBox(this);
    m_function->setObjectName("Function");
    // The empty first item carries -1. show_page falls back to it when a step's code is not
    // listed, and picking it passes -1 to choose_function, which then skips the availability
    // check.
    m_function->addItem(QString(), -1);
    // Each item's data is its function code, so the activated handler maps a pick back to a code.
    for (int code : batch_selector_order())
        m_function->addItem(
            qs(batch_function_text(wb.language, code, BatchPart::name, batch_function(code)->name)),
            code);

    auto* form = new QFormLayout;
    form->addRow(m_step, m_function);
    // Four general-purpose value fields; show_page labels and shows only those that the step's
    // function names.
    for (size_t k = 0; k < 4; ++k) {
        m_labels[k] = new QLabel(this);
        m_fields[k] = new QLineEdit(this);
        m_fields[k]->setObjectName(QStringLiteral("Field%1").arg(k + 1));
        form->addRow(m_labels[k], m_fields[k]);
    }
    m_option = new QCheckBox(this);
    m_option->setObjectName("Option");
    m_all_files = new QCheckBox(tr("Alle Dateien im Ordner"), this);
    m_all_files->setObjectName("AllFiles");
    m_temperature = new QCheckBox(tr("Temperaturausgleich"), this);
    m_temperature->setObjectName("Temperature");
    m_interpolation_label = new QLabel(tr("Interpolation"), this);
    m_interpolation = new QComboBox(this);
    m_interpolation->setObjectName("Interpolation");
    // The index of the chosen name is what take_fields stores as int_option for code 3.
    for (std::string_view name : kBatchInterpolation)
        m_interpolation->addItem(tr(std::string(name).c_str()));
    form->addRow(m_option);
    form->addRow(m_all_files);
    form->addRow(m_temperature);
    form->addRow(m_interpolation_label, m_interpolation);
    // Only shown for code 10 and 14 steps; its edits and its "Berechnen" button go back through
    // recipe() and calculate_comet.
    m_add = new AddStepPanel(wb, this);
    m_add->hide();
    connect(m_add, &AddStepPanel::changed, this, [this] { recipe(); });
    connect(m_add, &AddStepPanel::calculateRequested, this, [this] { calculate_comet(); });

    // The input list of step 1: files dropped onto it; its menu opens the folder of the
    // chosen file or empties the list.
    m_list = new FileListWidget(this);
    m_list->setObjectName("InputList");
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, [this, tr](const QPoint& at) {
        QMenu menu(this);
        QAction* explorer = menu.addAction(tr("Explorer starten"));
        QAction* clear = menu.addAction(tr("Liste löschen"));
        QAction* chosen = menu.exec(m_list->viewport()->mapToGlobal(at));
        if (chosen == clear) {
            m_list->clear();
        } else if (chosen == explorer) {
            QListWidgetItem* item = m_list->currentItem();
            // absolutePath gives the chosen file's folder; with no current item the folder stays
            // empty and nothing is opened.
            const QString folder = item ? QFileInfo(item->text()).absolutePath() : QString();
            if (!folder.isEmpty()) QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        }
    });

    m_text = new QPlainTextEdit(this);
    m_text->setObjectName("RecipeText");
    m_text->setReadOnly(true);

    auto* back = new QPushButton("<", this);
    back->setObjectName("Back");
    back->setToolTip(tr("Voriger Schritt"));
    auto* forward = new QPushButton(">", this);
    forward->setObjectName("Forward");
    forward->setToolTip(tr("Nächster Schritt"));
    auto* start = new QPushButton(tr("&Start"), this);
    start->setObjectName("Start");
    auto* close = new QPushButton(qs(wb.tr(text_id(6, 5), "&Abbruch")), this);
    close->setObjectName("Close");
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {back, forward}) buttons->addWidget(b);
    buttons->addStretch();
    for (QPushButton* b : {start, close}) buttons->addWidget(b);

    m_list_label = new QLabel(tr("Eingangsliste (Dateien hierher ziehen):"), this);
    auto* left = new QVBoxLayout;
    left->addLayout(tools);
    left->addLayout(form);
    left->addWidget(m_add);
    left->addWidget(m_list_label);
    left->addWidget(m_list);
    auto* columns = new QHBoxLayout;
    columns->addLayout(left, 3);
    columns->addWidget(m_text, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addLayout(buttons);
    resize(820, 460);

    // show_page clamps the page, so going back from step 1 or forward past the blank page stays
    // put.
    connect(back, &QPushButton::clicked, this, [this] { show_page(m_page - 1); });
    connect(forward, &QPushButton::clicked, this, [this] { show_page(m_page + 1); });
    connect(start, &QPushButton::clicked, this, [this] { start_run(); });
    // Hiding rather than closing keeps the recipe and a running batch intact for open_dialog.
    connect(close, &QPushButton::clicked, this, &QDialog::hide);
    // activated fires only on a user pick, not on show_page's setCurrentIndex, so filling a page
    // never changes a step's function.
    connect(m_function, &QComboBox::activated, this,
            [this](int index) { choose_function(m_function->itemData(index).toInt()); });
    connect(fresh, &QToolButton::clicked, this, [this] { set_recipe(Recipe{}); });
    connect(open, &QToolButton::clicked, this, [this, tr] {
        const QString path = QFileDialog::getOpenFileName(
            this, tr("Batch-Liste öffnen"), QString(), tr("Kelvarin Batchdatei") + " (*.kvb)");
        if (!path.isEmpty()) load_file(path);
    });
    connect(save, &QToolButton::clicked, this, [this, tr] {
        const QString path = QFileDialog::getSaveFileName(
            this, tr("Batch-Liste speichern"), QString(), tr("Kelvarin Batchdatei") + " (*.kvb)");
        if (!path.isEmpty()) save_file(path);
    });
    // While show_page sets these texts, m_loading turns the resulting take_fields into a no-op.
    for (QLineEdit* f : m_fields)
        connect(f, &QLineEdit::textChanged, this, [this] { recipe(); });
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, &BatchDialog::tick);
    // With the empty recipe the clamp yields page 0, shown as a blank step.
    show_page(0);
}

BatchDialog::~BatchDialog() = default;

void BatchDialog::open_dialog() {
    // Refills the widgets in case the recipe changed while the dialog was hidden.
    show_page(m_page);
    show();
    raise();
}

// The shown page's fields into the recipe.
void BatchDialog::take_fields() {
    // The blank page past the last step has no step to write into, so its edits are kept only once
    // choose_function creates the step.
    if (m_loading || m_page >= int(m_recipe.steps.size())) return;
    BatchStep& s = m_recipe.steps[size_t(m_page)];
    const BatchFunction* f = batch_function(s.code);
    if (!f) return;
    for (size_t k = 0; k < 4; ++k)
        s.values[k] = f->labels[k].empty() ? std::string() : to_std(m_fields[k]->text());
    s.option = !f->option.empty() && m_option->isChecked();
    if (s.code == 11) s.temperature = m_temperature->isChecked();
    if (s.code == 3) s.int_option = m_interpolation->currentIndex();
    if (s.code == 10 || s.code == 14) m_add->take(s);
    // The code 0 step also owns the recipe-wide settings; the input list is rebuilt from the list
    // widget every time.
    if (s.code == 0) {
        m_recipe.all_files_in_folder = m_all_files->isChecked();
        m_recipe.input_list.clear();
        for (const QString& p : m_list->files()) m_recipe.input_list.push_back(to_std(p));
    }
}

const Recipe& BatchDialog::recipe() {
    take_fields();
    // The text is shown with "\n" line ends in place of "\r\n".
    m_text->setPlainText(qs(recipe_text(m_recipe, &m_wb.language)).replace("\r\n", "\n"));
    return m_recipe;
}

void BatchDialog::show_page(int n) {
    take_fields();
    // A page behind the last is one empty step; step 1 is always there.
    n = std::clamp(n, 0, std::min(int(m_recipe.steps.size()), kMaxBatchSteps - 1));
    m_page = n;
    // Setting the widgets below emits textChanged; without this flag take_fields would write a mix
    // of old and new values into the step.
    m_loading = true;
    const bool exists = n < int(m_recipe.steps.size());
    const BatchStep step = exists ? m_recipe.steps[size_t(n)] : BatchStep{};
    const BatchFunction* f = batch_function(step.code);
    m_step->setText(QString::number(n + 1) +
                    qs(job_text(m_wb.language, ". Bearbeitungsschritt")));
    // findData gives -1 for a code not in the combo, which max turns into the empty item.
    m_function->setCurrentIndex(std::max(0, m_function->findData(step.code)));
    m_function->setEnabled(n > 0);  // step 1 always names the files
    for (size_t k = 0; k < 4; ++k) {
        const bool has = f && !f->labels[k].empty();
        m_labels[k]->setText(has ? qs(batch_function_text(m_wb.language, step.code,
                                                            BatchPart(k + 1), f->labels[k]))
                                 : QString());
        m_labels[k]->setVisible(has);
        m_fields[k]->setVisible(has);
        m_fields[k]->setText(has ? qs(step.values[k]) : QString());
    }
    m_option->setVisible(f && !f->option.empty());
    m_option->setText(
        f ? qs(batch_function_text(m_wb.language, step.code, BatchPart::option, f->option))
          : QString());
    m_option->setChecked(step.option);
    m_all_files->setVisible(n == 0);
    m_all_files->setChecked(m_recipe.all_files_in_folder);
    m_list->setVisible(n == 0);
    m_list_label->setVisible(n == 0);
    // The list was already copied back by take_fields above; it is refilled only on page 0.
    m_list->clear();
    if (n == 0)
        for (const std::string& p : m_recipe.input_list) m_list->addItem(qs(p));
    m_temperature->setVisible(step.code == 11);
    m_temperature->setChecked(step.temperature);
    m_interpolation->setVisible(step.code == 3);
    m_interpolation_label->setVisible(step.code == 3);
    // Clamped to 0..4, so a stored value outside that range shows the nearest end.
    m_interpolation->setCurrentIndex(std::clamp(step.int_option, 0, 4));
    const bool series = step.code == 10 || step.code == 14;
    if (series) m_add->show_step(step, n);
    m_add->setVisible(series);
    m_loading = false;
    // Called after m_loading is cleared, so it writes back the values just shown and refreshes the
    // recipe text.
    recipe();
}

bool BatchDialog::choose_function(int code) {
    if (m_page == 0) return false;
    // Takes the page's edits first, so they are not lost when set_step replaces the step.
    take_fields();
    if (code >= 0) {
        BatchStep probe = BatchStep::of(code);
        if (std::string why = batch_function_missing(probe); !why.empty()) {
            // Example: a refused function on the second page reads "2. <name>: <reason>".
            m_wb.host().message(fmt::format(
                "{}. {}: {}", m_page + 1,
                batch_function_text(m_wb.language, code, BatchPart::name,
                                    batch_function(code)->name),
                job_text(m_wb.language, why)));
            // The combo already shows the refused pick; showing the page again puts back the
            // step's stored code.
            show_page(m_page);
            return false;
        }
    }
    // m_page may be the blank page past the end; set_step receives that index.
    m_recipe.set_step(size_t(m_page), code);
    show_page(m_page);
    return true;
}

void BatchDialog::set_recipe(const Recipe& recipe) {
    m_recipe = recipe;
    m_page = 0;
    // m_page is already 0, so without the flag show_page would write the old page's widgets into
    // step 0 of the new recipe.
    m_loading = true;  // the old page's fields are not taken over
    show_page(0);
}

bool BatchDialog::save_file(const QString& path) {
    // recipe() takes the shown fields first, so unsaved edits on the current page are written too.
    if (Status s = save_recipe(to_std(path), recipe()); !s) {
        m_wb.host().message(m_wb.tr(text_id(44, 2), "Die Datei konnte nicht gespeichert werden: ") +
                            to_std(path));
        return false;
    }
    return true;
}

bool BatchDialog::load_file(const QString& path) {
    auto r = load_recipe(to_std(path));
    if (!r) {
        // The message gives the path and, on its own line, the status detail of the failed read.
        m_wb.host().message(m_wb.tr(text_id(44, 3), "Die Datei konnte nicht gelesen werden: ") +
                            to_std(path) +
                            "\n" + r.status().detail());
        return false;
    }
    set_recipe(*r);
    return true;
}

bool BatchDialog::start_run() {
    // Refused while a run exists or the workbench is busy; if start() fails, the new run is
    // discarded and the dialog stays open.
    if (m_run || m_wb.busy) return false;
    auto run = std::make_unique<BatchRun>(m_wb, recipe());
    if (!run->start()) return false;
    // The steps run the menu's commands: the workbench stays free for them, and the
    // main window keeps the batch items disabled while the run lasts.
    m_run = std::move(run);
    // Records whether any step is an add (10) or fit (14) step.
    m_series = std::any_of(m_recipe.steps.begin(), m_recipe.steps.end(),
                           [](const BatchStep& s) { return s.code == 10 || s.code == 14; });
    // The dialog steps aside, the status line shows the run's counter, and the first tick follows
    // 100 ms later.
    hide();
    Q_EMIT started();
    m_wb.host().job_status(job_text(m_wb.language, "Batch Bearbeitung"), "",
                           m_run->counter_text());
    m_timer.start();
    return true;
}

void BatchDialog::set_paused(bool paused) {
    if (!m_run) return;
    // When a step is in progress, tick itself restarts the timer once that step returns.
    if (paused)
        m_timer.stop();
    else if (!m_in_step)  // the step that waits for the star check goes on by itself
        m_timer.start();
}

void BatchDialog::tick() {
    // One input at a time, even when it takes longer than a tick or waits in the star
    // check's event loop: no second step starts inside the first.
    if (!m_run || m_in_step) return;
    // The timer is stopped during next(), so a nested event loop gets no ticks; m_in_step is the
    // second guard.
    m_timer.stop();
    m_in_step = true;
    const bool more = m_run->next();
    m_in_step = false;
    // m_run is checked again because it may be gone after next(); end_run with no run only stops
    // the timer.
    if (more && m_run)
        m_timer.start();
    else
        end_run();
}

struct BatchDialog::Sighting {
    CometSighting at;
};

// Loads `path`, lets the user mark the star(s) and then the comet, and measures them.
bool BatchDialog::sight_comet(const std::string& path, int stars, Sighting& out) {
    Host& host = m_wb.host();
    const int slot = m_wb.slots().find_free();
    if (slot < 0 || !load_file_checked(m_wb, slot, path)) return false;
    host.show_slot(slot);
    Slot& s = m_wb.slot(slot);
    // Asks until the marks are there (a few times), or the user gives up.
    auto marked = [&](const std::string& prompt, int count) {
        // Up to three rounds: any reply other than ok gives up at once; ok without the needed
        // marks asks again.
        for (int tries = 0; tries < 3; ++tries) {
            if (host.star_check(prompt).reply != StarCheckReply::ok) return false;
            if (s.marks.mark[0].shown() && (count < 2 || s.marks.mark[1].shown())) return true;
        }
        host.message(job_text(m_wb.language, "Die Markierungen fehlen."));
        return false;
    };
    bool ok = true;
    out.at.star = {0, 0};
    if (stars > 0) {
        ok = marked(job_text(m_wb.language, stars == 1 ? "Markieren Sie den Stern"
                                                       : "Markieren Sie die 2 Sterne"),
                    stars);
        if (ok) {
            double x = 0, y = 0;
            for (int i = 0; i < stars; ++i) {
                const PointF p = mark_position(s.image, s.marks.mark[size_t(i)],
                                               m_wb.peak_radius[size_t(i)]);
                x += p.x;
                y += p.y;
            }
            // The star point is the mean of the marks. Example: marks at (100, 50) and (110, 60)
            // give (105, 55); with no stars it stays (0, 0).
            out.at.star = {float(x / stars), float(y / stars)};
        }
    }
    if (ok) {
        // The comet gets mark 1 anew: the star marks go.
        s.marks.clear();
        // Tells the host the marks changed, so the view drops the star marks before the comet
        // prompt.
        host.slot_changed(slot);
        ok = marked(job_text(m_wb.language,
                             "Markieren Sie jetzt den Komet/Asteroid und klicken danach auf \"Ok, "
                             "weiter\". Direkte Markierung (+) wenn er zu lichtschwach ist."),
                    1);
        if (ok) out.at.comet = mark_position(s.image, s.marks.mark[0], m_wb.peak_radius[0]);
    }
    // The time is only set when the header has a date and time; comet_shift reports the missing
    // case.
    if (const auto t = s.header.header_date_time()) out.at.days = t->days;
    out.at.number = series_number(path);
    free_slot(m_wb, slot);
    return ok;
}

bool BatchDialog::calculate_comet(const QString& second) {
    take_fields();
    // Refused during a run, on the blank page and on steps other than add (10) and fit (14).
    if (m_run || m_page >= int(m_recipe.steps.size())) return false;
    const int code = m_recipe.steps[size_t(m_page)].code;
    if (code != 10 && code != 14) return false;
    auto text = [this](const char* german) { return job_text(m_wb.language, german); };
    Host& host = m_wb.host();
    // The first image is step 1's first value, trimmed, or else the first file of the input list.
    std::string first(trim(m_recipe.steps[0].values[0]));
    if (first.empty() && !m_recipe.input_list.empty()) first = m_recipe.input_list.front();
    if (first.empty()) {
        host.message(text("Bitte zuerst im 1. Batch-Schritt die Anfangsdatei auswählen."));
        return false;
    }
    // Multipoint alignment is followed here by two stars.
    const int stars = std::clamp(m_recipe.steps[size_t(m_page)].int_option, 0, 2);
    // The image windows are marked in, so the wizard steps aside until the end.
    struct Aside {
        BatchDialog* d;
        bool was_visible;
        // Runs on every return below, including the early ones, so the images are refreshed and
        // the dialog returns if it was visible.
        ~Aside() {
            Q_EMIT d->imagesChanged();
            if (was_visible) d->show();
        }
    } aside{this, isVisible()};
    hide();
    host.message(text("Es wird jetzt der Batch für 2 Bilder durchlaufen, bitte den Anweisungen folgen!"));
    Sighting a, b;
    if (!sight_comet(first, stars, a)) return false;
    host.message(text("Für die 2. Kometenposition bitte ein Bild nahe am Ende der Serie auswählen!"));
    // A non-empty `second` skips the file dialog, which otherwise opens in the first image's
    // folder.
    QString path = second;
    if (path.isEmpty())
        path = QFileDialog::getOpenFileName(
            this, qs(text("Für die 2. Kometenposition bitte ein Bild nahe am Ende der Serie auswählen!")),
            QFileInfo(qs(first)).absolutePath());
    if (path.isEmpty() || !sight_comet(to_std(path), stars, b)) return false;

    const bool per_minute = m_recipe.steps[size_t(m_page)].add.per_minute;
    const CometShift shift = comet_shift(a.at, b.at, per_minute);
    // Each error shows its message and returns with the recipe unchanged.
    switch (shift.error) {
        case CometShiftError::none:
            break;
        case CometShiftError::equal_times:
            host.message(text("Fehler, die Zeiten der Bilder scheinen gleich zu sein!"));
            return false;
        case CometShiftError::equal_numbers:
            host.message(text("Fehler, die Seriennummern der Bilder scheinen gleich zu sein!"));
            return false;
        case CometShiftError::no_times:
            host.message(text("Die Bilder haben keine Aufnahmezeit."));
            return false;
        case CometShiftError::no_numbers:
            host.message(text("Die Dateinamen haben keine Seriennummern."));
            return false;
    }
    // The recipe keeps the moved values and the shift; the panel shows only the shift, and
    // recipe() redraws the text.
    m_recipe.comet = std::array<double, 4>{shift.moved_x, shift.moved_y, shift.x, shift.y};
    m_add->set_comet(shift.x, shift.y);
    recipe();
    return true;
}

void BatchDialog::end_run() {
    m_timer.stop();
    if (!m_run) return;
    // The summary is read before the run is destroyed; finished is emitted after the reset, so its
    // handlers already see no run.
    m_run->finish();
    const BatchSummary summary = m_run->summary();
    m_run.reset();
    Q_EMIT finished(summary);
}

}  // namespace kv::gui
