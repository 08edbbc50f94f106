#include "io/ppm_format.h"

#include <cstring>

#include "core/numbers.h"

namespace kv {

Result<PpmHeader> read_ppm_header(std::string_view f) {
    if (f.size() < 2 || f[0] != 'P' || (f[1] != '5' && f[1] != '6'))
        return Status{Error::bad_header, "not a binary PPM/PGM file"};
    PpmHeader h;
    h.channels = f[1] == '6' ? 3 : 1;
    size_t at = 2;
    // Tokens are separated by any byte below '!'; the separator after the third one
    // ends the header.
    int64_t numbers[3] = {};
    for (int64_t& number : numbers) {
        while (at < f.size() && static_cast<uint8_t>(f[at]) < '!') ++at;
        size_t start = at;
        while (at < f.size() && static_cast<uint8_t>(f[at]) >= '!') ++at;
        std::string_view token = f.substr(start, at - start);
        auto value = token.size() <= 10 ? parse_int(token) : std::nullopt;
        if (!value || *value < 0) return Status{Error::bad_header, "PPM header does not read"};
        number = *value;
    }
    if (at >= f.size()) return Status{Error::bad_header, "PPM header without pixel data"};
    const int64_t width = numbers[0], height = numbers[1], max_value = numbers[2];
    if (width < 1 || height < 1 || width > kMaxPpmSide || height > kMaxPpmSide)
        return Status{Error::too_large, "PPM size outside 1..40000"};
    if (max_value < 1 || max_value > 65535)
        return Status{Error::bad_header, "PPM maximum value outside 1..65535"};
    h.width = int(width);
    h.height = int(height);
    h.bits = max_value > 255 ? 16 : 8;
    h.data_offset = at + 1;
    return h;
}

Result<Picture> decode_ppm(std::string_view f) {
    auto header = read_ppm_header(f);
    if (!header) return header.status();
    const int64_t width = header->width;
    const int channels = header->channels;
    const size_t at = header->data_offset;
    const size_t row_bytes = size_t(width) * size_t(channels) * (header->bits == 16 ? 2 : 1);
    // Rows missing at the end read as 0, but a header that promises more than eight times
    // what the file holds describes no cut-off file; refused before the allocation.
    if (Status s = check_picture_size(width, header->height); !s) return s;
    if (int64_t(width) * header->height > kSmallPicturePixels &&
        (f.size() - at) < row_bytes * size_t(header->height) / 8)
        return Status{Error::format, "PPM file holds far less pixel data than its size needs"};
    Picture pic;
    pic.width = int(width);
    pic.height = header->height;
    pic.channels = channels;
    pic.bits = header->bits;
    if (Status s = allocate_picture(pic); !s) return s;
    const size_t rows_present = std::min<size_t>(size_t(pic.height), (f.size() - at) / row_bytes);
    // Whole rows only: a partial last row is a row beyond the end and stays 0.
    const auto* src = reinterpret_cast<const uint8_t*>(f.data()) + at;
    if (pic.bits == 8) {
        std::memcpy(pic.data.data(), src, rows_present * row_bytes);
    } else {
        uint16_t* dst = pic.samples16();
        const size_t n = rows_present * row_bytes / 2;
        for (size_t i = 0; i < n; ++i)
            dst[i] = static_cast<uint16_t>((src[2 * i] << 8) | src[2 * i + 1]);
    }
    return pic;
}

}  // namespace kv
