/*
 * Gathers files into lists for stacking into master frames. A folder tree on the left feeds the
 * FileListWidget lists by drag or double click. make_page gives each List value a list, a method
 * combo box and an output name field, stored in the arrays at that index. start_masters shows the
 * tabs for darks, flats and flat darks, and start_focus shows only the separate focus page;
 * current() follows m_focus to pick between them. create() turns the lists into MasterList
 * records, runs create_focus_stack or create_masters while Workbench::busy is set, and emits
 * finished with the written paths.
 */
#include "master_dialog.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QSplitter>
#include <QVBoxLayout>

#include "qt_adapter.h"
#include "core/language_file.h"
#include "ops/job_texts.h"
#include "stack/master_commands.h"

namespace kv::gui {

namespace {

// The order matters: create() casts a combo box index straight to StackMethod, so entry 0 here is
// method 0. method_changed treats index 0 as the only choice allowed with fewer than three files.
const char* const kMethodNames[] = {"Mitteln", "Sigma", "Mittelmed", "Median"};

// Keeps only URLs that name local files, so a null payload, or one with no URLs or only remote
// ones, yields an empty list and adds nothing.
QStringList local_files(const QMimeData* mime) {
    QStringList out;
    if (!mime || !mime->hasUrls()) return out;
    for (const QUrl& u : mime->urls())
        if (u.isLocalFile()) out << u.toLocalFile();
    return out;
}

}  // namespace

FileListWidget::FileListWidget(QWidget* parent) : QListWidget(parent) {
    // DropOnly lets the list take drops but never start drags of its own entries;
    // ExtendedSelection lets Delete remove several entries at once.
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
}

void FileListWidget::add_files(const QStringList& paths) {
    // Duplicates are checked against the entries listed before this call.
    const QStringList have = files();
    bool any = false;
    for (const QString& p : paths) {
        if (QFileInfo(p).isDir() || have.contains(p)) continue;
        addItem(p);
        any = true;
    }
    // changed fires once per call, and only when at least one path was added, so a drop of only
    // folders or known names stays silent.
    if (any) Q_EMIT changed();
}

QStringList FileListWidget::files() const {
    QStringList out;
    for (int i = 0; i < count(); ++i) out << item(i)->text();
    return out;
}

void FileListWidget::dragEnterEvent(QDragEnterEvent* event) {
    // Accepting on enter and on move is what lets Qt deliver the drop; a payload without URLs is
    // left unaccepted, so no drop is offered.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void FileListWidget::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void FileListWidget::dropEvent(QDropEvent* event) {
    // Folders and repeats are filtered out by add_files; the drop is accepted even when nothing
    // was added.
    add_files(local_files(event->mimeData()));
    event->acceptProposedAction();
}

void FileListWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete) {
        // qDeleteAll deletes the item objects, which also takes them out of the list; changed
        // fires even when nothing was selected.
        qDeleteAll(selectedItems());
        Q_EMIT changed();
        return;
    }
    QListWidget::keyPressEvent(event);
}

MasterDialog::MasterDialog(Workbench& wb, QWidget* parent) : QDialog(parent), m_wb(wb) {
    // Texts are looked up by their German wording in the workbench language; this lambda shadows
    // QObject::tr inside the constructor.
    auto tr = [&wb](const char* german) { return qs(job_text(wb.language, german)); };
    setObjectName("MasterDialog");

    // The folder tree with its files: files are dragged from it into a list, or added
    // to the shown list with a double click.
    m_model = new QFileSystemModel(this);
    // Rooting the model at the file system root lets show_tree_at_current_folder reach any folder.
    m_model->setRootPath(QDir::rootPath());
    m_model->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
    m_tree = new QTreeView(this);
    m_tree->setObjectName("Folders");
    m_tree->setModel(m_model);
    m_tree->setDragEnabled(true);
    m_tree->setDragDropMode(QAbstractItemView::DragOnly);
    m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Only column 0, the name, stays visible; the model's other columns are hidden.
    for (int c = 1; c < m_model->columnCount(); ++c) m_tree->hideColumn(c);
    m_tree->header()->hide();
    connect(m_tree, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        // A double-clicked file goes to the list of the page being shown: the focus list in focus
        // mode, otherwise the current tab's list. Folders are skipped, so a double click on one
        // only expands it.
        if (!m_model->isDir(index)) m_lists[current()]->add_files({m_model->filePath(index)});
    });

    m_tabs = new QTabWidget(this);
    // Tab indices 0, 1 and 2 must match darks, flats and flat_darks, because current() casts the
    // tab index to List. Flat darks get no label, so their name field is hidden and stays empty.
    m_tabs->addTab(make_page(darks, "Masterdark Datei:"), tr("Darks"));
    m_tabs->addTab(make_page(flats, "Masterflat Datei:"), tr("Flats"));
    m_tabs->addTab(make_page(flat_darks, nullptr), tr("Flatdarks"));
    // The focus page is not a tab but a sibling of the tab widget; start_masters and start_focus
    // show one and hide the other.
    m_focus_page = make_page(focus, "Multifokus Datei:");
    // Default output name: fixed base plus the configured FITS extension.
    m_names[darks]->setText(kMasterDarkName + qs(wb.settings.fits_extension));
    m_names[flats]->setText(kMasterFlatName + qs(wb.settings.fits_extension));
    m_names[focus]->setText(kFocusStackName + qs(wb.settings.fits_extension));

    m_create = new QPushButton(tr("&Erstellen"), this);
    m_create->setObjectName("Create");
    m_create->setDefault(true);
    auto* cancel = new QPushButton(tr("&Abbrechen"), this);
    cancel->setObjectName("Cancel");
    connect(m_create, &QPushButton::clicked, this, [this] { create(); });
    // Cancel only hides, so lists, methods and names are still there the next time the dialog
    // opens.
    connect(cancel, &QPushButton::clicked, this, &QDialog::hide);

    auto* right = new QVBoxLayout;
    right->addWidget(m_tabs);
    right->addWidget(m_focus_page);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_create);
    buttons->addWidget(cancel);
    right->addLayout(buttons);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_tree, 2);
    layout->addLayout(right, 3);
    resize(760, 420);
}

// Registers the page's list, combo box and name field at index l; the constructor calls this for
// all four List values before any of the arrays are used. Object names carry the number, for
// example "List1" for flats, so tests can find them.
QWidget* MasterDialog::make_page(List l, const char* label) {
    auto tr = [this](const char* german) { return qs(job_text(m_wb.language, german)); };
    auto* page = new QWidget(this);
    auto* list = new FileListWidget(page);
    list->setObjectName(QStringLiteral("List%1").arg(int(l)));
    m_lists[l] = list;
    auto* method = new QComboBox(page);
    method->setObjectName(QStringLiteral("Method%1").arg(int(l)));
    for (const char* m : kMethodNames) method->addItem(tr(m));
    m_methods[l] = method;
    auto* name = new QLineEdit(page);
    name->setObjectName(QStringLiteral("Name%1").arg(int(l)));
    m_names[l] = name;
    auto* form = new QFormLayout;
    // The focus page has no method choice; its hidden combo box stays at index 0.
    if (l != focus) form->addRow(tr("Methode:"), method);
    else method->hide();
    if (label)
        form->addRow(tr(label), name);
    else
        name->hide();
    auto* v = new QVBoxLayout(page);
    v->addWidget(list);
    v->addLayout(form);
    // Connected only after the items were added, so filling the combo box does not call
    // method_changed.
    connect(method, &QComboBox::currentIndexChanged, this,
            [this, l](int index) { method_changed(l, index); });
    return page;
}

MasterDialog::List MasterDialog::current() const {
    // In focus mode the tabs are hidden, so the tab index is ignored.
    return m_focus ? focus : static_cast<List>(m_tabs->currentIndex());
}

// The methods other than the mean reject or sort values: with fewer than three files
// there is nothing to reject.
void MasterDialog::method_changed(List l, int index) {
    // Index 0 is always accepted; any other index needs at least three listed files. Example: two
    // flats and index 1 give the message, and the reset to 0 re-enters here and returns at once.
    if (index <= 0 || m_lists[l]->count() >= 3) return;
    m_wb.host().message(
        job_text(m_wb.language, "Diese Methoden machen nur bei mehr als 2 Dateien einen Sinn."));
    m_methods[l]->setCurrentIndex(0);
}

// The tree opens at the working folder, where the exposures of a session usually are.
void MasterDialog::show_tree_at_current_folder() {
    // The process's current directory is used.
    const QModelIndex here = m_model->index(QDir::currentPath());
    m_tree->setCurrentIndex(here);
    m_tree->expand(here);
    m_tree->scrollTo(here, QAbstractItemView::PositionAtTop);
}

void MasterDialog::start_masters() {
    // Set before showing, so current() and create() use the tab lists.
    m_focus = false;
    show_tree_at_current_folder();
    setWindowTitle(qs(job_text(m_wb.language, "Masterdark/-flat erstellen")));
    m_tabs->show();
    m_focus_page->hide();
    show();
    raise();
}

void MasterDialog::start_focus() {
    // Set before showing, so double clicks and create() use the focus list.
    m_focus = true;
    show_tree_at_current_folder();
    setWindowTitle(qs(job_text(m_wb.language, "Multifokus-Datei erstellen (Mikroskopie)")));
    m_tabs->hide();
    m_focus_page->show();
    show();
    raise();
}

QStringList MasterDialog::create() {
    auto list_of = [this](List l) {
        MasterList out;
        for (const QString& f : m_lists[l]->files()) out.files.push_back(to_std(f));
        // max guards against the -1 index of a combo box without a current item.
        out.method = static_cast<StackMethod>(std::max(0, m_methods[l]->currentIndex()));
        out.output = to_std(m_names[l]->text());
        return out;
    };
    // At least two files are needed. In focus mode only the focus list counts; in master mode any
    // one list suffices. For example, three darks and no flats pass, and create_masters still
    // receives the empty flats and flat darks lists.
    const bool enough = m_focus ? m_lists[focus]->count() > 1
                                : m_lists[darks]->count() > 1 || m_lists[flats]->count() > 1 ||
                                      m_lists[flat_darks]->count() > 1;
    if (!enough) {
        m_wb.host().message(job_text(m_wb.language,
                                     "Es sind nicht genug Dateien zur Bearbeitung ausgewählt worden."));
        return {};
    }
    // While another command runs, this returns with no message and the dialog stays open.
    if (m_wb.busy) return {};
    hide();
    m_wb.busy = true;
    Result<MasterOutcome> out = Status::success();
    try {
        if (m_focus) {
            out = create_focus_stack(m_wb, list_of(focus));
        } else {
            MasterJob job;
            job.darks = list_of(darks);
            job.flats = list_of(flats);
            job.flat_darks = list_of(flat_darks);
            out = create_masters(m_wb, job);
        }
    } catch (const std::bad_alloc&) {
        m_wb.message(text_id(44, 5), "Nicht genug Speicher");
        out = Status{Error::out_of_memory, "master frames"};
    }
    m_wb.busy = false;
    QStringList saved;
    // Paths come only from a successful result; on failure finished carries an empty list.
    if (out)
        for (const std::string& s : out->saved) saved << qs(s);
    Q_EMIT finished(saved);
    return saved;
}

}  // namespace kv::gui
