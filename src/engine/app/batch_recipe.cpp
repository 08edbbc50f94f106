/*
 * Defines the catalogue of batch functions and turns recipes, which are numbered lists of these
 * steps, into text and back. Each step is written as a "n. NAME" line followed by "label   value"
 * lines, option lines and add-step extras, ending with a blank line. A recipe may end with a comet
 * block and an input list. recipe_text writes the same labels that parse_recipe matches, both
 * taken from kFunctions and the constants below, so a saved recipe reads back into the same steps.
 * save_recipe and load_recipe add Windows-1252 conversion and an atomic write.
 */
#include "app/batch_recipe.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/atomic_file.h"
#include "core/host.h"
#include "core/numbers.h"
#include "core/text_codec.h"
#include "ops/job_texts.h"

namespace kv {
namespace {

using L = std::array<std::string_view, 4>;

// Each entry sits at the index equal to its code, 0 to 35, which batch_function relies on. An
// entry holds the code, the step name, up to four value labels with their defaults, the option
// line's text and, in some entries, an integer option.
const BatchFunction kFunctions[kBatchFunctionCount] = {
    {0, "Dateien festlegen", L{"Anfangsdatei", "Zieldatei"}, L{}, "Fehlende Dateien der Serie überspringen"},
    {1, "Ausschneiden", L{"Oben minus", "Unten minus", "Links minus", "Rechts minus"}, L{"0", "0", "0", "0"}, ""},
    {2, "Rand hinzufügen", L{"Oben plus", "Unten plus", "Links plus", "Rechts plus"}, L{"0", "0", "0", "0"}, ""},
    {3, "Bildgröße ändern", L{"X-Faktor", "Y-Faktor"}, L{"1.0", "1.0"}, "Anti Moiré Filter", 2},
    {4, "Wert addieren", L{"Wert"}, L{"0"}, ""},
    {5, "Wert multiplizieren", L{"Faktor"}, L{"1.0"}, ""},
    {6, "Invertieren", L{}, L{}, ""},
    {7, "Unten begrenzen", L{"Grenzwert"}, L{"0"}, ""},
    {8, "Oben begrenzen", L{"Grenzwert"}, L{"32767"}, ""},
    {9, "Blur", L{"Radius"}, L{"1.0"}, ""},
    {10, "Zur Zieldatei addieren", L{}, L{}, "Doppelt so großes Swarp-Bild erstellen", 0},
    {11, "Bild subtrahieren", L{"Dateiname"}, L{}, "Hotpixelkorrektur"},
    {12, "Bild dividieren", L{"Dateiname"}, L{}, "Automatische Skalierung"},
    {13, "FarbCCD nach RGB", L{"Dateiname"}, L{"*.fcm"}, ""},
    {14, "An Zieldatei anpassen", L{}, L{}, "Kreuzkorrelation", 0},
    {15, "Störpixel entfernen", L{}, L{}, ""},
    {16, "RGB Bild in SW wandeln", L{}, L{}, ""},
    {17, "Wert addieren RGB", L{"R-Wert", "G-Wert", "B-Wert"}, L{"0", "0", "0"}, ""},
    {18, "Wert multiplizieren RGB", L{"R-Faktor", "G-Faktor", "B-Faktor"}, L{"1.0", "1.0", "1.0"}, ""},
    {19, "Bild rotieren", L{"Grad"}, L{"0.0"}, ""},
    {20, "Bild maskieren", L{"Dateiname"}, L{}, "Transparenz interpolieren"},
    {21, "Bild spiegeln", L{}, L{}, ""},
    {22, "Hintergrund auf 0 setzen", L{"% vom Histo."}, L{"20.0"}, ""},
    {23, "Pixelwerte quadrieren", L{}, L{}, ""},
    {24, "Farbkorrektur", L{"Dateiname"}, L{"*.kvf"}, ""},
    {25, "Bildfeldentzerrung", L{"Dateiname"}, L{"*.kvk"}, ""},
    {26, "Wurzel aus Pixelwerte ziehen", L{}, L{}, ""},
    {27, "Hintergrund ebnen", L{"Radius"}, L{"15"}, ""},
    {28, "Automatischer Störfilter", L{"Dimensionen"}, L{"2"}, ""},
    {29, "Störpixel entfernen+", L{}, L{}, ""},
    {30, "Farbrauschen filtern", L{"Schwelle", "Radius"}, L{"25", "5.5"}, ""},
    {31, "Bildgröße x2 hi-f tri", L{"Schärfung"}, L{"1"}, ""},
    {32, "Universeller NN-Filter", L{"Dateiname", "Skalierung"}, L{"", "1.0"}, ""},
    {33, "RGB Bild in 3 s/w Bilder aufteilen (R,G,B)", L{}, L{}, ""},
    {34, "Histogramm Funktion", L{"Dateiname", "Minwert", "Maxwert", "Skalierung"},
     L{"*.kvh", "0.0", "255.0", "65535.0"}, ""},
    {35, "Farbsättigung", L{"Stärke in %"}, L{"100"}, ""},
};

// Upper case as step lines write names (umlauts included).
std::string upper(std::string_view name) {
    return caption_key(name);
}

// Three spaces separate a label from its value on every labelled line.
constexpr std::string_view kColumn = "   ";
constexpr std::string_view kAllFiles = "Alle Dateien im Ordner";
constexpr std::string_view kTemperature = "Temperaturausgleich";
constexpr std::string_view kInterpolation = "Interpolation";
constexpr std::string_view kStars = "Sternanzahl";
// The add step's settings beyond the common ones.
constexpr std::string_view kCometX = "+ Verschiebung X";
constexpr std::string_view kCometY = "+ Verschiebung Y";
constexpr std::string_view kPerMinute = "Pro Minute";
constexpr std::string_view kCrossCorrelation = "Kreuzkorrelation";
constexpr std::string_view kEdges = "Randerkennung";
constexpr std::string_view kBayerFile = "Bayeripol";
constexpr std::string_view kFunction = "Funktion";
constexpr std::string_view kShiftList = "VListe";
constexpr std::array<std::string_view, 6> kFunctionWords = {"Add",    "Min",       "Max",
                                                            "Median", "MittelMed", "Sigma"};

// The value of "label   value" when `l` is such a line of `label`.
std::optional<std::string_view> labelled(std::string_view l, std::string_view label) {
    // Matches only when the label is followed by exactly the column. For example, "Funktion
    // Median" with label "Funktion" gives "Median", trimmed, while "Funktion Median" gives
    // nullopt.
    if (l.size() < label.size() + kColumn.size() || l.substr(0, label.size()) != label ||
        l.substr(label.size(), kColumn.size()) != kColumn)
        return std::nullopt;
    return trim(l.substr(label.size() + kColumn.size()));
}

// Both adding to the target (10) and fitting to the target (14) count as stacking and take the
// add-step extras and a star count.
bool is_stacking(int code) {
    return code == 10 || code == 14;
}

// The recipe's words: German in files, the language's in the wizard.
std::string shown(std::string_view german, const Language* language) {
    // A null language gives the German word, which is what files contain.
    return language ? job_text(*language, german) : std::string(german);
}

std::string function_text(int code, BatchPart part, std::string_view german,
                          const Language* language) {
    return language ? batch_function_text(*language, code, part, german) : std::string(german);
}

}  // namespace

// Returns null outside 0 to 35, for example for a step code of -1.
const BatchFunction* batch_function(int code) {
    return code >= 0 && code < kBatchFunctionCount ? &kFunctions[code] : nullptr;
}

// A linear search through the 36 entries, comparing the upper-cased names with the name as a step
// line writes it.
const BatchFunction* batch_function_by_upper_name(std::string_view upper_name) {
    for (const BatchFunction& f : kFunctions)
        if (upper(f.name) == upper_name) return &f;
    return nullptr;
}

// Lists each of the 36 codes exactly once, in the order the step selector shows them.
const std::vector<int>& batch_selector_order() {
    static const std::vector<int> order = {0,  11, 12, 10, 14, 20, 1,  2,  3,  4,  5,  17,
                                           18, 6,  7,  8,  23, 26, 22, 27, 15, 29, 9,  19,
                                           21, 16, 13, 24, 25, 28, 30, 31, 32, 33, 34, 35};
    return order;
}

// Copies the function's four defaults and its integer option. For an unknown code, only code is
// set and the rest stays default-constructed.
BatchStep BatchStep::of(int code) {
    BatchStep s;
    s.code = code;
    if (const BatchFunction* f = batch_function(code)) {
        for (size_t i = 0; i < 4; ++i) s.values[i] = std::string(f->defaults[i]);
        s.int_option = f->int_option;
    }
    return s;
}

// Step 0 is the files step and cannot be replaced here, and indexes at or beyond kMaxBatchSteps
// are ignored. A stacking step (code 10) cuts off the steps after it, and a negative code cuts the
// recipe at n. Any step with a negative code after step 0 drops everything from there on. For
// example, steps with codes [0, 11, 10] and set_step(1, -1) leave [0].
void Recipe::set_step(size_t n, int code) {
    if (n == 0 || n >= size_t(kMaxBatchSteps)) return;
    if (steps.size() <= n) steps.resize(n + 1, BatchStep{});
    steps[n] = BatchStep::of(code);
    // A recipe ends at its stacking step, and at an empty step.
    if (code == 10 || code < 0) steps.resize(code < 0 ? n : n + 1);
    auto empty = std::find_if(steps.begin() + 1, steps.end(),
                              [](const BatchStep& s) { return s.code < 0; });
    steps.erase(empty, steps.end());
}

// Lines end in CRLF. Each step is followed by an empty line, and the text ends with one more empty
// line after the optional comet block and input list.
std::string recipe_text(const Recipe& recipe, const Language* language) {
    std::string out;
    auto line = [&out](std::string_view text) {
        out += text;
        out += "\r\n";
    };
    for (size_t n = 0; n < recipe.steps.size(); ++n) {
        const BatchStep& step = recipe.steps[n];
        const BatchFunction* f = batch_function(step.code);
        if (!f) continue;
        line(fmt::format("{}. {}", n + 1,
                         upper(function_text(step.code, BatchPart::name, f->name, language))));
        for (size_t i = 0; i < 4; ++i) {
            if (f->labels[i].empty()) continue;
            std::string value = step.values[i];
            // In the wizard, a recipe driven by an input list shows "Dateiliste" instead of the
            // first file; the file text keeps the real value.
            if (language && n == 0 && i == 0 && !recipe.input_list.empty())
                value = shown("Dateiliste", language);
            // Value slot i maps to BatchPart i + 1 for its translated label.
            line(function_text(step.code, BatchPart(i + 1), f->labels[i], language) +
                 std::string(kColumn) + value);
        }
        if (step.option && !f->option.empty())
            line(function_text(step.code, BatchPart::option, f->option, language));
        if (n == 0 && recipe.all_files_in_folder) line(shown(kAllFiles, language));
        if (step.code == 11 && step.temperature) line(shown(kTemperature, language));
        if (is_stacking(step.code)) {
            const AddStepExtras& x = step.add;
            const auto value = [&](std::string_view label, const std::string& v) {
                line(std::string(label) + std::string(kColumn) + v);
            };
            // Both comet lines are written when either component is non-zero or per-minute is set,
            // so the parser sees them as a pair.
            if (x.comet_x != 0 || x.comet_y != 0 || x.per_minute) {
                value(kCometX, format_double(x.comet_x));
                value(kCometY, format_double(x.comet_y));
                if (x.per_minute) line(kPerMinute);
            }
            // Planet and Bayer settings belong only to code 10, and the parser accepts them only
            // there.
            if (step.code == 10 && x.page == AddStepPage::planet) {
                if (x.planet_edges)
                    value(kEdges, format_double(x.edge_percent));
                else
                    line(kCrossCorrelation);
            }
            if (step.code == 10 && x.page == AddStepPage::bayer) value(kBayerFile, x.bayer_file);
            // The function is optional, and its enum value indexes kFunctionWords.
            if (x.function)
                value(kFunction, std::string(kFunctionWords[size_t(*x.function)]));
            // An interpolation is written only when it indexes kBatchInterpolation; a negative
            // value writes nothing.
            if (x.interpolation >= 0 && x.interpolation < int(kBatchInterpolation.size()))
                line(shown(kInterpolation, language) + std::string(kColumn) +
                     shown(kBatchInterpolation[size_t(x.interpolation)], language));
            if (!x.shift_list.empty()) value(kShiftList, x.shift_list);
        }
        // For a stacking step, int_option is written as the star count. For any other step, it
        // names an interpolation when it indexes kBatchInterpolation.
        if (step.int_option >= 0) {
            if (is_stacking(step.code))
                line(fmt::format("{}{}{}", shown(kStars, language), kColumn, step.int_option));
            else if (step.int_option < int(kBatchInterpolation.size()))
                line(shown(kInterpolation, language) + std::string(kColumn) +
                     shown(kBatchInterpolation[size_t(step.int_option)], language));
        }
        line("");
    }
    // Four comet numbers follow "VDiffBerechnet", one per line, as parse_recipe expects.
    if (recipe.comet) {
        line("VDiffBerechnet");
        for (double v : *recipe.comet) line(format_double(v));
    }
    if (!recipe.input_list.empty()) {
        line("Eingangsliste");
        for (const std::string& p : recipe.input_list) line(p);
    }
    line("");
    return out;
}

// Splits the text into lines and reads them in one pass. f holds the function of the step being
// read, so each following line is checked against that step's labels and extras.
Result<Recipe> parse_recipe(std::string_view text) {
    std::vector<std::string_view> lines;
    // pos may reach text.size(), so text ending in a newline yields a final empty line. For
    // example, "a\n" gives "a" and "". Empty lines are skipped below.
    for (size_t pos = 0; pos <= text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view l = text.substr(pos, end - pos);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        lines.push_back(l);
        pos = end + 1;
    }
    auto refuse = [&](size_t i, std::string_view why) {
        // Reports the 1-based line number and the line's text.
        return Status{Error::format, fmt::format("line {}: {}: \"{}\"", i + 1, why, lines[i])};
    };
    Recipe r;
    // A default Recipe already holds steps (the stack command writes steps[0] right after
    // constructing one), so they are cleared to let the text's numbering start at 1.
    r.steps.clear();
    const BatchFunction* f = nullptr;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view l = lines[i];
        if (trim(l).empty()) continue;
        if (l.substr(0, 14) == "VDiffBerechnet") {
            std::array<double, 4> v{};
            for (double& x : v) {
                // Exactly four lines must follow, each holding a number. A missing line is
                // reported at the last line that exists.
                if (++i >= lines.size()) return refuse(i - 1, "four numbers must follow");
                auto n = parse_double(trim(lines[i]));
                if (!n) return refuse(i, "not a number");
                x = *n;
            }
            r.comet = v;
            continue;
        }
        if (l.substr(0, 13) == "Eingangsliste") {
            // The input list runs until the next blank line or the end of the text.
            while (i + 1 < lines.size() && !trim(lines[i + 1]).empty())
                r.input_list.emplace_back(trim(lines[++i]));
            continue;
        }
        // "n. NAME" begins a step.
        const size_t dot = l.find(". ");
        // One to three digits before ". " start a step. For example, "10. ZUR ZIELDATEI ADDIEREN"
        // has its dot at 2.
        if (dot != std::string_view::npos && dot > 0 && dot <= 3 &&
            std::all_of(l.begin(), l.begin() + std::ptrdiff_t(dot),
                        [](char c) { return c >= '0' && c <= '9'; })) {
            // The prefix was checked to be digits only, so parse_int has a value.
            const int n = int(*parse_int(l.substr(0, dot)));
            if (n > kMaxBatchSteps) return refuse(i, "more than 20 steps");
            // Steps must be numbered 1, 2, 3 and so on without gaps or repeats.
            if (n != int(r.steps.size()) + 1) return refuse(i, "step number out of order");
            f = batch_function_by_upper_name(l.substr(dot + 2));
            if (!f) return refuse(i, "unknown batch function");
            if (n == 1 && f->code != 0) return refuse(i, "step 1 must be DATEIEN FESTLEGEN");
            if (n > 1 && f->code == 0) return refuse(i, "only step 1 names the files");
            BatchStep s = BatchStep::of(f->code);
            // Only an explicit Sternanzahl or Interpolation line sets the integer option, so a
            // table default such as code 3's 2 is not assumed.
            s.int_option = -1;  // written when set
            // The files step keeps no default values; only its lines fill them.
            if (f->code == 0) s.values = {};
            r.steps.push_back(s);
            continue;
        }
        if (!f) return refuse(i, "text before the first step");
        BatchStep& s = r.steps.back();
        bool known = false;
        // A value line is its label followed by the column and the value, for example "Oben minus
        // 5"; the value is trimmed.
        for (size_t k = 0; k < 4 && !known; ++k) {
            const std::string_view label = f->labels[k];
            if (label.empty() || l.substr(0, label.size()) != label) continue;
            const std::string_view rest = l.substr(label.size());
            if (rest.substr(0, kColumn.size()) != kColumn)
                return refuse(i, "the value column is missing");
            s.values[k] = std::string(trim(rest.substr(kColumn.size())));
            known = true;
        }
        if (known) continue;
        AddStepExtras& x = s.add;
        // The option line must match the function's option text exactly, as the whole line.
        if (!f->option.empty() && l == f->option) {
            s.option = true;
        } else if (is_stacking(f->code) && (labelled(l, kCometX) || labelled(l, kCometY))) {
            // Either comet label may come alone; the other component keeps its earlier value.
            const bool is_x = labelled(l, kCometX).has_value();
            auto v = parse_double(*labelled(l, is_x ? kCometX : kCometY));
            if (!v || !std::isfinite(*v)) return refuse(i, "not a number");
            (is_x ? x.comet_x : x.comet_y) = *v;
        } else if (is_stacking(f->code) && l == kPerMinute) {
            x.per_minute = true;
        } else if (f->code == 10 && l == kCrossCorrelation) {
            x.page = AddStepPage::planet;
            x.planet_edges = false;
        } else if (f->code == 10 && labelled(l, kEdges)) {
            auto v = parse_double(*labelled(l, kEdges));
            if (!v || !(*v >= 0 && *v <= 100)) return refuse(i, "edge percentage must be 0..100");
            x.page = AddStepPage::planet;
            x.planet_edges = true;
            x.edge_percent = *v;
        } else if (f->code == 10 && labelled(l, kBayerFile)) {
            x.page = AddStepPage::bayer;
            x.bayer_file = std::string(*labelled(l, kBayerFile));
        } else if (is_stacking(f->code) && labelled(l, kFunction)) {
            const std::string_view word = *labelled(l, kFunction);
            auto it = std::find(kFunctionWords.begin(), kFunctionWords.end(), word);
            if (it == kFunctionWords.end()) return refuse(i, "unknown stacking function");
            x.function = StackFunction(it - kFunctionWords.begin());
        } else if (is_stacking(f->code) && labelled(l, kShiftList)) {
            x.shift_list = std::string(*labelled(l, kShiftList));
        } else if (f->code == 0 && l == kAllFiles) {
            r.all_files_in_folder = true;
        } else if (f->code == 11 && l == kTemperature) {
            s.temperature = true;
        } else if (l.substr(0, kInterpolation.size() + kColumn.size()) ==
                   std::string(kInterpolation) + std::string(kColumn)) {
            const std::string_view name = trim(l.substr(kInterpolation.size() + kColumn.size()));
            int found = -1;
            for (size_t m = 0; m < kBatchInterpolation.size(); ++m)
                if (name.substr(0, 2) == kBatchInterpolation[m].substr(0, 2)) found = int(m);
            if (found < 0) return refuse(i, "unknown interpolation");
            // A stacking step's integer option is its star count.
            (is_stacking(f->code) ? x.interpolation : s.int_option) = found;
        } else if (is_stacking(f->code) &&
                   l.substr(0, kStars.size() + kColumn.size()) ==
                       std::string(kStars) + std::string(kColumn)) {
            auto n = parse_int(trim(l.substr(kStars.size() + kColumn.size())));
            // 3 is the count that means multipoint alignment.
            if (!n || *n < 0 || *n > 3) return refuse(i, "star count must be 0..3");
            s.int_option = int(*n);
        } else {
            return refuse(i, "not a line of this step");
        }
    }
    // Text without any step line, or with only a comet block or input list, is refused.
    if (r.steps.empty()) return Status{Error::format, "no step 1 (DATEIEN FESTLEGEN)"};
    return r;
}

Status save_recipe(const std::string& path, const Recipe& recipe) {
    // The recipe is written in German (with no language) and encoded as Windows-1252, then written
    // atomically.
    return write_file_atomically(path, utf8_to_cp1252(recipe_text(recipe)));
}

Result<Recipe> load_recipe(const std::string& path) {
    // Files larger than 1 MiB (1 << 20 bytes) are refused by read_small_file before any parsing.
    auto bytes = read_small_file(path, 1u << 20);
    if (!bytes) return bytes.status();
    return parse_recipe(cp1252_to_utf8(*bytes));
}

}  // namespace kv
