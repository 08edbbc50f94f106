#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/numbers.h"
#include "core/parallel.h"
#include "image/statistics.h"
#include "io/fits.h"
#include "io/fits_codec.h"

namespace kv {
namespace {

constexpr int kCardBytes = 80;
constexpr int kBlockBytes = 2880;
// A header longer than this is not a FITS header (a million cards would be 80 MB).
constexpr int kMaxCards = 100000;
// Data are read in chunks of about this size and converted in parallel.
constexpr int64_t kChunkBytes = 4 << 20;

// The file being read: an open descriptor, or bytes already in memory.
class File {
public:
    File() = default;
    explicit File(std::string_view bytes)
        : m_bytes(bytes), m_in_memory(true), m_size(static_cast<int64_t>(bytes.size())) {}
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Status open(const std::string& path) {
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0) return {Error::io, "cannot open " + path + ": " + std::strerror(errno)};
        struct stat st {};
        if (::fstat(m_fd, &st) != 0 || S_ISDIR(st.st_mode))
            return {Error::io, "not a file: " + path};
        m_size = static_cast<int64_t>(st.st_size);
        return Status::success();
    }
    int64_t size() const { return m_size; }
    // Reads exactly n bytes at offset; false on a short read or an error.
    bool read_at(int64_t offset, void* dst, int64_t n) const {
        if (m_in_memory) {
            if (offset < 0 || n < 0 || offset > m_size || n > m_size - offset) return false;
            std::memcpy(dst, m_bytes.data() + offset, static_cast<size_t>(n));
            return true;
        }
        auto* p = static_cast<char*>(dst);
        while (n > 0) {
            ssize_t got = ::pread(m_fd, p, static_cast<size_t>(n), offset);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            p += got;
            n -= got;
            offset += got;
        }
        return true;
    }

private:
    std::string_view m_bytes;
    bool m_in_memory = false;
    int m_fd = -1;
    int64_t m_size = 0;
};

struct HeaderScan {
    int cards = 0;  // cards read, END included
    bool has_end = false;
    int64_t bitpix = 0;
    bool has_bitpix = false;
    int64_t naxis = -1;
    int64_t width = 1, height = 1, naxis3 = 1;
    bool colour = false;
    detail::SampleScaling scaling;
    bool blank_from_card = false;  // a BLANK card (not the comment) was seen
    std::optional<StoredDisplay> display;
    double dark_rms = 0;
};

std::string_view field(std::string_view card, size_t from, size_t to) {  // 1-based, inclusive
    if (card.size() < from) return {};
    return card.substr(from - 1, std::min(card.size(), to) - (from - 1));
}

int64_t int_value(std::string_view card) {
    return parse_int(field(card, 11, 30)).value_or(0);
}

void real_value(std::string_view card, size_t from, size_t to, double& target) {
    if (auto v = parse_double(field(card, from, to))) target = *v;
}

void scan_card(std::string_view c, HeaderScan& h) {
    std::string_view key = c.substr(0, 6);
    if (key == "BITPIX") {
        h.bitpix = int_value(c);
        h.has_bitpix = true;
    } else if (key == "NAXIS ") {
        h.naxis = int_value(c);
        if (h.naxis == 3) h.colour = true;
    } else if (key == "NAXIS1") {
        h.width = int_value(c);
    } else if (key == "NAXIS2") {
        h.height = int_value(c);
    } else if (key == "NAXIS3") {
        if (h.colour) h.naxis3 = int_value(c);
    } else if (key == "BZERO ") {
        real_value(c, 11, 30, h.scaling.bzero);
    } else if (key == "BSCALE") {
        real_value(c, 11, 30, h.scaling.bscale);
    } else if (key == "BLANK ") {
        real_value(c, 11, 30, h.scaling.blank);
        h.scaling.has_blank = true;
        h.blank_from_card = true;
    } else if (key == "COMMEN") {
        std::string_view rest = c.size() > 6 ? c.substr(6) : std::string_view();
        if (rest.substr(0, 8) == "T BLANK " && !h.blank_from_card) {
            double b = 0;
            if (auto v = parse_double(field(c, 15, 34))) {
                b = *v;
                h.scaling.blank = b;
                h.scaling.has_blank = true;
            }
        } else if (rest.substr(0, 16) == "T KVHistPar Min ") {
            StoredDisplay d;
            d.black = static_cast<float>(parse_int(field(c, 23, 30)).value_or(0));
            d.white = static_cast<float>(parse_int(field(c, 36, 43)).value_or(0));
            d.gamma = static_cast<float>(parse_double(field(c, 49, 52)).value_or(1));
            d.type = static_cast<int>(parse_int(field(c, 58, 58)).value_or(0));
            h.display = d;
        } else if (rest.substr(0, 11) == "T MDarkRMS ") {
            real_value(c, 18, 37, h.dark_rms);
        }
    }
}

// Reads cards until END or the end of the file into `cards`.
Status scan_header(const File& f, HeaderCards& cards, HeaderScan& h) {
    cards.clear();
    cards.grow_to(30);
    std::vector<char> block(kBlockBytes);
    int64_t offset = 0;
    bool end = false;
    while (!end && offset < f.size()) {
        int64_t n = std::min<int64_t>(kBlockBytes, f.size() - offset);
        if (!f.read_at(offset, block.data(), n)) return {Error::io, "read error in the header"};
        for (int64_t at = 0; at + kCardBytes <= n && !end; at += kCardBytes) {
            std::string_view card(block.data() + at, kCardBytes);
            if (h.cards + 1 >= cards.size()) cards.grow_to(cards.size() * 2);
            cards.set(h.cards, card);
            ++h.cards;
            scan_card(card, h);
            if (card.substr(0, 6) == "END   ") end = h.has_end = true;
            if (h.cards >= kMaxCards) return {Error::bad_header, "no END card within 100000 cards"};
        }
        if (n < kBlockBytes) break;  // a cut card at the end of the file ends the header
        offset += n;
    }
    return Status::success();
}

Status check_header(const HeaderScan& h) {
    const int64_t bytes = h.bitpix / 8;
    // Without END the data offset is a guess; reading there gives garbage, not an image.
    if (!h.has_end) return {Error::bad_header, "the header has no END card"};
    if (h.width <= 0 || h.height <= 0) return {Error::bad_header, "image size is not positive"};
    // Each side first: the product of two sides from the header can overflow.
    if (h.width > kMaxPlaneValues || h.height > kMaxPlaneValues ||
        h.width * h.height > kMaxPlaneValues)
        return {Error::bad_header, "more than 400000000 values per plane"};
    if (!h.has_bitpix || bytes < -8 || bytes > 4 || bytes == 0)
        return {Error::bad_header, "BITPIX missing or unusable"};
    // Depths outside the standard set would read rows and give nothing useful.
    if (h.bitpix != 8 && h.bitpix != 16 && h.bitpix != 32 && h.bitpix != -32 && h.bitpix != -64)
        return {Error::bad_header, "BITPIX " + std::to_string(h.bitpix) + " is not supported"};
    // NAXIS = 0 means no primary image; its "data" would be the next extension's header.
    if (h.naxis == 0) return {Error::bad_header, "the primary header holds no image (NAXIS = 0)"};
    if (h.colour && h.naxis3 < 1) return {Error::bad_header, "NAXIS3 is not positive"};
    return Status::success();
}

Result<FitsReadInfo> read_from(const File& f, const FitsReadOptions& options, Image& image,
                               HeaderCards& cards, const Run& run) {
    HeaderScan h;
    if (Status s = scan_header(f, cards, h); !s) return s;
    FitsReadInfo info;
    info.display = h.display;
    info.bitpix = static_cast<int>(h.bitpix);
    if (options.header_only) return info;
    if (Status s = check_header(h); !s) return s;

    h.scaling.scaled = h.scaling.bzero != 0 || h.scaling.bscale != 1;
    const int64_t width = h.width, height = h.height;
    const int64_t sample = std::abs(h.bitpix) / 8;
    const int64_t planes_in_file = h.colour ? h.naxis3 : 1;
    const int planes_read = static_cast<int>(std::min<int64_t>(planes_in_file, 3));
    const int64_t data_offset = ((h.cards - 1) / 36 + 1) * int64_t{kBlockBytes};
    const int64_t row_bytes = width * sample;
    const int64_t needed = data_offset + row_bytes * height * planes_read;
    if (f.size() < needed)
        return Status{Error::io, "the file is truncated: " + std::to_string(needed) +
                                     " bytes needed, " + std::to_string(f.size()) + " present"};

    image.width = static_cast<int32_t>(width);
    image.height = static_cast<int32_t>(height);
    image.dark_rms = h.dark_rms;
    image.is_colour = h.colour;
    image.plane_count = h.colour ? 3 : 1;
    image.colour_model = 0;
    if (h.colour) {
        int ct = cards.find_card("CTYPE3  = ");
        if (ct >= 0 && cards[ct].find("YUV") != std::string::npos) image.colour_model = 1;
    }
    image.allocate(image.plane_count);

    const int64_t rows_per_chunk = std::max<int64_t>(1, kChunkBytes / row_bytes);
    std::vector<unsigned char> chunk(static_cast<size_t>(std::min(height, rows_per_chunk) * row_bytes));
    const int bitpix = static_cast<int>(h.bitpix);
    // Rows of about 64 KiB per parallel block.
    const int64_t grain = std::max<int64_t>(1, (64 << 10) / row_bytes);
    for (int p = 1; p <= planes_read; ++p) {
        float* plane = image.plane(p).data();
        const int64_t plane_offset = data_offset + row_bytes * height * (p - 1);
        for (int64_t r0 = 0; r0 < height; r0 += rows_per_chunk) {
            const int64_t rows = std::min(rows_per_chunk, height - r0);
            if (!f.read_at(plane_offset + r0 * row_bytes, chunk.data(), rows * row_bytes))
                return Status{Error::io, "read error in the data"};
            Status s = parallel_for(run, rows, grain, [&](int64_t b, int64_t e) {
                for (int64_t r = b; r < e; ++r) {
                    const int64_t file_row = r0 + r;
                    const int64_t mem_row = options.flip ? file_row : height - 1 - file_row;
                    detail::decode_row(bitpix, chunk.data() + r * row_bytes,
                                       plane + mem_row * width, width, h.scaling);
                }
            });
            if (!s) return s;
            run.report(double(p - 1 + double(r0 + rows) / height) / planes_read);
        }
    }
    for (int p = planes_read + 1; p <= image.plane_count; ++p) image.plane(p).fill(kTransparent);
    return info;
}

}  // namespace

Result<FitsReadInfo> read_fits(const std::string& path, const FitsReadOptions& options,
                               Image& image, HeaderCards& cards, const Run& run) {
    File f;
    if (Status s = f.open(path); !s) return s;
    return read_from(f, options, image, cards, run);
}

Result<FitsReadInfo> read_fits_bytes(std::string_view file, const FitsReadOptions& options,
                                     Image& image, HeaderCards& cards, const Run& run) {
    return read_from(File(file), options, image, cards, run);
}

Status read_fits_header(const std::string& path, HeaderCards& cards) {
    Image unused;
    FitsReadOptions o;
    o.header_only = true;
    auto r = read_fits(path, o, unused, cards);
    return r.ok() ? Status::success() : r.status();
}

}  // namespace kv
