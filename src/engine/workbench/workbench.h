#pragma once
// The one object that holds the program's state. Every command takes a Workbench (or
// the narrower pieces it needs); there are no globals.

#include <array>
#include <atomic>
#include <map>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/host.h"
#include "core/language.h"
#include "core/run.h"
#include "core/settings.h"
#include "image/marks.h"
#include "image/work_region.h"
#include "core/debayer_settings.h"
#include "io/user_raw.h"
#include "workbench/slot_table.h"

namespace kv {

/// Most values one command asks in its prompts (besides one per plane).
constexpr size_t kMaxAskedValues = 6;

/// What a command's prompts were last answered with.
struct RememberedValues {
    std::array<double, kMaxAskedValues> values{};  ///< in the order the command asks them
    std::array<double, 3> planes{};                ///< the per-plane values
};

class Workbench {
public:
    explicit Workbench(Host& host) : m_host(&host) {}
    Workbench(const Workbench&) = delete;
    Workbench& operator=(const Workbench&) = delete;

    Host& host() { return *m_host; }
    SlotTable& slots() { return m_slots; }
    const SlotTable& slots() const { return m_slots; }
    Slot& slot(int n) { return m_slots[n]; }
    const Slot& slot(int n) const { return m_slots[n]; }

    /// A text in the user's language (the German text when the language has none).
    std::string tr(uint32_t id, std::string_view german) const { return language.tr(id, german); }
    /// Shows a translated message through the host.
    void message(uint32_t id, std::string_view german) { m_host->message(tr(id, german)); }

    /// The context for kernels started by a command: all cores unless switched off,
    /// the abort flag, the host's event pump.
    Run run() const;

    Settings settings;
    Language language;

    int source_slot = -1;   ///< slot the running command reads
    int result_slot = -1;   ///< slot the running command writes
    int active_slot = -1;   ///< slot of the active image window (set by the face)
    WorkRegion work_region;
    /// Values last typed for in-place commands, by command name; offered again within
    /// the run.
    std::map<std::string, RememberedValues, std::less<>> remembered_values;
    /// How shifts between two images are measured; centroid at every start, not kept.
    ShiftMethod shift_method = ShiftMethod::centroid;
    /// The colour-sensor dialog's pattern and settings (".fcm" files, batch, scripts).
    DebayerSettings debayer;
    /// The user's own raw formats, read from their files at start and changed by their
    /// dialog; the load dispatcher and the open dialog take the ones in use.
    UserRawFormats user_raw_formats;
    /// Radius of the box that finds the brightest spot, for marks 1 and 2 (1..5): each
    /// measurement leaves the radius its star suggests for the next one.
    std::array<int, 2> peak_radius{1, 1};

    std::atomic<bool> abort_requested{false};
    /// "&Kontrolle an" of the job status window: series stacking shows every frame for
    /// the star check again.
    std::atomic<bool> star_check_requested{false};
    bool busy = false;      ///< a command is running; prevents re-entry

private:
    Host* m_host;
    SlotTable m_slots;
};

}  // namespace kv
