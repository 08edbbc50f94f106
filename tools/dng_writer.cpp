/*
 * Writes a single-directory, uncompressed 16-bit colour-filter DNG with libtiff, then patches the
 * closed file to add an EXIF directory when an ISO is given. write_dng registers three exposure
 * tags for the main directory and sets the DNG tags. It fills each row from dng.value or the
 * default ramp and writes it as a scanline. After closing, it calls append_iso_directory, which
 * relies on the placeholder EXIF entry write_dng left and rewrites the whole file from memory.
 */
#include "dng_writer.h"

#include <tiffio.h>

#include <cstdio>
#include <vector>

namespace kv::tools {
namespace {

// Exposure data in the main directory, where camera DNG readers also look for it;
// libtiff knows these tags only in an EXIF directory.
const TIFFFieldInfo kExposureFields[] = {
    {33434, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0, const_cast<char*>("ExposureTime")},
    {33437, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0, const_cast<char*>("FNumber")},
    {37386, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0, const_cast<char*>("FocalLength")},
};

uint16_t get16(const std::vector<uint8_t>& b, size_t at) {
    // Little-endian 16-bit read. The caller keeps at + 1 inside the buffer.
    return uint16_t(b[at] | b[at + 1] << 8);
}

// Appends an EXIF directory holding the ISO speed and points the main directory's EXIF
// entry at it (the file is little-endian, as libtiff writes it here).
bool append_iso_directory(const std::string& path, uint16_t iso) {
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    if (!f) return false;
    std::vector<uint8_t> b;
    uint8_t buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) b.insert(b.end(), buf, buf + n);
    // Only little-endian files, marked by 'I', with at least the 8-byte header are accepted.
    bool ok = b.size() >= 8 && b[0] == 'I';
    size_t entry = 0;
    if (ok) {
        // Header bytes 4 to 7 hold the offset of the first directory.
        const size_t ifd = size_t(b[4]) | size_t(b[5]) << 8 | size_t(b[6]) << 16 | size_t(b[7]) << 24;
        const size_t count = ifd + 2 <= b.size() ? get16(b, ifd) : 0;
        // A directory is a 2-byte entry count followed by 12-byte entries, and the loop stops at
        // the buffer's end. If the directory is at 8, entry 3 starts at 8 + 2 + 36 = 46.
        for (size_t i = 0; i < count && ifd + 2 + 12 * (i + 1) <= b.size(); ++i)
            if (get16(b, ifd + 2 + 12 * i) == TIFFTAG_EXIFIFD) entry = ifd + 2 + 12 * i;
        // Without an EXIF entry the function returns false and the file is left unwritten.
        ok = entry != 0;
    }
    if (ok) {
        // Pads to an even offset, since TIFF directories start on a word boundary.
        if (b.size() % 2) b.push_back(0);
        const auto at = uint32_t(b.size());
        // The directory has one entry: the ISO tag, type SHORT, count 1, and the value in the low
        // two bytes of the value field. A zero next-directory offset follows, giving 2 + 12 + 4 =
        // 18 bytes.
        const uint8_t dir[18] = {1, 0, 0x27, 0x88, 3, 0, 1, 0, 0, 0, uint8_t(iso), uint8_t(iso >> 8),
                                 0, 0, 0, 0, 0, 0};
        b.insert(b.end(), dir, dir + sizeof dir);
        // Turns the EXIF entry into LONG, count 1, with its value set to the new directory's
        // offset. A 30001-byte file is padded to 30002, so the offset is 30002.
        b[entry + 2] = 4;  // LONG
        b[entry + 3] = 0;
        for (int k = 0; k < 4; ++k) {
            b[entry + 4 + size_t(k)] = k == 0 ? 1 : 0;
            b[entry + 8 + size_t(k)] = uint8_t(at >> (8 * k));
        }
        // The buffer only grew, so rewriting it from the start leaves no stale tail.
        ok = std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(b.data(), 1, b.size(), f) == b.size();
    }
    // The file is closed on every path, and a failed close also gives false.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

uint16_t default_dng_value(const DngContent& dng, int x, int y) {
    // With black 0 at (3, 2), the value is 21 + 26 = 47. The modulo keeps the ramp below black +
    // 4000.
    return static_cast<uint16_t>(dng.black + (x * 7 + y * 13) % 4000);
}

bool write_dng(const std::string& path, const DngContent& dng) {
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    // Must come before the TIFFSetField calls on tags 33434, 33437 and 37386, which libtiff would
    // otherwise reject.
    TIFFMergeFieldInfo(tif, kExposureFields, 3);
    const uint8_t dng_version[4] = {1, 4, 0, 0};
    const uint16_t repeat[2] = {2, 2};
    const float black = dng.black;
    const uint32_t white = dng.white;
    const float neutral[3] = {float(dng.neutral[0]), float(dng.neutral[1]), float(dng.neutral[2])};
    const float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(dng.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(dng.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 32803);  // colour filter array
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // One strip holds every row.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(dng.height));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    if (!dng.make.empty()) TIFFSetField(tif, TIFFTAG_MAKE, dng.make.c_str());
    if (!dng.model.empty()) TIFFSetField(tif, TIFFTAG_MODEL, dng.model.c_str());
    if (!dng.artist.empty()) TIFFSetField(tif, TIFFTAG_ARTIST, dng.artist.c_str());
    if (!dng.date.empty()) TIFFSetField(tif, TIFFTAG_DATETIME, dng.date.c_str());
    TIFFSetField(tif, TIFFTAG_DNGVERSION, dng_version);
    TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, dng_version);
    const std::string unique = dng.make + " " + dng.model;
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, unique.c_str());
    TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, dng.pattern.data());
    TIFFSetField(tif, TIFFTAG_BLACKLEVEL, 1, &black);
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, &white);
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, matrix);
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
    if (dng.exposure > 0) TIFFSetField(tif, 33434, float(dng.exposure));
    if (dng.aperture > 0) TIFFSetField(tif, 33437, float(dng.aperture));
    // The ISO speed is read from the EXIF directory only: a placeholder here, the
    // directory itself appended once libtiff has closed the file.
    if (dng.iso > 0) TIFFSetField(tif, TIFFTAG_EXIFIFD, uint64_t(0));
    if (dng.focal_length > 0) TIFFSetField(tif, 37386, float(dng.focal_length));
    std::vector<uint16_t> row(static_cast<size_t>(dng.width));
    bool ok = true;
    // Writing stops at the first failed scanline.
    for (int y = 0; y < dng.height && ok; ++y) {
        for (int x = 0; x < dng.width; ++x)
            row[size_t(x)] = dng.value ? dng.value(x, y) : default_dng_value(dng, x, y);
        ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) == 1;
    }
    TIFFClose(tif);
    // Runs only after TIFFClose has flushed the file. If it fails, the result is false even though
    // the DNG exists without the ISO.
    if (ok && dng.iso > 0) ok = append_iso_directory(path, uint16_t(dng.iso));
    return ok;
}

}  // namespace kv::tools
