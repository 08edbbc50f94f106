#include "ops/job_texts.h"

#include <utility>

#include "core/language.h"
#include "core/language_file.h"

namespace kv {

namespace {

// Key n of section 46. New texts go at the end, so that the keys of a language file stay
// valid.
const std::pair<uint32_t, std::string_view> kTexts[] = {
    {text_id(46, 1), "Batch Status"},
    {text_id(46, 2), "Masterdark/-flat erstellen"},
    {text_id(46, 3), "Multifokus-Datei erstellen (Mikroskopie)"},
    {text_id(46, 4), "Darks"},
    {text_id(46, 5), "Flats"},
    {text_id(46, 6), "Flatdarks"},
    {text_id(46, 7), "Masterdark Datei:"},
    {text_id(46, 8), "Masterflat Datei:"},
    {text_id(46, 9), "Multifokus Datei:"},
    {text_id(46, 10), "Methode:"},
    {text_id(46, 11), "Mitteln"},
    {text_id(46, 12), "Sigma"},
    {text_id(46, 13), "Mittelmed"},
    {text_id(46, 14), "Median"},
    {text_id(46, 15), "&Erstellen"},
    {text_id(46, 16), "&Abbrechen"},
    {text_id(46, 17), "Diese Methoden machen nur bei mehr als 2 Dateien einen Sinn."},
    {text_id(46, 18), "Es sind nicht genug Dateien zur Bearbeitung ausgewählt worden."},
    {text_id(46, 19), " Funktion"},
    {text_id(46, 20), "Masterdark erstellen"},
    {text_id(46, 21), "Masterflat erstellen"},
    {text_id(46, 22), "Flatdark erstellen"},
    {text_id(46, 23), "Flatdark laden"},
    {text_id(46, 24), "Multifokusdatei erstellen"},
    {text_id(46, 25), "Rauschanteil bestimmen..."},
    {text_id(46, 26), "Die Masterdark-Datei konnte nicht erstellt werden"},
    {text_id(46, 27), "Die Masterflat-Datei konnte nicht erstellt werden"},
    {text_id(46, 28), "Die Masterdark-Datei existiert schon"},
    {text_id(46, 29), "Die Masterflat-Datei existiert schon"},
    {text_id(46, 30), "Die Multifokus-Datei existiert schon"},
    {text_id(46, 31), "Bei gleichem Namen wird die Datei überschrieben."},
    {text_id(46, 32), "Die Flatdark-Datei konnte nicht geladen werden. Wollen Sie ohne diese weitermachen?"},
    {text_id(46, 33), "Die Flatdark-Datei konnte nicht erstellt werden. Wollen Sie ohne diese weitermachen?"},
    {text_id(46, 34), "Bearbeitung fertig"},
    {text_id(46, 35), "Bearbeitung abgebrochen"},
    {text_id(46, 36), "Datei speichern"},
    {text_id(46, 37), " ist nicht vorhanden."},
    {text_id(46, 38), ": Die Datei hat weniger Farbebenen als die erste."},
    {text_id(46, 39), ": Das Flat ist zu dunkel (Helligkeit nicht über 0)."},
    {text_id(46, 40), "Es können höchstens so viele Dateien gestapelt werden:"},
    {text_id(46, 41), "Batch Bearbeitung"},
    {text_id(46, 42), ". Bearbeitungsschritt"},
    {text_id(46, 43), "Batch-Liste öffnen"},
    {text_id(46, 44), "Batch-Liste speichern"},
    {text_id(46, 45), "Neue Liste"},
    {text_id(46, 46), "Alle Dateien im Ordner"},
    {text_id(46, 47), "Temperaturausgleich"},
    {text_id(46, 48), "Interpolation"},
    {text_id(46, 49), "Explorer starten"},
    {text_id(46, 50), "Liste löschen"},
    {text_id(46, 51), "Voriger Schritt"},
    {text_id(46, 52), "Nächster Schritt"},
    {text_id(46, 53), "&Start"},
    {text_id(46, 54), "Kelvarin Batchdatei"},
    {text_id(46, 55), "Eingangsliste (Dateien hierher ziehen):"},
    {text_id(46, 56), "Die Anfangsdatei wurde nicht gefunden!"},
    {text_id(46, 57), "Der Zielordner:"},
    {text_id(46, 58), "existiert nicht, soll der Ordner erstellt werden?"},
    {text_id(46, 59), "Fehler beim Versuch den Zielordner zu erstellen!"},
    {text_id(46, 60), "Die Datei ist schon vorhanden"},
    {text_id(46, 61), "Ja       ->  diese und alle weiteren Dateien überschreiben"},
    {text_id(46, 62), "Nein    ->  diese Datei überspringen"},
    {text_id(46, 63), "Abbrechen ->  Batchverarbeitung abbrechen"},
    {text_id(46, 64), "Fehler beim Abspeichern der Datei"},
    {text_id(46, 65), " Bild bearbeitet"},
    {text_id(46, 66), " Bilder bearbeitet"},
    {text_id(46, 67), "Keine weiteren Bilder gefunden."},
    {text_id(46, 68), "Bearbeitung fertig."},
    {text_id(46, 69), "Abbruch!"},
    {text_id(46, 70), "konnte nicht geladen werden."},
    {text_id(46, 71), "&Pause"},
    {text_id(46, 72), "&Weiter"},
    {text_id(46, 73), "Linear"},
    {text_id(46, 74), "Neuro"},
    {text_id(46, 75), "Bikubisch"},
    {text_id(46, 76), "dSinc"},
    {text_id(46, 77), "Lanczos3"},
    {text_id(46, 78), "Schritt 1 muss die Dateien festlegen."},
    {text_id(46, 79), "ist keine Zahl"},
    {text_id(46, 80), "Diese Funktion gibt es noch nicht."},
    {text_id(46, 81), "Transparenz interpolieren gibt es noch nicht."},
    {text_id(46, 82), "Sternanzahl"},
    {text_id(46, 83), "Dateiliste"},
    // Series stacking.
    {text_id(49, 1), "Markieren Sie einen Stern"},
    {text_id(49, 2), "Markieren Sie 2 Sterne"},
    {text_id(49, 3), "Markieren Sie mindestens 3 Sterne"},
    {text_id(49, 4), "Markieren Sie einen Bereich"},
    {text_id(49, 5), "Markieren Sie 2 Bereiche"},
    {text_id(49, 6), "Markieren Sie mindestens 3 Bereiche"},
    {text_id(49, 7), "Markieren Sie den Planeten"},
    {text_id(49, 8), "Sind die richtigen Sterne"},
    {text_id(49, 9), "Sind die richtigen Bereiche"},
    {text_id(49, 10), "Ist der richtige Stern"},
    {text_id(49, 11), "Ist der richtige Bereich"},
    {text_id(49, 12), "Ist der Planet richtig"},
    {text_id(49, 13), " markiert? Wenn nein, dann bitte korrigieren und danach auf \"Ok, weiter\" klicken."},
    {text_id(49, 14), "Soll ich mich wieder melden, wenn es Probleme bei der Positionsbestimmung gibt?"},
    {text_id(49, 15), "Soll streng geprüft werden (Seeingeinflüsse)?"},
    {text_id(49, 16), "Median, MitteM und Sigma müssen als 2.Bearbeitungsschritt folgen."},
    {text_id(49, 17), "Die Zwischenschritte müssen getrennt bearbeitet und Zwischengespeichert werden."},
    {text_id(49, 18), "Die Zieldatei existiert schon, soll auf dieses Bild aufaddiert werden?"},
    {text_id(49, 19), "Wieviele Bilder"},
    {text_id(49, 20), "...sollen verwendet werden? (Prozentangabe!)"},
    {text_id(49, 21), "In der Anfangsdatei ist leider keine Aufnahmezeit gefunden worden."},
    {text_id(49, 22), "In der Anfangsdatei ist nur eine Dateiänderungszeit gefunden worden, soll diese verwendet werden?"},
    {text_id(49, 23), "Der Ordner der ersten Datei ist nicht beschreibbar, die Verschiebungsliste steht im Zielordner:"},
    {text_id(49, 24), "Die Verschiebungsliste konnte nicht gespeichert werden:"},
    {text_id(49, 25), "Die Verschiebungsliste konnte nicht geladen werden:"},
    {text_id(49, 26), "Die Bayer Spezial Funktion konnte nicht initialisiert werden!"},
    {text_id(49, 27), "Bild unter der Qualitätsgrenze:"},
    {text_id(49, 28), "Ein auf mehrere Rechner verteilter Stapel schreibt Teilsummen (kelvarin-cli stack --partial)."},
    // Series stacking past one machine (section 49, keys 6.n).
    {text_id(49, 6, 1), "Teilstapel zusammengesetzt"},
};

}  // namespace

uint32_t job_text_id(std::string_view german) {
    for (const auto& [id, text] : kTexts)
        if (text == german) return id;
    return 0;
}

std::string job_text(const Language& language, std::string_view german) {
    return language.tr(job_text_id(german), german);
}

std::string batch_function_text(const Language& language, int code, BatchPart part,
                                std::string_view german) {
    if (code < 0 || code > 254) return std::string(german);
    return language.tr(text_id(47, uint32_t(code + 1), uint32_t(part)), german);
}

}  // namespace kv
