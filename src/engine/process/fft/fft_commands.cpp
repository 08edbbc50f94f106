#include "process/fft/fft_commands.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/numbers.h"
#include "core/parallel.h"
#include "image/slot_ops.h"
#include "process/fft/fft.h"
#include "process/fft/fourier_image.h"
#include "process/registry.h"
#include "view/histogram.h"

namespace kv {
namespace {

bool used(const Workbench& wb, int slot) {
    return SlotTable::valid(slot) && wb.slot(slot).used;
}

Status no_image() { return {Error::bad_parameter, "no active image"}; }

// Copies `source` into the lowest free slot (name, header, display state) and gives it
// `image`; returns the slot or Error::no_free_slot.
Result<int> new_slot_with(Workbench& wb, int source, Image image) {
    const int dst = wb.slots().find_free();
    if (dst < 1) return Status{Error::no_free_slot, "every slot is in use"};
    if (!copy_slot(wb, source, dst)) return Status{Error::bad_parameter, "copy failed"};
    Slot& s = wb.slot(dst);
    s.image = std::move(image);
    s.header.update_image_size(s.image.width, s.image.height);
    s.view.redraw_requested = true;
    return dst;
}

// The result is shown like a loaded image: display range from its values, window open.
void present(Workbench& wb, int slot) {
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
    if (src.width < 2 || src.width % 2 != 0)
        return Status{Error::bad_parameter, "not a spectrum: the width is odd"};
    Image out = src;
    const int w = src.width, half = w / 2;
    Status st = Status::success();
    for (int p = 1; p <= src.plane_count && st.ok(); ++p) {
        float* d = out.plane(p).data();
        st = parallel_for(wb.run(), src.height, 16, [&](int64_t y0, int64_t y1) {
            for (int64_t y = y0; y < y1; ++y) {
                float* row = d + size_t(y) * size_t(w);
                for (int k = 0; k < half; ++k) {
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

OperationDescriptor command(std::string_view name, std::string_view caption, OpCommand run) {
    OperationDescriptor d;
    d.name = name;
    d.caption = caption;
    d.frame = Frame::in_place;
    d.history = OperationDescriptor::History::none;
    d.command = std::move(run);
    return d;
}

}  // namespace

Result<RowSpectrumSlots> image_rows_to_fft(Workbench& wb, int slot) {
    if (!used(wb, slot)) return no_image();
    if (wb.busy) return Status{Error::bad_parameter, "another command is running"};
    const Image& src = wb.slot(slot).image;
    const int w = src.width, h = src.height;
    const int n = mixed_radix_size(w);
    const auto plan = FftPlan::get(n);
    if (!plan) return Status{Error::too_large, "row too long for the frequency transform"};
    // Both result slots must exist before anything is computed.
    const int first = wb.slots().find_free();
    int second = -1;
    for (int s = first + 1; first > 0 && SlotTable::valid(s); ++s)
        if (!wb.slot(s).used) {
            second = s;
            break;
        }
    if (first < 1 || second < 1) return Status{Error::no_free_slot, "two free slots are needed"};
    if (int64_t(n) * h > kMaxPlaneValues) return Status{Error::too_large, "image too large"};

    Image re = src, im = src;
    for (Image* out : {&re, &im}) {
        out->width = n;
        out->allocate(src.plane_count);
        out->fft_original_width = w;
    }
    const std::vector<double> taper = edge_taper(w, n);
    const Run run = wb.run();
    const int pairs = (h + 1) / 2;
    for (int p = 1; p <= src.plane_count; ++p) {
        const float* in = src.plane(p).data();
        float* ore = re.plane(p).data();
        float* oim = im.plane(p).data();
        Status st = parallel_for(run, pairs, 4, [&](int64_t b, int64_t e) {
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
        if (!st.ok()) return st;
    }
    auto a = new_slot_with(wb, slot, std::move(re));
    if (!a.ok()) return a.status();
    auto b = new_slot_with(wb, slot, std::move(im));
    if (!b.ok()) {
        free_slot(wb, *a);
        return b.status();
    }
    present(wb, *a);
    present(wb, *b);
    return RowSpectrumSlots{*a, *b};
}

Result<int> image_to_spectrum_slot(Workbench& wb, int slot) {
    if (!used(wb, slot)) return no_image();
    if (wb.busy) return Status{Error::bad_parameter, "another command is running"};
    if (wb.slots().find_free() < 1) return Status{Error::no_free_slot, "every slot is in use"};
    auto sp = spectrum_2d(wb.slot(slot).image, SpectrumOptions{}, wb.run());
    if (!sp.ok()) return sp.status();
    auto dst = new_slot_with(wb, slot, std::move(sp->image));
    if (!dst.ok()) return dst;
    HeaderCards& header = wb.slot(*dst).header;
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
    std::string text = "Errors:\r\n";
    int listed = 0;
    for (int n = 1; n <= 1000 && listed < 20; ++n) {
        if (!mixed_radix_factors(n).empty()) continue;
        text += "Anzahl: " + std::to_string(n) + "\r\n";
        ++listed;
    }
    return text;
}

void add_fft_commands(OperationList& l) {
    auto on_active = [](auto fn) {
        return [fn](Workbench& wb, const OperationDescriptor&, const OpValues&) -> Result<int> {
            return fn(wb, wb.active_slot);
        };
    };
    l.push_back(command("fft-rows", "Bild->FFT",
                        on_active([](Workbench& wb, int slot) -> Result<int> {
                            auto r = image_rows_to_fft(wb, slot);
                            if (!r.ok()) return r.status();
                            return r->real;
                        })));
    l.push_back(command("fft-2d", "Bild->2D-FFT", on_active(image_to_spectrum_slot)));
    l.push_back(command("fft-2d-inverse", "2D-FFT->Bild ", on_active(spectrum_slot_to_image)));
    l.push_back(command("fft-amplitude-phase", "2D-FFT Komplex zu Amplitude+Phase",
                        on_active(spectrum_to_amplitude_phase)));
    l.push_back(command("fft-complex", "2D-FFT Amplitude+Phase nach komplex",
                        on_active(amplitude_phase_to_spectrum)));
    l.push_back(command("check-radix-factors", "pruefRadixFaktoren",
                        [](Workbench& wb, const OperationDescriptor&, const OpValues&) {
                            wb.host().message(radix_factor_report());
                            return Result<int>(wb.active_slot);
                        }));
}

}  // namespace kv
