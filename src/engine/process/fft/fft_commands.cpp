/*
 * Runs the frequency-domain commands on workbench slots and registers them in the operation list.
 * Row transforms pack two real rows into one complex transform and separate the two spectra with
 * split_pair. The inverse makes each row's spectrum Hermitian and packs two rows again. The 2D
 * commands hand the work to spectrum_2d and image_2d, and the source size travels in the cards
 * FFTORIGW and FFTORIGH, which the inverse commands read back. Results go to a copy of the source
 * slot through new_slot_with and are shown through present; the image commands refuse to start
 * while wb.busy is set.
 */
#include "process/fft/fft_commands.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/numbers.h"
#include "core/parallel.h"
#include "workbench/slot_ops.h"
#include "process/fft/fft.h"
#include "process/fft/fourier_image.h"
#include "ops/builders.h"
#include "ops/registry.h"
#include "view/histogram.h"
#include "workbench/slot_display.h"

namespace kv {
namespace {

// Checked before wb.slot is called with a caller-given index, so that an invalid or empty slot
// gives an error and is never dereferenced.
bool used(const Workbench& wb, int slot) {
    return SlotTable::valid(slot) && wb.slot(slot).used;
}

Status no_image() { return {Error::bad_parameter, "no active image"}; }

// Copies `source` into the lowest free slot (name, header, display state) and gives it
// `image`; returns the slot or Error::no_free_slot.
Result<int> new_slot_with(Workbench& wb, int source, Image image) {
    // A result below 1 means no slot is free. copy_slot brings over the name, header and display
    // state, and the header size is then reset because the new image can differ in width, for
    // example n instead of the source width.
    const int dst = wb.slots().find_free();
    if (dst < 1) return Status{Error::no_free_slot, "every slot is in use"};
    if (!copy_slot(wb, source, dst)) return Status{Error::bad_parameter, "copy failed"};
    Slot& s = wb.slot(dst);
    s.image = std::move(image);
    s.header.update_image_size(s.image.width, s.image.height);
    s.view.redraw_requested = true;
    return dst;
}

// An image back from the frequency domain is no spectrum any more.
void drop_source_size_cards(HeaderCards& header) {
    // A missing card gives a negative index and is skipped, so running this on a header without
    // the cards does nothing.
    for (const char* key : {"FFTORIGW", "FFTORIGH"})
        if (int i = header.find_card(key); i >= 0) header.remove(i);
}

// The result is shown like a loaded image: display range from its values, window open.
void present(Workbench& wb, int slot) {
    // The statistics are recomputed before the slot is shown, so the display range fits the new
    // values; the host is then told that the slot, histogram and header changed.
    refresh_statistics(wb, slot, true, true);
    show_slot(wb, slot);
    wb.host().slot_changed(slot);
    wb.host().histogram_changed(slot);
    wb.host().header_changed(slot);
}

// Both spectra of two real rows from one complex transform z = a + i b: with
// zc[k] = conj(z[n - k]), A = (z + zc) / 2 and B = (z - zc) / 2i.
void split_pair(const std::vector<double>& zr, const std::vector<double>& zi, int n, float* a_re,
                float* a_im, float* b_re, float* b_im) {
    // j = (n - k) % n pairs each bin with its mirror, and DC pairs with itself. For n = 2, a =
    // [1,0] and b = [0,1], Z = [1+i, 1-i] gives A = [1,1] and B = [1,-1]. Without b_re, only A is
    // written.
    for (int k = 0; k < n; ++k) {
        const size_t j = size_t((n - k) % n), i = size_t(k);
        a_re[k] = float(0.5 * (zr[i] + zr[j]));
        a_im[k] = float(0.5 * (zi[i] - zi[j]));
        if (b_re) {
            b_re[k] = float(0.5 * (zi[i] + zi[j]));
            b_im[k] = float(-0.5 * (zr[i] - zr[j]));
        }
    }
}

// Amplitude and phase from real and imaginary halves, or back, on a copy of `slot`.
Result<int> convert_halves(Workbench& wb, int slot, bool to_polar) {
    if (!used(wb, slot)) return no_image();
    if (wb.busy) return Status{Error::bad_parameter, "another command is running"};
    const Image& src = wb.slot(slot).image;
    // Each row must split into a left half (real part or amplitude) and a right half (imaginary
    // part or phase) of equal width.
    if (src.width < 2 || src.width % 2 != 0)
        return Status{Error::bad_parameter, "not a spectrum: the width is odd"};
    // The copy is converted in place. Rows do not depend on each other, so they are split across
    // threads.
    Image out = src;
    const int w = src.width, half = w / 2;
    Status st = Status::success();
    // Once a plane fails, the loop stops and the error is returned before any slot is taken.
    for (int p = 1; p <= src.plane_count && st.ok(); ++p) {
        float* d = out.plane(p).data();
        st = parallel_for(wb.run(), src.height, 16, [&](int64_t y0, int64_t y1) {
            for (int64_t y = y0; y < y1; ++y) {
                float* row = d + size_t(y) * size_t(w);
                for (int k = 0; k < half; ++k) {
                    // Both halves are read before either is overwritten. For example u = 3, v = 4
                    // gives amplitude 5 and phase atan2(4,3) ≈ 0.927, and 5·cos(0.927) ≈ 3 gives
                    // it back.
                    const double u = row[k], v = row[k + half];
                    if (to_polar) {
                        row[k] = float(std::sqrt(u * u + v * v));
                        row[k + half] = float(std::atan2(v, u));
                    } else {
                        row[k] = float(u * std::cos(v));
                        row[k + half] = float(u * std::sin(v));
                    }
                }
            }
        });
    }
    if (!st.ok()) return st;
    auto dst = new_slot_with(wb, slot, std::move(out));
    if (dst.ok()) present(wb, *dst);
    return dst;
}

// History is set to none, so these commands add no history record to the image.
OperationDescriptor command(std::string_view name, std::string_view caption, OpCommand run) {
    OperationDescriptor d = slot_command(name, caption, std::move(run));
    d.history = OperationDescriptor::History::none;
    return d;
}

}  // namespace

Result<RowSpectrumSlots> image_rows_to_fft(Workbench& wb, int slot) {
    if (!used(wb, slot)) return no_image();
    if (wb.busy) return Status{Error::bad_parameter, "another command is running"};
    const Image& src = wb.slot(slot).image;
    const int w = src.width, h = src.height;
    // The row length is rounded up to one the plan accepts. For example, width 41 (a prime above
    // 37) becomes 42 = 2·3·7.
    const int n = mixed_radix_size(w);
    const auto plan = FftPlan::get(n);
    // get returns nullptr when n exceeds kFftMaxLength.
    if (!plan) return Status{Error::too_large, "row too long for the frequency transform"};
    // Both result slots must exist before anything is computed.
    const int first = wb.slots().find_free();
    int second = -1;
    // Because first is the lowest free slot, this finds the next free one above it. new_slot_with
    // later takes these same two slots in order.
    for (int s = first + 1; first > 0 && SlotTable::valid(s); ++s)
        if (!wb.slot(s).used) {
            second = s;
            break;
        }
    if (first < 1 || second < 1) return Status{Error::no_free_slot, "two free slots are needed"};
    // The product is formed in 64 bits so that a large height cannot overflow int.
    if (int64_t(n) * h > kMaxPlaneValues) return Status{Error::too_large, "image too large"};

    // Copying the source keeps its other image fields; only the width changes to n before the
    // planes are allocated.
    Image re = src, im = src;
    for (Image* out : {&re, &im}) {
        out->width = n;
        out->allocate(src.plane_count);
        // The inverse reads this width to cut the padding off again.
        out->fft_original_width = w;
    }
    const std::vector<double> taper = edge_taper(w, n);
    const Run run = wb.run();
    // Rows go in pairs. For example, height 5 gives 3 pairs, and the last pair holds only row 4.
    const int pairs = (h + 1) / 2;
    for (int p = 1; p <= src.plane_count; ++p) {
        const float* in = src.plane(p).data();
        float* ore = re.plane(p).data();
        float* oim = im.plane(p).data();
        Status st = parallel_for(run, pairs, 4, [&](int64_t b, int64_t e) {
            // Each chunk has its own buffers, so threads never share scratch space.
            std::vector<double> zr(static_cast<size_t>(n)), zi(static_cast<size_t>(n));
            for (int64_t pi = b; pi < e; ++pi) {
                const int y = int(pi) * 2;
                const bool two = y + 1 < h;
                load_line(in + size_t(y) * w, 1, w, 1e18, false, n, taper, zr.data());
                if (two)
                    load_line(in + size_t(y + 1) * w, 1, w, 1e18, false, n, taper, zi.data());
                else
                    std::fill(zi.begin(), zi.end(), 0.0);
                plan->forward(zr.data(), zi.data());
                const size_t r0 = size_t(y) * size_t(n), r1 = r0 + size_t(n);
                split_pair(zr, zi, n, ore + r0, oim + r0, two ? ore + r1 : nullptr,
                           two ? oim + r1 : nullptr);
            }
        });
        // A failed plane returns before any slot is taken, so nothing needs to be undone.
        if (!st.ok()) return st;
    }
    auto a = new_slot_with(wb, slot, std::move(re));
    if (!a.ok()) return a.status();
    auto b = new_slot_with(wb, slot, std::move(im));
    if (!b.ok()) {
        // The first result is released, so a failure never leaves a real part without its
        // imaginary partner.
        free_slot(wb, *a);
        return b.status();
    }
    // The width survives a save as a card, so that the parts can come back from files.
    for (int s : {*a, *b}) wb.slot(s).header.set_integer("FFTORIGW", w);
    present(wb, *a);
    present(wb, *b);
    return RowSpectrumSlots{*a, *b};
}

// Matches on width, height and plane count only. It looks upward first, so with matches in slots 3
// and 8 for real slot 5 it returns 8, even though 3 is nearer.
int imaginary_part_partner(const Workbench& wb, int real_slot) {
    if (!used(wb, real_slot)) return -1;
    const Image& re = wb.slot(real_slot).image;
    auto fits = [&](int s) {
        if (s == real_slot || !used(wb, s)) return false;
        const Image& im = wb.slot(s).image;
        return im.width == re.width && im.height == re.height && im.plane_count == re.plane_count;
    };
    for (int s = real_slot + 1; SlotTable::valid(s); ++s)
        if (fits(s)) return s;
    for (int s = real_slot - 1; SlotTable::valid(s); --s)
        if (fits(s)) return s;
    return -1;
}

Result<int> fft_rows_to_image(Workbench& wb, int real_slot, int imag_slot) {
    if (!used(wb, real_slot)) return no_image();
    if (!used(wb, imag_slot) || imag_slot == real_slot)
        return Status{Error::bad_parameter, "no image with the imaginary parts"};
    if (wb.busy) return Status{Error::bad_parameter, "another command is running"};
    const Slot& rs = wb.slot(real_slot);
    const Image& re = rs.image;
    const Image& im = wb.slot(imag_slot).image;
    if (im.width != re.width || im.height != re.height || im.plane_count != re.plane_count)
        return Status{Error::bad_parameter, "real and imaginary parts differ in size"};
    const int n = re.width, h = re.height;
    const auto plan = FftPlan::get(n);
    // A width that is no valid transform length, such as 41, has no plan.
    if (!plan) return Status{Error::bad_parameter, "row length is no transform length"};
    // The source width from the card (files), else from the image record, else all of n.
    int w = n;
    // A card takes precedence over the image record. A card outside 1..n, such as 0, gives n
    // rather than falling back to fft_original_width.
    if (auto card = parse_int(rs.header.card_value("FFTORIGW", true)))
        w = *card >= 1 && *card <= n ? int(*card) : n;
    else if (re.fft_original_width >= 1 && re.fft_original_width <= n)
        w = re.fft_original_width;
    // The free-slot check comes before the transforms, so no work is wasted when no slot is free.
    if (wb.slots().find_free() < 1) return Status{Error::no_free_slot, "every slot is in use"};

    Image out = re;
    out.width = w;
    out.fft_original_width = 0;
    out.allocate(re.plane_count);
    // The inverse is unscaled, so the 1/n needed to undo the forward transform is applied here.
    const double scale = 1.0 / n;
    const int pairs = (h + 1) / 2;
    for (int p = 1; p <= re.plane_count; ++p) {
        const float* pr = re.plane(p).data();
        const float* pi = im.plane(p).data();
        float* dst = out.plane(p).data();
        Status st = parallel_for(wb.run(), pairs, 4, [&](int64_t b, int64_t e) {
            std::vector<double> zr(static_cast<size_t>(n)), zi(static_cast<size_t>(n));
            for (int64_t k2 = b; k2 < e; ++k2) {
                const int y = int(k2) * 2;
                const bool two = y + 1 < h;
                const float* ar = pr + size_t(y) * n;
                const float* ai = pi + size_t(y) * n;
                const float* br = two ? ar + n : nullptr;
                const float* bi = two ? ai + n : nullptr;
                // Each row's spectrum is made Hermitian first (its inverse is then the
                // real part of the row's inverse), so two rows share one transform as
                // Z = A + i B without leaking into each other.
                for (int k = 0; k < n; ++k) {
                    const size_t j = size_t((n - k) % n), i = size_t(k);
                    // The Hermitian part of A keeps the average of the real parts and half the
                    // difference of the imaginary parts of bins k and n - k. Its inverse is purely
                    // real.
                    const double a_re = 0.5 * (double(ar[i]) + ar[j]);
                    const double a_im = 0.5 * (double(ai[i]) - ai[j]);
                    const double b_re = two ? 0.5 * (double(br[i]) + br[j]) : 0.0;
                    const double b_im = two ? 0.5 * (double(bi[i]) - bi[j]) : 0.0;
                    // Z = A + iB is expanded as re = a_re - b_im and im = a_im + b_re. After the
                    // inverse, the real part holds row y and the imaginary part holds row y + 1.
                    zr[i] = a_re - b_im;
                    zi[i] = a_im + b_re;
                }
                plan->inverse(zr.data(), zi.data());
                float* r0 = dst + size_t(y) * w;
                // Only the first w samples are kept, which drops the padding added by the forward
                // transform.
                for (int x = 0; x < w; ++x) r0[x] = float(zr[size_t(x)] * scale);
                if (two)
                    for (int x = 0; x < w; ++x) r0[size_t(w) + x] = float(zi[size_t(x)] * scale);
            }
        });
        if (!st.ok()) return st;
    }
    auto dst = new_slot_with(wb, real_slot, std::move(out));
    if (!dst.ok()) return dst;
    Slot& made = wb.slot(*dst);
    made.file_name = "Bild aus FFT";
    drop_source_size_cards(made.header);
    present(wb, *dst);
    return dst;
}

Result<int> image_to_spectrum_slot(Workbench& wb, int slot) {
    if (!used(wb, slot)) return no_image();
    if (wb.busy) return Status{Error::bad_parameter, "another command is running"};
    if (wb.slots().find_free() < 1) return Status{Error::no_free_slot, "every slot is in use"};
    SpectrumOptions options;
    options.mixed_radix = true;
    // mixed_radix asks spectrum_2d for mixed-radix lengths. The transform runs before a slot is
    // taken, but the free-slot check above makes failure there unlikely.
    auto sp = spectrum_2d(wb.slot(slot).image, options, wb.run());
    if (!sp.ok()) return sp.status();
    auto dst = new_slot_with(wb, slot, std::move(sp->image));
    if (!dst.ok()) return dst;
    HeaderCards& header = wb.slot(*dst).header;
    // The cards survive a save, so the spectrum can be turned back into an image after it is
    // loaded from a file.
    header.set_integer("FFTORIGW", sp->source_width);
    header.set_integer("FFTORIGH", sp->source_height);
    present(wb, *dst);
    return dst;
}

Result<int> spectrum_slot_to_image(Workbench& wb, int slot) {
    if (!used(wb, slot)) return no_image();
    if (wb.busy) return Status{Error::bad_parameter, "another command is running"};
    const Slot& s = wb.slot(slot);
    Spectrum sp;
    // The cards may come from a file: a value beyond any image side counts as missing
    // rather than being cut to an int.
    auto side = [](std::optional<int64_t> v, int fallback) {
        // A missing card takes the fallback, but a card outside 1..kFftMaxLength gives 0 and so
        // fails the check below. For example, FFTORIGW = 5000000 is rejected rather than replaced.
        // The height has fallback 0, so a missing FFTORIGH always fails.
        if (!v) return fallback;
        return *v >= 1 && *v <= kFftMaxLength ? int(*v) : 0;
    };
    sp.source_width = side(parse_int(s.header.card_value("FFTORIGW", true)),
                           s.image.fft_original_width);
    sp.source_height = side(parse_int(s.header.card_value("FFTORIGH", true)), 0);
    if (sp.source_width < 1 || sp.source_height < 1)
        return Status{Error::bad_parameter, "not a spectrum: no source size"};
    if (wb.slots().find_free() < 1) return Status{Error::no_free_slot, "every slot is in use"};
    sp.image = s.image;
    auto out = image_2d(sp, 0, 0, wb.run());
    if (!out.ok()) return out.status();
    auto dst = new_slot_with(wb, slot, std::move(*out));
    if (!dst.ok()) return dst;
    drop_source_size_cards(wb.slot(*dst).header);
    present(wb, *dst);
    return dst;
}

Result<int> spectrum_to_amplitude_phase(Workbench& wb, int slot) {
    return convert_halves(wb, slot, true);
}

Result<int> amplitude_phase_to_spectrum(Workbench& wb, int slot) {
    return convert_halves(wb, slot, false);
}

std::string radix_factor_report() {
    // The report uses \r\n line ends. A length such as 41, whose prime factor exceeds 37, gets a
    // line.
    std::string text = "Errors:\r\n";
    int listed = 0;
    // At most 20 lengths are listed, even if more of 1..1000 are rejected.
    for (int n = 1; n <= 1000 && listed < 20; ++n) {
        if (!mixed_radix_factors(n).empty()) continue;
        text += "Anzahl: " + std::to_string(n) + "\r\n";
        ++listed;
    }
    return text;
}

void add_fft_commands(OperationList& l) {
    // Wraps a function of (workbench, slot) into a command that runs on the active slot and
    // ignores the option values.
    auto on_active = [](auto fn) {
        return [fn](Workbench& wb, const OperationDescriptor&, const OpValues&) -> Result<int> {
            return fn(wb, wb.active_slot);
        };
    };
    l.push_back(command("fft-rows", "Bild->FFT",
                        on_active([](Workbench& wb, int slot) -> Result<int> {
                            auto r = image_rows_to_fft(wb, slot);
                            if (!r.ok()) return r.status();
                            // The command reports the slot of the real parts as its result.
                            return r->real;
                        })));
    l.push_back(command("fft-rows-inverse", "FFT->Bild",
                        [](Workbench& wb, const OperationDescriptor&, const OpValues& v) {
                            // NaN fails this check because every comparison with it is false.
                            // int() truncates, so 3.7 selects slot 3.
                            const double partner = v.value("imaginary-slot");
                            if (!(partner >= 0 && partner <= kSlotCount))
                                return Result<int>(Status{Error::bad_parameter, "no such slot"});
                            return fft_rows_to_image(wb, wb.active_slot, int(partner));
                        }));
    // The prompt takes values 0 to 49 with default 0.
    l.back().params = {prompted("imaginary-slot", "Bildnummer des Imaginärteils:", 0, 49, 0)};
    // The active slot holds the real parts; the menu asks for the slot of the imaginary
    // parts and offers the nearest one of the same size.
    l.back().prompts = [](const Workbench& wb, const OperationDescriptor&, const Image&) {
        std::vector<ValuePrompt> prompts(1);
        prompts[0].caption = "FFT->Bild";
        prompts[0].label = wb.tr(0, "Bildnummer des Imaginärteils:");
        // A slot is offered only when a partner is found. Otherwise the prompt keeps its default.
        if (int s = imaginary_part_partner(wb, wb.active_slot); s > 0) prompts[0].offered = s;
        return prompts;
    };
    l.push_back(command("fft-2d", "Bild->2D-FFT", on_active(image_to_spectrum_slot)));
    l.push_back(command("fft-2d-inverse", "2D-FFT->Bild ", on_active(spectrum_slot_to_image)));
    l.push_back(command("fft-amplitude-phase", "2D-FFT Komplex zu Amplitude+Phase",
                        on_active(spectrum_to_amplitude_phase)));
    l.push_back(command("fft-complex", "2D-FFT Amplitude+Phase nach komplex",
                        on_active(amplitude_phase_to_spectrum)));
    l.push_back(command("check-radix-factors", "pruefRadixFaktoren",
                        [](Workbench& wb, const OperationDescriptor&, const OpValues&) {
                            wb.host().message(radix_factor_report());
                            // The report leaves the images alone, so the active slot is returned
                            // unchanged.
                            return Result<int>(wb.active_slot);
                        }));
}

}  // namespace kv
