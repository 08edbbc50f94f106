#pragma once
// Running a batch recipe: the inputs (a numbered series, all files of a folder, or a
// list), each loaded, taken through the recipe's steps by the same kernels and commands
// as the menu, and saved under the output name; a summary of what was done, failed and
// skipped. One input is one call of next(), so the desktop program can run it from a
// timer and a script in a loop.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/batch_recipe.h"
#include "core/status.h"
#include "image/image.h"
#include "image/marks.h"
#include "stack/master.h"
#include "stack/series_commands.h"
#include "workbench/workbench.h"

namespace kv {

/// The next name of a numbered series: the number before the extension plus one, with
/// decimal carry over at most three digits (img9 -> img10, img099 -> img100, img999 ->
/// img1000 only when the name already has four digits: nullopt otherwise).
std::optional<std::string> next_series_name(std::string_view path);

/// The output file of input `input` (1-based `counter`) for the target name `target`:
/// "KV_" + the input's name when the target's name part is empty or ends in "*", else
/// the target's name + "_" + the counter in four digits; the extension is the target's
/// upper-cased and cut to four characters ("." + at least three), else `fits_extension`.
std::string batch_output_name(std::string_view target, std::string_view input, int counter,
                              std::string_view fits_extension);

/// Whether the batch can run a function today: "" when it can, else the German message
/// part saying what is missing (a text of job_text()).
std::string batch_function_missing(const BatchStep& step);

struct BatchOptions {
    std::string input_dir;   ///< replaces the first file's folder (empty: keep)
    std::string output_dir;  ///< replaces the target's folder (empty: keep)
    bool overwrite = false;  ///< existing outputs are replaced without asking
    int shard = 1;           ///< this machine's share I of N (1..N)
    int shards = 1;
    /// Nobody watches the run: the stacking steps' star check follows `low_quality`
    /// instead of asking, and the first frame's marks come from `first_marks`.
    bool headless = false;
    LowQualityPolicy low_quality = LowQualityPolicy::skip;
    std::optional<Marks> first_marks;
    /// The add step writes its running sum here instead of the target (a shard's share).
    std::string partial_path;
    /// Median, Mittelmed and Sigma compute only band K of M of the rows (0: all); with
    /// `partial_path` the band is written there.
    int band = 0, bands = 0;
};

struct BatchSummary {
    int done = 0, failed = 0, skipped = 0;
    std::vector<std::string> failed_inputs;
    std::vector<std::string> outputs;
    bool aborted = false;
    /// The stacking steps: frames below the star check's limit without a user to ask,
    /// frames stacked, the shift list written, the stack's file.
    std::vector<std::string> low_quality;
    std::vector<std::string> stacked;
    std::string shift_list;
    std::string target;
};

class BatchRun {
public:
    BatchRun(Workbench& wb, Recipe recipe, BatchOptions options = {});
    ~BatchRun();

    /// The checks before the first input: first file, target folder (created after the
    /// user agreed), files the steps name, functions the program has, three free slots.
    /// Messages through the host; false (and nothing run) when one fails.
    Status start();
    /// Processes the next input of this shard: true while there may be more.
    bool next();
    /// Ends the run: "Bearbeitung fertig." or "Abbruch!" through the host's job status.
    void finish();

    const BatchSummary& summary() const { return m_summary; }
    /// The counter text of the status window: "1 Bild bearbeitet", "2 Bilder bearbeitet".
    std::string counter_text() const;
    const std::string& target_folder() const { return m_target_dir; }

private:
    std::optional<std::string> next_input();
    Status load_input(int slot, const std::string& path);
    Status run_steps(int& slot);
    Status apply_step(int& slot, const BatchStep& step);
    Status save(int slot, const std::string& input, int counter);
    Status write_image(int slot, const std::string& path);
    /// The stacking step's target name, its settings and the shift list it loads.
    Status start_series(const BatchStep& step, size_t index);
    Status series_step(int slot);
    void finish_series();
    void write_shift_list();
    /// A file a step names: beside the first input when it has no folder.
    std::string resolved(const std::string& name) const;
    const Image* parameter_image(const std::string& name, Status& status);
    void fail(const std::string& input, const std::string& why);

    Workbench& m_wb;
    Recipe m_recipe;
    BatchOptions m_options;
    BatchSummary m_summary;
    std::string m_first, m_target, m_target_dir, m_base_dir;
    // Where the inputs stand: the series' next name, or the index into the list.
    std::optional<std::string> m_series_next;
    std::vector<std::string> m_list;
    size_t m_list_pos = 0;
    int m_index = 0;  ///< inputs met so far (the output counter of the next)
    bool m_overwrite_all = false;
    bool m_direct_only = false;  ///< every step runs a kernel straight on the planes
    bool m_started = false, m_ended = false;
    std::map<std::string, Image> m_images;  ///< darks, flats, masks by path
    // The stacking step (code 10 or 14): its engine, the input it is at, whether that
    // was consumed into the stack (nothing to save) or skipped.
    std::unique_ptr<SeriesStack> m_series;
    const BatchStep* m_series_step = nullptr;
    std::string m_current;
    bool m_series_started = false, m_consumed = false, m_series_skipped = false;
    bool m_reference_only = false;  ///< the first frame of another machine's share
    bool m_add_onto_target = false;   ///< the existing target file is added to the result
    std::optional<StackMethod> m_second_pass;  ///< Median, Mittelmed, Sigma over the files
};

}  // namespace kv
