/*
 * Saves, loads, merges and renders the partial results of a stack: sums with per-value coverage,
 * per-value minima or maxima, or a band of rows. save_stack_partial checks the sizes, then writes
 * a fixed head of little-endian fields, the values and coverage as doubles, and three texts
 * through an AtomicFile. load_stack_partial reads that layout back and checks every length against
 * the file's size before anything is allocated from it. reduce_partials joins partials of one kind
 * and geometry: bands are stitched by row ranges that must tile the image exactly, while the other
 * kinds are combined value by value, with each frame path allowed in only one partial.
 * partial_image turns a complete partial into an Image and its header.
 */
#include "stack/stack_partial.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "core/atomic_file.h"
#include "core/numbers.h"
#include "image/statistics.h"

namespace kv {

namespace {

// The file: a fixed head, then the values and the coverage as little-endian doubles,
// then three texts (shift records as a shift list, the attributes as "name=value"
// lines, the header cards one per line). The head gives every length, and the file's
// size must be exactly what they add up to.
constexpr char kMagic[8] = {'K', 'V', 'P', 'A', 'R', 'T', 'L', '\x1a'};
// Loading refuses any version but this one.
constexpr uint32_t kVersion = 1;
// magic, version, kind, width, height, planes, first_row, rows, frames, marks,
// temperature_count (4 bytes each after the magic), temperature_sum, value count,
// coverage count, three text lengths (8 bytes each).
constexpr size_t kHeadBytes = 8 + 10 * 4 + 6 * 8;
// No text of a partial comes near this: shift records of a hundred thousand frames,
// a few hundred header cards.
constexpr uint64_t kMaxTextBytes = uint64_t(256) << 20;

// Used only to name the kinds in mismatch messages; "?" covers a value outside the enumerators.
const char* kind_name(StackPartial::Kind k) {
    switch (k) {
        case StackPartial::Kind::sum: return "sum";
        case StackPartial::Kind::minimum: return "minimum";
        case StackPartial::Kind::maximum: return "maximum";
        case StackPartial::Kind::band: return "band";
    }
    return "?";
}

// Appends fixed-width integers lowest byte first, whatever the machine's byte order.
class Writer {
public:
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) m_out += char((v >> (8 * i)) & 0xFF);
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) m_out += char((v >> (8 * i)) & 0xFF);
    }
    // The double's bit pattern is written unchanged, so NaN markers and signed zeros survive the
    // round trip.
    void f64(double v) { u64(std::bit_cast<uint64_t>(v)); }
    std::string& bytes() { return m_out; }

private:
    std::string m_out;
};

// Reads are not bounds-checked: the caller must size the view for exactly the fields it reads, as
// load_stack_partial does with the 88 head bytes after the magic.
class Reader {
public:
    explicit Reader(std::string_view bytes) : m_in(bytes) {}
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(m_in[m_pos + size_t(i)])) << (8 * i);
        m_pos += 4;
        return v;
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    uint64_t u64() {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= uint64_t(uint8_t(m_in[m_pos + size_t(i)])) << (8 * i);
        m_pos += 8;
        return v;
    }
    double f64() { return std::bit_cast<double>(u64()); }

private:
    std::string_view m_in;
    size_t m_pos = 0;
};

// Doubles go to and come from the file little-endian whatever the machine.
void to_little_endian(std::vector<double>& v) {
    // On little-endian machines this does nothing. Reversing the bytes is its own inverse, so the
    // same call serves both for writing and for reading.
    if constexpr (std::endian::native == std::endian::big)
        for (double& d : v) {
            uint64_t u = std::bit_cast<uint64_t>(d), r = 0;
            // Byte i moves to position 7 - i.
            for (int i = 0; i < 8; ++i) r |= ((u >> (8 * i)) & 0xFF) << (8 * (7 - i));
            d = std::bit_cast<double>(r);
        }
}

// The marks of the records: multipoint when a frame has point pairs, else the largest
// number of marks; 0 when nothing was measured.
int record_marks(const std::vector<FrameShift>& shifts) {
    // Example: pair counts 1, 2, 1 give 2. A frame with point pairs returns 3 at once, whatever
    // the other frames hold.
    int marks = 0;
    for (const FrameShift& f : shifts) {
        if (!f.points.empty()) return 3;
        // The clamp keeps stray counts inside 0..2.
        marks = std::max(marks, std::clamp(f.pair.count, 0, 2));
    }
    return marks;
}

// ---------------------------------------------------------------- attributes

struct Attribute {
    const char* name;
    // Reads the field widened to a double.
    double (*get)(const Image&);
    // Narrows the double back to the field's own type.
    void (*set)(Image&, double);
};

// Every attribute of the result but its size and planes, which the partial holds
// itself. Numbers are written shortest-exact, so they read back bit for bit.
#define KV_ATTR(field, type) \
    Attribute { #field, [](const Image& im) { return double(im.field); }, \
                [](Image& im, double v) { im.field = static_cast<type>(v); } }
// The index text is pasted into the name, so channel_multipliers[0] is named
// "channel_multipliers.[0]" and camera_matrix[1][2] is named "camera_matrix.[1][2]".
#define KV_ATTR_AT(field, index, type) \
    Attribute { #field "." #index, [](const Image& im) { return double(im.field index); }, \
                [](Image& im, double v) { im.field index = static_cast<type>(v); } }

// Built once, on first use. Its 25 entries (9 fields, 4 multipliers, 12 matrix cells) fix both the
// line order of the text and the set of names that parse_attributes accepts.
const std::vector<Attribute>& attributes() {
    static const std::vector<Attribute> table = [] {
        std::vector<Attribute> t = {
            KV_ATTR(numbered_name, bool),       KV_ATTR(is_colour, bool),
            KV_ATTR(jpeg_quality, int32_t),     KV_ATTR(jpeg_file_size, int32_t),
            KV_ATTR(fft_original_width, int32_t), KV_ATTR(colour_model, int32_t),
            KV_ATTR(dark_rms, double),          KV_ATTR(cfa_pattern, uint32_t),
            KV_ATTR(raw_info, int32_t),
            KV_ATTR_AT(channel_multipliers, [0], float), KV_ATTR_AT(channel_multipliers, [1], float),
            KV_ATTR_AT(channel_multipliers, [2], float), KV_ATTR_AT(channel_multipliers, [3], float),
        };
        // The camera matrix, row by row.
#define KV_ROW(r)                                                                       \
    KV_ATTR_AT(camera_matrix, [r][0], float), KV_ATTR_AT(camera_matrix, [r][1], float), \
        KV_ATTR_AT(camera_matrix, [r][2], float), KV_ATTR_AT(camera_matrix, [r][3], float)
        // Rows 0..2, four columns each.
        for (const Attribute& a : {KV_ROW(0), KV_ROW(1), KV_ROW(2)}) t.push_back(a);
#undef KV_ROW
        return t;
    }();
    return table;
}
#undef KV_ATTR
#undef KV_ATTR_AT

std::string attributes_text(const Image& im) {
    std::string out;
    // fmt's default formatting of a double is the shortest text that reads back to the same value.
    for (const Attribute& a : attributes()) out += fmt::format("{}={}\n", a.name, a.get(im));
    return out;
}

// Every line must name a known attribute with a value its field holds; unknown names
// are refused rather than silently dropped.
Status parse_attributes(std::string_view text, Image& im) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        // A text without a final line end still yields its last line.
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // Empty lines are skipped, so the trailing line end of attributes_text does no harm.
        if (line.empty()) continue;
        const size_t eq = line.find('=');
        // A line with no '=' keeps its whole text as the name. Its value is then absent, so the
        // line is refused.
        const std::string_view name = line.substr(0, eq);
        const Attribute* found = nullptr;
        for (const Attribute& a : attributes())
            if (name == a.name) found = &a;
        // Values beyond 3.4e38 are refused for every field, so casting to a float field stays
        // within float's range.
        auto v = eq == std::string_view::npos ? std::nullopt
                                              : parse_double(line.substr(eq + 1), false);
        // Integer fields take integers in their range; the rest any finite float.
        if (!found || !v || !std::isfinite(*v) || std::fabs(*v) > 3.4e38)
            return {Error::format, fmt::format("partial attribute line \"{}\" is not one of ours",
                                               std::string(line.substr(0, 60)))};
        // Whether a field is whole-numbered is decided by its name: dark_rms and the multiplier
        // and matrix cells are floats, and everything else is integral, including the two bools.
        const bool integral = name != "dark_rms" && name.substr(0, 7) != "channel" &&
                              name.substr(0, 6) != "camera";
        // A value such as 2.5 for jpeg_quality is refused here.
        if (integral && *v != std::floor(*v))
            return {Error::format,
                    fmt::format("partial attribute {} is not a whole number", std::string(name))};
        // The pattern word is unsigned, the other whole numbers are signed 32-bit.
        const bool unsigned_word = name == "cfa_pattern";
        // A bool field takes any whole number in the signed range, and any nonzero value sets it
        // true.
        if (integral && (unsigned_word ? (*v < 0 || *v > 4294967295.0)
                                       : (*v < -2147483648.0 || *v > 2147483647.0)))
            return {Error::format,
                    fmt::format("partial attribute {} is out of range", std::string(name))};
        // Lines set before a refused line stay applied to im. load_stack_partial drops the whole
        // partial on refusal.
        found->set(im, *v);
    }
    return {};
}

std::string header_text(const HeaderCards& cards) {
    std::string out;
    for (const std::string& c : cards.header_lines()) {
        // A card is one line of the text; line ends cannot be part of one.
        std::string line = c;
        // Replacing line ends keeps each card on exactly one line, so parse_header gets back as
        // many cards as were written.
        std::replace(line.begin(), line.end(), '\n', ' ');
        out += line;
        out += '\n';
    }
    return out;
}

HeaderCards parse_header(std::string_view text) {
    HeaderCards cards;
    std::vector<std::string_view> lines;
    size_t pos = 0;
    // Empty lines in the middle become empty cards. A final line end yields no extra card, because
    // the loop stops at the text's end.
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    // The cards are sized to the line count first, then set by index in order.
    cards.grow_to(int(lines.size()));
    for (size_t i = 0; i < lines.size(); ++i) cards.set(int(i), lines[i]);
    return cards;
}

uint64_t values_expected(const StackPartial& p) {
    // 64-bit products: 3 planes of 10000 x 10000 already exceed a 32-bit int.
    return uint64_t(p.planes) * uint64_t(p.rows) * uint64_t(p.width);
}

// The sizes of a partial, checked before anything is allocated from them.
Status check_sizes(const StackPartial& p, uint64_t values, uint64_t coverage) {
    // The rules here hold for saving, loading, reducing and rendering alike.
    auto bad = [](std::string why) { return Status{Error::format, "partial: " + why}; };
    // The area is computed in 64 bits so that a damaged width or height cannot overflow the
    // product.
    if (p.width < 1 || p.height < 1 || int64_t(p.width) * p.height > kMaxPlaneValues)
        return bad(fmt::format("image size {} x {} out of range", p.width, p.height));
    if (p.planes != 1 && p.planes != 3) return bad(fmt::format("{} planes", p.planes));
    if (p.kind == StackPartial::Kind::band) {
        // Written as first_row > height - rows so the test cannot overflow. Example: height 100
        // and rows 30 allow first_row 0..70, and 71 is refused.
        if (p.first_row < 0 || p.rows < 1 || p.first_row > p.height - p.rows)
            return bad(fmt::format("rows {}..{} outside the image's {} rows", p.first_row,
                                   int64_t(p.first_row) + p.rows - 1, p.height));
    } else if (p.first_row != 0 || p.rows != p.height) {
        return bad("only bands hold part of the rows");
    }
    if (values != values_expected(p))
        return bad(fmt::format("{} values for {} planes of {} x {}", values, p.planes, p.width,
                               p.rows));
    // Only sums carry coverage, one coverage value per value. Every other kind must have none.
    const uint64_t want_coverage = p.kind == StackPartial::Kind::sum ? values : 0;
    if (coverage != want_coverage)
        return bad(fmt::format("{} coverage values where {} belong", coverage, want_coverage));
    // A temperature can be known for at most every frame.
    if (p.frames < 0 || p.temperature_count < 0 || p.temperature_count > p.frames)
        return bad(fmt::format("{} frames, {} with a temperature", p.frames,
                               p.temperature_count));
    // A non-finite sum would make the mean temperature in partial_image meaningless.
    if (!std::isfinite(p.temperature_sum)) return bad("undefined temperature sum");
    return {};
}

}  // namespace

Status save_stack_partial(const std::string& path, const StackPartial& partial) {
    // A size fault in data handed to save is the caller's parameter error, not a format error.
    if (Status s = check_sizes(partial, partial.values.size(), partial.coverage.size()); !s)
        return {Error::bad_parameter, s.detail()};
    const int marks = record_marks(partial.shifts);
    ShiftList records;
    // A shift list's text needs marks 1..3, so 0 (nothing measured) is written as 1 there. The
    // head keeps the true 0, and loading restores it.
    records.marks = std::max(marks, 1);
    records.frames = partial.shifts;
    // Shift lists are line-based, so an empty path or one containing a line end could not be read
    // back.
    for (FrameShift& f : records.frames)
        if (f.path.empty() || f.path.find_first_of("\r\n") != std::string::npos)
            return {Error::bad_parameter, "partial: a frame's path is empty or holds a line end"};
    // The texts are built first because their lengths go into the head.
    const std::string texts[3] = {shift_list_text(records), attributes_text(partial.attributes),
                                  header_text(partial.header)};

    Writer head;
    head.bytes().append(kMagic, sizeof kMagic);
    head.u32(kVersion);
    head.u32(uint32_t(partial.kind));
    // Eight 32-bit fields, in the order load_stack_partial reads them.
    for (int v : {partial.width, partial.height, partial.planes, partial.first_row, partial.rows,
                  partial.frames, marks, partial.temperature_count})
        head.i32(v);
    head.f64(partial.temperature_sum);
    head.u64(partial.values.size());
    head.u64(partial.coverage.size());
    for (const std::string& t : texts) head.u64(t.size());

    AtomicFile file;
    if (Status s = file.open(path); !s) return s;
    if (Status s = file.write(head.bytes()); !s) return s;
    for (const std::vector<double>* array : {&partial.values, &partial.coverage}) {
        // Little-endian memory is written as it stands. Otherwise a swapped copy is written,
        // leaving the const partial untouched.
        if constexpr (std::endian::native == std::endian::little) {
            if (Status s = file.write(array->data(), array->size() * sizeof(double)); !s)
                return s;
        } else {
            std::vector<double> copy = *array;
            to_little_endian(copy);
            if (Status s = file.write(copy.data(), copy.size() * sizeof(double)); !s) return s;
        }
    }
    for (const std::string& t : texts)
        if (Status s = file.write(t); !s) return s;
    // Every earlier failure returns before the commit is reached.
    return file.commit();
}

Result<StackPartial> load_stack_partial(const std::string& path) {
    // The file is closed on every return path.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"),
                                                      &std::fclose);
    if (!f) return Status{Error::io, "cannot open " + path};
    std::error_code ec;
    const uintmax_t file_size = std::filesystem::file_size(path, ec);
    if (ec) return Status{Error::io, "cannot read the size of " + path};
    auto refuse = [&path](const std::string& why) {
        return Status{Error::format, path + ": " + why};
    };
    // Any file too short for the head is refused before a read is attempted.
    if (file_size < kHeadBytes) return refuse("too short for a partial stack");
    std::string head_bytes(kHeadBytes, '\0');
    if (std::fread(head_bytes.data(), 1, kHeadBytes, f.get()) != kHeadBytes)
        return Status{Error::io, "cannot read " + path};
    if (std::memcmp(head_bytes.data(), kMagic, sizeof kMagic) != 0)
        return refuse("not a partial stack");
    Reader head(std::string_view(head_bytes).substr(sizeof kMagic));
    const uint32_t version = head.u32();
    if (version != kVersion)
        return refuse(fmt::format("partial stack of version {}; this program reads {}", version,
                                  kVersion));
    const uint32_t kind = head.u32();
    // Kinds past band, the last enumerator, are refused before the cast to Kind.
    if (kind > uint32_t(StackPartial::Kind::band))
        return refuse(fmt::format("unknown kind {}", kind));
    StackPartial p;
    p.kind = StackPartial::Kind(kind);
    p.width = head.i32();
    p.height = head.i32();
    p.planes = head.i32();
    p.first_row = head.i32();
    p.rows = head.i32();
    p.frames = head.i32();
    const int32_t marks = head.i32();
    p.temperature_count = head.i32();
    p.temperature_sum = head.f64();
    const uint64_t values = head.u64(), coverage = head.u64();
    uint64_t text_bytes[3];
    for (uint64_t& t : text_bytes) t = head.u64();

    // The sizes come straight from the file, so they are checked before anything is allocated from
    // them.
    if (Status s = check_sizes(p, values, coverage); !s) return refuse(s.detail());
    if (marks < 0 || marks > 3) return refuse(fmt::format("shift records with {} marks", marks));
    // check_sizes bounds the value counts and each text is capped, so this sum cannot overflow.
    // Example: a one-plane 100 x 50 sum gives 96 + 10000 * 8 bytes plus the three texts.
    uint64_t expected = kHeadBytes + (values + coverage) * sizeof(double);
    for (uint64_t t : text_bytes) {
        if (t > kMaxTextBytes) return refuse("a text part beyond any partial's");
        expected += t;
    }
    // An exact match catches both a file that was cut short and one with trailing bytes.
    if (expected != file_size)
        return refuse(fmt::format("{} bytes where its sizes give {} (cut short or damaged)",
                                  file_size, expected));

    // Allocation happens only now that every size has been checked against the file's real size.
    p.values.resize(values);
    p.coverage.resize(coverage);
    for (std::vector<double>* array : {&p.values, &p.coverage}) {
        if (std::fread(array->data(), sizeof(double), array->size(), f.get()) != array->size())
            return Status{Error::io, "cannot read " + path};
        // Swaps back on big-endian machines.
        to_little_endian(*array);
    }
    std::string texts[3];
    for (int i = 0; i < 3; ++i) {
        texts[i].resize(text_bytes[i]);
        if (std::fread(texts[i].data(), 1, texts[i].size(), f.get()) != texts[i].size())
            return Status{Error::io, "cannot read " + path};
    }

    // The shift list parser refuses marks outside 1..3, which is why save wrote at least 1.
    auto records = parse_shift_list(texts[0]);
    if (!records) return refuse("shift records: " + records.status().detail());
    p.shifts = std::move(records->frames);
    // The mark count from the head replaces the count read from the text, so 0 comes back when
    // nothing was measured. Multipoint records keep their own counts.
    for (FrameShift& s : p.shifts)
        if (marks < 3) s.pair.count = marks;
    if (Status s = parse_attributes(texts[1], p.attributes); !s) return refuse(s.detail());
    // The size fields come from the head, not from the attribute text, which does not hold them.
    p.attributes.width = p.width;
    p.attributes.height = p.height;
    p.attributes.plane_count = p.planes;
    p.header = parse_header(texts[2]);
    return p;
}

// Taken by value so the first partial and the shift records can be moved rather than copied.
Result<StackPartial> reduce_partials(std::vector<StackPartial> partials) {
    if (partials.empty()) return Status{Error::bad_parameter, "no partial stacks to reduce"};
    const StackPartial& first = partials.front();
    for (size_t i = 1; i < partials.size(); ++i) {
        const StackPartial& p = partials[i];
        auto differs = [&](const char* what, auto a, auto b) {
            return Status{Error::format,
                          fmt::format("partial {} differs from partial 1 in its {}: {} against {}",
                                      i + 1, what, a, b)};
        };
        if (p.kind != first.kind) return differs("kind", kind_name(first.kind), kind_name(p.kind));
        if (p.width != first.width) return differs("width", first.width, p.width);
        if (p.height != first.height) return differs("height", first.height, p.height);
        if (p.planes != first.planes) return differs("planes", first.planes, p.planes);
        if (p.attributes.colour_model != first.attributes.colour_model)
            return differs("colour model", first.attributes.colour_model,
                           p.attributes.colour_model);
        if (p.attributes.cfa_pattern != first.attributes.cfa_pattern)
            return differs("mosaic pattern", first.attributes.cfa_pattern,
                           p.attributes.cfa_pattern);
        // Every band covers all frames of the stack, so their frame counts must agree.
        if (first.kind == StackPartial::Kind::band && p.frames != first.frames)
            return differs("frame count", first.frames, p.frames);
    }
    // Sizes are checked against the vectors actually held, so the copying and element-wise loops
    // below stay in bounds.
    for (size_t i = 0; i < partials.size(); ++i)
        if (Status s = check_sizes(partials[i], partials[i].values.size(),
                                   partials[i].coverage.size());
            !s)
            return Status{Error::format, fmt::format("partial {}: {}", i + 1, s.detail())};

    if (first.kind == StackPartial::Kind::band) {
        std::vector<size_t> order(partials.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        // The sort is stable, so bands sharing a first row keep their given order. The overlap
        // test then refuses the later one.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return partials[a].first_row < partials[b].first_row;
        });
        // next is the first row not yet covered. Example: height 100 with bands 0..39 and 40..99
        // gives next 40, then 100, which passes. A band starting at 30 would overlap.
        int next = 0;
        for (size_t i : order) {
            const StackPartial& p = partials[i];
            if (p.first_row < next)
                return Status{Error::format,
                              fmt::format("partial {} (rows {}..{}) overlaps rows already given",
                                          i + 1, p.first_row, p.first_row + p.rows - 1)};
            if (p.first_row > next)
                return Status{Error::format,
                              fmt::format("rows {}..{} are in no partial", next, p.first_row - 1)};
            next = p.first_row + p.rows;
        }
        if (next != first.height)
            return Status{Error::format,
                          fmt::format("rows {}..{} are in no partial", next, first.height - 1)};
        // Frames, shifts, attributes and header come from the lowest band.
        StackPartial out = partials[order[0]];
        const size_t width = size_t(first.width), height = size_t(first.height);
        out.first_row = 0;
        out.rows = first.height;
        out.values.assign(size_t(first.planes) * height * width, 0.0);
        for (size_t i : order) {
            const StackPartial& p = partials[i];
            const size_t rows = size_t(p.rows);
            // Values are plane-major. Example: width 10, height 100 and a band at row 40 with 60
            // rows copy 600 values of plane 1 from offset 600 to offset (100 + 40) * 10 = 1400.
            for (size_t plane = 0; plane < size_t(p.planes); ++plane)
                std::copy_n(p.values.begin() + std::ptrdiff_t(plane * rows * width),
                            rows * width,
                            out.values.begin() +
                                std::ptrdiff_t((plane * height + size_t(p.first_row)) * width));
        }
        return out;
    }

    // Sums, minima and maxima: the frames of one stack, each in exactly one partial.
    std::set<std::string> seen;
    // Duplicate paths are refused across partials and within one partial alike.
    for (size_t i = 0; i < partials.size(); ++i)
        for (const FrameShift& f : partials[i].shifts)
            if (!seen.insert(f.path).second)
                return Status{Error::format,
                              fmt::format("frame {} is in more than one partial (again in "
                                          "partial {})",
                                          f.path, i + 1)};

    // partials[0] is moved from and is not read again.
    StackPartial out = std::move(partials.front());
    for (size_t i = 1; i < partials.size(); ++i) {
        StackPartial& p = partials[i];
        // The earlier checks give every partial the same value count.
        const size_t n = out.values.size();
        switch (out.kind) {
            case StackPartial::Kind::sum:
                // Coverage adds with the values, so partial_image can later divide each total by
                // how many frames reached it.
                for (size_t k = 0; k < n; ++k) out.values[k] += p.values[k];
                for (size_t k = 0; k < n; ++k) out.coverage[k] += p.coverage[k];
                break;
            case StackPartial::Kind::minimum:
            case StackPartial::Kind::maximum: {
                const bool smaller = out.kind == StackPartial::Kind::minimum;
                for (size_t k = 0; k < n; ++k) {
                    const double a = out.values[k], b = p.values[k];
                    // An undefined value in p never replaces anything, and an undefined value in
                    // out is replaced by any defined one. Example for minima: 5 against 3 gives 3.
                    if (!is_defined(float(b))) continue;
                    if (!is_defined(float(a)) || (smaller ? b < a : b > a)) out.values[k] = b;
                }
                break;
            }
            // Bands have already returned above.
            case StackPartial::Kind::band: break;
        }
        out.frames += p.frames;
        out.temperature_sum += p.temperature_sum;
        out.temperature_count += p.temperature_count;
        // Shift records are appended in partial order.
        for (FrameShift& f : p.shifts) out.shifts.push_back(std::move(f));
    }
    return out;
}

Result<Image> partial_image(const StackPartial& partial, HeaderCards& header) {
    if (Status s = check_sizes(partial, partial.values.size(), partial.coverage.size()); !s)
        return s;
    // Bands must be reduced into the whole image first.
    if (partial.first_row != 0 || partial.rows != partial.height)
        return Status{Error::format,
                      fmt::format("partial holds rows {}..{} of {}: the other bands are missing",
                                  partial.first_row, partial.first_row + partial.rows - 1,
                                  partial.height)};
    // The attributes are copied, then the size fields are set from the partial itself.
    Image im = partial.attributes;
    im.width = partial.width;
    im.height = partial.height;
    im.plane_count = partial.planes;
    im.is_colour = partial.planes == 3;
    im.allocate(partial.planes);
    const size_t n = im.pixel_count();
    const double frames = partial.frames;
    for (int p = 1; p <= partial.planes; ++p) {
        float* dst = im.plane(p).data();
        const double* v = partial.values.data() + size_t(p - 1) * n;
        if (partial.kind == StackPartial::Kind::sum) {
            const double* c = partial.coverage.data() + size_t(p - 1) * n;
            for (size_t k = 0; k < n; ++k)
                dst[k] = c[k] > 0 ? float(v[k] / c[k] * frames) : kTransparent;
        } else {
            for (size_t k = 0; k < n; ++k) {
                const float f = float(v[k]);
                // Minima and maxima without a defined value become transparent.
                dst[k] = is_defined(f) ? f : kTransparent;
            }
        }
    }
    // The statistics are recomputed after every plane is filled.
    recompute_statistics(im);
    header = partial.header;
    // The mean temperature is set only when some frame had one, which also avoids dividing by
    // zero.
    if (partial.temperature_count > 0)
        header.set_real("CCD-TEMP", partial.temperature_sum / partial.temperature_count);
    return im;
}

}  // namespace kv
