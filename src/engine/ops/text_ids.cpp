/*
 * Maps an operation's German word to its section 45 text id by its position in a fixed list, and
 * translates German texts of one or more lines line by line. bare normalises a text before the
 * list search, operation_text_id runs the search, and operation_text passes each line through it
 * and the Language, restoring a German trailing colon that the translation dropped. The list
 * position is the numbering, so list entries must be stored already trimmed the way bare trims; an
 * entry ending in a colon or blank could never match.
 */
#include "ops/text_ids.h"

#include <array>

#include "core/language.h"

namespace kv {

namespace {

// Key n of section 45 is entry n - 1. New words go at the end, so that the keys of a
// language file stay valid.
constexpr std::array<std::string_view, 80> kWords = {"Radius",
                                                     "Stärke in %",
                                                     "Schwelle",
                                                     "Horizontal",
                                                     "Vertikal",
                                                     "Anti Moiré",
                                                     "Iterationen",
                                                     "Halbbild",
                                                     "Stärke",
                                                     "Bildnummer des anderen Bildes",
                                                     "Y-Richtung (Pixel)",
                                                     "X-Richtung (Pixel)",
                                                     "Untere Schwelle",
                                                     "Unten",
                                                     "Um wieviel Grad?",
                                                     "Um Wieviel",
                                                     "Such-Umgebung",
                                                     "Subpixelposition",
                                                     "Stärke (rms)",
                                                     "Sternradius",
                                                     "Skalierung",
                                                     "Richtwert",
                                                     "Rechts",
                                                     "Rauschen",
                                                     "Random+1 Tiefpass+2 Helligkeit+4",
                                                     "Radius in Pixel",
                                                     "Pixelwert",
                                                     "Pixelanzahl",
                                                     "Offset %",
                                                     "Oben",
                                                     "Links",
                                                     "Kontrast",
                                                     "Helligkeit",
                                                     "Gewichtung Mitte",
                                                     "Gain",
                                                     "Drehung in Grad",
                                                     "Breite",
                                                     "Bildnummer des Imaginärteils",
                                                     "Bayer?",
                                                     "Ausschnitt",
                                                     "(kleinere Werte -> Wert)",
                                                     "(größere Werte -> Wert)",
                                                     "(<=50)",
                                                     "Gauss -> Cauchy",
                                                     "Sterne ausblenden",
                                                     "Glatte Verläufe",
                                                     "Nur horizontal",
                                                     "Schwarzschwelle",
                                                     "Umgebungsschwelle",
                                                     "Winkel glätten (langsam)",
                                                     "Farbe der Höfe",
                                                     "Funktion",
                                                     "Interpolation",
                                                     "Absolut",
                                                     "Relativ",
                                                     "Quadrat.",
                                                     "Linear",
                                                     "Neuro",
                                                     "Bikubisch",
                                                     "dSinc",
                                                     "Lanczos3",
                                                     "Rot",
                                                     "Grün",
                                                     "Blau",
                                                     "Cyan",
                                                     "Gelb",
                                                     "Magenta",
                                                     "Wert",
                                                     "Volles Bild",
                                                     "Bild ausschneiden",
                                                     "... und zurück skalieren",
                                                     "Faktor (Fließkomma)",
                                                     "Divisor (Fließkomma)",
                                                     "Pixelwert nach 0 verschieben",
                                                     "Verschiebung messen",
                                                     "FFT->Bild",
                                                     "Ungültige Zahl",
                                                     "Nein",
                                                     "Ja",
                                                     "Teste Verschiebungsfindung"};

// Writes `text` without any '&' into `buffer`, then trims trailing colons and blanks in any mix,
// and leading blanks; blanks inside the text stay. The result views `buffer`, so it is valid only
// while buffer lives unchanged. For example, "&Radius: " becomes "Radius", and "::" or "" becomes
// empty.
std::string_view bare(std::string_view text, std::string& buffer) {
    buffer.clear();
    for (char c : text)
        if (c != '&') buffer += c;
    std::string_view s = buffer;
    while (!s.empty() && (s.back() == ':' || s.back() == ' ')) s.remove_suffix(1);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
}

}  // namespace

uint32_t operation_text_id(std::string_view german) {
    // buffer owns the characters that `word` views, so it must stay in scope through the loop.
    std::string buffer;
    const std::string_view word = bare(german, buffer);
    // The search compares bytes exactly, so case and umlauts must match the list, and a word
    // listed twice is only ever found at its first position. "Radius" gives text_id(45, 1), and
    // "Ja", entry 79, gives text_id(45, 79).
    for (size_t i = 0; i < kWords.size(); ++i)
        if (kWords[i] == word) return text_id(45, static_cast<uint32_t>(i + 1));
    // 0 for a word not in the list, including an empty or all-blank line.
    return 0;
}

std::string operation_text(const Language& language, std::string_view german) {
    std::string out;
    // start is the first character of the current line, and each loop pass handles one line, so n
    // newlines give n + 1 lines. A trailing newline therefore means one more, empty, line is
    // handled.
    size_t start = 0;
    while (true) {
        const size_t end = german.find('\n', start);
        // npos as the length takes the rest of the text for the last line.
        std::string_view line =
            german.substr(start, end == german.npos ? german.npos : end - start);
        // The untrimmed line is the fallback, so an untranslated line keeps its '&' marks and
        // colon; operation_text_id does its own trimming.
        std::string text = language.tr(operation_text_id(line), line);
        // The German line's colon follows the translation when the translation has none.
        if (!line.empty() && line.back() == ':' && (text.empty() || text.back() != ':'))
            text += ':';
        out += text;
        if (end == german.npos) break;
        // Newlines go only between lines, so a text without one comes back as its single
        // translated line.
        out += '\n';
        start = end + 1;
    }
    return out;
}

}  // namespace kv
