// Makes the synthetic sample exposure the README, the run script and the tests use:
// a 16-bit 1024 x 768 star field with a galaxy, a sky gradient and noise. Every pixel
// comes from a hash of its position, so the file is the same on every machine.
//
// Usage: kelvarin-make-sample OUT.fit

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "core/host.h"
#include "workbench/workbench.h"
#include "image/statistics.h"
#include "io/fits.h"
#include "workbench/fits_file.h"

namespace {

uint64_t hash(uint64_t seed, uint64_t x, uint64_t y) {
    uint64_t h = seed * 0x9E3779B97F4A7C15ull ^ (x + 0x632BE59BD9B4E019ull) * 0xBF58476D1CE4E5B9ull ^
                 (y + 0x85157AF5ull) * 0x94D049BB133111EBull;
    h ^= h >> 31;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return h;
}

double uniform(uint64_t seed, uint64_t x, uint64_t y) {
    return (double(hash(seed, x, y) >> 11) + 0.5) / 9007199254740992.0;
}

// Standard normal from two hashed uniforms (Box-Muller).
double normal(uint64_t seed, uint64_t x, uint64_t y) {
    double u1 = uniform(seed, x, y), u2 = uniform(seed + 1, x, y);
    return std::sqrt(-2 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.fit\n", argv[0]);
        return 2;
    }
    const int w = 1024, h = 768;
    kv::ConsoleHost host;
    kv::Workbench wb(host);
    kv::Slot& s = wb.slot(1);
    s.image.width = w;
    s.image.height = h;
    s.image.plane_count = 1;
    s.image.allocate(1);
    float* px = s.image.plane(1).data();

    struct Star {
        double x, y, flux, sigma;
    };
    std::vector<Star> stars;
    for (int i = 0; i < 400; ++i) {
        double brightness = std::pow(uniform(7, i, 0), 3.0);  // many faint, few bright
        stars.push_back({uniform(3, i, 1) * w, uniform(3, i, 2) * h, 300 + 400000 * brightness,
                         1.2 + 0.3 * uniform(5, i, 3)});
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double v = 1000 + 0.15 * x + 0.08 * y;  // sky with a gradient
            // Galaxy: an inclined exponential disc with a bright core.
            double dx = x - 600.0, dy = y - 330.0;
            double a = 0.6;
            double u = dx * std::cos(a) + dy * std::sin(a), t = -dx * std::sin(a) + dy * std::cos(a);
            double r = std::sqrt(u * u + (t * 2.6) * (t * 2.6));
            v += 9000 * std::exp(-r / 38.0) + 14000 * std::exp(-r * r / 30.0);
            v += normal(11, x, y) * std::sqrt(v * 0.5);  // photon noise
            px[y * w + x] = float(v);
        }
    for (const Star& st : stars) {
        int r = int(st.sigma * 5) + 1;
        for (int y = std::max(0, int(st.y) - r); y <= std::min(h - 1, int(st.y) + r); ++y)
            for (int x = std::max(0, int(st.x) - r); x <= std::min(w - 1, int(st.x) + r); ++x) {
                double d2 = (x - st.x) * (x - st.x) + (y - st.y) * (y - st.y);
                px[y * w + x] += float(st.flux / (6.283185307179586 * st.sigma * st.sigma) *
                                       std::exp(-d2 / (2 * st.sigma * st.sigma)));
            }
    }
    for (int i = 0; i < w * h; ++i) px[i] = std::min(65535.0f, std::round(px[i]));
    s.used = true;
    s.header.make_minimal(w, h, false, 0);
    s.header.set_text("OBJECT", "Kelvarin sample field");
    s.header.set_text("DATE-OBS", "2026-03-21");
    s.header.set_text("TIME-OBS", "21:30:00");
    s.header.set_real("EXPTIME", 120);
    s.header.set_text("INSTRUME", "synthetic");
    kv::recompute_statistics(s.image);
    s.view.black = 950;
    s.view.white = 4000;
    wb.settings.fits_bitpix = 16;
    kv::FitsSaveOptions o;
    o.with_display = false;  // the program chooses black and white itself
    auto r = kv::save_fits(wb, 1, argv[1], o);
    if (!r) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[1], r.status().detail().c_str());
        return 1;
    }
    return 0;
}
