#pragma once
// Batch recipes: the table of the 36 batch functions, a recipe of up to 20 steps, and its
// text as ".kvb" files hold it (German names, one item per line) or as the wizard shows
// it (translated names).

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/language.h"
#include "core/status.h"

namespace kv {

/// One function a batch step can run: its name, up to four parameter labels with their
/// defaults, an option (check box) label and an integer option (-1: none).
struct BatchFunction {
    int code = -1;
    std::string_view name;
    std::array<std::string_view, 4> labels{};
    std::array<std::string_view, 4> defaults{};
    std::string_view option;
    int int_option = -1;
};

constexpr int kBatchFunctionCount = 36;
constexpr int kMaxBatchSteps = 20;

/// The function of a code 0..35; nullptr for others.
const BatchFunction* batch_function(int code);
/// The function whose name, upper-cased, is `upper_name`; nullptr for none.
const BatchFunction* batch_function_by_upper_name(std::string_view upper_name);
/// The codes in the order of the wizard's step selector (the empty entry left out).
const std::vector<int>& batch_selector_order();

/// Interpolation names as recipe texts write them, by the settings' method index.
constexpr std::array<std::string_view, 5> kBatchInterpolation = {"Linear", "Neuro", "Bikubisch",
                                                                 "dSinc", "Lanczos3"};

/// The combination of the add step ("Funktion"); as the recipe text writes it: "Add",
/// "Min", "Max", "Median", "MittelMed", "Sigma". The last three need every frame at once
/// and run in a second pass over the stored shifts.
enum class StackFunction { add, minimum, maximum, median, mittelmed, sigma };

/// The page of the add step that decides how frames are followed.
enum class AddStepPage { normal, planet, bayer };

/// The settings of the add step (code 10) beyond the common fields; the fit step
/// (code 14) uses the comet shift and the interpolation too.
struct AddStepExtras {
    AddStepPage page = AddStepPage::normal;
    /// "Normal/Komet": extra shift per frame, or per minute with `per_minute`.
    double comet_x = 0, comet_y = 0;
    bool per_minute = false;
    /// "Planet/Mond": edge detection ("Randerkennung", `edge_percent` of white) instead of
    /// the cross correlation.
    bool planet_edges = false;
    double edge_percent = 30;
    /// "Bayer spezial": the colour filter file whose pattern the mosaics are added by.
    std::string bayer_file = "*.fcm";
    /// Chosen "Funktion"; nullopt: none chosen (Add).
    std::optional<StackFunction> function;
    /// Interpolation of the aligned frames (kBatchInterpolation index); -1: the settings'.
    int interpolation = -1;
    /// "VListe": a shift list to load, so the run measures nothing; empty: measure.
    std::string shift_list;

    bool operator==(const AddStepExtras&) const = default;
};

/// A configured step.
struct BatchStep {
    int code = -1;
    std::array<std::string, 4> values;  ///< one per label of the function
    bool option = false;                ///< the option box is ticked
    int int_option = -1;                ///< interpolation, star count ...; -1 none
    bool temperature = false;           ///< subtraction with temperature compensation
    AddStepExtras add;                  ///< codes 10 and 14

    /// A step of `code` with its defaults.
    static BatchStep of(int code);
    bool operator==(const BatchStep&) const = default;
};

struct Recipe {
    /// Step 1 (index 0) is always "Dateien festlegen" (code 0).
    std::vector<BatchStep> steps{BatchStep::of(0)};
    bool all_files_in_folder = false;  ///< "Alle Dateien im Ordner"
    std::vector<std::string> input_list;  ///< "Eingangsliste"; empty: a series
    /// "VDiffBerechnet": measured comet shift and the two shift values.
    std::optional<std::array<double, 4>> comet;

    /// Sets step n (0-based, 1..19) to `code`: "Zur Zieldatei addieren" (code 10) makes it
    /// the last step; the steps after an empty one go.
    void set_step(size_t n, int code);
    bool operator==(const Recipe&) const = default;
};

/// The recipe text: German names (`language` nullptr, as files store it) or the
/// language's names for the wizard.
std::string recipe_text(const Recipe& recipe, const Language* language = nullptr);

/// Reads a recipe text as a ".kvb" file holds it (lines end in CR LF or LF). Refuses
/// the whole text, with the 1-based line number and its text in the detail, when a line
/// names an unknown function, a step number out of order or above 20, a parameter the
/// function lacks, or a parameter line without its value column.
Result<Recipe> parse_recipe(std::string_view text);

/// ".kvb" files: Windows-1252 text with CR LF. Saving is atomic; loading refuses a file
/// above 1 MiB.
Status save_recipe(const std::string& path, const Recipe& recipe);
Result<Recipe> load_recipe(const std::string& path);

}  // namespace kv
