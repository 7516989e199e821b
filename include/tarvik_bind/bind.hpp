// The binding kit every extension module of the package includes.  It makes
// module functions and plain Python classes whose functions look and behave
// like Python's own (name, qualified name, signature, annotations, the
// interpreter's argument errors), which pybind11's functions cannot.
//
//   #include <tarvik_bind/bind.hpp>
//   namespace tb = tarvik::bind;
//
//   TARVIK_MODULE(example, m) {
//       tb::Module mod(m);
//       tb::ClassBuilder cls(mod, "Scaler", "Multiplies by a fixed factor.");
//       cls.def({.name = "__init__",
//                .params = {{"self"}, {"factor", "float", py::float_(2.0)}},
//                .impl = [](const tb::Args& a) -> py::object {
//                    a["self"].attr("factor") = py::float_(tb::to_double(a["factor"]));
//                    return py::none();
//                }});
//       cls.def({.name = "scale",
//                .doc = "x times the factor.",
//                .params = {{"self"}, {"x", "float"}},
//                .returns = "float",
//                .impl = [](const tb::Args& a) -> py::object {
//                    return py::float_(tb::to_double(a["x"]) *
//                                      tb::to_double(a["self"].attr("factor")));
//                }});
//       m.attr("Scaler") = cls.finish();
//   }
//
// convert.hpp converts arguments by the interpreter's rules, function.hpp is
// the function type, module.hpp the module and class builders and the entry
// point, python_semantics.hpp the pieces of the interpreter's behaviour the
// adapters reproduce.
#pragma once

#include "convert.hpp"
#include "function.hpp"
#include "module.hpp"
#include "python_semantics.hpp"
