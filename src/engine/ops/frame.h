#pragma once
// The two frames processing commands run in.
//
// In place: the active slot's planes change inside the work region; the display range
// is recomputed and a HISTORY card names the command. The kernel works on a copy, so a
// cancelled or failed command leaves the slot as it was.
//
// Filter job: the active slot (source) is copied into a free slot (result); every
// computation goes from the source into the result within the result's work region;
// accept keeps the result with a HISTORY card of caption + parameter summary, cancel
// frees it. The source never changes.

#include <optional>
#include <string>

#include "workbench/workbench.h"
#include "ops/descriptor.h"

namespace kv {

/// Values for an operation with every parameter at its initial slider position.
OpValues initial_values(const OperationDescriptor& op, const Settings& settings);

/// Asks the values of an in-place command through the host: the descriptor's own
/// prompts when it has them, else once per plane ("Rot:", "Grün:", "Blau:" or "Y:",
/// "U:", "V:") when the command wants per-plane values, else once per parameter (up to
/// five); a prompt with buttons is a Host::choose whose button number is the value. The
/// last entered values are offered again. false when the user cancelled, closed a choice
/// without choosing, or typed something that is not a number (after a message).
bool ask_in_place_values(Workbench& wb, const OperationDescriptor& op, OpValues& values);

/// Runs an in-place command on the active slot within wb.work_region (clamped).
/// Errors: no active slot (Error::bad_parameter), no kernel (Error::unsupported), the
/// kernel's failure or Error::cancelled; the slot is unchanged then.
Status run_in_place(Workbench& wb, const OperationDescriptor& op, const OpValues& values);

/// Longest parameter summary a computation leaves for the HISTORY card.
constexpr size_t kSummaryLength = 255;

class FilterJob {
public:
    /// Copies the active slot into the lowest free slot and shows it. Error::no_free_slot
    /// or Error::bad_parameter (no active slot, or a command is running) leave everything
    /// as it was. For an operation with yuv_while_open an R, G, B source is converted to
    /// Y, U, V first (and shown so); accept and cancel give it back exactly as it was.
    Status start(Workbench& wb, const OperationDescriptor& op);
    /// Recomputes the result from the source within wb.work_region (clamped to the
    /// result). An aborted computation leaves the rows it finished and an empty summary.
    /// Operations with an intermediate image keep it in an auxiliary slot (no window)
    /// and remake it only when parameter 1 or the region changed; without a free slot
    /// for it the user is told and Error::out_of_memory returned, the result unchanged.
    /// Refused (Error::bad_parameter) while the workbench is busy.
    Status compute(Workbench& wb, const OpValues& values);
    /// Keeps the result: HISTORY card "caption" + summary, display range recomputed;
    /// a Y, U, V view (see start) is turned back into R, G, B: pixels the job left alone
    /// take the source's original values, changed ones are converted.
    /// Returns the result slot; -1 while a computation runs (nothing done) or when the
    /// result slot was freed meanwhile (the job ends).
    int accept(Workbench& wb);
    /// Discards the result slot; while a computation runs it only requests the abort.
    void cancel(Workbench& wb);

    bool active() const { return m_op != nullptr; }
    const OperationDescriptor* operation() const { return m_op; }
    const std::string& summary() const { return m_summary; }

    /// The intermediate image is valid; parameter 1 it was made with (-1 after an abort).
    bool auxiliary_valid() const { return m_aux_valid; }
    double auxiliary_p1() const { return m_aux_p1; }
    /// Slot holding the intermediate image, -1 when none.
    int auxiliary_slot() const { return m_aux_slot; }

    /// Whether a change enables "&Berechnen": `which` is the parameter 1, 2 or 3 that
    /// changed (0 for a check box or radio group), `p1` parameter 1 after the change.
    /// With a valid intermediate image only a new parameter 1 needs the full
    /// computation; the others are a cheap recombination that the preview runs.
    bool change_enables_compute(int which, double p1) const;
    /// The preview may rerun the cheap part at once: the intermediate image is valid.
    bool can_recombine() const { return m_aux_valid; }

private:
    void release_auxiliary(Workbench& wb);
    Status make_auxiliary(Workbench& wb, const OpValues& values);
    Status open_yuv_view(Workbench& wb, int source);
    void close_yuv_view(Workbench& wb, int result);

    /// The R, G, B source while it is shown as Y, U, V (plane_count 0 otherwise).
    Image m_rgb_source;
    int m_view_slot = -1;

    const OperationDescriptor* m_op = nullptr;
    std::string m_summary;
    int m_aux_slot = -1;
    bool m_aux_valid = false;
    double m_aux_p1 = -1;
    WorkRegion m_aux_region;
};

/// Runs an operation of either frame on `slot` from start to end, as a script does:
/// in place it changes the slot; as a filter job it returns the new result slot.
Result<int> run_operation(Workbench& wb, int slot, const OperationDescriptor& op,
                          const OpValues& values);

}  // namespace kv
