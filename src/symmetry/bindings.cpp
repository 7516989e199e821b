// tarvik.symmetry: the SymmetryEngine class.  Each method runs in the numeric
// core when its arguments are plain and no subclass or instance attribute
// replaces a method it builds on; otherwise it calls through the instance and
// numpy exactly as the algorithm is written.
#include "numpy_route.hpp"
#include "plain_inputs.hpp"
#include "core/site_equivalence.hpp"

#include <tarvik_bind/bind.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace py = pybind11;
namespace tb = tarvik::bind;
namespace sym = tarvik::symmetry;
namespace route = tarvik::symmetry::numpy_route;

namespace {

const char* const class_doc =
    "\n    Symmetry-Adapted Engine for Tarvik (Section 2.4).\n"
    "    Enforces crystallographic constraints on stopping sites.\n    ";
const char* const candidates_doc =
    "\n        Enumerate all symmetry-distinct interstitial candidates by scanning \n"
    "        a coarse grid and reducing it to unique representatives.\n        ";
const char* const intuitive_doc =
    "\n        Picks the most 'intuitive' representative from the equivalent set.\n"
    "        Intuition Heuristic:\n"
    "        1. Prefer coordinates with identical components (e.g. [u, u, u])\n"
    "        2. Prefer coordinates closer to High Symmetry Points (0.5, 0.5, 0.5)\n"
    "        3. Avoid coordinates near boundaries (0.98, 0.01) if possible\n        ";
const char* const gradient_doc =
    "\n        Project Cartesian gradient onto symmetry-allowed subspace (Section 4.3).\n        ";

// The class's own functions, to tell them from replacements.  Borrowed: the
// class holds them, and they are only ever compared, never called.
struct OwnMethods {
    PyObject* all_equivalents = nullptr;
    PyObject* intuitive_representative = nullptr;
};

// Whether `self.<name>` is the class's own function bound to `self`, so that
// calling it needs no trip through Python.  A failed lookup answers no and
// leaves the error to the call that the Python route makes.
bool calls_own(py::handle self, const char* name, PyObject* original) {
    PyObject* bound = PyObject_GetAttrString(self.ptr(), name);
    if (!bound) {
        PyErr_Clear();
        return false;
    }
    const bool own = PyMethod_Check(bound) && PyMethod_GET_FUNCTION(bound) == original &&
                     PyMethod_GET_SELF(bound) == self.ptr();
    Py_DECREF(bound);
    return own;
}

// A candidate grid beyond this many points would spend gigabytes and hours
// before it reported anything; numpy still judges negative sizes itself.
constexpr double max_candidate_grid_points = 1e7;

void refuse_oversized_grid(const py::int_& grid_res) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(grid_res.ptr(), &overflow);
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
    if (!np.attr("isfinite")(numbers).attr("all")().cast<bool>()) {
        throw py::value_error(std::string(what) + " must be finite, got " +
                              std::string(py::repr(values)));
    }
}

// Thinnest height of the cell (volume over its largest face), in ångström.
double thinnest_height(const py::array_t<double, py::array::c_style | py::array::forcecast>& m) {
    auto r = m.unchecked<2>();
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
    return volume / face;
}

// spglib answers None without saying why; the likely cause, from the cell.
[[noreturn]] void refuse_without_dataset(const py::object& np, const py::tuple& cell) {
    using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
    const Doubles lattice = np.attr("asarray")(cell[0], py::arg("dtype") = "float64");
    const Doubles frac = np.attr("asarray")(cell[1], py::arg("dtype") = "float64");
    std::string cause;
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
    throw py::attribute_error("spglib found no space group for this structure: " + cause);
}

// The module's own binding of a name (`np`, `spglib`), read at call time.
class ModuleNames {
public:
    explicit ModuleNames(std::string module) : module_(std::move(module)) {}
    py::object operator()(const char* name) const {
        return py::module_::import(module_.c_str()).attr(name);
    }

private:
    std::string module_;
};

struct Engine {
    ModuleNames names;
    std::shared_ptr<const OwnMethods> own;

    py::object np() const { return names("np"); }

    static std::optional<sym::Operations> operations(py::handle self) {
        py::object dataset = self.attr("dataset");
        return sym::plain_operations(dataset.attr("rotations"), dataset.attr("translations"));
    }

    bool own_equivalents(py::handle self) const {
        return calls_own(self, "get_all_equivalents", own->all_equivalents);
    }

    py::object construct(const tb::Args& a) const {
        py::handle self = a[0], structure = a[1];
        self.attr("structure") = structure;
        self.attr("symprec") = py::float_(tb::to_double(a[2]));
        self.attr("lat_mat") = structure.attr("lattice").attr("matrix");
        self.attr("inv_lat") = np().attr("linalg").attr("inv")(self.attr("lat_mat"));
        py::tuple cell = py::make_tuple(structure.attr("lattice").attr("matrix"),
                                        structure.attr("frac_coords"),
                                        structure.attr("atomic_numbers"));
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

    py::object all_equivalents(const tb::Args& a) const {
        py::handle self = a[0], frac = a[1];
        const auto ops = operations(self);
        const auto pos = sym::plain_position(frac, true);
        if (!ops || !pos) {
            return route::all_equivalents(np(), self.attr("dataset"), frac);
        }
        sym::EquivalentPositions images;
        images.build(*ops, pos->value);
        py::list out;
        for (const sym::Vec3& p : images.positions()) {
            out.append(sym::to_array(p));
        }
        return out;
    }

    // The positions of self.get_all_equivalents(frac), sorted in place by
    // `key`; the first of them.
    static py::object first_sorted(py::handle self, py::handle frac, py::cpp_function key) {
        py::object equivs = self.attr("get_all_equivalents")(frac);
        equivs.attr("sort")(py::arg("key") = key);
        return equivs[py::int_(0)];
    }

    // The image that `pick` chooses, when the engine's own operations can make
    // the images of `frac`; nothing when a subclass or an unusual position decides.
    template <class Pick>
    std::optional<py::object> core_representative(py::handle self, py::handle frac,
                                                  Pick pick) const {
        if (!own_equivalents(self)) {
            return std::nullopt;
        }
        const auto ops = operations(self);
        const auto pos = sym::plain_position(frac, true);
        if (!ops || !pos) {
            return std::nullopt;
        }
        sym::EquivalentPositions images;
        images.build(*ops, pos->value);
        return sym::to_array(images.positions()[pick(images)]);
    }

    py::object intuitive_representative(const tb::Args& a) const {
        py::handle self = a[0], frac = a[1];
        if (auto found = core_representative(
                self, frac, [](const sym::EquivalentPositions& e) { return e.intuitive(); })) {
            return *found;
        }
        py::object np = this->np();
        return first_sorted(self, frac, py::cpp_function([np](py::handle p) -> py::object {
                                if (const auto v = sym::plain_position(p, false)) {
                                    return py::float_(sym::intuitive_score(v->value));
                                }
                                return route::intuitive_score(np, p);
                            }));
    }

    py::object canonical_representative(const tb::Args& a) const {
        py::handle self = a[0], frac = a[1];
        if (auto found = core_representative(
                self, frac, [](const sym::EquivalentPositions& e) { return e.canonical(); })) {
            return *found;
        }
        py::object np = this->np();
        return first_sorted(self, frac, py::cpp_function([np](py::handle p) -> py::object {
                                if (const auto v = sym::plain_position(p, false)) {
                                    const sym::Vec3& x = v->value;
                                    return py::make_tuple(sym::round_4(x[0]), sym::round_4(x[1]),
                                                          sym::round_4(x[2]));
                                }
                                return route::canonical_key(np, p);
                            }));
    }

    py::object interstitial_candidates(const tb::Args& a) const {
        py::handle self = a[0];
        py::int_ grid_res = tb::to_int(a[1], "grid_res");
        refuse_oversized_grid(grid_res);
        py::object np = this->np();
        py::object x = np.attr("linspace")(0, 1, grid_res, py::arg("endpoint") = false);
        py::tuple axes = np.attr("meshgrid")(x, x, x);
        py::object points = np.attr("stack")(py::list(axes), py::arg("axis") = -1)
                                .attr("reshape")(-1, 3);
        const bool own_path =
            calls_own(self, "get_intuitive_representative", own->intuitive_representative) &&
            own_equivalents(self);
        const auto ops = own_path ? operations(self) : std::nullopt;
        py::list seeds = ops ? core_candidates(*ops, points) : candidates_through(self, np, points);
        py::print("[Symmetry] Found " + std::to_string(py::len(seeds)) +
                  " symmetry-distinct interstitial candidates.");
        return seeds;
    }

    static py::list core_candidates(const sym::Operations& ops, py::handle points) {
        const auto grid = py::array_t<double, py::array::c_style>::ensure(points);
        std::optional<std::vector<sym::Vec3>> found;
        {
            py::gil_scoped_release unlocked;
            // Ctrl-C: the handler's KeyboardInterrupt stays pending on this
            // thread and is raised once the lock is back.
            found = sym::distinct_representatives(
                ops, grid.data(), static_cast<std::size_t>(grid.shape(0)), [] {
                    py::gil_scoped_acquire locked;
                    return PyErr_CheckSignals() == 0;
                });
        }
        if (!found) {
            throw py::error_already_set();
        }
        py::list out;
        for (const sym::Vec3& p : *found) {
            out.append(sym::to_array(p));
        }
        return out;
    }

    // Representatives from self.get_intuitive_representative, kept unless
    // one found earlier lies within the candidate tolerance.
    static py::list candidates_through(py::handle self, py::handle np, py::handle points) {
        py::list seeds;
        std::vector<std::optional<sym::PlainPosition>> plain_seeds;
        const py::float_ tol(sym::candidate_tolerance);
        for (py::handle p : points) {
            py::object canonical = self.attr("get_intuitive_representative")(p);
            const auto c = sym::plain_position(canonical, false);
            bool is_new = true;
            for (std::size_t i = 0; i < plain_seeds.size() && is_new; ++i) {
                const auto& s = plain_seeds[i];
                is_new = c && s ? !sym::closer_than(c->value, s->value, sym::candidate_tolerance)
                                : !route::closer_than(np, canonical, seeds[i], tol);
            }
            if (is_new) {
                seeds.append(canonical);
                plain_seeds.push_back(c);
            }
        }
        return seeds;
    }

    py::object are_equivalent(const tb::Args& a) const {
        py::handle self = a[0], f1 = a[1], f2 = a[2];
        const double tol = tb::to_double(a[3]);
        const auto ops = operations(self);
        const auto p1 = sym::plain_position(f1, true);
        const auto p2 = sym::plain_position(f2, true);
        if (ops && p1 && p2) {
            return py::bool_(sym::are_equivalent(*ops, p1->value, p2->value, tol));
        }
        return py::bool_(route::are_equivalent(np(), self.attr("dataset"), f1, f2, py::float_(tol)));
    }

    py::object site_symmetry(const tb::Args& a) const {
        py::handle self = a[0], frac = a[1];
        py::object symprec = self.attr("symprec");
        const auto ops = operations(self);
        const auto pos = sym::plain_position(frac, true);
        const bool plain_tolerance =
            PyFloat_CheckExact(symprec.ptr()) && std::isfinite(PyFloat_AS_DOUBLE(symprec.ptr()));
        if (!ops || !pos || !plain_tolerance) {
            return route::site_symmetry(np(), self, frac);
        }
        const double atol = PyFloat_AS_DOUBLE(symprec.ptr());
        py::object rotations = self.attr("dataset").attr("rotations");
        py::list site_ops;
        for (std::size_t k = 0; k < ops->size(); ++k) {
            if (sym::fixes((*ops)[k], pos->value, atol)) {
                site_ops.append(route::cartesian_rotation(self, rotations[py::int_(k)]));
            }
        }
        return site_ops;
    }

    py::object project(const tb::Args& a, bool sandwich) const {
        py::handle self = a[0], frac = a[1], value = a[2];
        py::object ops = self.attr("get_site_symmetry")(frac);
        return route::projection(np(), ops, value, sandwich);
    }

    py::object project_to_manifold(const tb::Args& a) const {
        py::handle self = a[0], frac = a[1];
        const auto ops = operations(self);
        const auto pos = sym::plain_position(frac, true);
        if (!ops || !pos || !pos->is_float64) {
            return route::project_to_manifold(np(), self.attr("dataset"), frac);
        }
        if (const auto mean = sym::manifold_mean(*ops, pos->value, 0.2)) {
            return sym::to_array(*mean);
        }
        return py::reinterpret_borrow<py::object>(frac);
    }
};

}  // namespace

TARVIK_MODULE(symmetry, m) {
    m.attr("np") = py::module_::import("numpy");
    m.attr("spglib") = py::module_::import("spglib");
    m.attr("Structure") = py::module_::import("pymatgen.core").attr("Structure");
    py::module_ typing = py::module_::import("typing");
    m.attr("List") = typing.attr("List");
    m.attr("Tuple") = typing.attr("Tuple");
    m.attr("Dict") = typing.attr("Dict");

    tb::Module mod(m);
    auto own = std::make_shared<OwnMethods>();
    const Engine engine{ModuleNames(mod.name()), own};
    const tb::Param self{"self"};
    const tb::Param frac{"frac_coords", "np.ndarray"};

    tb::ClassBuilder cls(mod, "SymmetryEngine", class_doc);
    cls.def({.name = "__init__",
             .params = {self, {"structure", "Structure"}, {"symprec", "float", py::float_(0.01)}},
             .impl = [engine](const tb::Args& a) { return engine.construct(a); }});
    cls.def({.name = "get_interstitial_candidates",
             .doc = candidates_doc,
             .params = {self, {"grid_res", "int", py::int_(8)}},
             .returns = "List[np.ndarray]",
             .impl = [engine](const tb::Args& a) { return engine.interstitial_candidates(a); }});
    cls.def({.name = "get_intuitive_representative",
             .doc = intuitive_doc,
             .params = {self, frac},
             .returns = "np.ndarray",
             .impl = [engine](const tb::Args& a) { return engine.intuitive_representative(a); }});
    cls.def({.name = "get_all_equivalents",
             .doc = "Find all symmetry-equivalent positions.",
             .params = {self, frac},
             .returns = "List[np.ndarray]",
             .impl = [engine](const tb::Args& a) { return engine.all_equivalents(a); }});
    cls.def({.name = "get_canonical_representative",
             .doc = "Find the lexicographically smallest symmetry-equivalent position (for hashing).",
             .params = {self, frac},
             .returns = "np.ndarray",
             .impl = [engine](const tb::Args& a) { return engine.canonical_representative(a); }});
    cls.def({.name = "are_equivalent",
             .doc = "Check if two fractional positions are symmetry-equivalent.",
             .params = {self,
                        {"f1", "np.ndarray"},
                        {"f2", "np.ndarray"},
                        {"tol", "float", py::float_(0.05)}},
             .returns = "bool",
             .impl = [engine](const tb::Args& a) { return engine.are_equivalent(a); }});
    cls.def({.name = "get_site_symmetry",
             .doc = "Return the point group operations for a specific site.",
             .params = {self, frac},
             .returns = "List[np.ndarray]",
             .impl = [engine](const tb::Args& a) { return engine.site_symmetry(a); }});
    cls.def({.name = "project_gradient",
             .doc = gradient_doc,
             .params = {self, frac, {"grad_cart", "np.ndarray"}},
             .returns = "np.ndarray",
             .impl = [engine](const tb::Args& a) { return engine.project(a, false); }});
    cls.def({.name = "project_hessian",
             .doc = "Project Cartesian Hessian onto symmetry-allowed subspace.",
             .params = {self, frac, {"hess_cart", "np.ndarray"}},
             .returns = "np.ndarray",
             .impl = [engine](const tb::Args& a) { return engine.project(a, true); }});
    cls.def({.name = "project_to_manifold",
             .doc = "Snap coordinates to the nearest symmetry-equivalent manifold (e.g. x,x,x).",
             .params = {self, frac},
             .returns = "np.ndarray",
             .impl = [engine](const tb::Args& a) { return engine.project_to_manifold(a); }});
    py::object engine_class = cls.finish();
    own->all_equivalents = engine_class.attr("get_all_equivalents").ptr();
    own->intuitive_representative = engine_class.attr("get_intuitive_representative").ptr();
    m.attr("SymmetryEngine") = engine_class;
}
