// Camera colour profiles: the published matrices from CIE XYZ (D65) to the camera's raw
// red, green and blue for a set of cameras, looked up by the instrument name a RAW file
// puts into the header, and the inverse that takes debayered camera colours to XYZ.

#include <cctype>
#include <cmath>

#include "colour/debayer.h"

namespace kv {

const std::vector<CameraProfile>& camera_profiles() {
    // Name, black level, Bayer index (-1: read from the image), XYZ to camera x 10000.
    static const std::vector<CameraProfile> table = {
        {"Canon EOS 5D Mark II", 0, 0, {4716, 603, -830, -7798, 15474, 2480, -1496, 1937, 6651}},
        {"Canon EOS 6D", 0, 0, {7034, -804, -1014, -4420, 12564, 2058, -851, 1994, 5758}},
        {"Canon EOS 60D", 0, 0, {6719, -994, -925, -4408, 12426, 2211, -887, 2129, 6051}},
        {"Canon EOS 550D", 0, 0, {6941, -1164, -857, -3825, 11597, 2534, -416, 1540, 6039}},
        {"Canon EOS 1100D", 0, 0, {6444, -904, -893, -4563, 12308, 2535, -903, 2016, 6728}},
        {"Nikon D800", 0, -1, {7866, -2108, -555, -4869, 12483, 2681, -1176, 2069, 7501}},
        {"Nikon D7000", 0, -1, {8198, -2239, -724, -4871, 12389, 2798, -1043, 2050, 7181}},
        {"Nikon D5100", 0, -1, {8198, -2239, -724, -4871, 12389, 2798, -1043, 2050, 7181}},
        {"Sony NEX-5N", 0, -1, {5991, -1456, -455, -4764, 12135, 2980, -707, 1425, 6701}},
    };
    return table;
}

const CameraProfile* find_camera_profile(std::string_view instrument) {
    if (instrument.empty()) return nullptr;
    for (const CameraProfile& p : camera_profiles()) {
        if (instrument.size() < p.name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < p.name.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(instrument[i])) ==
                   std::tolower(static_cast<unsigned char>(p.name[i]));
        if (same) return &p;
    }
    return nullptr;
}

Result<std::array<double, 9>> camera_to_xyz(const CameraProfile& profile,
                                            std::array<double, 3>* premultipliers) {
    double a[3][3];
    std::array<double, 3> pre{};
    for (int r = 0; r < 3; ++r) {
        double sum = 0;
        for (int c = 0; c < 3; ++c) sum += profile.xyz_to_camera[size_t(r * 3 + c)] / 10000.0;
        // A row summing to 0 has no white balance: dividing by it would fill the image
        // with infinities.
        if (!(std::fabs(sum) > 1e-9))
            return Status{Error::bad_parameter, "a row of the camera matrix sums to 0"};
        for (int c = 0; c < 3; ++c) a[r][c] = profile.xyz_to_camera[size_t(r * 3 + c)] / 10000.0 / sum;
        pre[size_t(r)] = 1 / sum;
    }
    // (AᵀA)⁻¹Aᵀ: for a square A its inverse, computed so that a nearly singular matrix is
    // seen in the determinant of AᵀA.
    double n[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            n[i][j] = 0;
            for (int k = 0; k < 3; ++k) n[i][j] += a[k][i] * a[k][j];
        }
    const double det = n[0][0] * (n[1][1] * n[2][2] - n[1][2] * n[2][1]) -
                       n[0][1] * (n[1][0] * n[2][2] - n[1][2] * n[2][0]) +
                       n[0][2] * (n[1][0] * n[2][1] - n[1][1] * n[2][0]);
    double scale = 0;
    for (auto& row : n)
        for (double v : row) scale = std::max(scale, std::fabs(v));
    if (!(std::fabs(det) > 1e-12 * scale * scale * scale) || !std::isfinite(det))
        return Status{Error::bad_parameter, "the camera matrix cannot be inverted"};
    double inv[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
            inv[i][j] = (n[i1][j1] * n[i2][j2] - n[i1][j2] * n[i2][j1]) / det;
        }
    std::array<double, 9> m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) m[size_t(i * 3 + j)] += inv[i][k] * a[j][k];
    if (premultipliers) *premultipliers = pre;
    return m;
}

}  // namespace kv
