/*
 * Sums the dipolar field of a moment structure at one point for several radii in a single pass.
 * for_each_image supplies each atom image with its cell and distance; the visitor turns the atom's
 * moment by the phase of that cell and adds the contribution to the shell holding the distance.
 * accumulate_shells then turns shells into full spheres, so it has to run after the pass and only
 * once. The last radius must equal the sphere's radius, or shell_of could return an index past the
 * totals.
 */
#include "dipolar_field.hpp"

#include "shells.hpp"

#include <complex>
#include <cstdlib>
#include <numbers>

namespace tarvik::fields {

namespace {

// exp(-2πi k_axis n) for n in [-bound, bound], so that an image's phase
// factor is three table lookups rather than a sine and a cosine.
std::vector<std::complex<double>> phase_table(double k, long bound) {
    // Entry n sits at index n + bound: a bound of 2 gives five entries, with n = -2 at index 0 and
    // n = 2 at index 4.
    std::vector<std::complex<double>> table(static_cast<std::size_t>(2 * bound + 1));
    for (long n = -bound; n <= bound; ++n) {
        table[static_cast<std::size_t>(n + bound)] = std::polar(1.0, -2.0 * std::numbers::pi * k * n);
    }
    return table;
}

}  // namespace

std::vector<Vec3> dipolar_sums(const SphereSum& sum, const MagneticStructure& moments,
                               const std::vector<double>& radii) {
    const Vec3& k = moments.k;
    // With k = 0 every phase is 1 and the sine term vanishes, so the tables are skipped and
    // moments.im has no effect.
    const bool modulated = k[0] != 0.0 || k[1] != 0.0 || k[2] != 0.0;
    const std::array<long, 3> reach = cell_reach(sum);
    std::array<long, 3> bound = reach;
    for (std::size_t a = 0; a < sum.atoms.size(); ++a) {
        const std::array<long, 3> shift = nearest_shift(sum, a);
        for (int i = 0; i < 3; ++i) {
            // The visitor receives the loop index minus the shift, so the table must cover both. A
            // reach of 3 with a shift of -5 yields cells 2 to 8, hence a bound of 8.
            bound[i] = std::max(bound[i], reach[i] + std::labs(shift[i]));
        }
    }
    std::array<std::vector<std::complex<double>>, 3> tables;
    if (modulated) {
        for (int i = 0; i < 3; ++i) {
            tables[i] = phase_table(k[i], bound[i]);
        }
    }
    std::vector<double> totals(3 * radii.size());
    for_each_image(sum, [&](std::size_t atom, const std::array<long, 3>& cell, const Vec3& r, double distance) {
        Vec3 m = moments.re[atom];
        if (modulated) {
            const std::complex<double> factor = tables[0][static_cast<std::size_t>(cell[0] + bound[0])] *
                                                tables[1][static_cast<std::size_t>(cell[1] + bound[1])] *
                                                tables[2][static_cast<std::size_t>(cell[2] + bound[2])];
            // Re[(re + i im)(cos φ - i sin φ)] = re cos φ + im sin φ.
            const double c = factor.real(), s = -factor.imag();
            const Vec3& im = moments.im[atom];
            m = {m[0] * c + im[0] * s, m[1] * c + im[1] * s, m[2] * c + im[2] * s};
        }
        const double inv = 1.0 / distance;
        const double inv3 = inv * inv * inv;
        // Holds 3(m·r)/r², so multiplying by the unnormalised r below gives 3(m·r̂)r̂ without
        // forming r̂.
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
