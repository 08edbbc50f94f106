/*
 * Four prompts, each asking for one saving choice and writing it into the workbench's settings.
 * The two FITS prompts build a message box with one accept button per choice plus a cancel button,
 * run it modally and compare the clicked button against each choice. Cancel or closing the box
 * matches none of them, so the setting stays as it was. The two number prompts go through
 * prompt_value and return when it yields nothing. Any whole number is clamped into its range, and
 * text that does not parse changes nothing.
 */
#include "save_options_prompt.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

#include "core/numbers.h"
#include "dialogs.h"
#include "qt_adapter.h"

namespace kv::gui {

void ask_fits_depth(Workbench& wb, QWidget* parent) {
    const Language& l = wb.language;
    QMessageBox box(parent);
    box.setWindowTitle(tr_text(l, text_id(40, 20), "Fitsdateien speichern mit"));
    box.setText(box.windowTitle());
    QAbstractButton* f32 =
        box.addButton(tr_text(l, text_id(40, 2), "32 Bit Fließkomma"), QMessageBox::AcceptRole);
    QAbstractButton* i32 =
        box.addButton(tr_text(l, text_id(40, 3), "32 Bit Ganzzahl"), QMessageBox::AcceptRole);
    QAbstractButton* i16 =
        box.addButton(tr_text(l, text_id(40, 4), "16 Bit Ganzzahl"), QMessageBox::AcceptRole);
    box.addButton(tr_text(l, text_id(6, 2), "Abbrechen"), QMessageBox::RejectRole);
    box.exec();
    // At most one of these three comparisons matches. The float button stores -32, while the
    // integer buttons store their positive bit counts.
    if (box.clickedButton() == f32) wb.settings.fits_bitpix = -32;
    if (box.clickedButton() == i32) wb.settings.fits_bitpix = 32;
    if (box.clickedButton() == i16) wb.settings.fits_bitpix = 16;
}

void ask_fits_extension(Workbench& wb, QWidget* parent) {
    QMessageBox box(parent);
    box.setWindowTitle(tr_text(wb.language, text_id(40, 21), "Endung für Fitsdateien"));
    box.setText(box.windowTitle());
    QAbstractButton* fit = box.addButton(".fit", QMessageBox::AcceptRole);
    QAbstractButton* fts = box.addButton(".fts", QMessageBox::AcceptRole);
    box.addButton(tr_text(wb.language, text_id(6, 2), "Abbrechen"), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() == fit) wb.settings.fits_extension = ".fit";
    if (box.clickedButton() == fts) wb.settings.fits_extension = ".fts";
}

void ask_jpeg_quality(Workbench& wb) {
    const Language& l = wb.language;
    auto value = prompt_value(l, tr_text(l, text_id(40, 22), "JPEG Qualität"),
                              tr_text(l, text_id(40, 23), "1..100 (höhere Werte -> besseres Bild)"),
                              QString::number(wb.settings.jpeg_quality));
    if (!value) return;
    // Out-of-range numbers are clamped, not refused: 0 becomes 1 and 250 becomes 100. The clamp
    // runs on the 64-bit value before narrowing to int, so a huge input cannot wrap.
    if (auto n = parse_int(to_std(*value)))
        wb.settings.jpeg_quality = static_cast<int>(std::clamp<int64_t>(*n, 1, 100));
}

void ask_png_compression(Workbench& wb) {
    const Language& l = wb.language;
    auto value =
        prompt_value(l, tr_text(l, text_id(40, 24), "PNG verlustlose Kompression"),
                     tr_text(l, text_id(40, 25), "0..9 (höher -> bessere Kompression, langsamer)"),
                     QString::number(wb.settings.png_compression));
    if (!value) return;
    // The same clamping applies here: -3 gives 0 and 12 gives 9.
    if (auto n = parse_int(to_std(*value)))
        wb.settings.png_compression = static_cast<int>(std::clamp<int64_t>(*n, 0, 9));
}

}  // namespace kv::gui
