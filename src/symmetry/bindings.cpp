#include <tarvik_bind/bind.hpp>

namespace py = pybind11;
namespace tb = tarvik::bind;

PYBIND11_MODULE(symmetry, m) {
    tb::Module mod(m, "src/symmetry");
    tb::ClassBuilder cls(mod, "SymmetryEngine", "doc");
    cls.def({.name = "__init__",
             .params = {{"self"}, {"structure", "Structure"}, {"symprec", "float", py::float_(0.01)}},
             .impl = [](const tb::Args& a) -> py::object {
                 a[0].attr("symprec") = tb::to_double(a[2]);
                 return py::none();
             }});
    cls.def({.name = "k",
             .params = {{"self"}, {"x", "str"}, {"y", "int", py::int_(3), tb::Kind::keyword_only}},
             .returns = "float",
             .impl = [](const tb::Args& a) -> py::object {
                 tb::require_str(a[1], "x", true);
                 return py::float_(double(tb::to_long_long(a[2], "y")));
             }});
    m.attr("SymmetryEngine") = cls.finish();
}
