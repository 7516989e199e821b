/*
 * Carries the Python-facing methods between the instance and the numeric core. A call converts the
 * dataset's operations and its positions to plain values and runs the core on them; when a
 * conversion yields nothing, or a method the result builds on has been replaced, it goes through
 * numpy_route or the instance's own methods instead. construct has to succeed first, because the
 * other methods read dataset and symprec back from the instance on the calls that need them. Both
 * paths should give the same answer, so a change to one needs the matching change in the other.
 */
#include "engine.hpp"

#include "core/site_equivalence.hpp"
#include "numpy_route.hpp"
#include "plain_inputs.hpp"

#include <algorithm>
#include <cmath>

namespace tarvik::symmetry {

namespace route = numpy_route;

namespace {

// A candidate grid beyond this many points would spend gigabytes and hours
// before it reported anything; numpy still judges negative sizes itself.
constexpr double max_candidate_grid_points = 1e7;

// The limit applies to the cube of grid_res: 215 gives 9938375 points and passes, 216 gives
// 10077696 and is refused.
void refuse_oversized_grid(const py::int_& grid_res) {
    int overflow = 0;
    // overflow becomes 1 above the long long range and -1 below it, with n set to -1 in both
    // cases. Huge positive values are therefore caught by overflow alone, while negative ones pass
    // through to numpy.
    const long long n = PyLong_AsLongLongAndOverflow(grid_res.ptr(), &overflow);
    // Cubing as a double avoids the integer overflow that a large n would cause in long long.
    const double side = static_cast<double>(n);
    const bool too_many = overflow == 0 && n > 0 && side * side * side > max_candidate_grid_points;
    if (overflow > 0 || too_many) {
        throw py::value_error("grid_res " + std::string(py::str(grid_res)) +
                              " is too large: the candidate grid holds at most 10000000 points");
    }
}

// spglib's C code takes the interpreter down with it on a NaN or infinite
// lattice vector or atom position, so such a cell never gets there.  Values
// that are no numbers at all are left to spglib, which refuses them itself.
void refuse_non_finite(const py::object& np, py::handle values, const char* what) {
    py::object numbers;
    try {
        numbers = np.attr("asarray")(values, py::arg("dtype") = "float64");
    } catch (py::error_already_set&) {
        return;
    }
    // all() over an empty array is true, so a structure without atoms passes here and is reported
    // by refuse_without_dataset if spglib finds nothing.
    if (!np.attr("isfinite")(numbers).attr("all")().cast<bool>()) {
        throw py::value_error(std::string(what) + " must be finite, got " +
                              std::string(py::repr(values)));
    }
}

// Thinnest height of the cell (volume over its largest face), in ångström.
double thinnest_height(const py::array_t<double, py::array::c_style | py::array::forcecast>& m) {
    auto r = m.unchecked<2>();
    // The cross product of lattice rows i and j has the area of the face they span as its length.
    auto cross_norm = [&](int i, int j) {
        const double x = r(i, 1) * r(j, 2) - r(i, 2) * r(j, 1);
        const double y = r(i, 2) * r(j, 0) - r(i, 0) * r(j, 2);
        const double z = r(i, 0) * r(j, 1) - r(i, 1) * r(j, 0);
        return std::sqrt(x * x + y * y + z * z);
    };
    const double volume = std::fabs(r(0, 0) * (r(1, 1) * r(2, 2) - r(1, 2) * r(2, 1)) -
                                    r(0, 1) * (r(1, 0) * r(2, 2) - r(1, 2) * r(2, 0)) +
                                    r(0, 2) * (r(1, 0) * r(2, 1) - r(1, 1) * r(2, 0)));
    const double face = std::max({cross_norm(0, 1), cross_norm(1, 2), cross_norm(2, 0)});
    // A 2 × 3 × 4 box has volume 24 and largest face 12, hence height 2. If all three rows are
    // zero this is 0 / 0, a NaN, which fails the caller's "less than" test and falls to its last
    // branch.
    return volume / face;
}

// spglib answers None without saying why; the likely cause, from the cell.
[[noreturn]] void refuse_without_dataset(const py::object& np, const py::tuple& cell) {
    using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
    const Doubles lattice = np.attr("asarray")(cell[0], py::arg("dtype") = "float64");
    const Doubles frac = np.attr("asarray")(cell[1], py::arg("dtype") = "float64");
    std::string cause;
    // The order of the tests matters: the shape is checked before thinnest_height, which indexes a
    // 3×3 matrix without bounds checks, and the coordinates are looked at only when the cell
    // itself gives no cause.
    if (frac.size() == 0) {
        cause = "it has no atoms";
    } else if (lattice.ndim() == 2 && lattice.shape(0) == 3 && lattice.shape(1) == 3 &&
               thinnest_height(lattice) < 1e-3) {
        cause = "the cell is flat (thinnest height " +
                std::string(py::repr(py::float_(thinnest_height(lattice)))) + " Å)";
    } else {
        double largest = 0.0;
        for (py::ssize_t i = 0; i < frac.size(); ++i) {
            largest = std::max(largest, std::fabs(frac.data()[i]));
        }
        // Beyond 2**52 a double has no fractional part left to place an atom.
        cause = largest >= 0x1p52
                    ? "fractional coordinate " + std::string(py::repr(py::float_(largest))) +
                          " is too large to place an atom in the cell"
                    : "atoms overlap or the cell is degenerate at spglib's tolerance";
    }
    // AttributeError is also what Python raises when an attribute such as `international` is read
    // from None.
    throw py::attribute_error("spglib found no space group for this structure: " + cause);
}

// Read from the instance on each call, so a dataset assigned later takes effect. An empty result
// tells the caller to take the numpy route.
std::optional<Operations> operations(py::handle self) {
    py::object dataset = self.attr("dataset");
    return plain_operations(dataset.attr("rotations"), dataset.attr("translations"));
}

// The positions of self.get_all_equivalents(frac), sorted in place by
// `key`; the first of them.
py::object first_sorted(py::handle self, py::handle frac, py::cpp_function key) {
    // The call goes through the instance, so a replaced get_all_equivalents supplies the images.
    // Python's sort is stable: images with equal keys keep their order, and the first wins just as
    // in the core's strict comparisons.
    py::object equivs = self.attr("get_all_equivalents")(frac);
    equivs.attr("sort")(py::arg("key") = key);
    return equivs[py::int_(0)];
}

py::list core_candidates(const Operations& ops, py::handle points) {
    // Holds the C-ordered float64 array for the whole scan, since the core reads its raw buffer
    // while the interpreter lock is released.
    const auto grid = py::array_t<double, py::array::c_style>::ensure(points);
    std::optional<std::vector<Vec3>> found;
    {
        py::gil_scoped_release unlocked;
        // Ctrl-C: the handler's KeyboardInterrupt stays pending on this
        // thread and is raised once the lock is back.
        found = distinct_representatives(
            ops, grid.data(), static_cast<std::size_t>(grid.shape(0)), [] {
                // The scan runs without the lock, but checking signals needs it, so each poll
                // takes it briefly. A nonzero result means a signal handler raised, and the scan
                // stops.
                py::gil_scoped_acquire locked;
                return PyErr_CheckSignals() == 0;
            });
    }
    // An empty optional means the poll stopped the scan with a Python error pending, which
    // error_already_set picks up. This has to stay outside the unlocked block, because it touches
    // interpreter state.
    if (!found) {
        throw py::error_already_set();
    }
    py::list out;
    for (const Vec3& p : *found) {
        out.append(to_array(p));
    }
    return out;
}

// Representatives from self.get_intuitive_representative, kept unless
// one found earlier lies within the candidate tolerance.
py::list candidates_through(py::handle self, py::handle np, py::handle points) {
    py::list seeds;
    // Runs parallel to seeds: slot i holds the plain form of seeds[i], or nothing if it has none.
    // Both must grow together.
    std::vector<std::optional<PlainPosition>> plain_seeds;
    const py::float_ tol(candidate_tolerance);
    for (py::handle p : points) {
        py::object canonical = self.attr("get_intuitive_representative")(p);
        const auto c = plain_position(canonical, false);
        bool is_new = true;
        for (std::size_t i = 0; i < plain_seeds.size() && is_new; ++i) {
            const auto& s = plain_seeds[i];
            // The core comparison needs both sides plain; if either is not, numpy compares the
            // original objects. The loop ends at the first seed that is too close.
            is_new = c && s ? !closer_than(c->value, s->value, candidate_tolerance)
                            : !route::closer_than(np, canonical, seeds[i], tol);
        }
        if (is_new) {
            seeds.append(canonical);
            plain_seeds.push_back(c);
        }
    }
    return seeds;
}

}  // namespace

py::object Engine::np() const { return names("np"); }

bool Engine::own_equivalents(py::handle self) const {
    // False once a subclass or the instance supplies another get_all_equivalents, whose images the
    // core could not reproduce.
    return tb::calls_own(self, "get_all_equivalents", own->all_equivalents);
}

py::object Engine::construct(const tb::Args& a) const {
    py::handle self = a[0], structure = a[1];
    self.attr("structure") = structure;
    // Stored as an exact Python float, the form site_symmetry requires before it uses the core.
    self.attr("symprec") = py::float_(tb::to_double(a[2]));
    self.attr("lat_mat") = structure.attr("lattice").attr("matrix");
    self.attr("inv_lat") = np().attr("linalg").attr("inv")(self.attr("lat_mat"));
    py::tuple cell = py::make_tuple(structure.attr("lattice").attr("matrix"),
                                    structure.attr("frac_coords"),
                                    structure.attr("atomic_numbers"));
    // These checks must precede the spglib call. The attributes set above remain on the instance
    // when a check throws, but dataset is not yet assigned by this call.
    refuse_non_finite(np(), cell[0], "lattice matrix");
    refuse_non_finite(np(), cell[1], "frac_coords");
    py::object dataset = names("spglib").attr("get_symmetry_dataset")(cell);
    if (dataset.is_none()) {
        refuse_without_dataset(np(), cell);
    }
    self.attr("dataset") = dataset;
    self.attr("spacegroup") = self.attr("dataset").attr("international");
    py::print(py::str("[Symmetry] Spacegroup identified: {} ({})")
                  .format(self.attr("spacegroup"), self.attr("dataset").attr("number")));
    return py::none();
}

py::object Engine::all_equivalents(const tb::Args& a) const {
    py::handle self = a[0], frac = a[1];
    const auto ops = operations(self);
    const auto pos = plain_position(frac, true);
    if (!ops || !pos) {
        // The untouched frac is passed on, so numpy applies its own conversion rules and errors.
        return route::all_equivalents(np(), self.attr("dataset"), frac);
    }
    EquivalentPositions images;
    images.build(*ops, pos->value);
    py::list out;
    for (const Vec3& p : images.positions()) {
        out.append(to_array(p));
    }
    return out;
}

// The image that `pick` chooses, when the engine's own operations can make
// the images of `frac`; nothing when a subclass or an unusual position decides.
template <class Pick>
std::optional<py::object> Engine::core_representative(py::handle self, py::handle frac,
                                                      Pick pick) const {
    // Checked before anything is converted: with a replaced get_all_equivalents the caller has to
    // sort that method's list instead.
    if (!own_equivalents(self)) {
        return std::nullopt;
    }
    const auto ops = operations(self);
    const auto pos = plain_position(frac, true);
    if (!ops || !pos) {
        return std::nullopt;
    }
    EquivalentPositions images;
    images.build(*ops, pos->value);
    return to_array(images.positions()[pick(images)]);
}

py::object Engine::intuitive_representative(const tb::Args& a) const {
    py::handle self = a[0], frac = a[1];
    if (auto found = core_representative(
            self, frac, [](const EquivalentPositions& e) { return e.intuitive(); })) {
        return *found;
    }
    py::object np = this->np();
    // The key function holds its own reference to numpy. It decides per image, because a replaced
    // get_all_equivalents may return plain positions and others in one list.
    return first_sorted(self, frac, py::cpp_function([np](py::handle p) -> py::object {
        if (const auto v = plain_position(p, false)) {
            return py::float_(intuitive_score(v->value));
        }
        return route::intuitive_score(np, p);
    }));
}

py::object Engine::canonical_representative(const tb::Args& a) const {
    py::handle self = a[0], frac = a[1];
    if (auto found = core_representative(
            self, frac, [](const EquivalentPositions& e) { return e.canonical(); })) {
        return *found;
    }
    py::object np = this->np();
    return first_sorted(self, frac, py::cpp_function([np](py::handle p) -> py::object {
        if (const auto v = plain_position(p, false)) {
            const Vec3& x = v->value;
            // Python compares tuples component by component, the same order canonical() uses for
            // its rounded keys.
            return py::make_tuple(round_4(x[0]), round_4(x[1]), round_4(x[2]));
        }
        return route::canonical_key(np, p);
    }));
}

py::object Engine::interstitial_candidates(const tb::Args& a) const {
    py::handle self = a[0];
    py::int_ grid_res = tb::to_int(a[1], "grid_res");
    // Has to come before linspace and meshgrid, which would already allocate the arrays.
    refuse_oversized_grid(grid_res);
    py::object np = this->np();
    // Leaving out the endpoint avoids scanning 1, the periodic copy of 0: grid_res 4 gives 0,
    // 0.25, 0.5 and 0.75.
    py::object x = np.attr("linspace")(0, 1, grid_res, py::arg("endpoint") = false);
    py::tuple axes = np.attr("meshgrid")(x, x, x);
    // With meshgrid's default indexing the third component runs fastest, then the first, then the
    // second: grid_res 2 starts (0, 0, 0), (0, 0, 0.5), (0.5, 0, 0). The order matters, since of
    // two close representatives the earlier is kept.
    py::object points = np.attr("stack")(py::list(axes), py::arg("axis") = -1)
                            .attr("reshape")(-1, 3);
    // The core scan replaces both methods at once, so both must be the class's own; otherwise each
    // point goes through the instance.
    const bool own_path =
        tb::calls_own(self, "get_intuitive_representative", own->intuitive_representative) &&
        own_equivalents(self);
    const auto ops = own_path ? operations(self) : std::nullopt;
    py::list seeds = ops ? core_candidates(*ops, points) : candidates_through(self, np, points);
    py::print("[Symmetry] Found " + std::to_string(py::len(seeds)) +
              " symmetry-distinct interstitial candidates.");
    return seeds;
}

py::object Engine::are_equivalent(const tb::Args& a) const {
    py::handle self = a[0], f1 = a[1], f2 = a[2];
    const double tol = tb::to_double(a[3]);
    const auto ops = operations(self);
    const auto p1 = plain_position(f1, true);
    const auto p2 = plain_position(f2, true);
    if (ops && p1 && p2) {
        return py::bool_(symmetry::are_equivalent(*ops, p1->value, p2->value, tol));
    }
    return py::bool_(route::are_equivalent(np(), self.attr("dataset"), f1, f2, py::float_(tol)));
}

py::object Engine::site_symmetry(const tb::Args& a) const {
    py::handle self = a[0], frac = a[1];
    py::object symprec = self.attr("symprec");
    const auto ops = operations(self);
    const auto pos = plain_position(frac, true);
    // symprec can be reassigned after construction. Only an exact, finite Python float is read
    // directly; a subclass such as numpy.float64 takes the numpy route.
    const bool plain_tolerance =
        PyFloat_CheckExact(symprec.ptr()) && std::isfinite(PyFloat_AS_DOUBLE(symprec.ptr()));
    if (!ops || !pos || !plain_tolerance) {
        return route::site_symmetry(np(), self, frac);
    }
    const double atol = PyFloat_AS_DOUBLE(symprec.ptr());
    py::object rotations = self.attr("dataset").attr("rotations");
    py::list site_ops;
    for (std::size_t k = 0; k < ops->size(); ++k) {
        // Index k pairs the plain operation with the same row of the dataset's rotations, so
        // plain_operations must preserve their order.
        if (fixes((*ops)[k], pos->value, atol)) {
            site_ops.append(route::cartesian_rotation(self, rotations[py::int_(k)]));
        }
    }
    return site_ops;
}

py::object Engine::project(const tb::Args& a, bool sandwich) const {
    py::handle self = a[0], frac = a[1], value = a[2];
    // Looked up on the instance, so a replaced get_site_symmetry also governs the projection.
    py::object ops = self.attr("get_site_symmetry")(frac);
    return route::projection(np(), ops, value, sandwich);
}

py::object Engine::project_to_manifold(const tb::Args& a) const {
    py::handle self = a[0], frac = a[1];
    const auto ops = operations(self);
    const auto pos = plain_position(frac, true);
    if (!ops || !pos || !pos->is_float64) {
        return route::project_to_manifold(np(), self.attr("dataset"), frac);
    }
    // The tolerance of 0.2 applies to the shift between position and image, not to the distance
    // from the element: for x → -x, 0.09 moves by 0.18 and is averaged to 0, while 0.11 moves by
    // 0.22 and that operation is skipped.
    if (const auto mean = manifold_mean(*ops, pos->value, 0.2)) {
        return to_array(*mean);
    }
    // When no operation passes, the caller gets back the very object it passed in, not a new
    // array.
    return py::reinterpret_borrow<py::object>(frac);
}

}  // namespace tarvik::symmetry
