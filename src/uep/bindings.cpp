/*
 * Exposes a Fourier series to Python as the class FourierField. Construction converts the arrays
 * into a C++ series and hands it to a capsule stored on the instance; evaluation fetches it from
 * there and returns a tuple. __init__ must therefore have succeeded before evaluate is called.
 */
#include <tarvik_bind/bind.hpp>

#include <memory>
#include <string>

#include "series_arrays.hpp"

namespace py = pybind11;
namespace tb = tarvik::bind;
namespace ue = tarvik::uep;

namespace {

// The reference stays valid only while the instance keeps its `_series` capsule, since the
// capsule's destructor deletes the series.
const ue::FourierSeries& series_of(py::handle self) {
    return *self.attr("_series").cast<py::capsule>().get_pointer<ue::FourierSeries>();
}

}  // namespace

TARVIK_MODULE(uep, m) {
    tb::Module mod(m);
    tb::ClassBuilder cls(
        mod, "FourierField",
        "A real periodic field Re Σ c·exp(iG·r) with its gradient and Hessian.\n"
        "\n"
        "index: (n, 3) Miller indices; coefficients: n complex numbers (a term that\n"
        "stands for itself and its mirror -G carries twice its coefficient);\n"
        "reciprocal: rows b1, b2, b3 with 2π, so G = h·b1 + k·b2 + l·b3. Positions\n"
        "are fractional coordinates; derivatives are Cartesian, in the inverse\n"
        "length unit of the reciprocal vectors.");
    cls.def({.name = "__init__",
             .params = {{"self"}, {"index", "np.ndarray"}, {"coefficients", "np.ndarray"},
                        {"reciprocal", "np.ndarray"}},
             .impl = [](const tb::Args& a) -> py::object {
                 auto series = std::make_unique<ue::FourierSeries>(
                     ue::series_from_arrays(a[1], a[2], a[3]));
                 // The count has to be read before release(), which leaves the unique_ptr null.
                 py::int_ terms(series->size());
                 // From here the capsule owns the series and deletes it when its last reference
                 // goes.
                 py::capsule owner(series.release(), [](void* p) {
                     delete static_cast<ue::FourierSeries*>(p);
                 });
                 a[0].attr("_series") = owner;
                 a[0].attr("n_terms") = terms;
                 return py::none();
             }});
    cls.def({.name = "evaluate",
             .doc = "(values, gradients, Hessians) at fractional positions (3,) or (n, 3).\n"
                    "order 0 gives only values, 1 adds gradients, 2 adds Hessians; the\n"
                    "parts not asked for are None.",
             .params = {{"self"}, {"frac", "np.ndarray"}, {"order", "int", py::int_(2)}},
             .returns = "tuple",
             .impl = [](const tb::Args& a) -> py::object {
                 const long long order = tb::to_long_long(a[2], "order");
                 // Checked while still a long long: 2**32 narrowed to int first would typically
                 // become 0 and pass as a valid order. The core treats whatever is not 0 or 1 as a
                 // request for the Hessian.
                 if (order < 0 || order > 2) {
                     throw py::value_error("order must be 0, 1 or 2, got " + std::to_string(order));
                 }
                 return ue::evaluate_arrays(series_of(a[0]), a[1], static_cast<int>(order));
             }});
    m.attr("FourierField") = cls.finish();
}
