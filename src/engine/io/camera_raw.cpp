/*
 * Opens camera RAW files through LibRaw, fills RawMetadata and gives read access to either the
 * demosaiced 16-bit image or the sensor mosaic, raw or black-subtracted and scaled. open resets
 * all state, sets decode parameters and reads metadata. It then stops after identifying, keeps a
 * pointer into LibRaw's mosaic buffer, or runs dcraw_process. sample and read_row read from
 * whichever buffer open chose, so they need a successful open that set m_channels; Impl holds the
 * LibRaw object and the mosaic geometry and black levels they use.
 */
#include "io/camera_raw.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace kv {

// Colour of a pixel from a Bayer pattern word, two bits per cell of a pattern 2 columns wide and 8
// rows high: with 0x94949494, (0, 0) shifts by 0 and gives 0, (1, 0) by 2 gives 1, (0, 1) by 4
// gives 1 and (1, 1) by 6 gives 2.
int raw_filter_colour(uint32_t filters, int x, int y) {
    return static_cast<int>(filters >> ((((y << 1) & 14) | (x & 1)) << 1) & 3);
}

namespace {

// LibRaw reports damaged data through a callback that prints to stderr by default; the
// reader's own result says what the user needs to know.
void ignore_data_error(void*, const char*, int) {}

// strnlen stops at the array's end, so a name filling the whole field without a terminator is
// still read within it.
std::string fixed_text(const char* text, size_t capacity) {
    return std::string(text, strnlen(text, capacity));
}

// Largest accepted side in pixels for decoding.
constexpr int kMaxSide = 40000;

// The decoder marks the second green of a Bayer pattern as colour 3; the program's
// pattern words know three colours (0x94949494 for red, green / green, blue).
uint32_t three_colour_pattern(uint32_t filters) {
    if (filters < 1000) return filters;  // no Bayer word (none, or a larger repeat)
    for (int i = 0; i < 32; i += 2)
        if ((filters >> i & 3) == 3) filters &= ~(2u << i);
    return filters;
}

}  // namespace

// State one open leaves for sample and read_row: the LibRaw object with its buffers, which path
// was taken and, for the mosaic, where the visible area lies and how to scale it.
struct CameraRawFile::Impl {
    LibRaw raw;
    // True when open kept the sensor mosaic rather than the processed image.
    bool mosaic = false;
    // Mosaic values are black-subtracted and scaled per colour.
    bool scaled = false;
    // The mosaic: LibRaw's sensor buffer, read within the visible area.
    const uint16_t* sensor = nullptr;
    size_t pitch = 0;  // values per sensor row
    // Margins of the visible area inside the sensor buffer.
    int top = 0, left = 0;
    uint32_t filters = 0;
    // Set when LibRaw reports filters 9; colours then come from its 6 x 6 table.
    bool xtrans = false;
    // Black level per pixel: the common part, one per colour and a repeating pattern.
    unsigned black = 0;
    std::array<unsigned, 4> channel_black{};
    unsigned pattern_rows = 0, pattern_cols = 0;
    // Per-colour factor for scaled mosaic reads, 1 otherwise.
    std::array<double, 4> scale{1, 1, 1, 1};

    // The + 6 keeps the index non-negative for coordinates down to -6.
    int colour_at(int x, int y) const {
        if (xtrans) return raw.imgdata.idata.xtrans[(y + 6) % 6][(x + 6) % 6];
        return raw_filter_colour(filters, x, y);
    }
    // The pattern part lives at cblack[6...] as pattern_rows x pattern_cols values in row order,
    // repeated over the sensor.
    unsigned black_at(int x, int y, int c) const {
        unsigned b = black + channel_black[static_cast<size_t>(c)];
        if (pattern_rows && pattern_cols)
            b += raw.imgdata.color.cblack[6 + (static_cast<unsigned>(y) % pattern_rows) * pattern_cols +
                                          static_cast<unsigned>(x) % pattern_cols];
        return b;
    }
};

// Installed once, before any file is opened, so LibRaw's data errors stay silent.
CameraRawFile::CameraRawFile() : m_impl(std::make_unique<Impl>()) {
    m_impl->raw.set_dataerror_handler(ignore_data_error, nullptr);
}

// LibRaw's destructor releases every buffer it holds (recycle), also after a failed open.
CameraRawFile::~CameraRawFile() = default;

// Each call starts from scratch: metadata, channel count and LibRaw's buffers are reset, so a
// failed call leaves m_channels at 0.
RawError CameraRawFile::open(const std::string& path, const RawDecodeOptions& options) {
    Impl& d = *m_impl;
    m_meta = RawMetadata{};
    m_channels = 0;
    d.raw.recycle();
    libraw_output_params_t& p = d.raw.imgdata.params;
    p.use_camera_wb = options.camera_balance ? 1 : 0;
    // Half size applies only to the demosaiced path; mosaic reads keep every sensor pixel.
    p.half_size = options.half_size && options.pixels == RawPixels::colour ? 1 : 0;
    // Blend clipped highlights so that their colour stays neutral instead of clipping.
    p.highlight = options.highlights ? 2 : 0;
    p.output_bps = 16;
    p.use_camera_matrix = 1;
    // A non-positive limit keeps LibRaw's own.
    if (options.memory_limit_mb > 0) p.max_raw_memory_mb = options.memory_limit_mb;
    // Failures release LibRaw's buffers too, so no half-loaded data remains for sample or
    // read_row.
    auto fail = [&](int code, Error error, std::string detail) {
        d.raw.recycle();
        return RawError{code, Status{error, std::move(detail)}};
    };
    try {
        int rc = d.raw.open_file(path.c_str());
        // Positive codes are reported as I/O errors, negative LibRaw codes as format errors.
        if (rc != LIBRAW_SUCCESS)
            return fail(rc, rc > 0 ? Error::io : Error::format,
                        std::string("camera RAW file not opened: ") + libraw_strerror(rc));
        const libraw_data_t& im = d.raw.imgdata;
        m_meta.maker = fixed_text(im.idata.make, sizeof im.idata.make);
        m_meta.model = fixed_text(im.idata.model, sizeof im.idata.model);
        m_meta.artist = fixed_text(im.other.artist, sizeof im.other.artist);
        // LibRaw reports 0 for a file without a recording date.
        m_meta.time = im.other.timestamp > 0 ? static_cast<int64_t>(im.other.timestamp) : -1;
        m_meta.cfa_pattern = three_colour_pattern(im.idata.filters);
        m_meta.iso = im.other.iso_speed;
        m_meta.exposure = im.other.shutter;
        m_meta.aperture = im.other.aperture;
        m_meta.focal_length = im.other.focal_len;
        m_meta.width = im.sizes.width;
        m_meta.height = im.sizes.height;
        for (size_t c = 0; c < 4; ++c) m_meta.multipliers[c] = im.color.cam_mul[c];
        for (size_t r = 0; r < 3; ++r)
            for (size_t c = 0; c < 4; ++c) m_meta.matrix[r][c] = im.color.rgb_cam[r][c];
        // Metadata only: returns before the size check and unpacking, with m_channels left at 0.
        if (options.identify_only) return {};
        if (m_meta.width < 1 || m_meta.height < 1 || m_meta.width > kMaxSide ||
            m_meta.height > kMaxSide)
            return fail(LIBRAW_FILE_UNSUPPORTED, Error::too_large, "camera RAW size out of range");

        rc = d.raw.unpack();
        if (rc != LIBRAW_SUCCESS)
            return fail(rc, Error::format, std::string("camera RAW data not read: ") + libraw_strerror(rc));
        // Black levels are final once the data is unpacked.
        d.black = im.color.black;
        for (size_t c = 0; c < 4; ++c) d.channel_black[c] = im.color.cblack[c];
        d.pattern_rows = im.color.cblack[4];
        d.pattern_cols = im.color.cblack[5];
        // cblack has LIBRAW_CBLACK_SIZE entries, six of them before the pattern; a pattern that
        // would not fit is dropped.
        if (d.pattern_rows * d.pattern_cols > LIBRAW_CBLACK_SIZE - 6) d.pattern_rows = d.pattern_cols = 0;
        {
            double sum = 0;
            for (size_t c = 0; c < 4; ++c) sum += d.channel_black[c];
            double pattern = 0;
            const unsigned n = d.pattern_rows * d.pattern_cols;
            for (unsigned i = 0; i < n; ++i) pattern += im.color.cblack[6 + i];
            // One rounded figure: the common level plus the mean of the four channel levels plus
            // the mean of the pattern; black 0, channels 511, 512, 512 and 513 and no pattern give
            // 512.
            m_meta.black_level =
                static_cast<int>(d.black + sum / 4 + (n ? pattern / n : 0) + 0.5);
        }

        if (options.pixels != RawPixels::colour) {
            // The mosaic paths need LibRaw's one-value-per-pixel buffer and a colour filter.
            if (!im.rawdata.raw_image || im.idata.filters == 0)
                return fail(LIBRAW_FILE_UNSUPPORTED, Error::unsupported,
                            "camera RAW file holds no sensor mosaic");
            d.mosaic = true;
            d.scaled = options.pixels == RawPixels::mosaic_scaled;
            d.sensor = im.rawdata.raw_image;
            // raw_pitch is in bytes; the buffer holds 16-bit values.
            d.pitch = im.sizes.raw_pitch / 2;
            d.top = im.sizes.top_margin;
            d.left = im.sizes.left_margin;
            d.filters = im.idata.filters;
            d.xtrans = im.idata.filters == 9;
            // Keeps every read of the visible area inside the sensor buffer.
            if (static_cast<size_t>(d.left) + static_cast<size_t>(m_meta.width) > d.pitch ||
                d.top + m_meta.height > im.sizes.raw_height)
                return fail(LIBRAW_FILE_UNSUPPORTED, Error::format, "camera RAW margins out of range");
            if (d.scaled) {
                // As the decoder scales: white balance normalised to the weakest channel
                // (to the strongest when highlights are kept, so that nothing clips), and
                // black .. white level stretched to 0 .. 65535.
                std::array<double, 4> mul{};
                for (size_t c = 0; c < 4; ++c)
                    mul[c] = options.camera_balance && im.color.cam_mul[0] > 0 ? im.color.cam_mul[c]
                                                                               : im.color.pre_mul[c];
                if (mul[3] <= 0) mul[3] = mul[1];
                double lo = 0, hi = 0;
                // lo is the smallest and hi the largest positive multiplier; non-positive ones are
                // skipped here and get factor 1 below.
                for (double m : mul) {
                    if (m <= 0) continue;
                    lo = lo == 0 ? m : std::min(lo, m);
                    hi = std::max(hi, m);
                }
                const double norm = options.highlights ? hi : lo;
                const double range = double(im.color.maximum) - m_meta.black_level;
                // Multipliers 2, 1, 1.5, 1 without highlights give norm 1; maximum 16383 and black
                // level 1024 leave range 15359, so red scales by 2 x 65535 / 15359, about 8.53.
                for (size_t c = 0; c < 4; ++c)
                    d.scale[c] = (norm > 0 && mul[c] > 0 ? mul[c] / norm : 1.0) *
                                 (range > 0 ? 65535.0 / range : 1.0);
            }
            // One value per pixel: the readers' c argument goes unused on this path.
            m_channels = 1;
            return {};
        }

        // Demosaics into 16-bit RGB in imgdata.image.
        rc = d.raw.dcraw_process();
        if (rc != LIBRAW_SUCCESS)
            return fail(rc, Error::format, std::string("camera RAW not decoded: ") + libraw_strerror(rc));
        if (!im.image)
            return fail(LIBRAW_UNSPECIFIED_ERROR, Error::format, "camera RAW not decoded");
        m_meta.width = im.sizes.iwidth;
        m_meta.height = im.sizes.iheight;
        m_meta.shrink = p.half_size ? 1 : 0;  // half size halves both sides
        d.mosaic = false;
        m_channels = 3;
        return {};
    } catch (const std::bad_alloc&) {
        return fail(LIBRAW_UNSUFFICIENT_MEMORY, Error::out_of_memory, "out of memory");
    }
}

// Colour path: imgdata.image holds four 16-bit values per pixel, iwidth pixels per row. Mosaic
// path: the value at the same place in the visible area. When scaled, the black of the pixel's own
// colour is subtracted and the difference scaled, rounded and clamped, so 1536 with black 1024 and
// scale 4.2669 gives 2185. No coordinate checks.
uint16_t CameraRawFile::sample(int x, int y, int c) const {
    const Impl& d = *m_impl;
    if (!d.mosaic) return d.raw.imgdata.image[static_cast<size_t>(y) * d.raw.imgdata.sizes.iwidth + x][c];
    const uint16_t v = d.sensor[static_cast<size_t>(y + d.top) * d.pitch + static_cast<size_t>(x + d.left)];
    if (!d.scaled) return v;
    const int colour = d.colour_at(x, y);
    const double s = (double(v) - double(d.black_at(x, y, colour))) * d.scale[static_cast<size_t>(colour)];
    return static_cast<uint16_t>(std::clamp(s + 0.5, 0.0, 65535.0));
}

// The values of sample for count pixels from x0, less offset; the two unscaled paths read the
// buffers directly, the scaled one goes through sample per pixel.
void CameraRawFile::read_row(int y, int x0, int count, int c, float offset, float* out) const {
    const Impl& d = *m_impl;
    if (!d.mosaic) {
        const auto* px = d.raw.imgdata.image + static_cast<size_t>(y) * d.raw.imgdata.sizes.iwidth + x0;
        for (int i = 0; i < count; ++i) out[i] = float(px[i][c]) - offset;
    } else if (!d.scaled) {
        const uint16_t* row = d.sensor + static_cast<size_t>(y + d.top) * d.pitch + size_t(d.left + x0);
        for (int i = 0; i < count; ++i) out[i] = float(row[i]) - offset;
    } else {
        for (int i = 0; i < count; ++i) out[i] = float(sample(x0 + i, y, c)) - offset;
    }
}

}  // namespace kv
