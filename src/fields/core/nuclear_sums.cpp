/*
 * Accumulates the weighted r⁻⁶ sums and their direction tensors for all radii in one pass. Each
 * image from for_each_image adds to the shell of its distance, and accumulate_shells finally makes
 * each radius include the smaller ones. Weights need one entry per atom, and the last radius must
 * be the sphere's own.
 */
#include "nuclear_sums.hpp"

#include "shells.hpp"

namespace tarvik::fields {

NuclearSums nuclear_sums(const SphereSum& sum, const std::vector<double>& weights,
                         const std::vector<double>& radii) {
    const std::size_t n = radii.size();
    NuclearSums out{std::vector<double>(n), std::vector<double>(9 * n), std::vector<double>(81 * n)};
    for_each_image(sum, [&](std::size_t atom, const std::array<long, 3>&, const Vec3& r, double distance) {
        const double w = weights[atom];
        // A zero weight adds nothing, so the 81 tensor updates are skipped.
        if (w == 0.0) {
            return;
        }
        const std::size_t shell = shell_of(radii, distance);
        const double r2 = distance * distance;
        const double scale = w / (r2 * r2 * r2);
        const Vec3 u{r[0] / distance, r[1] / distance, r[2] / distance};
        out.s0[shell] += scale;
        double* s2 = &out.s2[9 * shell];
        double* s4 = &out.s4[81 * shell];
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) {
                const double ab = scale * u[a] * u[b];
                s2[3 * a + b] += ab;
                for (int c = 0; c < 3; ++c) {
                    for (int d = 0; d < 3; ++d) {
                        // Row-major index within one shell: a, b, c, d = 0, 1, 2, 0 lands on 9 + 6
                        // = 15.
                        s4[27 * a + 9 * b + 3 * c + d] += ab * u[c] * u[d];
                    }
                }
            }
        }
    });
    accumulate_shells(out.s0, 1);
    accumulate_shells(out.s2, 9);
    accumulate_shells(out.s4, 81);
    return out;
}

}  // namespace tarvik::fields
