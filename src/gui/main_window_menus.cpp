// The main menu: one table of every command with what it needs, the text ids of the
// captions (section 1 of the language file: [menu], [menu.item], [menu.item.subitem],
// counted from 1 without separators) and the captions that show a setting's value.

#include <QActionGroup>
#include <QMenuBar>

#include "app/recent_files.h"
#include "core/numbers.h"
#include "header_window.h"
#include "histogram_window.h"
#include "main_window.h"
#include "ops/registry.h"
#include "qt_adapter.h"

namespace kv::gui {

// One node of the menu table: a command, a submenu (non-empty items) or a separator (null
// caption). The order of captions inside each list fixes the text ids that build_menu hands out,
// so new entries are appended at the end of a list to keep the existing language file keys.
struct MainWindow::Item {
    const char* caption = nullptr;  ///< nullptr: separator
    Need need = Need::always;
    bool built = false;
    const char* shortcut = nullptr;
    std::vector<Item> items;
    const char* operation = nullptr;  ///< script name of the registered operation it runs
    bool hidden = false;  ///< in the menu (with its language key) but never shown
};

namespace {

using Item = MainWindow::Item;

// Fills the first four fields in order; items stay empty, operation null and hidden false. A
// command made this way is not built unless `built` is passed.
Item cmd(const char* caption, Need need, bool built = false, const char* shortcut = nullptr) {
    return Item{caption, need, built, shortcut, {}};
}
// A command that appears in the menu and has a language key but is not built (built stays false).
// It needs one image unless told otherwise.
Item later(const char* caption, Need need = Need::one_image) {
    return cmd(caption, need);
}
// A setting entry: always usable and built, optionally with a shortcut such as "Ctrl+J".
Item option(const char* caption, const char* shortcut = nullptr) {
    return cmd(caption, Need::always, true, shortcut);
}
// A submenu is always built. Its `need` applies to the submenu's own action, which build_menu
// records as an entry too.
Item sub(const char* caption, std::vector<Item> items, Need need = Need::always) {
    return Item{caption, need, true, nullptr, std::move(items)};
}
// A command of the operation registry, named by its script name: caption and wiring
// come from its descriptor.
Item operation(const char* name, Need need = Need::one_image) {
    // When the registry has no operation of this name, the script name itself becomes the caption.
    // The item is still not built, because cmd is called without `built`.
    const OperationDescriptor* op = find_operation(name);
    Item item = cmd(op ? op->caption.data() : name, need);
    item.operation = name;
    return item;
}
// A value-initialised Item has a null caption, which build_menu turns into a separator that takes
// no number.
Item separator() {
    return Item{};
}
// An entry the menu holds without showing it: it keeps its place and language key.
Item hidden(Item item) {
    // The item still receives a number and an entry, so the items after it keep their keys.
    // build_menu only hides its action.
    item.hidden = true;
    return item;
}

// Built once on the first call and kept for the program's life. build_menus walks it in order, and
// every caption lookup (action, entry) relies on these exact German strings, including the "&".
const std::vector<Item>& menu_table() {
    static const std::vector<Item> table = {
        sub("&Datei", {cmd("Ö&ffnen...", Need::always, true, "Ctrl+O"),
                       cmd("&Speichern unter...", Need::one_image, true),
                       cmd("S&chließen", Need::one_image, true), separator(),
                       cmd("Letzte Funktionen", Need::always, true), separator(),
                       later("B&atch Bearbeitung", Need::batch),
                       later("&Masterdark/-flat erstellen", Need::batch),
                       later("&Interferometrische Registrierung", Need::batch), separator(),
                       cmd("&Programm beenden", Need::always, true)}),
        sub("&Bearbeiten",
            {later("&Ausschneiden", Need::selection), separator(),
             sub("Pi&xelmathematik",
                 {operation("add-value"), operation("multiply-value"),
                  operation("limit-below"), operation("limit-above"),
                  operation("invert"), operation("logarithm"), operation("square-root"),
                  operation("square"), operation("round"),
                  operation("add-noise"), operation("divide-value"),
                  operation("shift-toward-zero"),
                  operation("psf-gauss", Need::always)}),
             sub("G&lätten",
                 {operation("gauss-smooth"), operation("noise-filter"), operation("median"),
                  operation("chroma-noise", Need::colour), operation("defect-remove"),
                  operation("defect-remove-plus"), later("&Wavelet Rauschfilter"),
                  later("&1D Frequenzfilter"), later("&2D Frequenzfilter"),
                  operation("noise-filter-iterative"), operation("nlm"),
                  operation("adaptive-noise")}),
             sub("Sc&härfen",
                 {operation("gauss-sharpen"), operation("unsharp-mask"),
                  operation("gauss-sharpen-iterative"), operation("psf-sharpen"),
                  operation("star-shrink"),
                  later("&Sternradius verkleinern - PSF abtasten"),
                  later("&Entfalten (Deconvolution)"), later("&Wiener-Filter"),
                  later("Mit PSF falten (&Convolution)"), operation("larson-sekanina"),
                  later("S&obel-Funktion (Randerkennung)"), later("&Cross Randerkennung"),
                  later("&DDP"), operation("gauss-sample-nebula")}),
             sub("&Ebnen",
                 {later("Hintergrund ebnen &Nebel"), later("Hintergrund ebnen &Sterne"),
                  later("Hintergrund ebnen &variabel"),
                  later("Hintergrund Gradient ebnen &automatisch"),
                  operation("gradient-manual"), later("Sonnen&oberfläche ebnen")}),
             sub("Bildgeometrie",
                 {operation("rotate"), operation("resize"), operation("add-border"),
                  later("Bildfeld &Entzerrung"), later("Bild rotieren mit &Hilfslinie"),
                  later("&Perspektive korrigieren"),
                  operation("fields-interpolated"),
                  operation("fields-half-height"), later("Bildgröße x2 hi-f tri"),
                  later("Bildgröße x2 hi-f tri Backpropagation"), later("Bildgröße x2 hi-f sinc"),
                  operation("shift"), operation("mirror"),
                  operation("flip"), operation("quarter-turn"),
                  operation("resize-pixels")}),
             sub("&CCD", {operation("defect-smooth"), operation("unsmear"),
                          operation("rows-equal"), operation("field-align"),
                          operation("star-trail"),
                          // Calibration frames, after the older items so that their
                          // language file keys stay.
                          operation("make-bias"), operation("make-bias-mosaic"),
                          operation("normalise-mosaic-flat")}),
             sub("&Zwei Bilder",
                 {operation("subtract-image", Need::two_images),
                  operation("add-image", Need::two_images),
                  operation("multiply-image", Need::two_images),
                  operation("divide-flat", Need::two_images),
                  operation("mask-image", Need::two_images),
                  operation("mosaic", Need::two_images),
                  operation("fit-onto-image", Need::two_images),
                  // The focus stack reads its images from files, like the master frames.
                  later("Multifo&kus", Need::batch), later("&Blinken", Need::two_images),
                  // Dark and flat calibration, appended so that the keys above stay; not
                  // in a submenu of their own, whose items would have no key left.
                  separator(), operation("dark-subtract", Need::two_images),
                  operation("dark-subtract-hot-pixels", Need::two_images),
                  operation("dark-subtract-temperature", Need::two_images),
                  operation("dark-subtract-temperature-hot-pixels", Need::two_images),
                  operation("divide-flat-fitted", Need::two_images)}),
             sub("&Farbe",
                 {later("&3 s/w Bilder zu RGB Bild", Need::three_images),
                  later("3 s/w Bilder zu YUV Bild", Need::three_images),
                  later("&L+RGB", Need::two_images), operation("debayer", Need::mono),
                  later("Bild nach RGB erweitern", Need::mono),
                  later("Farb&korrektur", Need::colour),
                  later("&Farbkanten entfernen", Need::colour),
                  operation("star-halo", Need::colour),
                  operation("rgb-to-bayer", Need::colour), operation("yuv", Need::colour),
                  operation("rgb", Need::colour), operation("xyz-to-rgb", Need::colour),
                  operation("colour-to-mono-luma", Need::colour),
                  operation("colour-to-mono-luminance", Need::colour),
                  operation("saturation", Need::colour),
                  operation("cielab-brightness-contrast", Need::colour)}),
             separator(), later("&Pixellinie als Diagramm anzeigen"),
             // Inspection of the frequency transforms; appended so that the language file
             // keys of the items above stay as they are.
             sub("Test",
                 {operation("fft-rows"), operation("fft-rows-inverse", Need::two_images), operation("fft-2d"),
                  operation("fft-2d-inverse"),
                  operation("fft-amplitude-phase"),
                  operation("fft-complex"),
                  operation("check-radix-factors", Need::always),
                  operation("shift-test", Need::always)}),
             // A submenu of "&Bearbeiten" itself: a menu key holds three levels below the
             // menu bar, so a submenu inside "&Zwei Bilder" would leave its items no key.
             sub("Mit Bild kombinieren",
                 {operation("minimum-image", Need::two_images),
                  operation("maximum-image", Need::two_images),
                  operation("merge-exposures", Need::two_images)})}),
        sub("&Einstellungen",
            {option("&Fitsdateien speichern mit: 32 Bit Fließkomma"),
             option("&Endung für Fitsdateien: *.fit"),
             option("Beim laden/speichern von Fits-Dateien: Bild auf den Kopf stellen"),
             separator(),
             option("&JPEG Qualität: 90%", "Ctrl+J"),
             option("&PNG verlustlose Kompression: 5"),
             option("P&NG interlaced"),
             option("&TIFF Dateien automatisch skalieren"),
             option("&Vorschau Fenster anzeigen"),
             separator(),
             option("Raw Bilder Farbinterpolieren"),
             option("Bei Raw ohne Farbinterpolation die Werte nicht skalieren"),
             option("Raw Highlights erhalten"),
             separator(),
             option("&Schwarz: 0.2% vom Histogramm"),
             option("&Weiß: 99.95% vom Histogramm"),
             option("Schwarz &immer auf 0 setzen"),
             option("Gamma bei Bildern mit mehr als 8 Bit skalieren"),
             separator(),
             option("&Den ganzen Dateipfad beim Bild anzeigen"),
             option("Bildanzeige &puffern"),
             separator(),
             sub("&Interpolation bei Rotation und Verschiebung",
                 {option("&Linear"), option("&Neuronal (langsam)"), option("&Bikubisch"),
                  option("&dSinc"), option("Lanczos&3")}),
             sub("&Bilddivision und Bildmultiplikation",
                 {option("Ergebnis &skalieren (standard)"), option("Ergebnis &nicht skalieren")}),
             sub("&Verschiebungskoordinaten bestimmen",
                 {option("&Helligkeitsschwerpunkt"), option("&Kreuzkorrelation"), separator(),
                  operation("shift-measure", Need::two_images)}),
             option("PSF Bilder automatisch skalieren"),
             separator(),
             option("MMX und SSE zulassen"),
             option("Mehrere CPU Kerne benutzen"),
             later("Ordner für die &NN-Filter angeben", Need::always),
             // The user's raw formats and two camera RAW entries, appended so that the
             // keys above stay as they are.
             separator(), cmd("Eigene RAW Formate erstellen", Need::always, true),
             hidden(option("Raw Weissabgleich: Kamera Profil")),
             hidden(cmd("Timestamp laden", Need::always, true))}),
        sub("&Fenster",
            {option("Überla&ppend"), option("&Nebeneinander"), option("&Übereinander"),
             option("&Symbole anordnen"), option("&Alle verkleinern"), separator(),
             cmd("Auf &Bildgröße", Need::one_image, true, "Ctrl+B"),
             cmd("A&lle sichtbaren auf Bildgröße", Need::one_image, true, "Ctrl+S"), separator(),
             option("&Histogramm"), option("&Fits-Header"), option("&Info/Werkzeugleiste")}),
        sub("&Hilfe", {later("&Hilfe", Need::always), option("&Info")}),
    };
    // Callers hold a reference to the static table, so the pointers into it stay valid.
    return table;
}

// Options that are plain check marks on a yes/no setting; `inverted` when the check
// mark means "no".
struct CheckOption {
    // Must match a leaf caption of the table exactly, because build_menus dereferences the
    // looked-up action without a null check.
    const char* caption;
    // Pointer to the yes/no member of Settings that the check mark reads and writes.
    bool Settings::*field;
    // When true, the check mark shows the opposite of the setting. For raw_scale, a stored false
    // shows a checked entry.
    bool inverted;
};

// Each entry becomes a checkable action bound both ways to its Settings field. The array lives as
// long as the program, so the lambdas in build_menus may keep pointers into it.
const CheckOption kCheckOptions[] = {
    {"Beim laden/speichern von Fits-Dateien: Bild auf den Kopf stellen", &Settings::flip_fits,
     false},
    {"P&NG interlaced", &Settings::png_interlaced, false},
    {"&TIFF Dateien automatisch skalieren", &Settings::scale_tiff, false},
    {"&Vorschau Fenster anzeigen", &Settings::open_preview, false},
    {"Raw Bilder Farbinterpolieren", &Settings::raw_interpolation, false},
    {"Bei Raw ohne Farbinterpolation die Werte nicht skalieren", &Settings::raw_scale, true},
    {"Raw Highlights erhalten", &Settings::raw_highlights, false},
    {"Schwarz &immer auf 0 setzen", &Settings::black_always_zero, false},
    {"Gamma bei Bildern mit mehr als 8 Bit skalieren", &Settings::gamma_adjust, false},
    {"&Den ganzen Dateipfad beim Bild anzeigen", &Settings::full_path_caption, false},
    {"Bildanzeige &puffern", &Settings::buffered_display, false},
    {"PSF Bilder automatisch skalieren", &Settings::scale_psf, false},
    {"MMX und SSE zulassen", &Settings::allow_simd, false},
    {"Mehrere CPU Kerne benutzen", &Settings::multicore, false},
    {"&Histogramm", &Settings::histogram_window, false},
    {"&Fits-Header", &Settings::header_window, false},
    {"&Info/Werkzeugleiste", &Settings::side_panel, false},
};

// The position in this array is the value of Settings::interpolation (0..4), in the same order as
// the interpolation submenu.
const char* const kInterpolation[] = {"&Linear", "&Neuronal (langsam)", "&Bikubisch", "&dSinc",
                                      "Lanczos&3"};

// Chooses the caption for the FITS depth setting. A bitpix of 32 or 16 gives an integer text; any
// other value, for example -32, gives the floating-point text.
QString fits_depth_text(const Language& language, int bitpix) {
    if (bitpix == 32) return tr_text(language, text_id(40, 3), "32 Bit Ganzzahl");
    if (bitpix == 16) return tr_text(language, text_id(40, 4), "16 Bit Ganzzahl");
    return tr_text(language, text_id(40, 2), "32 Bit Fließkomma");
}

}  // namespace

// Adds the menu either to a parent menu or, when the parent is null, to the menu bar. It then
// records the menu and its leaves in m_entries in table order, so a menu's entry always comes
// before the entries of its items.
QMenu* MainWindow::build_menu(QMenu* parent_menu, const Item& item, uint32_t id, bool processing) {
    auto* menu = parent_menu ? parent_menu->addMenu(QString::fromUtf8(item.caption))
                             : menuBar()->addMenu(QString::fromUtf8(item.caption));
    // The submenu's own action is an entry with built true and processing false, even inside
    // "&Bearbeiten". Only leaves carry the processing flag.
    m_entries.push_back(
        {menu->menuAction(), QString::fromUtf8(item.caption), id, item.need, true, false});
    // Key numbers go one byte up per menu level: [menu], [menu.item], [menu.item.sub].
    const int shift = id >> 16 ? 24 : id >> 8 ? 16 : 8;
    // Counts only captioned children, so separators do not use up key numbers. In "&Bearbeiten",
    // "&Ausschneiden" is 1 and "Pi&xelmathematik" is 2.
    uint32_t number = 0;
    // Each child's number is placed one byte above the parent's highest used byte. "&Bearbeiten"
    // is 0x201 and gets shift 16, so "Pi&xelmathematik" is 0x020201. That gives shift 24, so its
    // first item "add-value" is 0x01020201. A submenu at the third level would shift by 24 again,
    // and its items' ids would overlap their parent's; each level also holds at most 255 numbered
    // items.
    for (const Item& child : item.items) {
        if (!child.caption) {
            menu->addSeparator();
            continue;
        }
        ++number;
        const uint32_t child_id = id | (number << shift);
        // Submenus recurse with their own id and pass the processing flag down to their leaves.
        if (!child.items.empty()) {
            build_menu(menu, child, child_id, processing);
            continue;
        }
        QAction* a = menu->addAction(QString::fromUtf8(child.caption));
        if (child.shortcut) a->setShortcut(QKeySequence(QString::fromLatin1(child.shortcut)));
        // A hidden item keeps its action, entry and id, so it can still be found by caption and
        // translated.
        if (child.hidden) a->setVisible(false);
        // Items without an operation store an empty name, which operation_action skips.
        m_entries.push_back(
            {a, QString::fromUtf8(child.caption), child_id, child.need, child.built, processing,
             child.operation ? child.operation : ""});
        // Clicks are ignored once the window is closing. Otherwise they go through run_command
        // like a scripted call.
        connect(a, &QAction::triggered, this, [this, a] {
            if (!m_closing) run_command(a);
        });
    }
    return menu;
}

// Top-level menus are numbered from 1 and get the id 1 | number << 8: "&Datei" 0x101,
// "&Bearbeiten" 0x201, and so on. Only the "&Bearbeiten" tree is marked as processing, so only its
// commands are recorded as last functions.
void MainWindow::build_menus() {
    uint32_t number = 0;
    for (const Item& top : menu_table()) {
        ++number;
        QMenu* menu = build_menu(nullptr, top, 1u | (number << 8),
                                 QString::fromUtf8(top.caption) == "&Bearbeiten");
        // Only top-level menus go into this map, so menu() finds only those, keyed by German
        // caption.
        m_top_menus[QString::fromUtf8(top.caption)] = menu;
        // The file menu is taken by position, so "&Datei" must stay first in the table.
        if (number == 1) m_file_menu = menu;
    }
    // Recent files close the "&Datei" menu behind a separator.
    m_recent_separator = m_file_menu->addSeparator();
    // Eight recent-file actions are created with empty text and are not in m_entries, so caption
    // lookups and translate() do not touch them. Each one opens the recent entry of its index.
    for (int i = 0; i < 8; ++i) {
        QAction* a = m_file_menu->addAction(QString());
        connect(a, &QAction::triggered, this, [this, i] {
            // A positive slot means the file was opened, and the folder of that slot's file
            // becomes the next open folder. The list is rebuilt whether or not the open succeeded.
            const int slot = open_recent_file(m_wb, i, to_std(m_open_dir));
            if (slot > 0) m_open_dir = qs(directory_of(m_wb.slot(slot).file_name));
            rebuild_recent_menu();
        });
        m_recent.push_back(a);
    }

    for (const CheckOption& c : kCheckOptions) {
        QAction* a = action(QString::fromUtf8(c.caption));
        a->setCheckable(true);
        // Example: raw_scale false with inverted true gives false != true, so the entry is
        // checked. Toggling it off stores on != inverted, that is false != true, and raw_scale
        // becomes true again.
        a->setChecked(m_wb.settings.*c.field != c.inverted);
        // Points into the static kCheckOptions array, so the lambda may keep it for the window's
        // lifetime.
        const CheckOption* option = &c;
        connect(a, &QAction::toggled, this,
                [this, option](bool on) { m_wb.settings.*option->field = on != option->inverted; });
    }
    // The camera's white balance is always requested; the entry only shows that.
    QAction* camera_balance = action(QString::fromUtf8("Raw Weissabgleich: Kamera Profil"));
    // The entry is only checked for display and is connected to no setting; clicks still reach
    // run_command.
    camera_balance->setCheckable(true);
    camera_balance->setChecked(true);
    // The group makes the five entries mutually exclusive. Clicking one stores its array index in
    // the settings. The initial check mark comes from refresh_value_captions.
    auto* interpolation = new QActionGroup(this);
    for (int i = 0; i < 5; ++i) {
        QAction* a = action(QString::fromUtf8(kInterpolation[i]));
        a->setCheckable(true);
        a->setActionGroup(interpolation);
        connect(a, &QAction::triggered, this, [this, i] { m_wb.settings.interpolation = i; });
    }
    // Only the first of the two entries is connected. Checking "nicht skalieren" unchecks
    // "skalieren" through the group, whose toggled(false) stores false.
    auto* scaling = new QActionGroup(this);
    for (const char* caption : {"Ergebnis &skalieren (standard)", "Ergebnis &nicht skalieren"}) {
        QAction* a = action(QString::fromUtf8(caption));
        a->setCheckable(true);
        a->setActionGroup(scaling);
    }
    connect(action("Ergebnis &skalieren (standard)"), &QAction::toggled, this,
            [this](bool on) { m_wb.settings.scale_division_results = on; });
    // The method of finding shifts is chosen per run and not kept in the settings.
    auto* shift = new QActionGroup(this);
    for (ShiftMethod m : {ShiftMethod::centroid, ShiftMethod::cross_correlation}) {
        QAction* a = shift_method_action(m);
        a->setCheckable(true);
        a->setActionGroup(shift);
        connect(a, &QAction::triggered, this, [this, m] { set_shift_method(m); });
    }
    // The cross-correlation entry's hint is registered as a fixed text, so translate() renews both
    // its status tip and its tooltip.
    QAction* cross = shift_method_action(ShiftMethod::cross_correlation);
    fixed_text(text_id(40, 19), "Bei Kreuzkorrelation können evtll noch Fehler auftreten!",
               [cross](const QString& text) {
                   cross->setStatusTip(text);
                   cross->setToolTip(text);
               });
    // Menus hide action tooltips by default, so each menu holding the entry is told to show them.
    for (QObject* o : cross->associatedObjects())
        if (auto* menu = qobject_cast<QMenu*>(o)) menu->setToolTipsVisible(true);
    // Sets the initial method and its check mark. If the toolbar button does not exist yet,
    // set_shift_method stops after the check mark.
    set_shift_method(ShiftMethod::centroid);
}

// Any method other than centroid maps to the cross-correlation entry.
QAction* MainWindow::shift_method_action(ShiftMethod m) const {
    return action(QString::fromUtf8(m == ShiftMethod::centroid ? "&Helligkeitsschwerpunkt"
                                                                : "&Kreuzkorrelation"));
}

// The menu's check mark and the toolbar button show the same method.
void MainWindow::set_shift_method(ShiftMethod m) {
    // The workbench holds the current method. The menu and the button only display it.
    m_wb.shift_method = m;
    // Checking this action unchecks the other through the exclusive group set up in build_menus.
    shift_method_action(m)->setChecked(true);
    // Before the toolbar exists, only the menu is updated.
    if (!m_shift_button) return;
    const bool centroid = m == ShiftMethod::centroid;
    // The two-letter labels are fixed and are not translated.
    m_shift_button->setText(centroid ? "HS" : "KK");
    // Since << binds tighter than |, the id is 2 | 11 << 8 = 0x0B02 for centroid and 0x0C02 for
    // cross-correlation.
    m_shift_button->setToolTip(qs(m_wb.tr(
        2 | (centroid ? 11u : 12u) << 8, centroid ? "Verschiebung bestimmen: Helligkeitsschwerpunkt"
                                                   : "Verschiebung bestimmen: Kreuzkorrelation")));
}

// Linear search that returns the first match. The "&Hilfe" menu's entry precedes its "&Hilfe"
// item, so that caption always finds the menu's action.
MainWindow::Entry* MainWindow::entry(const QString& german) {
    for (Entry& e : m_entries)
        if (e.german == german) return &e;
    return nullptr;
}

// Same first-match search as entry(), but returning only the action.
QAction* MainWindow::action(const QString& german_caption) const {
    for (const Entry& e : m_entries)
        if (e.german == german_caption) return e.action;
    return nullptr;
}

// Entries without an operation have an empty name and are skipped, so an empty name never matches
// them.
QAction* MainWindow::operation_action(std::string_view name) const {
    for (const Entry& e : m_entries)
        if (!e.operation.empty() && e.operation == name) return e.action;
    return nullptr;
}

// Submenus and commands are not in the map and give nullptr.
QMenu* MainWindow::menu(const QString& german_caption) const {
    auto it = m_top_menus.find(german_caption);
    return it == m_top_menus.end() ? nullptr : it->second;
}

// Looks up the entry's id and passes the built-in German caption along as the default text.
QString MainWindow::caption_text(const Entry& e) const {
    return qs(m_wb.tr(e.id, to_std(e.german)));
}

// The value captions are set after the plain captions and overwrite them; in the other order, the
// captions would keep the numbers built into the table instead of the current settings.
void MainWindow::translate() {
    for (const Entry& e : m_entries) e.action->setText(caption_text(e));
    for (const FixedText& t : m_fixed_texts) t.apply(qs(m_wb.tr(t.id, to_std(t.german))));
    refresh_value_captions();
    // Re-applies the button's tooltip in the new language. The method itself does not change.
    if (m_shift_button) set_shift_method(m_wb.shift_method);
    if (m_histogram) m_histogram->translate();
    if (m_header) m_header->translate();
}

// Writes each setting's current value into its caption and sets the check marks of the two radio
// groups from the settings.
void MainWindow::refresh_value_captions() {
    // The captions show the value behind the (translated) text before the colon, with
    // or without a language file.
    auto set_value = [this](const char* german, const QString& value, const QString& suffix) {
        // A caption that is not in the table is skipped silently.
        Entry* e = entry(QString::fromUtf8(german));
        if (!e) return;
        QString text = caption_text(*e);
        QString tail = suffix;
        const int colon = text.indexOf(':');
        // Keeps the text up to and including the colon and replaces what follows. For "&JPEG
        // Qualität: 90%", rest is "90%", skip is 2, and tail stays "%", giving "&JPEG Qualität:
        // 85%" for quality 85.
        if (colon >= 0) {
            // A translated caption brings its own words behind the number.
            QString rest = text.mid(colon + 1).trimmed();
            int skip = 0;
            while (skip < rest.size() && QString("0123456789.,").contains(rest[skip])) ++skip;
            // The number's own words are kept only when the setting has a suffix. For "&Schwarz:
            // 0.2% vom Histogramm", rest is cut after "0.2", so the tail is "% vom Histogramm".
            // With an empty suffix, as for the FITS depth, the old words are dropped and the value
            // stands alone.
            if (skip > 0 && !suffix.isEmpty()) tail = rest.mid(skip);
            text = text.left(colon + 1) + ' ';
        } else {
            // A caption without a colon gets ": " followed by the value and the suffix.
            text += ": ";
        }
        e->action->setText(text + value + tail);
    };
    const Settings& s = m_wb.settings;
    // Used as the tail only when the caption has no number after its colon.
    const QString of_histogram = tr_text(m_wb.language, text_id(40, 5), "% vom Histogramm");
    set_value("&Fitsdateien speichern mit: 32 Bit Fließkomma",
              fits_depth_text(m_wb.language, s.fits_bitpix), "");
    // The extension is shown behind a "*", as in the built-in "*.fit".
    set_value("&Endung für Fitsdateien: *.fit", "*" + qs(s.fits_extension), "");
    set_value("&JPEG Qualität: 90%", QString::number(s.jpeg_quality), "%");
    set_value("&PNG verlustlose Kompression: 5", QString::number(s.png_compression), "");
    set_value("&Schwarz: 0.2% vom Histogramm", qs(format_double(s.black_percent)), of_histogram);
    set_value("&Weiß: 99.95% vom Histogramm", qs(format_double(s.white_percent)), of_histogram);
    // A stored value outside 0..4 only checks the "&Bikubisch" entry (index 2) and does not change
    // the setting.
    const int interpolation = s.interpolation >= 0 && s.interpolation <= 4 ? s.interpolation : 2;
    action(QString::fromUtf8(kInterpolation[interpolation]))->setChecked(true);
    // Checking one entry unchecks the other through the scaling group. Its toggled signal also
    // writes scale_division_results, which already holds this value.
    action(s.scale_division_results ? "Ergebnis &skalieren (standard)"
                                    : "Ergebnis &nicht skalieren")
        ->setChecked(true);
}

}  // namespace kv::gui
