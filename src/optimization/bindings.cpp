/*
 * Exposes the trust-region relaxer to Python as a class whose whole state lives in attributes of
 * the Python instance. The constructor converts the settings and stores them, and the relax method
 * hands the instance to the C++ loop, which reads them back by name. Attribute names set here must
 * therefore match those read in relax_loop.cpp.
 */
#include <tarvik_bind/bind.hpp>

#include "relax_loop.hpp"

namespace py = pybind11;
namespace tb = tarvik::bind;

namespace {

constexpr const char* projector_annotation = "Optional[Callable[[np.ndarray, np.ndarray], np.ndarray]]";

py::object init(const tb::Args& a) {
    py::handle self = a["self"];
    // Arguments are converted on entry, before anything is stored.
    const double trust_radius = tb::to_double(a["trust_radius"]);
    const double max_trust_radius = tb::to_double(a["max_trust_radius"]);
    const double force_tol = tb::to_double(a["force_tol"]);
    // Kept as a Python integer, so a value too large for a C++ integer survives until the loop
    // clamps it.
    py::int_ max_iter = tb::to_int(a["max_iter"], "max_iter");

    self.attr("compute_all") = a["compute_all"];
    self.attr("lat") = a["lattice_mat"];
    // Inverted once, here. The loop reads only inv_lat, so assigning a new lat later does not
    // change the steps. Cartesian row vectors are multiplied from the left, which means the rows
    // of lattice_mat are the cell vectors.
    self.attr("inv_lat") = py::module_::import("numpy").attr("linalg").attr("inv")(a["lattice_mat"]);
    self.attr("project_grad") = a["project_grad"];
    self.attr("project_hess") = a["project_hess"];
    self.attr("delta") = py::float_(trust_radius);
    self.attr("max_delta") = py::float_(max_trust_radius);
    self.attr("force_tol") = py::float_(force_tol);
    self.attr("max_iter") = max_iter;
    return py::none();
}

}  // namespace

TARVIK_MODULE(optimization, m) {
    tb::Module mod(m);
    py::module_ typing = py::module_::import("typing");
    // The annotation strings below use these bare names, so the module's namespace carries them
    // too.
    m.attr("np") = py::module_::import("numpy");
    m.attr("Callable") = typing.attr("Callable");
    m.attr("Tuple") = typing.attr("Tuple");
    m.attr("Optional") = typing.attr("Optional");

    tb::ClassBuilder cls(mod, "MuonUltraRelax",
                         "\n    Second-order Trust-Region Newton-Raphson Optimizer (Section 6.1).\n"
                         "    Guarantees sub-0.01 A precision using analytic Hessians.\n    ");
    cls.def({.name = "__init__",
             .params = {{"self"},
                        {"compute_all", "Callable[[np.ndarray], Tuple[float, np.ndarray, np.ndarray]]"},
                        {"lattice_mat", "np.ndarray"},
                        {"project_grad", projector_annotation, py::none()},
                        {"project_hess", projector_annotation, py::none()},
                        {"trust_radius", "float", py::float_(0.1)},
                        {"max_trust_radius", "float", py::float_(0.3)},
                        {"force_tol", "float", py::float_(1e-4)},
                        {"max_iter", "int", py::int_(50)}},
             .impl = init});
    cls.def({.name = "relax",
             .doc = "\n        Execute MuonUltraRelax NR step.\n"
                    "        Input: initial fractional coordinates.\n"
                    "        Output: optimized fractional coordinates.\n        ",
             .params = {{"self"}, {"initial_frac", "np.ndarray"}},
             .returns = "np.ndarray",
             .impl = [](const tb::Args& a) -> py::object {
                 // Arguments are indexed in the order of params: 0 is self, 1 is initial_frac.
                 return tarvik::optimization::relax(a[0], a[1]);
             }});
    m.attr("MuonUltraRelax") = cls.finish();
}
