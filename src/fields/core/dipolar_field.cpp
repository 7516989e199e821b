#include "dipolar_field.hpp"

#include "shells.hpp"

#include <numbers>

namespace tarvik::fields {

std::vector<Vec3> dipolar_sums(const SphereSum& sum, const MagneticStructure& moments,
                               const std::vector<double>& radii) {
    const Vec3& k = moments.k;
    const bool modulated = k[0] != 0.0 || k[1] != 0.0 || k[2] != 0.0;
    std::vector<double> totals(3 * radii.size());
    for_each_image(sum, [&](std::size_t atom, const std::array<long, 3>& cell, const Vec3& r, double distance) {
        Vec3 m = moments.re[atom];
        if (modulated) {
            const Vec3& x = moments.frac[atom];
            const double phase = 2.0 * std::numbers::pi *
                                 (k[0] * (cell[0] + x[0]) + k[1] * (cell[1] + x[1]) + k[2] * (cell[2] + x[2]));
            const double c = std::cos(phase), s = std::sin(phase);
            const Vec3& im = moments.im[atom];
            m = {m[0] * c + im[0] * s, m[1] * c + im[1] * s, m[2] * c + im[2] * s};
        }
        const double inv = 1.0 / distance;
        const double inv3 = inv * inv * inv;
        const double along = 3.0 * dot(m, r) * inv * inv;
        double* out = &totals[3 * shell_of(radii, distance)];
        for (int c = 0; c < 3; ++c) {
            out[c] += (along * r[c] - m[c]) * inv3;
        }
    });
    accumulate_shells(totals, 3);
    std::vector<Vec3> fields(radii.size());
    for (std::size_t i = 0; i < radii.size(); ++i) {
        fields[i] = {totals[3 * i], totals[3 * i + 1], totals[3 * i + 2]};
    }
    return fields;
}

}  // namespace tarvik::fields
