/*
 * Writes an Image as a FITS file. fits_scaling picks integer BSCALE/BZERO and a blank value for
 * transparent pixels from the image's min and max. write_fits applies those to its own copy of the
 * header cards, writes them as 80-byte records padded to 2880-byte blocks, then writes each
 * plane's rows converted chunk by chunk, and pads the data with zero bytes to whole blocks. Output
 * goes through an AtomicFile that is committed only after the last padding. Any failure returns
 * before commit, and on success the updated cards are returned.
 */
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>

#include "core/atomic_file.h"
#include "core/numbers.h"
#include "core/parallel.h"
#include "core/text_codec.h"
#include "image/statistics.h"
#include "io/fits.h"
#include "io/fits_codec.h"
#include "image/noise_estimate.h"

namespace kv {
namespace {

constexpr int kBlockBytes = 2880;
// 4 MiB (4194304 bytes) of encoded rows per chunk. It bounds the reusable buffer and the size of
// each parallel batch.
constexpr int64_t kChunkBytes = 4 << 20;

bool starts_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(0, p.size()) == p;
}

bool any_transparent(const Image& image, const Run& run) {
    return count_transparent(image, run) > 0;
}

// Today's date as the program writes it into the processing card.
std::string short_date_today() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm_mon counts from 0 and tm_year from 1900, so the result reads day.month.year, for example
    // 05.03.2024.
    return fmt::format("{:02}.{:02}.{:04}", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
}

// A number for the display card: rounded, right-aligned in 8 characters, or eight
// nines when it does not fit.
std::string display_number(double v) {
    std::string s = std::to_string(round_to_int64(v));
    // 123456789.4 rounds to a nine-character string and becomes "99999999", while -1234567 fits
    // exactly in eight characters.
    return s.size() > 8 ? "99999999" : fmt::format("{:>8}", s);
}

// Returns the first index in [from, min(to, size)) whose card starts with prefix, or -1.
int find_from(const HeaderCards& cards, std::string_view prefix, int from, int to) {
    for (int i = from; i < to && i < cards.size(); ++i)
        if (starts_with(cards[i], prefix)) return i;
    return -1;
}

// NAXIS, NAXIS1..3 and CTYPE3 must describe the planes that are written, whatever the
// header said when it was read.
void true_axes(HeaderCards& cards, const Image& image) {
    int end = cards.find_end();
    int naxis = find_from(cards, "NAXIS ", 0, end);
    int want = image.plane_count == 3 ? 3 : 2;
    if (naxis < 0) {
        // No NAXIS card at all: the mandatory cards are rebuilt in front.
        int at = std::min(3, end);
        // Goes at index 3, or right before END when the header has fewer cards.
        cards.insert(at, fmt::format("NAXIS   = {:>20}", want));
        naxis = at;
    } else {
        cards.set(naxis, fmt::format("NAXIS   = {:>20}", want));
    }
    int after = naxis;
    // NAXIS1 and NAXIS2 are kept in order after NAXIS. A missing one is inserted as a bare key
    // directly after the previous axis card, and after ends on the last of them so NAXIS3 can
    // follow it.
    for (int axis = 1; axis <= 2; ++axis) {
        std::string key = fmt::format("NAXIS{}", axis);
        int at = find_from(cards, key, 0, cards.find_end());
        if (at < 0) {
            cards.insert(after + 1, key);
            at = after + 1;
        }
        after = at;
    }
    cards.update_image_size(image.width, image.height);
    int n3 = find_from(cards, "NAXIS3", 0, cards.find_end());
    if (want == 3) {
        if (n3 < 0) {
            cards.insert(after + 1, fmt::format("NAXIS3  = {:>20}", 3));
        } else {
            cards.set(n3, fmt::format("NAXIS3  = {:>20}", 3));
        }
        int ct = find_from(cards, "CTYPE3", 0, cards.find_end());
        // CTYPE3 is only written when one already exists or the colour model is 1. Model 1 gets
        // YUV and every other model gets RGB.
        if (ct >= 0 || image.colour_model == 1)
            cards.set_text("CTYPE3", image.colour_model == 1 ? "YUV     " : "RGB     ");
    } else {
        if (n3 >= 0) cards.remove(n3);
        int ct = find_from(cards, "CTYPE3", 0, cards.find_end());
        if (ct >= 0) cards.remove(ct);
    }
}

}  // namespace

FitsScaling fits_scaling(const Image& image, int bitpix, const Run& run) {
    FitsScaling sc;
    const double max = image.max_value, min = image.min_value;
    sc.has_transparent = any_transparent(image, run);
    double t = min;
    if (sc.has_transparent) {
        // The blank sits just below the minimum. With min 0 and max 10000, b = -1.00001,
        // round_even(-1.50001) gives -2, and -2 becomes the integer blank.
        double b = min - (max - min) / 10000 - 0.00001;
        double r = round_even(b - 0.5);
        int64_t c = 0;
        // A rounded 0 becomes -1. Values too large for int64 leave c at 0, so the blank stays the
        // fractional b and is not an integer blank.
        if (std::fabs(r) < 9.2e18) c = static_cast<int64_t>(r) == 0 ? -1 : static_cast<int64_t>(r);
        sc.integer_blank = c != 0;
        sc.blank = c != 0 ? double(c) : b;
        t = sc.blank;
    }
    double s = 1, z = 0;
    if (bitpix == 16) {
        // Spreads t..max over 65530 steps and shifts so max lands on 32766. For t = -2 and max =
        // 10000, s ≈ 0.15263, z ≈ 4999, and t maps to about -32764.
        s = (max - t) / 65530;
        z = max > 32766 * s ? max - 32766 * s : (t < -32767 * s ? t + 32767 * s : 0);
    } else if (bitpix == 32) {
        // Uses a step 10000 times finer, with max at 3.276e8. For -32 the scale stays 1 and the
        // zero stays 0.
        s = (max - t) / 65530 / 10000;
        z = max > 3.276e8 * s ? max - 3.276e8 * s : (t < -3.276e8 * s ? t + 3.276e8 * s : 0);
    }
    sc.bscale = s;
    sc.bzero = z;
    return sc;
}

std::string fits_display_text(const StoredDisplay& d) {
    // A gamma of zero or below is written as 0 with type 0. Type 1 survives only with a positive
    // gamma.
    return display_number(d.black) + " Max " + display_number(d.white) + " Gam " +
           format_fixed(d.gamma > 0 ? d.gamma : 0.0, 2) + " Typ " +
           (d.type == 1 && d.gamma > 0 ? "1" : "0");
}

Result<HeaderCards> write_fits(const std::string& path, const Image& image, HeaderCards cards,
                               const FitsWriteOptions& options, const Run& run) {
    const int bitpix = options.bitpix;
    if (bitpix != 16 && bitpix != 32 && bitpix != -32)
        return Status{Error::bad_parameter, "FITS depth must be 16, 32 or -32"};
    const FitsScaling sc = fits_scaling(image, bitpix, run);
    const bool integer = bitpix != -32;

    // The cards are brought up to date on a copy: the caller keeps its header when the
    // save fails.
    if (cards.size() < 6 || cards.find_end() >= cards.size()) {
        // With no END card, five slots are appended and END goes in the first of them.
        if (cards.find_end() >= cards.size()) {
            int old = cards.size();
            cards.grow_to(old + 5);
            cards.set(old, "END");
        }
    }
    // A header that does not start with SIMPLE is replaced by a minimal one for this image.
    if (cards.size() < 3 || !starts_with(cards[0], "SIMPLE"))
        cards.make_minimal(image.width, image.height, image.plane_count == 3, image.colour_model);
    true_axes(cards, image);
    // A BLANK card is used only for integer output with an integer blank. Otherwise the blank
    // value goes into a COMMENT BLANK record.
    const bool blank_card = sc.has_transparent && integer && sc.integer_blank;
    // i only advances for a kept card, because remove shifts the following cards down. find_end is
    // re-read on each pass.
    for (int i = 0; i < cards.find_end();) {
        const std::string& c = cards[i];
        bool drop = false;
        if (starts_with(c, "BITPIX")) {
            cards.set(i, fmt::format("BITPIX  = {:>20}", bitpix));
        } else if (starts_with(c, "BZERO") || starts_with(c, "BSCALE")) {
            drop = !integer;
        } else if (starts_with(c, "BLANK")) {
            drop = !blank_card;
        } else if (starts_with(c, "COMMENT BLANK ")) {
            drop = true;
        }
        if (drop)
            cards.remove(i);
        else
            ++i;
    }
    if (integer) {
        cards.set_real("BZERO", sc.bzero);
        cards.set_real("BSCALE", sc.bscale);
    }
    if (sc.has_transparent) {
        if (blank_card)
            cards.set_integer("BLANK", sc.blank);
        else
            cards.set_raw("COMMENT BLANK ", format_exponent14(sc.blank));
    }
    std::string processed = "COMMENT " + fits_ascii(options.processed_by) + " " +
                            short_date_today() + " ";
    cards.set_raw(processed, "");
    if (options.display) {
        cards.set_raw("COMMENT KVHistPar Min ", fits_display_text(*options.display));
    } else if (int k = cards.find_card("COMMENT KVHistPar Min "); k >= 0) {
        cards.remove(k);
    }
    if (image.dark_rms > 0) cards.set_raw("COMMENT MDarkRMS ", format_exponent14(image.dark_rms));

    // 10. Header records, padded with blank records to whole blocks.
    AtomicFile file;
    if (Status st = file.open(path); !st) return st;
    // Cards are cut or space-padded to 80 characters, so 36 cards fill one block and 37 cards need
    // two (5760 bytes).
    int end = std::min(cards.find_end(), cards.size() - 1);
    std::string header;
    for (int i = 0; i <= end; ++i) {
        std::string c = cards[i];
        c.resize(80, ' ');
        header += c;
    }
    header.resize((header.size() + kBlockBytes - 1) / kBlockBytes * kBlockBytes, ' ');
    if (Status st = file.write(header); !st) return st;

    // 11. Data rows in the reader's order, converted in parallel chunk by chunk.
    detail::SampleEncoding enc;
    enc.bitpix = bitpix;
    enc.bzero = sc.bzero;
    // A zero scale falls back to an inverse of 1 instead of dividing by zero.
    enc.inv_bscale = sc.bscale != 0 ? 1 / sc.bscale : 1;
    enc.blank = static_cast<float>(sc.blank);
    const int64_t width = image.width, height = image.height;
    const int64_t row_bytes = width * std::abs(bitpix) / 8;
    const int64_t rows_per_chunk = std::max<int64_t>(1, kChunkBytes / row_bytes);
    // For width 1000 at 16 bits, a row is 2000 bytes, a chunk holds 2097 rows and each task takes
    // 32 rows.
    const int64_t grain = std::max<int64_t>(1, (64 << 10) / row_bytes);
    // One buffer sized for the largest chunk is reused for every chunk of every plane.
    std::vector<unsigned char> chunk(static_cast<size_t>(std::min(height, rows_per_chunk) * row_bytes));
    const bool flip = options.flip;
    int64_t data_bytes = 0;
    for (int p = 1; p <= image.plane_count; ++p) {
        const float* plane = image.plane(p).data();
        for (int64_t r0 = 0; r0 < height; r0 += rows_per_chunk) {
            const int64_t rows = std::min(rows_per_chunk, height - r0);
            // Each task fills its own rows of the buffer. The buffer is written only after
            // parallel_for returns.
            Status st = parallel_for(run, rows, grain, [&](int64_t b, int64_t e) {
                for (int64_t r = b; r < e; ++r) {
                    const int64_t file_row = r0 + r;
                    // Unless flip is set, the first file row comes from the last row in memory.
                    const int64_t mem_row = flip ? file_row : height - 1 - file_row;
                    detail::encode_row(plane + mem_row * width, chunk.data() + r * row_bytes,
                                       width, enc);
                }
            });
            if (!st) return st;
            if (st = file.write(chunk.data(), static_cast<size_t>(rows * row_bytes)); !st)
                return st;
            data_bytes += rows * row_bytes;
        }
    }
    // 12. Zero padding to whole blocks.
    std::string pad(static_cast<size_t>((kBlockBytes - data_bytes % kBlockBytes) % kBlockBytes), '\0');
    if (Status st = file.write(pad); !st) return st;
    // Commit happens only after everything is written, so an early return leaves the target
    // uncommitted.
    if (Status st = file.commit(); !st) return st;

    return cards;
}

}  // namespace kv
