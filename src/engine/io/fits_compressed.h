#pragma once
// Tile-compressed FITS images (an image stored in a binary table, ZIMAGE = T: Rice, GZIP,
// HCOMPRESS, PLIO, quantised floats), decompressed by the field's reference library. The
// only place that library is seen; the reader reads the header itself and asks the
// library for rows of physical values.

#include <memory>
#include <string>
#include <string_view>

#include "core/status.h"

namespace kv::detail {

class CompressedFits {
public:
    /// Opens HDU `hdu` (0: the primary) of a FITS file held in `bytes` (copied), which the
    /// reader has checked and written for it. Error::format when the HDU is not a
    /// compressed image or the library refuses it.
    static Result<std::unique_ptr<CompressedFits>> open(std::string_view bytes, int hdu);
    ~CompressedFits();
    CompressedFits(const CompressedFits&) = delete;
    CompressedFits& operator=(const CompressedFits&) = delete;

    /// `rows` x `width` physical values (BZERO and BSCALE applied, no data as NaN) from
    /// row `row` on (from 0, in file order) of plane `plane` (from 0). Error::format on a
    /// damaged tile.
    Status read_rows(int plane, int64_t row, int64_t rows, int64_t width, double* out);

private:
    CompressedFits() = default;
    void* m_file = nullptr;  // the library's handle
    void* m_buffer = nullptr;  // a file in memory: its bytes and size, as the library holds them
    size_t m_buffer_size = 0;
    std::string m_padded;
};

}  // namespace kv::detail
