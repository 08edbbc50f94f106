#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/numbers.h"
#include "core/parallel.h"
#include "image/statistics.h"
#include "io/fits.h"
#include "io/fits_codec.h"
#include "io/fits_compressed.h"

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

// Reads cards from `offset` until END or the end of the file into `cards`.
Status scan_header(const File& f, HeaderCards& cards, HeaderScan& h, int64_t offset = 0) {
    cards.clear();
    cards.grow_to(30);
    std::vector<char> block(kBlockBytes);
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
    if (!h.has_bitpix || bytes < -8 || bytes > 8 || bytes == 0)
        return {Error::bad_header, "BITPIX missing or unusable"};
    // Depths outside the standard set would read rows and give nothing useful.
    if (h.bitpix != 8 && h.bitpix != 16 && h.bitpix != 32 && h.bitpix != 64 && h.bitpix != -32 &&
        h.bitpix != -64)
        return {Error::bad_header, "BITPIX " + std::to_string(h.bitpix) + " is not supported"};
    // NAXIS = 0 means no primary image; its "data" would be the next extension's header.
    if (h.naxis == 0) return {Error::bad_header, "the primary header holds no image (NAXIS = 0)"};
    if (h.colour && h.naxis3 < 1) return {Error::bad_header, "NAXIS3 is not positive"};
    return Status::success();
}

// ---------------------------------------------------------------------------------------
// The units of a file: the primary HDU and the extensions behind it.

// The keyword of a card (characters 1..8, trailing blanks removed).
std::string_view keyword(std::string_view card) {
    std::string_view k = card.substr(0, std::min<size_t>(8, card.size()));
    while (!k.empty() && k.back() == ' ') k.remove_suffix(1);
    return k;
}

// A quoted string value (XTENSION = 'IMAGE   '), without quotes and trailing blanks.
std::string string_value(std::string_view card) {
    const size_t open = card.find('\'', 10);
    if (open == std::string_view::npos) return {};
    const size_t close = card.find('\'', open + 1);
    std::string v(card.substr(open + 1, close == std::string_view::npos ? std::string_view::npos
                                                                       : close - open - 1));
    while (!v.empty() && v.back() == ' ') v.pop_back();
    return v;
}

bool logical_true(std::string_view card) {
    std::string_view v = field(card, 11, 30);
    return v.find('T') != std::string_view::npos;
}

bool is_axis_keyword(std::string_view k) {
    if (k.size() < 6 || k.substr(0, 5) != "NAXIS") return false;
    for (char c : k.substr(5))
        if (c < '0' || c > '9') return false;
    return true;
}

// What one HDU holds and how many data bytes follow its header.
struct HduShape {
    std::string xtension;  // empty for the primary
    int64_t bitpix = 0;
    int64_t naxis = -1;
    std::vector<int64_t> axes;  // NAXIS1 .. NAXISn as far as given
    int64_t pcount = 0, gcount = 1;
    bool groups = false;  // random groups (primary, NAXIS1 = 0, GROUPS = T)
    bool zimage = false;  // a tile-compressed image in a binary table
};

HduShape shape_of(const HeaderCards& cards, int count) {
    HduShape s;
    for (int i = 0; i < count; ++i) {
        std::string_view c = cards[i];
        if (c.size() < 8) continue;
        const std::string_view k = keyword(c);
        if (k == "XTENSION") {
            s.xtension = string_value(c);
        } else if (k == "BITPIX") {
            s.bitpix = int_value(c);
        } else if (k == "NAXIS") {
            s.naxis = int_value(c);
        } else if (is_axis_keyword(k)) {
            const auto n = parse_int(k.substr(5)).value_or(0);
            if (n >= 1 && n <= 999) {
                if (s.axes.size() < size_t(n)) s.axes.resize(size_t(n), 0);
                s.axes[size_t(n - 1)] = int_value(c);
            }
        } else if (k == "PCOUNT") {
            s.pcount = int_value(c);
        } else if (k == "GCOUNT") {
            s.gcount = int_value(c);
        } else if (k == "GROUPS") {
            s.groups = logical_true(c);
        } else if (k == "ZIMAGE") {
            s.zimage = logical_true(c);
        }
    }
    if (s.naxis >= 0 && s.axes.size() > size_t(s.naxis)) s.axes.resize(size_t(s.naxis));
    return s;
}

// The HDU holds an image of at least one value.
bool holds_data(const HduShape& s) {
    if (s.naxis <= 0 || s.axes.size() < size_t(s.naxis)) return false;
    for (int64_t a : s.axes)
        if (a <= 0) return false;
    return true;
}

// Data bytes behind the header, padded to whole blocks; -1 when the numbers make no sense.
int64_t padded_data_bytes(const HduShape& s) {
    if (s.naxis <= 0) return 0;
    const int64_t sample = std::abs(s.bitpix) / 8;
    if (sample == 0 || s.pcount < 0 || s.gcount < 0) return -1;
    // Random groups leave NAXIS1 (= 0) out of the product.
    __int128 values = 1;
    for (size_t i = s.groups ? 1 : 0; i < s.axes.size(); ++i) {
        if (s.axes[i] < 0) return -1;
        values *= s.axes[i];
        if (values > (__int128(1) << 62)) return -1;
    }
    const __int128 bytes = __int128(sample) * s.gcount * (values + s.pcount);
    if (bytes > (__int128(1) << 62)) return -1;
    return int64_t((bytes + kBlockBytes - 1) / kBlockBytes * kBlockBytes);
}

int64_t header_bytes(int cards) {
    return ((cards - 1) / 36 + 1) * int64_t{kBlockBytes};
}

// The slot's cards for an image found in an extension: the primary's own cards, then the
// extension's, with SIMPLE/BITPIX/NAXIS* describing the image and the extension's
// structural cards (XTENSION, PCOUNT, GCOUNT) and the primary's empty data description
// (its BITPIX, NAXIS*, scaling) left out.
HeaderCards merged_cards(const HeaderCards& primary, int primary_count,
                         const std::vector<std::string>& ext) {
    std::vector<std::string> out;
    out.emplace_back("SIMPLE  =                    T / conforms to FITS standard");
    for (const std::string& c : ext) {
        const std::string_view k = keyword(c);
        if (k == "BITPIX" || k == "NAXIS" || is_axis_keyword(k)) out.push_back(c);
    }
    auto structural = [](std::string_view k) {
        return k == "SIMPLE" || k == "BITPIX" || k == "NAXIS" || is_axis_keyword(k) ||
               k == "END" || k == "XTENSION" || k == "PCOUNT" || k == "GCOUNT";
    };
    for (int i = 0; i < primary_count; ++i) {
        const std::string_view k = keyword(primary[i]);
        if (structural(k) || k == "BZERO" || k == "BSCALE" || k == "BLANK") continue;
        out.emplace_back(primary[i]);
    }
    for (const std::string& c : ext)
        if (!structural(keyword(c))) out.push_back(c);
    out.emplace_back("END");
    HeaderCards cards;
    cards.grow_to(std::max<int>(30, int(out.size()) + 1));
    for (size_t i = 0; i < out.size(); ++i) cards.set(int(i), out[i]);
    return cards;
}

// The header a tile-compressed image would have stored plainly: its ZBITPIX, ZNAXIS and
// ZNAXISn under their ordinary names, the table's own description and the compression's
// keywords left out, every other card as it is.
std::vector<std::string> uncompressed_cards(const HeaderCards& table, int count) {
    static constexpr std::string_view kDropped[] = {
        "XTENSION", "BITPIX",   "NAXIS",    "PCOUNT",   "GCOUNT",   "TFIELDS",  "THEAP",
        "ZIMAGE",   "ZCMPTYPE", "ZMASKCMP", "ZQUANTIZ", "ZDITHER0", "ZSIMPLE",  "ZTENSION",
        "ZEXTEND",  "ZBLOCKED", "ZPCOUNT",  "ZGCOUNT",  "ZHECKSUM", "ZDATASUM", "ZBLANK",
        "CHECKSUM", "DATASUM",  "END"};
    static constexpr std::string_view kDroppedPrefixes[] = {"TTYPE", "TFORM", "TUNIT", "TSCAL",
                                                            "TZERO", "TNULL", "TDIM",  "ZTILE",
                                                            "ZNAME", "ZVAL"};
    auto renamed = [](std::string_view card, std::string_view key) {
        std::string c(card);
        std::string k(key);
        k.resize(8, ' ');
        c.replace(0, 8, k);
        return c;
    };
    std::vector<std::string> out{"XTENSION= 'IMAGE   '"};
    std::vector<std::string> rest;
    for (int i = 0; i < count; ++i) {
        const std::string_view c = table[i];
        const std::string_view k = keyword(c);
        if (k == "ZBITPIX") {
            out.push_back(renamed(c, "BITPIX"));
        } else if (k == "ZNAXIS") {
            out.push_back(renamed(c, "NAXIS"));
        } else if (k.size() > 6 && k.substr(0, 6) == "ZNAXIS") {
            out.push_back(renamed(c, k.substr(1)));
        } else if (std::find(std::begin(kDropped), std::end(kDropped), k) == std::end(kDropped) &&
                   !is_axis_keyword(k) &&
                   std::none_of(std::begin(kDroppedPrefixes), std::end(kDroppedPrefixes),
                                [&](std::string_view p) { return k.substr(0, p.size()) == p; })) {
            rest.emplace_back(c);
        }
    }
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

HeaderScan scan_cards(const HeaderCards& cards) {
    HeaderScan h;
    for (int i = 0; i < cards.size(); ++i) {
        std::string_view c = cards[i];
        if (c.empty()) continue;
        ++h.cards;
        scan_card(c, h);
        if (c.substr(0, 3) == "END") {
            h.has_end = true;
            break;
        }
    }
    return h;
}

std::vector<std::string> card_list(const HeaderCards& cards, int count) {
    std::vector<std::string> v;
    for (int i = 0; i < count; ++i) v.emplace_back(cards[i]);
    return v;
}

// Sets up `image` for the scanned header: size, planes, colour model. Returns the
// planes to read from the file.
int prepare_image(const HeaderScan& h, const HeaderCards& cards, Image& image) {
    image.width = static_cast<int32_t>(h.width);
    image.height = static_cast<int32_t>(h.height);
    image.dark_rms = h.dark_rms;
    image.is_colour = h.colour;
    image.plane_count = h.colour ? 3 : 1;
    image.colour_model = 0;
    if (h.colour) {
        int ct = cards.find_card("CTYPE3  = ");
        if (ct >= 0 && cards[ct].find("YUV") != std::string::npos) image.colour_model = 1;
    }
    image.allocate(image.plane_count);
    return static_cast<int>(std::min<int64_t>(h.colour ? h.naxis3 : 1, 3));
}

// What a checked header tells the caller besides the planes.
FitsReadInfo info_of(const HeaderScan& h) {
    FitsReadInfo info;
    info.display = h.display;
    info.bitpix = static_cast<int>(h.bitpix);
    info.planes_in_file = static_cast<int>(std::min<int64_t>(h.colour ? h.naxis3 : 1, 1 << 30));
    return info;
}

Result<FitsReadInfo> read_image(const File& f, HeaderScan h, int64_t data_offset,
                                const FitsReadOptions& options, Image& image,
                                const HeaderCards& cards, const Run& run) {
    if (Status s = check_header(h); !s) return s;
    FitsReadInfo info = info_of(h);

    if (options.layout_only) return info;
    h.scaling.scaled = h.scaling.bzero != 0 || h.scaling.bscale != 1;
    const int64_t width = h.width, height = h.height;
    const int64_t sample = std::abs(h.bitpix) / 8;
    const int64_t planes_in_file = h.colour ? h.naxis3 : 1;
    const int planes_read = static_cast<int>(std::min<int64_t>(planes_in_file, 3));
    const int64_t row_bytes = width * sample;
    const int64_t needed = data_offset + row_bytes * height * planes_read;
    if (f.size() < needed)
        return Status{Error::io, "the file is truncated: " + std::to_string(needed) +
                                     " bytes needed, " + std::to_string(f.size()) + " present"};
    prepare_image(h, cards, image);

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

// A tile-compressed image in HDU `hdu`: header and rows from the compression library,
// then the same rules as an image stored plainly.
// Bytes of one field of a binary table column ("1J", "1PB(120)", "8A"); -1 for a form
// that is not one. `variable`: a descriptor of a variable-length array (P or Q), whose
// element size goes to `element`.
int64_t field_bytes(std::string_view form, bool& variable, int64_t& element,
                    std::string& normalised) {
    size_t i = 0;
    int64_t repeat = 0;
    bool digits = false;
    while (i < form.size() && form[i] >= '0' && form[i] <= '9') {
        repeat = repeat * 10 + (form[i++] - '0');
        digits = true;
        if (repeat > (int64_t(1) << 31)) return -1;
    }
    if (!digits) repeat = 1;
    if (i >= form.size()) return -1;
    auto size_of = [](char t) -> int64_t {
        switch (t) {
            case 'L': case 'B': case 'A': return 1;
            case 'I': return 2;
            case 'J': case 'E': return 4;
            case 'K': case 'D': case 'C': return 8;
            case 'M': return 16;
            default: return -1;
        }
    };
    const char t = form[i];
    variable = t == 'P' || t == 'Q';
    if (variable) {
        if (i + 1 >= form.size() || repeat > 1) return -1;
        element = size_of(form[i + 1]);
        if (element < 0) return -1;
        normalised = std::to_string(repeat) + t + form[i + 1];
        return repeat * (t == 'P' ? 8 : 16);
    }
    normalised = std::to_string(repeat) + t;
    if (t == 'X') return (repeat + 7) / 8;
    const int64_t size = size_of(t);
    return size < 0 ? -1 : repeat * size;
}

// Decodes a Rice-coded tile of `count` values of `bytepix` bytes (1 unsigned, 2 and 4
// signed) into `out`, or only walks it when `out` is null; false when the stream ends
// before the values do. Bit for bit the decoder of the tiled-image convention, with the
// difference that it never reads past the tile (the library's own decoder looks for the
// next set bit without regard to the end, so a damaged tile would make it read past its
// buffer).
bool rice_decode(const unsigned char* c, int64_t n, int64_t count, int bytepix, int block,
                 int32_t* out) {
    const int fsbits = bytepix == 1 ? 3 : bytepix == 2 ? 4 : 5;
    const int fsmax = bytepix == 1 ? 6 : bytepix == 2 ? 14 : 25;
    const int bbits = 8 * bytepix;
    const uint32_t mask = bytepix == 4 ? 0xFFFFFFFFu : (uint32_t(1) << bbits) - 1;
    const unsigned char* end = c + n;
    if (n < bytepix + 1) return false;
    uint32_t last = 0;
    for (int k = 0; k < bytepix; ++k) last = (last << 8) | c[k];
    c += bytepix;  // the first value, stored as it is
    // The stored value as the image holds it: bytes unsigned, wider values signed.
    auto value = [bytepix](uint32_t v) -> int32_t {
        if (bytepix == 1) return int32_t(v);
        if (bytepix == 2) return int32_t(int16_t(uint16_t(v)));
        return int32_t(v);
    };
    uint64_t b = *c++;
    int nbits = 8;
    auto next = [&](uint64_t& into) {
        if (c >= end) return false;
        into = *c++;
        return true;
    };
    auto unmap = [&](uint64_t diff) {
        const uint32_t d = uint32_t(diff);
        return (d & 1) == 0 ? d >> 1 : ~(d >> 1);
    };
    for (int64_t i = 0; i < count;) {
        nbits -= fsbits;
        while (nbits < 0) {
            uint64_t v;
            if (!next(v)) return false;
            b = (b << 8) | v;
            nbits += 8;
        }
        const int fs = int(b >> nbits) - 1;
        b &= (uint64_t(1) << nbits) - 1;
        const int64_t imax = std::min(count, i + block);
        if (fs < 0) {
            if (out)
                for (; i < imax; ++i) out[i] = value(last);
            i = imax;
        } else if (fs == fsmax) {
            for (; i < imax; ++i) {
                int k = bbits - nbits;
                uint64_t diff = b << k;
                for (k -= 8; k >= 0; k -= 8) {
                    if (!next(b)) return false;
                    diff |= b << k;
                }
                if (nbits > 0) {
                    if (!next(b)) return false;
                    diff |= b >> (-k);
                    b &= (uint64_t(1) << nbits) - 1;
                } else {
                    b = 0;
                }
                last = (unmap(diff) + last) & mask;
                if (out) out[i] = value(last);
            }
        } else if (fs > fsmax) {
            return false;
        } else {
            for (; i < imax; ++i) {
                while (b == 0) {
                    if (!next(b)) return false;
                    nbits += 8;
                }
                const int top = 63 - __builtin_clzll(b);  // the leading one
                const int nzero = nbits - top - 1;
                nbits = top;
                b ^= uint64_t(1) << nbits;
                nbits -= fs;
                while (nbits < 0) {
                    uint64_t v;
                    if (!next(v)) return false;
                    b = (b << 8) | v;
                    nbits += 8;
                }
                const uint64_t diff = (uint64_t(nzero) << fs) | (b >> nbits);
                b &= (uint64_t(1) << nbits) - 1;
                last = (unmap(diff) + last) & mask;
                if (out) out[i] = value(last);
            }
        }
    }
    return true;
}

// The number n of a keyword `prefix` + n (TFORM12 -> 12): 0 for another keyword, -1 when
// the number is not one of 1..999.
int64_t numbered(std::string_view key, std::string_view prefix) {
    if (key.size() <= prefix.size() || key.substr(0, prefix.size()) != prefix) return 0;
    const int64_t n = parse_int(key.substr(prefix.size())).value_or(0);
    return n >= 1 && n <= 999 ? n : -1;
}

// Entry n (from 1) of a list that grows to hold it.
template <class T>
T& element_at(std::vector<T>& list, int64_t n) {
    if (list.size() < size_t(n)) list.resize(size_t(n));
    return list[size_t(n - 1)];
}

// A card "KEY     = value" with the value right-aligned to column 30.
std::string value_card(std::string_view key, std::string_view value) {
    std::string k(key);
    k.resize(8, ' ');
    std::string v(value);
    if (v.size() < 20) v.insert(0, 20 - v.size(), ' ');
    return k + "= " + v;
}

std::string string_card(std::string_view key, std::string_view value) {
    std::string k(key);
    k.resize(8, ' ');
    std::string v(value);
    if (v.size() < 8) v.resize(8, ' ');
    return k + "= '" + v + "'";
}

void add_card(std::string& file, std::string card) {
    card.resize(80, ' ');
    file += card;
}

void pad_block(std::string& file, char fill) {
    file.resize((file.size() + kBlockBytes - 1) / kBlockBytes * kBlockBytes, fill);
}

// A name of a table column or a keyword value the library is shown: letters, digits
// and underscores only.
bool plain_word(std::string_view w) {
    if (w.empty() || w.size() > 60) return false;
    for (char c : w)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

// Whether a GZIP-coded tile inflates to at most `limit` bytes (the tile's values). The
// library grows its output buffer as long as the stream goes on, so a small damaged or
// hostile tile could ask for any amount of memory; such a tile is refused here first.
bool gzip_tile_fits(const unsigned char* c, int64_t n, int64_t limit) {
    z_stream z{};
    // 15 + 32: a zlib or a gzip header, as the library accepts both.
    if (inflateInit2(&z, 15 + 32) != Z_OK) return false;
    std::vector<unsigned char> out(64 << 10);
    z.next_in = const_cast<unsigned char*>(c);
    z.avail_in = static_cast<uInt>(std::min<int64_t>(n, UINT32_MAX));
    int64_t produced = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        produced += int64_t(out.size() - z.avail_out);
        if (produced > limit) break;
        if (rc == Z_BUF_ERROR || (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0)) break;
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END && produced <= limit;
}

// A tile-compressed image is checked before the library reads it, and the library is
// given a file of our own making: a primary header and the table's header written anew
// from the checked values, then the table's bytes. So no number in the file makes the
// library allocate more than the file can hold (the tiles lie within the image, the
// table and its heap within the file, every variable-length array within the heap, every
// Rice tile decodes within its bytes), and no card it reads is one we did not check.
// How a checked compressed image is read: integer images in Rice tiles by our own
// decoder straight from the file; everything else by the library, from a file written
// for it.
struct CompressedPlan {
    bool own_rice = false;
    int bytepix = 4, block = 32;
    struct Tile {
        int64_t at = 0, length = 0;       // bytes in the file
        int64_t x0 = 0, y0 = 0, z0 = 0;   // first value
        int64_t w = 1, h = 1, d = 1;      // size
    };
    std::vector<Tile> tiles;
    std::string file;  // for the library
};

Result<CompressedPlan> checked_compressed_file(const File& f, const HeaderCards& table, int count,
                                               const HduShape& shape, int64_t data_at,
                                               const HeaderScan& image) {
    const Status refused{Error::bad_header, "the compressed image's table is damaged"};
    if (shape.naxis != 2 || shape.axes.size() != 2 || shape.bitpix != 8 || shape.gcount != 1)
        return refused;
    const int64_t row_bytes = shape.axes[0], rows = shape.axes[1], heap_size = shape.pcount;
    if (row_bytes < 0 || rows < 0 || heap_size < 0 || row_bytes > (int64_t(1) << 30) ||
        rows > kMaxPlaneValues)
        return refused;
    const int64_t table_bytes = row_bytes * rows;
    if (table_bytes > f.size() || heap_size > f.size() ||
        data_at + table_bytes + heap_size > f.size())
        return {Error::io, "the compressed image is truncated"};
    int64_t fields = 0, heap_start = table_bytes;
    std::vector<std::string> forms, names;
    std::string algorithm, quantize;
    struct Parameter {
        std::string name;  // ZNAMEn
        int64_t value = 0; // ZVALn as an integer
        std::string text;  // ZVALn as a number written anew
    };
    std::vector<Parameter> parameters;
    std::vector<std::string> scaling;  // BSCALE, BZERO, BLANK, ZBLANK, ZDITHER0 cards
    int64_t znaxis = 0;
    std::vector<int64_t> tiles;
    for (int i = 0; i < count; ++i) {
        const std::string_view c = table[i];
        const std::string_view k = keyword(c);
        if (k == "TFIELDS") fields = int_value(c);
        if (k == "THEAP") heap_start = int_value(c);
        if (k == "ZCMPTYPE") algorithm = string_value(c);
        if (k == "ZQUANTIZ") quantize = string_value(c);
        if (k == "ZNAXIS") znaxis = int_value(c);
        if (k == "BSCALE" || k == "BZERO" || k == "ZDITHER0") {
            if (auto v = parse_double(field(c, 11, 30)); v && std::isfinite(*v))
                scaling.push_back(value_card(k, fmt::format("{:.17g}", *v)));
        }
        if (k == "BLANK" || k == "ZBLANK") {
            if (auto v = parse_int(field(c, 11, 30)))
                scaling.push_back(value_card(k, std::to_string(*v)));
        }
        // Numbered keywords: a column's form and name and a tile side must carry a number
        // 1..999; a parameter with another number is passed over.
        const int64_t form = numbered(k, "TFORM"), type = numbered(k, "TTYPE"),
                      side = numbered(k, "ZTILE");
        if (form < 0 || type < 0 || side < 0) return refused;
        if (form > 0) element_at(forms, form) = string_value(c);
        if (type > 0) element_at(names, type) = string_value(c);
        if (side > 0) element_at(tiles, side) = int_value(c);
        if (const int64_t n = numbered(k, "ZNAME"); n > 0)
            element_at(parameters, n).name = string_value(c);
        if (const int64_t n = numbered(k, "ZVAL"); n > 0) {
            const auto v = parse_double(field(c, 11, 30));
            element_at(parameters, n).value = int_value(c);
            element_at(parameters, n).text =
                v && std::isfinite(*v) ? fmt::format("{:.17g}", *v) : std::string("0");
        }
    }
    if (fields < 1 || fields > 999 || forms.size() != size_t(fields)) return refused;
    // The compressed tiles' column; a tile of no bytes is stored apart, in a column the
    // table must then have (else the library would read a column that is not there).
    names.resize(forms.size());
    const auto column = [&](std::string_view name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    if (!column("COMPRESSED_DATA")) return refused;
    for (const std::string& n : names)
        if (!plain_word(n)) return refused;
    static constexpr std::string_view kAlgorithms[] = {"RICE_1", "RICE_ONE", "GZIP_1", "GZIP_2",
                                                       "HCOMPRESS_1", "PLIO_1", "NOCOMPRESS"};
    if (std::find(std::begin(kAlgorithms), std::end(kAlgorithms), algorithm) ==
        std::end(kAlgorithms))
        return Status{Error::unsupported, "unknown tile compression '" + algorithm + "'"};
    if (!quantize.empty() && quantize != "NO_DITHER" && quantize != "SUBTRACTIVE_DITHER_1" &&
        quantize != "SUBTRACTIVE_DITHER_2")
        return refused;
    if (znaxis < 1 || znaxis > 3) return refused;
    const bool tiles_apart = column("UNCOMPRESSED_DATA") || column("GZIP_COMPRESSED_DATA");
    if (heap_start < table_bytes || heap_start > table_bytes + heap_size) return refused;
    // The tiles: within the image, one table row each.
    const int64_t axes[3] = {image.width, image.height, image.colour ? image.naxis3 : 1};
    int64_t tile[3], per_axis[3], tile_count = 1;
    for (size_t a = 0; a < 3; ++a) {
        tile[a] = a < tiles.size() ? tiles[a] : (a == 0 ? axes[0] : 1);
        if (tile[a] < 1 || tile[a] > axes[a]) return refused;
        per_axis[a] = (axes[a] + tile[a] - 1) / tile[a];
        tile_count *= per_axis[a];
    }
    if (tiles.size() > 3 || tile_count != rows) return refused;
    // Where tile r lies (the last tiles along an axis may be cut short).
    auto tile_of = [&](int64_t r) {
        CompressedPlan::Tile t;
        int64_t* origin[3] = {&t.x0, &t.y0, &t.z0};
        int64_t* size[3] = {&t.w, &t.h, &t.d};
        for (size_t a = 0; a < 3; ++a) {
            const int64_t index = r % per_axis[a];
            r /= per_axis[a];
            *origin[a] = index * tile[a];
            *size[a] = std::min(tile[a], axes[a] - index * tile[a]);
        }
        return t;
    };
    auto tile_values = [&](int64_t r) {
        const CompressedPlan::Tile t = tile_of(r);
        return t.w * t.h * t.d;
    };
    // Rice tiles are walked before the library decodes them (see rice_decode).
    int bytepix = 4, block = 32;
    for (const Parameter& p : parameters) {
        if (p.name == "BYTEPIX") bytepix = int(p.value);
        if (p.name == "BLOCKSIZE") block = int(p.value);
    }
    const bool rice = algorithm == "RICE_1" || algorithm == "RICE_ONE";
    const bool gzip = algorithm == "GZIP_1" || algorithm == "GZIP_2";
    if (rice && ((bytepix != 1 && bytepix != 2 && bytepix != 4 && bytepix != 8) || block < 1 ||
                 block > 1024))
        return refused;
    // The library decodes 8-byte values with its 4-byte decoder.
    const int rice_bytes = bytepix == 8 ? 4 : bytepix;
    std::vector<unsigned char> stream;
    // Integer images in Rice tiles, without quantisation or nulls kept apart, are decoded
    // by the reader itself (see rice_decode): faster, and the tiles need no walk first.
    CompressedPlan plan;
    plan.bytepix = rice_bytes;
    plan.block = block;
    plan.own_rice =
        rice && !tiles_apart && quantize.empty() && !column("ZSCALE") && !column("ZZERO") &&
        !column("ZBLANK") && !column("NULL_PIXEL_MASK") &&
        ((image.bitpix == 8 && bytepix == 1) || (image.bitpix == 16 && bytepix == 2) ||
         (image.bitpix == 32 && bytepix == 4));
    for (const std::string& c : scaling)
        if (c.rfind("ZBLANK", 0) == 0) plan.own_rice = false;
    // The columns, and every descriptor of a variable-length one.
    int64_t at = 0;
    std::vector<unsigned char> descriptor(16);
    const int64_t heap_end = table_bytes + heap_size;
    std::vector<std::string> clean_forms;
    for (size_t col = 0; col < forms.size(); ++col) {
        const std::string& form = forms[col];
        const bool tiles = names[col] == "COMPRESSED_DATA";
        bool variable = false;
        int64_t element = 1;
        std::string normalised;
        const int64_t bytes = field_bytes(form, variable, element, normalised);
        clean_forms.push_back(normalised);
        if (bytes < 0 || at + bytes > row_bytes) return refused;
        if (variable && bytes > 0) {
            for (int64_t r = 0; r < rows; ++r) {
                if (!f.read_at(data_at + r * row_bytes + at, descriptor.data(), bytes))
                    return {Error::io, "read error in the compressed image"};
                int64_t length, offset;
                if (bytes == 8) {
                    length = static_cast<int32_t>(detail::load_be32(descriptor.data()));
                    offset = static_cast<int32_t>(detail::load_be32(descriptor.data() + 4));
                } else {
                    length = static_cast<int64_t>(detail::load_be64(descriptor.data()));
                    offset = static_cast<int64_t>(detail::load_be64(descriptor.data() + 8));
                }
                if (length < 0 || offset < 0 || length > heap_size || offset > heap_size ||
                    heap_start + offset + length * element > heap_end ||
                    (tiles && length == 0 && !tiles_apart))
                    return refused;
                // Tiles stored apart (GZIP_COMPRESSED_DATA) are gzip streams too.
                const bool gzip_column = names[col] == "GZIP_COMPRESSED_DATA";
                if (tiles && plan.own_rice) {
                    if (length == 0) return refused;
                    CompressedPlan::Tile t = tile_of(r);
                    t.at = data_at + heap_start + offset;
                    t.length = length * element;
                    plan.tiles.push_back(t);
                } else if (((tiles && (rice || gzip)) || gzip_column) && length > 0) {
                    stream.resize(size_t(length * element));
                    if (!f.read_at(data_at + heap_start + offset, stream.data(),
                                   int64_t(stream.size())))
                        return {Error::io, "read error in the compressed image"};
                    const int64_t n = int64_t(stream.size());
                    // Floats and doubles may be stored as 8-byte values in GZIP tiles.
                    const bool fits = tiles && rice ? rice_decode(stream.data(), n,
                                                                  tile_values(r), rice_bytes,
                                                                  block, nullptr)
                                                    : gzip_tile_fits(stream.data(), n,
                                                                     tile_values(r) * 8);
                    if (!fits) return {Error::format, "a compressed tile is damaged"};
                }
            }
        }
        at += bytes;
    }

    if (plan.own_rice) {
        if (plan.tiles.size() != size_t(rows)) return refused;
        return plan;
    }
    // The file the library reads.
    std::string& file = plan.file;
    add_card(file, value_card("SIMPLE", "T"));
    add_card(file, value_card("BITPIX", "8"));
    add_card(file, value_card("NAXIS", "0"));
    add_card(file, value_card("EXTEND", "T"));
    add_card(file, "END");
    pad_block(file, ' ');
    add_card(file, string_card("XTENSION", "BINTABLE"));
    add_card(file, value_card("BITPIX", "8"));
    add_card(file, value_card("NAXIS", "2"));
    add_card(file, value_card("NAXIS1", std::to_string(row_bytes)));
    add_card(file, value_card("NAXIS2", std::to_string(rows)));
    add_card(file, value_card("PCOUNT", std::to_string(heap_size)));
    add_card(file, value_card("GCOUNT", "1"));
    add_card(file, value_card("TFIELDS", std::to_string(forms.size())));
    for (size_t col = 0; col < forms.size(); ++col) {
        add_card(file, string_card("TTYPE" + std::to_string(col + 1), names[col]));
        add_card(file, string_card("TFORM" + std::to_string(col + 1), clean_forms[col]));
    }
    if (heap_start != table_bytes) add_card(file, value_card("THEAP", std::to_string(heap_start)));
    add_card(file, value_card("ZIMAGE", "T"));
    add_card(file, value_card("ZBITPIX", std::to_string(image.bitpix)));
    add_card(file, value_card("ZNAXIS", std::to_string(znaxis)));
    for (int a = 0; a < znaxis; ++a) {
        add_card(file, value_card("ZNAXIS" + std::to_string(a + 1), std::to_string(axes[a])));
        add_card(file, value_card("ZTILE" + std::to_string(a + 1), std::to_string(tile[a])));
    }
    add_card(file, string_card("ZCMPTYPE", algorithm));
    // The parameters as the library looks for them: Rice's block size and value bytes,
    // HCOMPRESS's scale and smoothing, each at its fixed number, with checked values.
    if (rice) {
        add_card(file, string_card("ZNAME1", "BLOCKSIZE"));
        add_card(file, value_card("ZVAL1", std::to_string(block)));
        add_card(file, string_card("ZNAME2", "BYTEPIX"));
        add_card(file, value_card("ZVAL2", std::to_string(bytepix)));
    } else if (algorithm == "HCOMPRESS_1") {
        double scale = 0, smooth = 0;
        for (const Parameter& p : parameters) {
            const double v = parse_double(p.text).value_or(0);
            if (p.name == "SCALE") scale = v;
            if (p.name == "SMOOTH") smooth = v;
        }
        if (!(scale >= 0 && scale <= 1e6)) return refused;
        add_card(file, string_card("ZNAME1", "SCALE"));
        add_card(file, value_card("ZVAL1", fmt::format("{:.17g}", scale)));
        add_card(file, string_card("ZNAME2", "SMOOTH"));
        add_card(file, value_card("ZVAL2", smooth != 0 ? "1" : "0"));
    }
    if (!quantize.empty()) add_card(file, string_card("ZQUANTIZ", quantize));
    for (const std::string& c : scaling) add_card(file, c);
    add_card(file, "END");
    pad_block(file, ' ');
    const size_t data_start = file.size();
    file.resize(data_start + size_t(table_bytes + heap_size));
    if (!f.read_at(data_at, file.data() + data_start, table_bytes + heap_size))
        return Status{Error::io, "read error in the compressed image"};
    pad_block(file, '\0');
    return plan;
}

Result<FitsReadInfo> read_compressed(const File& f, int hdu, const HeaderCards& primary,
                                     int primary_count, const HeaderCards& table,
                                     int table_count, const HduShape& shape, int64_t data_at,
                                     const FitsReadOptions& options, Image& image,
                                     HeaderCards& cards, const Run& run) {
    HeaderCards merged =
        merged_cards(primary, primary_count, uncompressed_cards(table, table_count));
    HeaderScan h = scan_cards(merged);
    // The image's size and the table's layout are checked before the library sees the file.
    if (Status s = check_header(h); !s) return s;
    FitsReadInfo info = info_of(h);
    info.hdu = hdu;
    info.compressed = true;
    // Where the image is needs no look at the tiles.
    if (options.layout_only) return info;
    auto checked = checked_compressed_file(f, table, table_count, shape, data_at, h);
    if (!checked) return checked.status();
    const CompressedPlan& plan = *checked;
    const int64_t width = h.width, height = h.height;
    if (plan.own_rice) {
        h.scaling.scaled = h.scaling.bzero != 0 || h.scaling.bscale != 1;
        const int planes_read = prepare_image(h, merged, image);
        std::atomic<bool> damaged{false};
        Status s = parallel_for(run, int64_t(plan.tiles.size()), 1, [&](int64_t b, int64_t e) {
            std::vector<unsigned char> bytes;
            std::vector<int32_t> raw;
            std::vector<float> values;
            for (int64_t i = b; i < e; ++i) {
                const CompressedPlan::Tile& t = plan.tiles[size_t(i)];
                if (t.z0 >= planes_read) continue;
                const int64_t count = t.w * t.h * t.d;
                bytes.resize(size_t(t.length));
                raw.resize(size_t(count));
                values.resize(size_t(count));
                if (!f.read_at(t.at, bytes.data(), t.length) ||
                    !rice_decode(bytes.data(), t.length, count, plan.bytepix, plan.block,
                                 raw.data())) {
                    damaged = true;
                    continue;
                }
                detail::decode_ints(raw.data(), values.data(), count, h.scaling);
                for (int64_t z = 0; z < t.d && t.z0 + z < planes_read; ++z) {
                    float* plane = image.plane(int(t.z0 + z) + 1).data();
                    for (int64_t y = 0; y < t.h; ++y) {
                        const int64_t file_row = t.y0 + y;
                        const int64_t mem_row = options.flip ? file_row : height - 1 - file_row;
                        std::copy_n(values.data() + (z * t.h + y) * t.w, t.w,
                                    plane + mem_row * width + t.x0);
                    }
                }
            }
        });
        if (!s) return s;
        if (damaged) return Status{Error::format, "a compressed tile is damaged"};
        for (int p = planes_read + 1; p <= image.plane_count; ++p)
            image.plane(p).fill(kTransparent);
        cards = std::move(merged);
        return info;
    }
    auto opened = detail::CompressedFits::open(plan.file, 1);
    if (!opened) return opened.status();
    detail::CompressedFits& c = **opened;
    // The library applies BZERO and BSCALE and reports blanks as NaN; the blank rule on
    // physical values stays for files that carry the program's own blank comment.
    h.scaling.scaled = false;
    const int planes_read = prepare_image(h, merged, image);
    // Blocks of rows of about 2 MB: few calls into the library, a buffer that stays in
    // cache.
    const int64_t block = std::max<int64_t>(1, (int64_t(2) << 20) / (8 * width));
    std::vector<double> values(static_cast<size_t>(std::min(block, height) * width));
    for (int p = 1; p <= planes_read; ++p) {
        float* plane = image.plane(p).data();
        for (int64_t r0 = 0; r0 < height; r0 += block) {
            if (run.cancelled()) return Status{Error::cancelled, "cancelled"};
            const int64_t rows = std::min(block, height - r0);
            if (Status s = c.read_rows(p - 1, r0, rows, width, values.data()); !s) return s;
            for (int64_t r = 0; r < rows; ++r) {
                const int64_t file_row = r0 + r;
                const int64_t mem_row = options.flip ? file_row : height - 1 - file_row;
                detail::decode_doubles(values.data() + r * width, plane + mem_row * width, width,
                                       h.scaling);
            }
            run.report((p - 1 + double(r0 + rows) / height) / planes_read);
        }
    }
    for (int p = planes_read + 1; p <= image.plane_count; ++p) image.plane(p).fill(kTransparent);
    cards = std::move(merged);
    return info;
}

Result<FitsReadInfo> read_from(const File& f, const FitsReadOptions& options, Image& image,
                               HeaderCards& cards, const Run& run) {
    HeaderScan h;
    if (Status s = scan_header(f, cards, h); !s) return s;
    if (options.header_only) {
        FitsReadInfo info;
        info.display = h.display;
        info.bitpix = static_cast<int>(h.bitpix);
        return info;
    }
    const HduShape primary = shape_of(cards, h.cards);
    // Every file with a primary image (or without NAXIS, as always) reads as before.
    if (!h.has_end || primary.naxis < 0 || holds_data(primary))
        return read_image(f, h, header_bytes(h.cards), options, image, cards, run);
    if (primary.groups) return Status{Error::unsupported, "the file holds random groups, no image"};

    // No primary image: the first image extension behind it, plain or tile-compressed.
    int64_t skip = padded_data_bytes(primary);
    int64_t offset = skip < 0 ? -1 : header_bytes(h.cards) + skip;
    int tables = 0;
    for (int hdu = 1; offset >= 0 && offset + kBlockBytes <= f.size(); ++hdu) {
        HeaderCards ext;
        HeaderScan eh;
        if (Status s = scan_header(f, ext, eh, offset); !s) return s;
        if (!eh.has_end || ext.size() == 0 || keyword(ext[0]) != "XTENSION") break;
        const HduShape shape = shape_of(ext, eh.cards);
        const int64_t data_at = offset + header_bytes(eh.cards);
        if (shape.xtension == "IMAGE" && holds_data(shape)) {
            HeaderCards merged = merged_cards(cards, h.cards, card_list(ext, eh.cards));
            auto info = read_image(f, scan_cards(merged), data_at, options, image, merged, run);
            if (!info) return info;
            info->hdu = hdu;
            cards = std::move(merged);
            return info;
        }
        if (shape.xtension == "BINTABLE" && shape.zimage)
            return read_compressed(f, hdu, cards, h.cards, ext, eh.cards, shape, data_at,
                                   options, image, cards, run);
        if (shape.xtension == "TABLE" || shape.xtension == "BINTABLE") ++tables;
        skip = padded_data_bytes(shape);
        offset = skip < 0 ? -1 : data_at + skip;
    }
    if (tables > 0) return Status{Error::unsupported, "the file holds only tables, no image"};
    return Status{Error::bad_header,
                  primary.naxis == 0
                      ? "the primary header holds no image (NAXIS = 0) and no image extension "
                        "follows"
                      : "the primary image has an axis of length 0 and no image extension "
                        "follows"};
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
