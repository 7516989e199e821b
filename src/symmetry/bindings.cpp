// tarvik.symmetry: the SymmetryEngine class as Python sees it.
#include "engine.hpp"

#include <tarvik_bind/bind.hpp>

#include <memory>

namespace py = pybind11;
namespace tb = tarvik::bind;
namespace sym = tarvik::symmetry;

namespace {

// The leading newline, indentation and trailing spaces are part of the string, as in a
// triple-quoted Python docstring; inspect.getdoc strips such a margin when it shows one.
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

}  // namespace

TARVIK_MODULE(symmetry, m) {
    // A failed import throws here and ends the module's own import before any class is built. The
    // results become module attributes, so Python code can reach them as names of this module.
    m.attr("np") = py::module_::import("numpy");
    m.attr("spglib") = py::module_::import("spglib");
    m.attr("Structure") = py::module_::import("pymatgen.core").attr("Structure");
    // The type strings below, such as "List[np.ndarray]", use List, np and Structure as bare
    // names, and each of them is set as an attribute of this module.
    py::module_ typing = py::module_::import("typing");
    m.attr("List") = typing.attr("List");
    m.attr("Tuple") = typing.attr("Tuple");
    m.attr("Dict") = typing.attr("Dict");

    tb::Module mod(m);
    // Starts unfilled because of a cycle: the methods need the engine, while the pointers kept
    // here come from the finished class. Sharing the object lets it be handed over now and filled
    // in at the end.
    auto own = std::make_shared<sym::OwnMethods>();
    const sym::Engine engine{sym::ModuleNames(mod.name()), own};
    // The receiver is an ordinary first parameter here, so each method must list it itself.
    const tb::Param self{"self"};
    const tb::Param frac{"frac_coords", "np.ndarray"};

    tb::ClassBuilder cls(mod, "SymmetryEngine", class_doc);
    // Each lambda captures the engine by value, since this local is gone by the time Python calls
    // a method. Designated initialisers must keep the order name, doc, params, returns, impl; a
    // field left out, such as the doc here, takes its default.
    cls.def({.name = "__init__",
             .params = {self, {"structure", "Structure"}, {"symprec", "float", py::float_(0.01)}},
             .impl = [engine](const tb::Args& a) { return engine.construct(a); }});
    cls.def({.name = "get_interstitial_candidates",
             .doc = candidates_doc,
             .params = {self, {"grid_res", "int", py::int_(8)}},
             .returns = "List[np.ndarray]",
             .impl = [engine](const tb::Args& a) { return engine.interstitial_candidates(a); }});
    // This name and get_all_equivalents are looked up again on the finished class below, so
    // renaming either here alone would make the import fail with an AttributeError.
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
    // The default tolerance of 0.05 is separate from the constructor's symprec of 0.01; changing
    // one leaves the other as it is.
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
    // Shares engine.project with project_hessian; the flag is false for a gradient and true for a
    // Hessian, so a change to project affects both.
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
    // Must follow finish(), which yields the class object these attributes are read from. Both are
    // set before the class is published on the module.
    own->all_equivalents = engine_class.attr("get_all_equivalents").ptr();
    own->intuitive_representative = engine_class.attr("get_intuitive_representative").ptr();
    m.attr("SymmetryEngine") = engine_class;
}
