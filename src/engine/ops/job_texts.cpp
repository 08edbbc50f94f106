/*
 * Maps the German job and batch texts to numeric text ids, so they can be translated through a
 * Language. kTexts is a fixed table of id–text pairs, and job_text_id finds an id by searching it
 * for an exact text. job_text combines that lookup with Language::tr and passes the German text
 * along as well. batch_function_text does not use the table: it builds an id in section 47
 * directly from a function code and a part.
 */
#include "ops/job_texts.h"

#include <utility>

#include "core/language.h"
#include "core/language_file.h"

namespace kv {

namespace {

// Key n of section 46 (and the keys of section 49 below). New texts go at the end of
// their block, so that the keys of a language file stay valid.
const std::pair<uint32_t, std::string_view> kTexts[] = {
    // Section 49, keys [3.n]: the add step's page, the star check and the comet shift.
    {text_id(49, 3, 1), "Anzahl Markierungen"},
    {text_id(49, 3, 2), "0: nicht verschieben, 1: verschieben, 2: verschieben und rotieren"},
    {text_id(49, 3, 3), "3: Multipoint Ausrichtung"},
    {text_id(49, 3, 4), "Funktion"},
    {text_id(49, 3, 5), "Medi."},
    {text_id(49, 3, 6), "Mitte."},
    {text_id(49, 3, 7), "Addieren, Minimum, Maximum, Median, MitteM: Min+Maxwert ignoriert, übrige gemittelt, Sigma: mitteln ohne Ausreißer"},
    {text_id(49, 3, 8), "Median, MitteM und Sigma müssen als 2.Bearbeitungsschritt folgen."},
    {text_id(49, 3, 9), "Die Zwischenschritte müssen getrennt bearbeitet und Zwischengespeichert werden."},
    {text_id(49, 3, 10), "Normal/Komet"},
    {text_id(49, 3, 11), "Komet/Asteroid:   Zusätzliche Verschiebung pro Serienbild, wenn auf Stern(en) nachgeführt wird:"},
    {text_id(49, 3, 12), "Komet/Asteroid:   Zusätzliche Verschiebung pro Minute, wenn auf Stern(en) nachgeführt wird:"},
    {text_id(49, 3, 13), "nach Timestamp"},
    {text_id(49, 3, 14), "&Berechnen"},
    {text_id(49, 3, 15), "Verschiebung anhand zweier Bilder berechnen. Vorher die Sternanzahl einstellen."},
    {text_id(49, 3, 16), "Planet/Mond"},
    {text_id(49, 3, 17), "Verschiebungsfindung:"},
    {text_id(49, 3, 18), "Randerkennung"},
    {text_id(49, 3, 19), "Rand:"},
    {text_id(49, 3, 20), "Kreuzkorrelation"},
    {text_id(49, 3, 21), "(Kreuzkorrelation ist genauer, aber rechenintensiv)"},
    {text_id(49, 3, 22), "Bayer spezial"},
    {text_id(49, 3, 23), "Farbipol Datei:"},
    {text_id(49, 3, 24), "Es muss ein Sensor mit Bayerpattern sein!"},
    {text_id(49, 3, 25), "Hierbei wird das Bayer Graustufenbild je nach Farbpixel direkt auf das RGB Zielbild addiert."},
    {text_id(49, 3, 26), "In etwa wie beim Swarp oder Drizzle Verfahren."},
    {text_id(49, 3, 27), "VListe"},
    {text_id(49, 3, 28), "Verschiebungsliste laden, um die Registrierung automatisch ablaufen zu lassen."},
    {text_id(49, 3, 29), "Kelvarin Verschiebungsliste"},
    {text_id(49, 3, 30), "Sternkontrolle"},
    {text_id(49, 3, 31), "&Ok, weiter"},
    {text_id(49, 3, 32), "&Bild auslassen"},
    {text_id(49, 3, 33), "Keine Kontrolle mehr"},
    {text_id(49, 3, 34), "&Kontrolle an"},
    {text_id(49, 3, 35), "Es wird jetzt der Batch für 2 Bilder durchlaufen, bitte den Anweisungen folgen!"},
    {text_id(49, 3, 36), "Bitte zuerst im 1. Batch-Schritt die Anfangsdatei auswählen."},
    {text_id(49, 3, 37), "Für die 2. Kometenposition bitte ein Bild nahe am Ende der Serie auswählen!"},
    {text_id(49, 3, 38), "Fehler, die Zeiten der Bilder scheinen gleich zu sein!"},
    {text_id(49, 3, 39), "Fehler, die Seriennummern der Bilder scheinen gleich zu sein!"},
    {text_id(49, 3, 40), "Markieren Sie den Stern"},
    {text_id(49, 3, 41), "Markieren Sie die 2 Sterne"},
    {text_id(49, 3, 42), "Markieren Sie jetzt den Komet/Asteroid und klicken danach auf \"Ok, weiter\". Direkte Markierung (+) wenn er zu lichtschwach ist."},
    {text_id(49, 3, 43), "Die Bilder haben keine Aufnahmezeit."},
    {text_id(49, 3, 44), "Die Markierungen fehlen."},
    {text_id(49, 3, 45), "Die Dateinamen haben keine Seriennummern."},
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
};

}  // namespace

// The whole table is scanned in order with exact string comparison, so the match is case-, space-
// and punctuation-sensitive. "Darks:" finds nothing, while "Darks" yields text_id(46, 4). If a
// text appeared twice, the first entry's id would be returned.
uint32_t job_text_id(std::string_view german) {
    for (const auto& [id, text] : kTexts)
        if (text == german) return id;
    // Every text that is not in the table gets 0, and no error is raised.
    return 0;
}

// The id comes from the table search, so the German text must match an entry character for
// character. Both the id, possibly 0, and the German text go to tr.
std::string job_text(const Language& language, std::string_view german) {
    return language.tr(job_text_id(german), german);
}

// Unlike job_text, the id is computed, not looked up: the key is code + 1 in section 47 and the
// subkey is the integer value of part. For example, code 0 with a part of value 2 gives
// text_id(47, 1, 2).
std::string batch_function_text(const Language& language, int code, BatchPart part,
                                std::string_view german) {
    // Codes outside 0..254 return the German text without consulting the language at all. This
    // check also keeps a negative code from wrapping when converted to uint32_t.
    if (code < 0 || code > 254) return std::string(german);
    // With the range above, keys run from 1 for code 0 to 255 for code 254.
    return language.tr(text_id(47, uint32_t(code + 1), uint32_t(part)), german);
}

}  // namespace kv
