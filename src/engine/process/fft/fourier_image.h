#pragma once
// Images into the frequency domain and back. A spectrum image of a W x H source has
// nx = pow2_size(W) and ny = pow2_size(H) (with mixed-radix lengths: nx =
// mixed_radix_size(W, even) and ny = mixed_radix_size(H)): width nx + 2, height ny (ny + 1 with the
// extra row). Column k (0..nx/2) holds the real part of horizontal frequency k, column
// k + nx/2 + 1 its imaginary part; row j is vertical frequency j, rows above ny/2 the
// negative frequencies. Every source plane gives one spectrum plane. The forward
// transform divides by nx * ny, so a constant image c gives c at (0, 0) and 0 elsewhere.
//
// Lines are padded to the transform length so that their periodic continuation is
// smooth: from the mean of the last samples back to the first valid one along a raised
// cosine. Transparent samples take the previous valid value (0 before the first).

#include <utility>
#include <vector>

#include "core/run.h"
#include "core/status.h"
#include "image/image.h"

namespace kv {

/// The raised-cosine taper for a line of `length` samples padded to `n`:
/// t[i] = 0.5 + 0.5 cos((i + 0.5) pi / m), i < m = n - length + 1.
std::vector<double> edge_taper(int length, int n);

/// Copies `length` samples (`step` apart in `src`) into `out[0..n)`: transparent samples
/// and samples above `clip` take the previous valid value (0 before the first); the
/// positions length..n-1 are 0 with `zero_pad`, else they blend from the mean of the
/// last (up to) 5 samples back to the first valid value along `taper`.
void load_line(const float* src, size_t step, int length, double clip, bool zero_pad, int n,
               const std::vector<double>& taper, double* out);

/// A spectrum and the size of the image it came from (needed for the way back).
struct Spectrum {
    Image image;  ///< planes as described above; fft_original_width = source width
    int source_width = 0;
    int source_height = 0;
};

struct SpectrumOptions {
    double clip = 1e18;      ///< samples above are treated like transparent ones
    int column_shift = 0;    ///< transform column i holds padded column (i + shift) mod nx
    int row_shift = 0;       ///< transform row i holds padded row (i + shift) mod ny
    bool extra_row = false;  ///< append row ny = copy of row 0
    /// Transform lengths: the next power of two (the frequency filters), or the next
    /// length of prime factors up to 37, the row length even (the inspection command).
    bool mixed_radix = false;
};

/// The transform lengths (nx, ny) spectrum_2d uses for a width x height source.
std::pair<int, int> spectrum_lengths(int width, int height, bool mixed_radix);

/// The two-dimensional spectrum of every plane of `src` (at most 32768 x 32768).
/// Error::too_large beyond that, Error::cancelled when the run was cancelled.
Result<Spectrum> spectrum_2d(const Image& src, const SpectrumOptions& options, const Run& run);

/// The image of a spectrum: inverse column then row transforms; image row y takes
/// transform row (y + row_shift) mod ny, image column x transform column
/// (x + column_shift) mod nx; the result is source_width x source_height. With zero
/// shifts image_2d(spectrum_2d(im)) reproduces im (transparent pixels come back with
/// the values they were given). The lengths follow from the spectrum's size, which must
/// be the one spectrum_2d makes for the source size (either kind of length, with or
/// without the extra row); Error::bad_parameter otherwise.
Result<Image> image_2d(const Spectrum& spectrum, int column_shift, int row_shift, const Run& run);

}  // namespace kv
