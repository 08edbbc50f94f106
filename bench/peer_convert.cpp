// The peer of whole-process runs of kelvarin-cli (bench/whole_process.sh): the same jobs
// done the plain way with cfitsio and OpenCV, started as a process per job like ours.
//
//   peer_convert make OUT.fit WIDTH HEIGHT         a float32 test picture (stars on a sky)
//   peer_convert convert IN.fit OUT.fit BITPIX     read, write as -32 or 16 (scaled to the
//                                                  data's range with BSCALE/BZERO)
//   peer_convert gauss IN.fit OUT.fit SIGMA        read, cv::GaussianBlur, write as -32
//
// Writes go to a temporary file in the target folder, reach the disk (fsync) and are
// renamed over the target, as ours are; the peer is timed doing the same work.

#include <fitsio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace {

struct Picture {
    long width = 0, height = 0;
    std::vector<float> values;
};

[[noreturn]] void fail(const char* what, int status) {
    char text[FLEN_STATUS] = "";
    fits_get_errstatus(status, text);
    std::fprintf(stderr, "peer_convert: %s: %s\n", what, text);
    std::exit(1);
}

Picture read_picture(const char* path) {
    Picture p;
    fitsfile* f = nullptr;
    int status = 0, naxis = 0, anynul = 0;
    long naxes[2] = {0, 0};
    fits_open_file(&f, path, READONLY, &status);
    fits_get_img_dim(f, &naxis, &status);
    fits_get_img_size(f, 2, naxes, &status);
    if (status) fail(path, status);
    if (naxis != 2 || naxes[0] < 1 || naxes[1] < 1 || naxes[0] * naxes[1] > 400000000L) {
        std::fprintf(stderr, "peer_convert: %s: not a 2-D picture of a usable size\n", path);
        std::exit(1);
    }
    p.width = naxes[0];
    p.height = naxes[1];
    p.values.resize(size_t(p.width * p.height));
    fits_read_img(f, TFLOAT, 1, p.width * p.height, nullptr, p.values.data(), &anynul, &status);
    fits_close_file(f, &status);
    if (status) fail(path, status);
    return p;
}

void write_picture(const float* values, long width, long height, const char* path, int bitpix) {
    const std::string temp = std::string(path) + ".peer-tmp";
    std::remove(temp.c_str());
    fitsfile* f = nullptr;
    int status = 0;
    long naxes[2] = {width, height};
    const long count = width * height;
    fits_create_file(&f, temp.c_str(), &status);
    fits_create_img(f, bitpix == 16 ? SHORT_IMG : FLOAT_IMG, 2, naxes, &status);
    if (bitpix == 16) {
        // The data's range onto the 16-bit range, as the program's writer scales it.
        const auto [lo, hi] = std::minmax_element(values, values + count);
        double scale = (double(*hi) - double(*lo)) / 65530;
        if (!(scale > 0)) scale = 1;
        double zero = double(*hi) - 32766 * scale;
        fits_write_key(f, TDOUBLE, "BSCALE", &scale, nullptr, &status);
        fits_write_key(f, TDOUBLE, "BZERO", &zero, nullptr, &status);
        fits_set_bscale(f, scale, zero, &status);
    }
    fits_write_img(f, TFLOAT, 1, count, const_cast<float*>(values), &status);
    fits_close_file(f, &status);
    if (status) fail(temp.c_str(), status);
    if (FILE* sync = std::fopen(temp.c_str(), "rb")) {
        fsync(fileno(sync));
        std::fclose(sync);
    }
    if (std::rename(temp.c_str(), path) != 0) {
        std::perror("peer_convert: rename");
        std::exit(1);
    }
}

Picture make_picture(long width, long height) {
    Picture p;
    p.width = width;
    p.height = height;
    p.values.resize(size_t(width * height));
    for (long y = 0; y < height; ++y)
        for (long x = 0; x < width; ++x) {
            float v = 1200 + 300 * std::sin(x * 0.002f) * std::cos(y * 0.0015f) +
                      float((x * 7919 + y * 104729) % 97);
            if ((x * 31 + y * 17) % 5003 == 0) v += 30000;  // a star now and then
            p.values[size_t(y * width + x)] = v;
        }
    return p;
}

int usage() {
    std::fprintf(stderr,
                 "usage: peer_convert make OUT.fit WIDTH HEIGHT\n"
                 "       peer_convert convert IN.fit OUT.fit BITPIX   (-32 or 16)\n"
                 "       peer_convert gauss IN.fit OUT.fit SIGMA\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return usage();
    const std::string job = argv[1];
    if (job == "make") {
        const long w = std::atol(argv[3]), h = std::atol(argv[4]);
        if (w < 1 || h < 1 || w * h > 400000000L) return usage();
        const Picture p = make_picture(w, h);
        write_picture(p.values.data(), w, h, argv[2], -32);
    } else if (job == "convert") {
        const int bitpix = std::atoi(argv[4]);
        if (bitpix != -32 && bitpix != 16) return usage();
        const Picture p = read_picture(argv[2]);
        write_picture(p.values.data(), p.width, p.height, argv[3], bitpix);
    } else if (job == "gauss") {
        const double sigma = std::atof(argv[4]);
        if (!(sigma > 0)) return usage();
        Picture p = read_picture(argv[2]);
        const cv::Mat in(int(p.height), int(p.width), CV_32F, p.values.data());
        cv::Mat result;
        cv::GaussianBlur(in, result, cv::Size(), sigma, sigma, cv::BORDER_REPLICATE);
        write_picture(result.ptr<float>(), p.width, p.height, argv[3], -32);
    } else {
        return usage();
    }
    return 0;
}
