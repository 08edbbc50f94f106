#include "io/fits_compressed.h"

#include <fitsio.h>

#include <cmath>
#include <limits>

namespace kv::detail {
namespace {

fitsfile* handle(void* p) {
    return static_cast<fitsfile*>(p);
}

// The library's reason for a failure, its message stack cleared for the next call.
Status refused(int status, const std::string& what) {
    char text[FLEN_ERRMSG] = {};
    fits_get_errstatus(status, text);
    fits_clear_errmsg();
    return {Error::format, what + ": " + text};
}

}  // namespace

Result<std::unique_ptr<CompressedFits>> CompressedFits::open(std::string_view bytes, int hdu) {
    std::unique_ptr<CompressedFits> c(new CompressedFits);
    fitsfile* f = nullptr;
    int status = 0;
    // The library reads memory files in whole 2880-byte records, also the last one: it
    // gets a copy padded with zeros to whole records, so that it never reads past the
    // bytes. It keeps the addresses of the pointer and the size, which live in the
    // object; read only, it never writes into or grows the buffer.
    c->m_padded.assign(bytes.begin(), bytes.end());
    c->m_padded.resize((bytes.size() + 2879) / 2880 * 2880, '\0');
    c->m_buffer = c->m_padded.data();
    c->m_buffer_size = c->m_padded.size();
    fits_open_memfile(&f, "memory.fits", READONLY, &c->m_buffer, &c->m_buffer_size, 0, nullptr,
                      &status);
    if (status) return refused(status, "the compressed image cannot be opened");
    c->m_file = f;
    int type = 0;
    if (fits_movabs_hdu(f, hdu + 1, &type, &status))
        return refused(status, "the compressed image's HDU cannot be reached");
    if (!fits_is_compressed_image(f, &status) || status)
        return Status{Error::format, "the HDU is not a compressed image"};
    return c;
}

CompressedFits::~CompressedFits() {
    int status = 0;
    if (m_file) fits_close_file(handle(m_file), &status);
    fits_clear_errmsg();
}

Status CompressedFits::read_rows(int plane, int64_t row, int64_t rows, int64_t width,
                                 double* out) {
    LONGLONG first[3] = {1, LONGLONG(row) + 1, LONGLONG(plane) + 1};
    double null_value = std::numeric_limits<double>::quiet_NaN();
    int any = 0, status = 0;
    if (fits_read_pixll(handle(m_file), TDOUBLE, first, LONGLONG(rows * width), &null_value,
                        out, &any, &status))
        return refused(status, "a compressed tile cannot be decompressed");
    return Status::success();
}

}  // namespace kv::detail
