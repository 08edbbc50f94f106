#pragma once
// The inspection commands of the frequency transforms: rows of an image into their
// spectra, an image into its two-dimensional spectrum slot and back, a spectrum into
// amplitude and phase and back, and the check of the mixed-radix factorisation. Each
// makes its result in the lowest free slot(s), recomputes the display range and shows
// the result; none writes a HISTORY card (they only move numbers between domains).

#include <string>

#include "core/status.h"
#include "workbench/workbench.h"

namespace kv {

/// The two slots "Bild->FFT" fills.
struct RowSpectrumSlots {
    int real = -1;  ///< real parts
    int imag = -1;  ///< imaginary parts
};

/// "Bild->FFT": every row of every plane of `slot` transformed forward (no scaling) with
/// length n = mixed_radix_size(width), padded from the row's end back to its start.
/// Two new slots of n x height: the real and the imaginary parts (fft_original_width and
/// the card FFTORIGW = the source width). Error::bad_parameter without an image, Error::no_free_slot when
/// fewer than two slots are free, Error::too_large when the row is too long.
Result<RowSpectrumSlots> image_rows_to_fft(Workbench& wb, int slot);

/// "FFT->Bild": the rows of the image whose spectra "Bild->FFT" made, from the slot of
/// the real parts and the slot of the imaginary parts: every row's spectrum (made
/// Hermitian, so the row is real) transformed back and divided by the row length; the
/// first source-width samples (card FFTORIGW, else the image record, else all) in a new
/// slot named "Bild aus FFT". Error::bad_parameter when a slot is empty, both are the
/// same, their sizes differ or the row length is no transform length.
Result<int> fft_rows_to_image(Workbench& wb, int real_slot, int imag_slot);

/// The slot "FFT->Bild" offers for the imaginary parts of `real_slot`: the nearest used
/// slot of the same size, looking upward first (where "Bild->FFT" puts it); -1 if none.
int imaginary_part_partner(const Workbench& wb, int real_slot);

/// "Bild->2D-FFT": the mixed-radix spectrum of `slot` (see spectrum_2d) in a new slot; the source
/// size is kept in fft_original_width and the header cards FFTORIGW and FFTORIGH.
Result<int> image_to_spectrum_slot(Workbench& wb, int slot);

/// "2D-FFT->Bild ": the image of a spectrum slot made by image_to_spectrum_slot, in a new
/// slot. Error::bad_parameter when the slot holds no spectrum of a known source size.
Result<int> spectrum_slot_to_image(Workbench& wb, int slot);

/// "2D-FFT Komplex zu Amplitude+Phase": a copy of `slot` in which, for each row and each
/// column k < width / 2, column k becomes sqrt(re^2 + im^2) and column k + width / 2
/// atan2(im, re). Error::bad_parameter for an odd width.
Result<int> spectrum_to_amplitude_phase(Workbench& wb, int slot);

/// "2D-FFT Amplitude+Phase nach komplex": the reverse, re = a cos(phase), im = a sin(phase).
Result<int> amplitude_phase_to_spectrum(Workbench& wb, int slot);

/// "pruefRadixFaktoren": "Errors:\r\n" followed, for each of the first 20 lengths of
/// 1..1000 the mixed-radix factorisation rejects, by "Anzahl: ", the length and "\r\n".
std::string radix_factor_report();

}  // namespace kv
