/*
 * Reads and writes TIFF pictures through libtiff. decode_tiff opens the file from memory through
 * the mem_ callbacks and keeps libtiff's first error text for its refusals. It checks the declared
 * size against the file, then routes the picture: read_direct takes grey or RGB samples,
 * read_rgb_alpha takes RGB with alpha, and read_bitmap uses libtiff's RGBA decoding for the rest.
 * read_tiff_planes streams the simplest strip layouts from disk into float planes and leaves every
 * other file to decode_tiff. tiff16_header and encode_tiff16 write uncompressed 16-bit
 * little-endian files.
 */
#include "io/tiff_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <array>
#include <memory>

namespace kv {
namespace {

// Largest tile buffer taken whatever the picture's size (1024 x 1024 RGB at 16 bits).
constexpr uint64_t kMaxTileBytes = uint64_t{6} << 20;

// A read-only view of the file for the libtiff callbacks. A seek may move at past size, after
// which reads return nothing.
struct MemoryFile {
    const char* data;
    toff_t size;
    toff_t at;
};

tmsize_t mem_read(thandle_t h, void* out, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    if (n < 0) return -1;
    // No bytes are left once a seek has gone beyond the end, so the copy below reads nothing.
    toff_t left = f->at < f->size ? f->size - f->at : 0;
    toff_t take = std::min<toff_t>(left, static_cast<toff_t>(n));
    std::memcpy(out, f->data + f->at, static_cast<size_t>(take));
    f->at += take;
    return static_cast<tmsize_t>(take);
}
tmsize_t mem_write(thandle_t, void*, tmsize_t) {
    return -1;
}
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    toff_t base = whence == SEEK_CUR ? f->at : whence == SEEK_END ? f->size : 0;
    f->at = base + off;
    return f->at;
}
int mem_close(thandle_t) {
    return 0;
}
toff_t mem_size(thandle_t h) {
    return static_cast<MemoryFile*>(h)->size;
}
int mem_map(thandle_t h, void** base, toff_t* size) {
    auto* f = static_cast<MemoryFile*>(h);
    *base = const_cast<char*>(f->data);  // libtiff only reads a read-only mapping
    *size = f->size;
    return 1;
}
void mem_unmap(thandle_t, void*, toff_t) {}

// Keeps only the first error of an open or read, cut to 255 characters by the buffer, and drops
// later ones. user is the error string passed in by decode_tiff or read_tiff_planes.
int keep_error(TIFF*, void* user, const char*, const char* fmt, va_list args) {
    auto* text = static_cast<std::string*>(user);
    if (text->empty()) {
        char buffer[256];
        std::vsnprintf(buffer, sizeof buffer, fmt, args);
        *text = buffer;
    }
    return 1;
}
int ignore_warning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// A file read through its descriptor: libtiff asks for the directory and then one
// strip (uncompressed single strips are chopped into rows) at a time.
struct DiskFile {
    int fd;
    // The length from fstat, reported to libtiff as the file size.
    toff_t size;
};

tmsize_t disk_read(thandle_t h, void* out, tmsize_t n) {
    auto* f = static_cast<DiskFile*>(h);
    if (n < 0) return -1;
    size_t got = 0;
    // Loops until n bytes arrive, retrying interrupted reads. End of file or an error returns the
    // count read so far.
    while (got < static_cast<size_t>(n)) {
        ssize_t r = ::read(f->fd, static_cast<char*>(out) + got, static_cast<size_t>(n) - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<tmsize_t>(got);
}
toff_t disk_seek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<DiskFile*>(h);
    off_t at = ::lseek(f->fd, static_cast<off_t>(off), whence);
    return at < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(at);
}
toff_t disk_size(thandle_t h) {
    return static_cast<DiskFile*>(h)->size;
}
// No mapping: a file cut short by another program while mapped would stop the program.
int disk_no_map(thandle_t, void**, toff_t*) {
    return 0;
}

struct FdCloser {
    void operator()(int* fd) const { ::close(*fd); }
};

// One stored row into floats: the first `keep` of every `step` samples go to the planes
// (grey: one plane; contiguous RGB: three); `invert` turns grey stored with white as zero
// round as read_direct does.
template <class T>
void row_to_planes(const T* src, size_t width, int step, int keep, bool invert,
                   std::array<float*, 3> dst) {
    // Handles one kept sample per pixel: grey, or one plane of a separately stored picture, where
    // dst[0] is that plane.
    if (keep == 1) {
        float* d = dst[0];
        if (invert) {
            const unsigned top = sizeof(T) == 2 ? 65535u : 255u;
            // With inversion, an 8-bit 0 becomes 255 and a 16-bit 1000 becomes 64535.
            for (size_t x = 0; x < width; ++x) d[x] = float(T(top - src[size_t(step) * x]));
        } else if (step == 1) {
            for (size_t x = 0; x < width; ++x) d[x] = float(src[x]);
        } else {
            for (size_t x = 0; x < width; ++x) d[x] = float(src[size_t(step) * x]);
        }
        return;
    }
    float* r = dst[0];
    float* g = dst[1];
    float* b = dst[2];
    for (size_t x = 0; x < width; ++x, src += step) {
        r[x] = float(src[0]);
        g[x] = float(src[1]);
        b[x] = float(src[2]);
    }
}

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

Status refused(const std::string& what) {
    return picture_refusal(Error::unsupported, "TIFF file", what, "layout not supported");
}

// libtiff reports most read errors through the handler; some return codes come without.
Status damaged(const std::string& error) {
    return picture_refusal(Error::format, "TIFF file", error, "damaged file");
}

// Reads the samples as stored, the first `keep` samples of each pixel.
// Tiled files: every tile is read once and its part inside the image copied.
Status read_tiles(TIFF* tif, uint32_t width, uint32_t height, uint16_t spp, bool contig, int keep,
                  Picture& pic, const std::string& error) {
    // A tile size stays 0 when its tag is absent, which the check below refuses.
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    const size_t bytes = size_t(pic.bits / 8);
    const size_t per_pixel = contig ? spp : 1;
    // The stored tile size must equal the computed one, so every copy below stays inside the tile
    // buffer.
    if (tw == 0 || th == 0 ||
        uint64_t(TIFFTileSize64(tif)) != uint64_t(tw) * th * per_pixel * bytes)
        return Status{Error::format, "TIFF file: unexpected tile size"};
    // Tiles are a few hundred pixels wide; one tile buffer must not cost more than the
    // picture itself can (a tiny picture may still sit in one ordinary tile).
    if (uint64_t(tw) * th * per_pixel * bytes > std::max<uint64_t>(kMaxTileBytes, pic.data.size()))
        return Status{Error::format, "TIFF file: tiles larger than the picture allows"};
    std::vector<uint8_t> tile(size_t(tw) * th * per_pixel * bytes);
    // Contiguous tiles hold every sample of a pixel and are read once. Separate planes are read
    // once per kept channel, with p as the sample index.
    const int planes = contig ? 1 : keep;
    for (int p = 0; p < planes; ++p)
        for (uint32_t y0 = 0; y0 < height; y0 += th)
            for (uint32_t x0 = 0; x0 < width; x0 += tw) {
                if (TIFFReadTile(tif, tile.data(), x0, y0, 0, static_cast<uint16_t>(p)) < 0)
                    return damaged(error);
                // Tiles at the right and bottom edges reach past the picture, so only their inner
                // part is copied. Width 1000 with 256-wide tiles leaves 232 columns in the last
                // tile.
                for (uint32_t y = y0; y < std::min(height, y0 + th); ++y)
                    for (uint32_t x = x0; x < std::min(width, x0 + tw); ++x) {
                        const uint8_t* src =
                            tile.data() + ((size_t(y - y0) * tw + (x - x0)) * per_pixel) * bytes;
                        // The picture interleaves keep samples per pixel, and a separate plane p
                        // writes only sample p.
                        uint8_t* dst = pic.data.data() +
                                       ((size_t(y) * width + x) * size_t(keep) + size_t(p)) * bytes;
                        // Contiguous pixels copy their first keep samples, dropping any further
                        // ones such as alpha. Separate planes copy one sample.
                        std::memcpy(dst, src, (contig ? size_t(keep) : 1) * bytes);
                    }
            }
    return Status::success();
}

// Sets the picture's size, channel count (keep) and bits before allocate_picture. It then reads
// tiles or scanlines, narrowing the stored spp samples per pixel to keep.
Status read_samples(TIFF* tif, uint32_t width, uint32_t height, uint16_t spp, uint16_t bps,
                    int keep, Picture& pic, const std::string& error) {
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    pic.width = static_cast<int>(width);
    pic.height = static_cast<int>(height);
    pic.channels = keep;
    pic.bits = bps;
    if (Status s = allocate_picture(pic); !s) return s;
    const size_t bytes = bps / 8;
    const bool contig = planar == PLANARCONFIG_CONTIG;
    if (TIFFIsTiled(tif)) return read_tiles(tif, width, height, spp, contig, keep, pic, error);
    const size_t line_bytes = size_t(width) * (contig ? spp : 1) * bytes;
    // The stored row size must match the computed one, so each read and copy below fits line and
    // dst.
    if (static_cast<size_t>(TIFFScanlineSize64(tif)) != line_bytes)
        return Status{Error::format, "TIFF file: unexpected row size"};
    std::vector<uint8_t> line(line_bytes);
    const size_t row_bytes = size_t(width) * size_t(keep) * bytes;
    const int planes = contig ? 1 : keep;
    for (int p = 0; p < planes; ++p)
        for (uint32_t y = 0; y < height; ++y) {
            uint8_t* dst = pic.data.data() + size_t(y) * row_bytes;
            // When every stored sample is kept, a row is read straight into the picture with no
            // copy.
            if (contig && keep == spp) {
                if (TIFFReadScanline(tif, dst, y, 0) < 0)
                    return damaged(error);
                continue;
            }
            // Otherwise each row goes through line, and for separate planes p names the plane
            // being read.
            if (TIFFReadScanline(tif, line.data(), y, static_cast<uint16_t>(p)) < 0)
                return damaged(error);
            for (size_t x = 0; x < width; ++x) {
                if (contig)
                    std::memcpy(dst + x * size_t(keep) * bytes, line.data() + x * spp * bytes,
                                size_t(keep) * bytes);
                else
                    std::memcpy(dst + (x * size_t(keep) + size_t(p)) * bytes,
                                line.data() + x * bytes, bytes);
            }
        }
    return Status::success();
}

// Reads unsigned grey or RGB samples as stored and keeps all of them. Other layouts are refused
// with the layout named in the message.
Result<TiffPicture> read_direct(TIFF* tif, uint32_t width, uint32_t height, uint16_t spp,
                                uint16_t bps, uint16_t photometric, std::string& error) {
    uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    if ((spp != 1 && spp != 3) || (bps != 8 && bps != 16))
        return refused(std::to_string(spp) + " samples of " + std::to_string(bps) +
                       " bits per pixel; only 1 or 3 samples of 8 or 16 bits are read");
    if (format != SAMPLEFORMAT_UINT) return refused("samples are not unsigned integers");
    TiffPicture out;
    out.direct = true;
    Picture& pic = out.picture;
    if (Status s = read_samples(tif, width, height, spp, bps, spp, pic, error); !s) return s;
    // Samples arrive in the machine's byte order (libtiff swaps). Grey stored with white
    // as zero is turned round so that brighter is always larger.
    if (photometric == PHOTOMETRIC_MINISWHITE) {
        if (bps == 16) {
            uint16_t* s = pic.samples16();
            for (size_t i = 0; i < pic.sample_count(); ++i) s[i] = uint16_t(65535 - s[i]);
        } else {
            for (uint8_t& v : pic.data) v = uint8_t(255 - v);
        }
    }
    return out;
}

// RGB with an alpha sample: the colours as stored, alpha dropped, as an 8-bit bitmap.
// (libtiff's RGBA interface would multiply the colours by alpha and darken them.)
Result<TiffPicture> read_rgb_alpha(TIFF* tif, uint32_t width, uint32_t height, uint16_t spp,
                                   uint16_t bps, std::string& error) {
    // Reads three of the four samples, so alpha never reaches the picture. An 8-bit result is used
    // as it is.
    TiffPicture out;
    Picture wide;
    if (Status s = read_samples(tif, width, height, spp, bps, 3, wide, error); !s) return s;
    if (bps == 8) {
        out.picture = std::move(wide);
        return out;
    }
    Picture& pic = out.picture;
    pic.width = wide.width;
    pic.height = wide.height;
    pic.channels = 3;
    pic.bits = 8;
    if (Status s = allocate_picture(pic); !s) return s;
    const uint16_t* src = wide.samples16();
    // Rounds 16 bits to 8: (65535 + 128) / 257 = 255 and (32768 + 128) / 257 = 128.
    for (size_t i = 0; i < pic.sample_count(); ++i)
        pic.data[i] = static_cast<uint8_t>((uint32_t(src[i]) + 128) / 257);
    return out;
}

// Uses libtiff's own decoding to 8-bit RGBA for layouts the readers above do not take, and drops
// alpha.
Result<TiffPicture> read_bitmap(TIFF* tif, uint32_t width, uint32_t height, std::string& error) {
    TiffPicture out;
    Picture& pic = out.picture;
    pic.width = static_cast<int>(width);
    pic.height = static_cast<int>(height);
    pic.channels = 3;
    pic.bits = 8;
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif, message)) return refused(message);
    if (Status s = allocate_picture(pic); !s) return s;
    std::vector<uint32_t> rgba;
    try {
        // A width times height too large for memory throws bad_alloc, which becomes an
        // out-of-memory result.
        rgba.resize(size_t(width) * height);
    } catch (const std::bad_alloc&) {
        return Status{Error::out_of_memory, "no memory for the picture"};
    }
    // ORIENTATION_TOPLEFT puts the first row at the top whatever the file's orientation. The last
    // argument stops at the first error.
    if (!TIFFReadRGBAImageOriented(tif, width, height, rgba.data(), ORIENTATION_TOPLEFT, 1))
        return damaged(error);
    for (size_t i = 0; i < rgba.size(); ++i) {
        pic.data[3 * i] = static_cast<uint8_t>(TIFFGetR(rgba[i]));
        pic.data[3 * i + 1] = static_cast<uint8_t>(TIFFGetG(rgba[i]));
        pic.data[3 * i + 2] = static_cast<uint8_t>(TIFFGetB(rgba[i]));
    }
    return out;
}

// Little-endian writers for the TIFF header. The be forms serve the image-resource block, which is
// big-endian.
void put16(std::string& s, size_t at, uint16_t v) {
    s[at] = char(v & 0xFF);
    s[at + 1] = char(v >> 8);
}
void put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}
void put32be(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char((v >> (8 * (3 - i))) & 0xFF);
}
void put16be(std::string& s, size_t at, uint16_t v) {
    s[at] = char(v >> 8);
    s[at + 1] = char(v & 0xFF);
}

// The image-resource block of tag 34377: a resolution record (72 pixels per inch, shown
// in centimetres) followed by one empty plug-in record that fills the block to its size.
void put_resources(std::string& s, size_t at, size_t length) {
    // Writes a record: signature, 16-bit id, and a two-byte empty name left zero by the
    // zero-filled header. Then come the 32-bit data length and the data from pos + 12.
    auto record = [&](size_t pos, uint16_t id, size_t data) {
        std::memcpy(&s[pos], "8BIM", 4);
        put16be(s, pos + 4, id);
        // empty name: a zero length byte padded to an even size
        put32be(s, pos + 8, static_cast<uint32_t>(data));
    };
    // The resolution record fills bytes 12 to 28 and the second record takes the rest. For grey
    // the block is 182 bytes, so the second record holds 182 - 28 - 12 = 142 bytes of data.
    record(at, 0x03ED, 16);
    size_t d = at + 12;
    put32be(s, d, 72u << 16);  // horizontal resolution, fixed point
    put16be(s, d + 4, 1);      // pixels per inch
    put16be(s, d + 6, 2);      // width shown in centimetres
    put32be(s, d + 8, 72u << 16);
    put16be(s, d + 12, 1);
    put16be(s, d + 14, 2);
    record(at + 28, 0x0FA0, length - 28 - 12);
}

}  // namespace

Result<TiffPicture> decode_tiff(std::string_view file) {
    if (file.size() < 8) return Status{Error::format, "not a TIFF file"};
    std::string error;
    // Per-open handlers send errors to error and drop warnings. The options are freed on every
    // return.
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                         TIFFOpenOptionsFree);
    if (!options) return Status{Error::out_of_memory, "TIFF decoder could not start"};
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keep_error, &error);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignore_warning, nullptr);
    // mem must outlive tif because libtiff reads through it until TiffCloser runs. That happens
    // first, since tif is declared later.
    MemoryFile mem{file.data(), file.size(), 0};
    // The map callback hands libtiff the buffer itself, so strips are read without copies.
    std::unique_ptr<TIFF, TiffCloser> tif(
        TIFFClientOpenExt("memory", "r", &mem, mem_read, mem_write, mem_seek, mem_close, mem_size,
                          mem_map, mem_unmap, options.get()));
    // Refuses with libtiff's first error text when the header cannot be read.
    if (!tif)
        return picture_refusal(Error::format, "TIFF file", error, "not a TIFF file");
    uint32_t width = 0, height = 0;
    // Width and height stay 0 when their tags are absent, and check_picture_size then decides.
    uint16_t spp = 1, bps = 1, photometric = PHOTOMETRIC_MINISBLACK;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
    // Without a photometric tag, three or more samples count as RGB, else grey with black as zero.
    if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    if (Status s = check_picture_size(width, height); !s) return s;
    if (Status s = check_picture_fill(width, height, file.size()); !s)
        return picture_refusal(Error::format, "TIFF file", s.detail(), "");
    // Uncompressed samples must fit in the file; a header that promises more is refused
    // before anything is allocated.
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
    // (bits + 7) / 8 rounds up to whole bytes. 1000 x 1000 grey at 16 bits needs 2000000 bytes, so
    // a shorter uncompressed file is refused.
    if (compression == COMPRESSION_NONE &&
        (uint64_t(width) * height * spp * bps + 7) / 8 > file.size())
        return Status{Error::format, "TIFF file: pixel data larger than the file"};
    // Palettes and colour spaces other than grey and RGB only make sense decoded to a
    // bitmap; taking their stored numbers as brightness would give a wrong picture.
    const bool plain = photometric == PHOTOMETRIC_MINISBLACK ||
                       photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_RGB;
    // Sends samples of 8 bits or more, other than four per pixel, to read_direct when the
    // photometric is plain or the bits are not 8. read_direct refuses counts other than 1 or 3 and
    // sizes other than 8 or 16.
    if (bps > 7 && spp != 4 && (plain || bps != 8))
        return read_direct(tif.get(), width, height, spp, bps, photometric, error);
    uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
    // Four unsigned RGB samples of 8 or 16 bits keep their colours as stored and drop alpha.
    if (spp == 4 && photometric == PHOTOMETRIC_RGB && (bps == 8 || bps == 16) &&
        format == SAMPLEFORMAT_UINT)
        return read_rgb_alpha(tif.get(), width, height, spp, bps, error);
    // Everything else, including bilevel, 4-bit and 8-bit palette pictures, goes through libtiff's
    // RGBA decoding.
    return read_bitmap(tif.get(), width, height, error);
}

// Streams a strip TIFF whose layout read_direct would take from disk into float planes, and
// out.handled tells the caller whether it did. Other files come back with handled false and no
// error, so the caller can fall back to decode_tiff. Only failing to open and running out of
// memory are errors. head gets up to the first 4096 bytes, except after a damaged strip, which
// returns an empty result.
Result<TiffPlanes> read_tiff_planes(const std::string& path) {
    TiffPlanes out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Status{Error::io, "cannot open " + path + ": " + std::strerror(errno)};
    // closer is declared before tif, so TIFFClose runs before the descriptor is closed.
    std::unique_ptr<int, FdCloser> closer(&fd);
    struct stat st {};
    // Non-regular files and files under 8 bytes are returned unhandled.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 8) return out;
    out.head.resize(static_cast<size_t>(std::min<off_t>(st.st_size, 4096)));
    if (::pread(fd, out.head.data(), out.head.size(), 0) != static_cast<ssize_t>(out.head.size()))
        return out;
    std::string error;
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                         TIFFOpenOptionsFree);
    if (!options) return out;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keep_error, &error);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignore_warning, nullptr);
    DiskFile disk{fd, static_cast<toff_t>(st.st_size)};
    std::unique_ptr<TIFF, TiffCloser> tif(
        TIFFClientOpenExt("file", "r", &disk, disk_read, mem_write, disk_seek, mem_close,
                          disk_size, disk_no_map, mem_unmap, options.get()));
    if (!tif) return out;
    // Only the layouts read_direct takes from strips; everything else, and every refusal,
    // is left to the whole-file decoder so that the answers stay the same.
    uint32_t width = 0, height = 0;
    uint16_t spp = 1, bps = 1, photometric = 0, format = SAMPLEFORMAT_UINT;
    uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    const bool plain = photometric == PHOTOMETRIC_MINISBLACK ||
                       photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_RGB;
    // Applies the same limits as read_direct, narrowed further: no tiles and inverted grey only
    // with one sample. The size checks are done without any refusal.
    if (!plain || (spp != 1 && spp != 3) || (bps != 8 && bps != 16) ||
        (photometric == PHOTOMETRIC_MINISWHITE && spp != 1) ||
        format != SAMPLEFORMAT_UINT || TIFFIsTiled(tif.get()) ||
        !check_picture_size(width, height) ||
        (compression == COMPRESSION_NONE &&
         (uint64_t(width) * height * spp * bps + 7) / 8 > uint64_t(st.st_size)))
        return out;
    const bool contig = planar == PLANARCONFIG_CONTIG;
    const size_t bytes = bps / 8;
    const size_t line_bytes = size_t(width) * (contig ? spp : 1) * bytes;
    // A row size other than the computed one is left to decode_tiff.
    if (static_cast<size_t>(TIFFScanlineSize64(tif.get())) != line_bytes) return out;

    // From here the file is taken, but a damaged strip below still hands it back with handled
    // false.
    out.handled = true;
    out.bits = bps;
    Image& im = out.image;
    im.width = static_cast<int>(width);
    im.height = static_cast<int>(height);
    im.is_colour = spp == 3;
    im.plane_count = spp;
    im.colour_model = 0;
    try {
        // allocate can throw bad_alloc for a large picture, which becomes an out-of-memory result.
        im.allocate(spp);
    } catch (const std::bad_alloc&) {
        return Status{Error::out_of_memory, "no memory for the picture"};
    }
    // Rows arrive in the machine's byte order (libtiff swaps) and go to the planes as
    // they come, through one row of stored samples.
    std::vector<uint8_t> line(line_bytes);
    const bool invert = photometric == PHOTOMETRIC_MINISWHITE && spp == 1;
    const int passes = contig ? 1 : spp;
    for (int p = 0; p < passes; ++p)
        for (uint32_t y = 0; y < height; ++y) {
            // A damaged strip: the whole-file decoder says what is wrong, in its words.
            if (TIFFReadScanline(tif.get(), line.data(), y, static_cast<uint16_t>(p)) < 0)
                return TiffPlanes{};
            const size_t row = size_t(y) * width;
            std::array<float*, 3> dst{};
            // Planes count from 1, and each dst points at row y of its plane.
            for (int c = 0; c < spp; ++c) dst[size_t(c)] = im.plane(c + 1).data() + row;
            // A separate pass writes only plane p + 1, handed to row_to_planes as its single
            // plane.
            if (!contig) dst[0] = dst[size_t(p)];
            const int keep = contig ? spp : 1;
            const int step = contig ? spp : 1;
            if (bps == 16)
                row_to_planes(reinterpret_cast<const uint16_t*>(line.data()), width, step, keep,
                              invert, dst);
            else
                row_to_planes(line.data(), width, step, keep, invert, dst);
        }
    return out;
}

// Builds the fixed header of a little-endian, uncompressed, single-strip TIFF. It holds the 8-byte
// header, one IFD at offset 8 with entries in ascending tag order, and out-of-line values after
// it. An image-resource block fills the space up to the pixel data at 380 for grey or 536 for RGB.
Result<std::string> tiff16_header(int width, int height, int channels) {
    if (width < 1 || height < 1 || (channels != 1 && channels != 3))
        return Status{Error::bad_parameter, "TIFF writer takes grey or RGB pictures"};
    const bool rgb = channels == 3;
    const uint64_t data_bytes = uint64_t(width) * uint64_t(height) * uint64_t(channels) * 2;
    const uint32_t data_offset = rgb ? 536 : 380;
    // The strip offset and byte count are 32-bit, so header plus data must fit in 32 bits.
    if (data_bytes + data_offset > 0xFFFFFFFFull)
        return Status{Error::too_large, "picture too large for a TIFF file"};
    const size_t entries = rgb ? 15 : 14;
    // Grey gives 8 + 2 + 14 x 12 + 4 = 182. RGB gives 194, followed by three bit counts, so its
    // resolutions start at 200.
    const size_t extra = 8 + 2 + entries * 12 + 4;  // where the out-of-line values start
    const size_t bits_at = extra;                   // 3 x 16 (RGB only)
    const size_t xres_at = rgb ? extra + 6 : extra;
    const size_t yres_at = xres_at + 8;
    const size_t resources_at = yres_at + 8;
    // The block fills the rest: 380 - 198 = 182 bytes for grey and 536 - 216 = 320 for RGB.
    const size_t resources_length = data_offset - resources_at;
    std::string out(data_offset, '\0');
    out[0] = out[1] = 'I';
    put16(out, 2, 42);
    put32(out, 4, 8);
    put16(out, 8, static_cast<uint16_t>(entries));
    size_t at = 10;
    // Width, height and rows per strip are SHORT when they fit, else LONG: a SHORT
    // cannot hold 65536 or more.
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        put16(out, at, tag);
        put16(out, at + 2, type);
        put32(out, at + 4, count);
        put32(out, at + 8, value);
        at += 12;
    };
    constexpr uint16_t kByte = 1, kShort = 3, kLong = 4, kRational = 5;
    auto size_type = [](int v) { return v > 65535 ? kLong : kShort; };
    // Tags: 254 subfile type, 256/257 size, 258 bits, 259 compression 1 (none), 262 photometric 2
    // RGB or 1 black-is-zero, 273 strip offset, 277 samples, 278 rows per strip (one strip), 279
    // strip bytes, 282/283 resolution, 284 planar 1, 296 unit 3 (centimetre), 34377 resources.
    entry(254, kLong, 1, 0);
    entry(256, size_type(width), 1, uint32_t(width));
    entry(257, size_type(height), 1, uint32_t(height));
    // A single 16 fits in the entry, but three need 6 bytes and go out of line at bits_at.
    entry(258, kShort, rgb ? 3 : 1, rgb ? uint32_t(bits_at) : 16);
    entry(259, kShort, 1, 1);
    entry(262, kShort, 1, rgb ? 2 : 1);
    entry(273, kLong, 1, data_offset);
    entry(277, kShort, 1, uint32_t(channels));
    entry(278, size_type(height), 1, uint32_t(height));
    entry(279, kLong, 1, uint32_t(data_bytes));
    entry(282, kRational, 1, uint32_t(xres_at));
    entry(283, kRational, 1, uint32_t(yres_at));
    if (rgb) entry(284, kShort, 1, 1);
    entry(296, kShort, 1, 3);
    entry(34377, kByte, uint32_t(resources_length), uint32_t(resources_at));
    put32(out, at, 0);  // no next directory
    if (rgb)
        for (size_t i = 0; i < 3; ++i) put16(out, bits_at + 2 * i, 16);
    // 283460 / 10000 = 28.346 pixels per centimetre, which is 72 pixels per inch.
    put32(out, xres_at, 283460);
    put32(out, xres_at + 4, 10000);
    put32(out, yres_at, 283460);
    put32(out, yres_at + 4, 10000);
    put_resources(out, resources_at, resources_length);
    return out;
}

// Appends width x height x channels samples after the header, each written low byte first and
// interleaved for RGB. samples must hold that many values.
Result<std::string> encode_tiff16(int width, int height, int channels, const uint16_t* samples) {
    auto header = tiff16_header(width, height, channels);
    if (!header) return header.status();
    std::string out = std::move(*header);
    const size_t data_offset = out.size();
    const size_t n = size_t(width) * size_t(height) * size_t(channels);
    out.resize(data_offset + 2 * n);
    char* dst = out.data() + data_offset;
    for (size_t i = 0; i < n; ++i) {
        dst[2 * i] = char(samples[i] & 0xFF);
        dst[2 * i + 1] = char(samples[i] >> 8);
    }
    return out;
}

}  // namespace kv
