#include "io/fits_compressed.h"

#include <dlfcn.h>
#include <fitsio.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <type_traits>

namespace kv::detail {
namespace {

// The library is loaded on first use, not at program start: it brings some thirty shared
// libraries of its own (network access among them), which every start of the program
// would otherwise load, for the few files that need it.
struct Library {
    decltype(&ffomem) open_memfile = nullptr;
    decltype(&ffmahd) movabs_hdu = nullptr;
    decltype(&fits_is_compressed_image) is_compressed_image = nullptr;
    decltype(&ffgpxvll) read_pixll = nullptr;
    decltype(&ffclos) close_file = nullptr;
    decltype(&ffgerr) get_errstatus = nullptr;
    decltype(&ffcmsg) clear_errmsg = nullptr;
    bool loaded = false;
};

const Library& library() {
    static Library lib;
    static std::once_flag once;
    std::call_once(once, [] {
        void* h = nullptr;
        for (const char* name : {"libcfitsio.so.10", "libcfitsio.so.9", "libcfitsio.so"})
            if ((h = dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
        if (!h) return;
        auto get = [h](auto& fn, const char* symbol) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h, symbol));
            return fn != nullptr;
        };
        lib.loaded = get(lib.open_memfile, "ffomem") && get(lib.movabs_hdu, "ffmahd") &&
                     get(lib.is_compressed_image, "fits_is_compressed_image") &&
                     get(lib.read_pixll, "ffgpxvll") && get(lib.close_file, "ffclos") &&
                     get(lib.get_errstatus, "ffgerr") && get(lib.clear_errmsg, "ffcmsg");
    });
    return lib;
}

fitsfile* handle(void* p) {
    return static_cast<fitsfile*>(p);
}

// The library's reason for a failure, its message stack cleared for the next call.
Status refused(int status, const std::string& what) {
    char text[FLEN_ERRMSG] = {};
    library().get_errstatus(status, text);
    library().clear_errmsg();
    return {Error::format, what + ": " + text};
}

}  // namespace

Result<std::unique_ptr<CompressedFits>> CompressedFits::open(std::string_view bytes, int hdu) {
    const Library& lib = library();
    if (!lib.loaded)
        return Status{Error::unsupported,
                      "this compressed image needs cfitsio (libcfitsio10), which is not installed"};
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
    lib.open_memfile(&f, "memory.fits", READONLY, &c->m_buffer, &c->m_buffer_size, 0, nullptr,
                     &status);
    if (status) return refused(status, "the compressed image cannot be opened");
    c->m_file = f;
    int type = 0;
    if (lib.movabs_hdu(f, hdu + 1, &type, &status))
        return refused(status, "the compressed image's HDU cannot be reached");
    if (!lib.is_compressed_image(f, &status) || status)
        return Status{Error::format, "the HDU is not a compressed image"};
    return c;
}

CompressedFits::~CompressedFits() {
    int status = 0;
    if (m_file) library().close_file(handle(m_file), &status);
    if (library().loaded) library().clear_errmsg();
}

Status CompressedFits::read_rows(int plane, int64_t row, int64_t rows, int64_t width,
                                 double* out) {
    LONGLONG first[3] = {1, LONGLONG(row) + 1, LONGLONG(plane) + 1};
    double null_value = std::numeric_limits<double>::quiet_NaN();
    int any = 0, status = 0;
    if (library().read_pixll(handle(m_file), TDOUBLE, first, LONGLONG(rows * width), &null_value,
                             out, &any, &status))
        return refused(status, "a compressed tile cannot be decompressed");
    return Status::success();
}

}  // namespace kv::detail
