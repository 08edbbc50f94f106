/*
 * Runs an image operation in one of two ways: in place on the active slot, or as a filter job that
 * copies the active slot into a free result slot and recomputes that copy. Both paths go through
 * compute_into, which lets the kernel write into a copy of the source and moves the copy into the
 * target slot only on success. FilterJob state is split between its own members and the
 * workbench's source_slot, result_slot, work_region, busy and abort_requested. A job is used as
 * start, then any number of compute calls, then accept or cancel. run_operation runs that sequence
 * in one go for scripts.
 */
#include "ops/frame.h"

#include "core/numbers.h"
#include "image/colour_planes.h"
#include "image/statistics.h"
#include "ops/text_ids.h"
#include "ops/work_region.h"
#include "view/display_state.h"
#include "view/histogram.h"
#include "workbench/slot_display.h"
#include "workbench/slot_ops.h"

namespace kv {
namespace {

// A slot index counts as an image only when it is in range and the slot is marked used. The public
// entry points below check this before touching a slot.
bool active_image(const Workbench& wb, int slot) {
    return SlotTable::valid(slot) && wb.slot(slot).used;
}

// The workbench's run, with the command's caption on the progress bar.
Run command_run(Workbench& wb, const OperationDescriptor& op) {
    // The workbench's run is copied and only its progress callback is replaced. A fraction is
    // rounded to a percentage, for example 0.456 becomes 45.6 + 0.5 = 46.1, which truncates to 46.
    Run run = wb.run();
    Host* host = &wb.host();
    // The caption is built once, when the run is made, and is captured by value. The host pointer
    // must outlive the run, and pump() is called after each update so the host can handle its
    // events while the kernel works.
    run.progress = [host, caption = plain_caption(op.caption)](double fraction) {
        host->progress(static_cast<int>(fraction * 100 + 0.5), caption);
        host->pump();
    };
    return run;
}

// The work region clamped into the slot's image.
void clamp_region_to(Workbench& wb, int slot) {
    const Image& im = wb.slot(slot).image;
    wb.work_region = clamped_region(wb.work_region, im.width, im.height);
}

// The kernel of `op` from `src` into a fresh copy; the copy replaces `target`'s image
// when the kernel finished (or, with keep_partial, also when it was cancelled).
Status compute_into(Workbench& wb, const OperationDescriptor& op, const Image& src, int target,
                    const OpValues& values, bool keep_partial, std::string& summary) {
    // Returning here, before the region is clamped or any copy is made, leaves both the slot and
    // the region untouched.
    if (!op.kernel)
        return {Error::unsupported, plain_caption(op.caption) + " is not available yet"};
    // The region is clamped to the target's size, so the kernel never gets coordinates beyond the
    // image it writes.
    clamp_region_to(wb, target);
    // dst starts as a full copy of the source, so pixels outside the region keep their source
    // values. On failure dst is simply dropped.
    Image dst = src;
    summary.clear();
    // Working on a copy leaves the caller's values as they were.
    OpValues v = values;  // the slot's working layers and display range reach the kernel
    const SlotView& view = wb.slot(target).view;
    v.working_planes_mask = working_plane_mask(src, view);
    v.display_black = view.black;
    v.display_white = view.white;
    Status s = op.kernel(src, dst, v, wb.work_region, command_run(wb, op), summary);
    // This call happens whatever the kernel's status is.
    wb.host().progress(100, "");  // hides the bar, also after an abort
    // The summary is cleared on every failure, cancel included, and is then cut to kSummaryLength
    // characters. For example, a 300-character summary keeps its first 255.
    if (!s.ok()) summary.clear();
    if (summary.size() > kSummaryLength) summary.resize(kSummaryLength);
    // The in-place path passes keep_partial false, so a cancelled in-place command changes
    // nothing. The filter job passes true, so the rows finished before the abort are kept.
    if (s.ok() || (keep_partial && s.code() == Error::cancelled)) {
        Slot& t = wb.slot(target);
        // The size is compared before dst is moved. The header's image size is rewritten only when
        // the kernel changed the dimensions.
        bool resized = dst.width != t.image.width || dst.height != t.image.height;
        t.image = std::move(dst);
        if (resized) t.header.update_image_size(t.image.width, t.image.height);
        t.view.redraw_requested = true;
    }
    return s;
}

}  // namespace

// The returned values keep raw pointers to op and settings, so both must outlive them.
OpValues initial_values(const OperationDescriptor& op, const Settings& settings) {
    OpValues v;
    v.op = &op;
    // Parameters are filled up to the smaller of the descriptor's count and the array's size.
    // Extra descriptor parameters are ignored.
    for (size_t i = 0; i < op.params.size() && i < v.p.size(); ++i)
        v.p[i] = slider_value(op.params[i], op.params[i].initial_pos);
    // Slider 3 of the filter dialog follows the two sliders.
    if (op.params.size() < 3) v.p[2] = slider3_value(op.slider3.initial_pos, op.slider3.max);
    v.check = op.initial_checks;
    // The choice comes from settings when the descriptor offers a callback. When choices exist and
    // the result is out of range, it falls back to initial_choice; for example, a callback
    // returning 5 with 3 choices gives initial_choice.
    v.choice = op.initial_choice_from ? op.initial_choice_from(settings) : op.initial_choice;
    if (!op.choices.empty() && (v.choice < 0 || v.choice >= int(op.choices.size())))
        v.choice = op.initial_choice;
    v.settings = &settings;
    return v;
}

// The caller's values and the remembered values change only when every question was answered. Any
// early false leaves both untouched.
bool ask_in_place_values(Workbench& wb, const OperationDescriptor& op, OpValues& values) {
    const int slot = wb.active_slot;
    // Commands with their own prompts may make a new image without an active one.
    static const Image no_image;
    if (!active_image(wb, slot) && !op.prompts) return false;
    const Image& im = active_image(wb, slot) ? wb.slot(slot).image : no_image;
    std::string caption = plain_caption(wb.tr(op.caption_id, op.caption));
    // Remembered values are keyed by the command's name and replace both the parameters and the
    // per-plane values offered as defaults.
    auto found = wb.remembered_values.find(op.name);
    OpValues asked = values;
    const size_t count = asked.p.size();
    if (found != wb.remembered_values.end()) {
        asked.p = found->second.values;
        asked.plane_values = found->second.planes;
    }
    // Questions are asked in the current language; a title that is the command's own
    // caption takes the caption's translation.
    auto ask_as = [&](const std::string& title, const std::string& label, double& target) {
        // The title is compared with both the translated and the untranslated caption. Any other
        // title is looked up through operation_text.
        const std::string shown_title = title == caption || title == plain_caption(op.caption)
                                            ? caption
                                            : operation_text(wb.language, title);
        auto text = wb.host().prompt_value(shown_title, operation_text(wb.language, label),
                                           format_double(target));
        // An empty optional from the host counts as a cancel. The target is overwritten only after
        // a successful parse.
        if (!text) return false;
        auto v = parse_double(*text);
        if (!v) {
            wb.host().message(wb.tr(operation_text_id("Ungültige Zahl"), "Ungültige Zahl:") + ' ' +
                              *text);
            return false;
        }
        target = *v;
        return true;
    };
    auto ask = [&](const std::string& label, double& target) {
        return ask_as(caption, label, target);
    };
    if (op.prompts) {
        const std::vector<ValuePrompt> prompts = op.prompts(wb, op, im);
        // Per-plane commands take at most 3 prompts, filling plane_values. Other commands take at
        // most as many as p holds. Prompts beyond that are ignored.
        for (size_t i = 0; i < prompts.size() && i < (op.per_plane_values ? 3 : count); ++i) {
            const ValuePrompt& prompt = prompts[i];
            double& target = op.per_plane_values ? asked.plane_values[i] : asked.p[i];
            // A value offered by the prompt overrides the remembered one.
            if (prompt.offered) target = *prompt.offered;
            if (!prompt.buttons.empty()) {
                const int n = static_cast<int>(prompt.buttons.size());
                // The current value preselects its button only when it lies in 1..n. Otherwise the
                // first button is offered; for example, 0 or 7 with n = 3 both offer button 1, and
                // 2.7 truncates to 2.
                const int offered = target >= 1 && target <= n ? static_cast<int>(target) : 1;
                std::vector<std::string> buttons;
                for (const std::string& b : prompt.buttons)
                    buttons.push_back(operation_text(wb.language, b));
                const int chosen =
                    wb.host().choose(operation_text(wb.language, prompt.caption), buttons, offered);
                // Any answer outside 1..n is taken as the choice being closed.
                if (chosen < 1 || chosen > n) return false;  // closed without a choice
                target = chosen;
                continue;
            }
            if (!ask_as(prompt.caption, prompt.label, target)) return false;
        }
        // A single prompt for a per-plane command sets all three planes to the same value.
        if (op.per_plane_values && prompts.size() == 1)
            asked.plane_values[1] = asked.plane_values[2] = asked.plane_values[0];
    } else if (op.per_plane_values) {
        // Only three-plane images get a question per plane, with Y, U, V labels for colour_model 1
        // and R, G, B labels otherwise. Any other plane count gets one value, copied to all three.
        if (im.plane_count == 3) {
            static const char* rgb[] = {"Rot:", "Grün:", "Blau:"};
            static const char* yuv[] = {"Y:", "U:", "V:"};
            for (size_t p = 0; p < 3; ++p)
                if (!ask(im.colour_model == 1 ? yuv[p] : rgb[p], asked.plane_values[p]))
                    return false;
        } else {
            if (!ask("Wert:", asked.plane_values[0])) return false;
            asked.plane_values[1] = asked.plane_values[2] = asked.plane_values[0];
        }
    } else {
        // Each parameter's label gets a colon appended for its question.
        for (size_t i = 0; i < op.params.size() && i < count; ++i)
            if (!ask(std::string(op.params[i].label) + ":", asked.p[i])) return false;
    }
    values = asked;
    // operator[] creates the entry on the first successful run of a command.
    auto& keep = wb.remembered_values[std::string(op.name)];
    keep.values = asked.p;
    keep.planes = asked.plane_values;
    return true;
}

// The busy flag refuses nested runs. abort_requested is reset so an earlier abort cannot stop this
// run. busy is cleared on both the success and the failure path.
Status run_in_place(Workbench& wb, const OperationDescriptor& op, const OpValues& values) {
    const int slot = wb.active_slot;
    if (!active_image(wb, slot)) return {Error::bad_parameter, "no active image"};
    if (wb.busy) return {Error::bad_parameter, "another command is running"};
    wb.busy = true;
    wb.abort_requested = false;
    std::string summary;
    // The kernel reads the slot's own image; compute_into swaps the copy in afterwards.
    Image source = wb.slot(slot).image;
    Status s = compute_into(wb, op, source, slot, values, false, summary);
    wb.busy = false;
    if (!s) return s;
    Slot& sl = wb.slot(slot);
    // A history line is appended only when history_line returns a non-empty text. The third
    // argument of refresh_statistics is true here and in accept, and false in compute and the YUV
    // view.
    if (std::string h = history_line(op, summary); !h.empty())
        sl.header.append_history(h, &wb.language.header_chars());
    refresh_statistics(wb, slot, true, true);
    wb.host().slot_changed(slot);
    wb.host().histogram_changed(slot);
    wb.host().header_changed(slot);
    return Status::success();
}

// The checks come first, so a refused start changes nothing. The YUV conversion happens before the
// copy, so the result slot starts as the Y, U, V version. A failed copy undoes the conversion.
Status FilterJob::start(Workbench& wb, const OperationDescriptor& op) {
    const int source = wb.active_slot;
    if (!active_image(wb, source)) return {Error::bad_parameter, "no active image"};
    if (wb.busy || m_op) return {Error::bad_parameter, "another command is running"};
    const int result = wb.slots().find_free();
    if (result < 1) return {Error::no_free_slot, "every slot is in use"};
    if (op.yuv_while_open)
        if (Status s = open_yuv_view(wb, source); !s) return s;
    if (!copy_slot(wb, source, result)) {
        close_yuv_view(wb, -1);
        return {Error::bad_parameter, "copy failed"};
    }
    // These workbench fields are the job's shared state that compute and accept read. The
    // auxiliary state is reset so nothing from an earlier job is reused.
    wb.source_slot = source;
    wb.result_slot = result;
    m_op = &op;
    m_summary.clear();
    m_aux_slot = -1;
    m_aux_valid = false;
    m_aux_p1 = -1;
    // The region becomes the whole result image. run_operation relies on this happening here when
    // it restores a script's region afterwards.
    set_whole_image_region(wb, result);
    show_slot(wb, result);
    return Status::success();
}

// Works only between start and accept or cancel, while both slots are still in use. The busy flag
// is set for the whole call, including building the auxiliary image.
Status FilterJob::compute(Workbench& wb, const OpValues& values) {
    if (!m_op || !active_image(wb, wb.source_slot) || !active_image(wb, wb.result_slot))
        return {Error::bad_parameter, "no filter job"};
    if (wb.busy) return {Error::bad_parameter, "a computation is running"};
    wb.busy = true;
    wb.abort_requested = false;
    const int result = wb.result_slot;
    clamp_region_to(wb, result);
    OpValues v = values;
    Status s = make_auxiliary(wb, v);
    if (s.ok()) {
        // The pointer refers to the image make_auxiliary has just filled in the auxiliary slot.
        if (m_op->auxiliary) v.auxiliary = &wb.slot(m_aux_slot).image;
        s = compute_into(wb, *m_op, wb.slot(wb.source_slot).image, result, v, true, m_summary);
    } else {
        // The summary is cleared so that accept writes no stale summary after a failed auxiliary
        // step.
        m_summary.clear();
    }
    // After an abort the next change of any slider asks for a full computation. The
    // abort is used up: the statistics of the partial result below must not stop too.
    if (s.code() == Error::cancelled) {
        m_aux_valid = false;
        m_aux_p1 = -1;
        wb.abort_requested = false;
    }
    wb.busy = false;
    // A partial result after an abort also gets fresh statistics and a redraw.
    if (s.ok() || s.code() == Error::cancelled) {
        refresh_statistics(wb, result, false, true);
        wb.host().slot_changed(result);
    }
    return s;
}

// The cached intermediate image is reused only while it is valid, its slot is still used,
// parameter 1 is exactly equal and the region is identical. For example, with p1 = 2.0 cached and
// only slider 2 moved, it returns at once.
Status FilterJob::make_auxiliary(Workbench& wb, const OpValues& values) {
    if (!m_op->auxiliary) return Status::success();
    const WorkRegion& r = wb.work_region;
    const WorkRegion& c = m_aux_region;
    const bool same_region = r.x0 == c.x0 && r.y0 == c.y0 && r.x1 == c.x1 && r.y1 == c.y1;
    if (m_aux_valid && active_image(wb, m_aux_slot) && m_aux_p1 == values.p[0] && same_region)
        return Status::success();
    // The cache is invalidated before any work, so any failure below leaves it invalid.
    // change_enables_compute then asks for a full computation.
    m_aux_valid = false;
    if (!active_image(wb, m_aux_slot)) {
        const int aux = wb.slots().find_free();
        // The slot is taken on demand from the lowest free one and copied from the result slot.
        // Its image is overwritten from the source just below.
        if (aux < 1 || !copy_slot(wb, wb.result_slot, aux)) {
            m_aux_slot = -1;
            wb.message(text_id(44, 4),
                       "Keine Resourcen vorhanden. Nicht gebrauchte Bilder bitte schliessen");
            return {Error::out_of_memory, "no slot for the intermediate image"};
        }
        m_aux_slot = aux;
    }
    Image& aux = wb.slot(m_aux_slot).image;
    aux = wb.slot(wb.source_slot).image;
    Status s = m_op->auxiliary(wb.slot(wb.source_slot).image, aux, values, r,
                               command_run(wb, *m_op));
    if (!s.ok()) return s;
    m_aux_valid = true;
    m_aux_p1 = values.p[0];
    m_aux_region = r;
    return s;
}

// Only indices above 0 are freed. The cache is reset either way.
void FilterJob::release_auxiliary(Workbench& wb) {
    if (m_aux_slot > 0) free_slot(wb, m_aux_slot);
    m_aux_slot = -1;
    m_aux_valid = false;
    m_aux_p1 = -1;
}

// A check box or radio change, a missing cache or an inactive job always needs a full computation.
// Slider 1 needs one only when its value differs from the cached one.
bool FilterJob::change_enables_compute(int which, double p1) const {
    if (which == 0 || !m_aux_valid || !m_op) return true;
    if (which == 1) return p1 != m_aux_p1;
    // Some intermediate images depend on parameter 1 alone: the other sliders only
    // change the recombination.
    return which < 1 || which > 3 || m_op->change_needs_compute[size_t(which - 1)];
}

// Only three-plane images with colour_model 0 are converted. Otherwise nothing changes and
// m_view_slot stays -1. A failed conversion leaves the slot as it was.
Status FilterJob::open_yuv_view(Workbench& wb, int source) {
    Image& im = wb.slot(source).image;
    if (im.plane_count != 3 || im.colour_model != 0) return Status::success();
    Image yuv = im;
    if (Status s = rgb_to_yuv(im, yuv, wb.run()); !s) return s;
    // The slot's image is moved into the member and immediately replaced by the Y, U, V copy.
    // m_view_slot records which slot to give it back to.
    m_rgb_source = std::move(im);
    im = std::move(yuv);
    m_view_slot = source;
    refresh_statistics(wb, source, false, true);
    wb.host().slot_changed(source);
    return Status::success();
}

void FilterJob::close_yuv_view(Workbench& wb, int result) {
    // The member state is cleared before anything else, so a second call does nothing.
    if (m_view_slot < 0) return;
    const Image original = std::move(m_rgb_source);
    m_rgb_source = Image{};
    const int source = m_view_slot;
    m_view_slot = -1;
    // A slot is touched only while it is still used and still holds a three-plane colour_model 1
    // image of the original size. A slot that was closed or replaced meanwhile is left alone, and
    // result -1 never matches.
    auto still_the_view = [&](int slot) {
        if (!active_image(wb, slot)) return false;
        const Image& im = wb.slot(slot).image;
        return im.colour_model == 1 && im.plane_count == 3 && im.width == original.width &&
               im.height == original.height;
    };
    const bool source_there = still_the_view(source);
    if (still_the_view(result)) {
        // Pixels the filter left alone get back their exact R, G, B values; a round trip
        // through Y, U, V would move them by rounding.
        Image& out = wb.slot(result).image;
        Image rgb = out;
        // Not cancellable: the result must not stay half converted.
        if (yuv_to_rgb(out, rgb, all_cores_run()).ok()) {
            if (source_there) {
                const Image& view = wb.slot(source).image;
                // A pixel is compared on all three Y, U, V planes, indexed 1 to 3, against the
                // source view. Only an exact match restores the original R, G, B values.
                const size_t n = size_t(out.width) * size_t(out.height);
                for (size_t i = 0; i < n; ++i)
                    if (out.plane(1)[i] == view.plane(1)[i] && out.plane(2)[i] == view.plane(2)[i] &&
                        out.plane(3)[i] == view.plane(3)[i])
                        for (int p = 1; p <= 3; ++p) rgb.plane(p)[i] = original.plane(p)[i];
            }
            out = std::move(rgb);
            // If the conversion fails, the result stays in Y, U, V with an unchanged header.
            wb.slot(result).header.make_colour(0);
        }
    }
    if (source_there) {
        // original is const, so the source gets a copy of it.
        wb.slot(source).image = original;
        refresh_statistics(wb, source, false, true);
        wb.host().slot_changed(source);
    }
}

int FilterJob::accept(Workbench& wb) {
    const int result = wb.result_slot;
    // While busy, nothing is released and the job stays open.
    if (!m_op || wb.busy) return -1;
    release_auxiliary(wb);
    // The auxiliary slot is freed and the colours are converted back before the history line and
    // statistics are written, so they describe the final R, G, B result.
    close_yuv_view(wb, result);
    if (!active_image(wb, result)) {  // its window was closed: nothing left to keep
        wb.source_slot = wb.result_slot = -1;
        m_op = nullptr;
        return -1;
    }
    if (std::string h = history_line(*m_op, m_summary); !h.empty())
        wb.slot(result).header.append_history(h, &wb.language.header_chars());
    refresh_statistics(wb, result, true, true);
    wb.host().slot_changed(result);
    wb.host().histogram_changed(result);
    wb.host().header_changed(result);
    wb.source_slot = wb.result_slot = -1;
    m_op = nullptr;
    return result;
}

void FilterJob::cancel(Workbench& wb) {
    // While busy, only the abort is requested. The caller must call cancel again after compute
    // returns to discard the result.
    if (wb.busy) {
        wb.abort_requested = true;
        return;
    }
    release_auxiliary(wb);
    close_yuv_view(wb, -1);
    // The result slot is freed only for an active job. close_yuv_view has already given the source
    // back its R, G, B image.
    if (m_op && SlotTable::valid(wb.result_slot)) free_slot(wb, wb.result_slot);
    wb.source_slot = wb.result_slot = -1;
    m_op = nullptr;
}

Result<int> run_operation(Workbench& wb, int slot, const OperationDescriptor& op,
                          const OpValues& values) {
    // The slot is made active first, because every path reads wb.active_slot.
    wb.active_slot = slot;
    // An in-place command with its own handler returns that handler's result unchanged.
    if (op.frame == Frame::in_place && op.command) return op.command(wb, op, values);
    if (op.frame == Frame::in_place) {
        if (Status s = run_in_place(wb, op, values); !s) return s;
        return slot;
    }
    FilterJob job;
    // The region is saved because start resets it to the whole image.
    WorkRegion region = wb.work_region;
    if (Status s = job.start(wb, op); !s) return s;
    wb.work_region = region;  // the script's region applies to the result
    // compute has cleared busy by the time it returns, so cancel here really frees the result
    // slot. The returned slot comes from accept and is -1 if the result slot was freed meanwhile.
    if (Status s = job.compute(wb, values); !s) {
        job.cancel(wb);
        return s;
    }
    return job.accept(wb);
}

}  // namespace kv
