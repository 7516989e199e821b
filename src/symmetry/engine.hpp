// The SymmetryEngine's methods.  Each runs in the numeric core when its
// arguments are plain and no subclass or instance attribute replaces a method
// it builds on; otherwise it calls through the instance and numpy exactly as
// the algorithm is written.
#pragma once

#include <tarvik_bind/bind.hpp>

#include <memory>
#include <optional>
#include <string>

namespace tarvik::symmetry {

namespace py = pybind11;
namespace tb = tarvik::bind;

// The class's own functions, to tell them from replacements.  Borrowed: the
// class holds them, and they are only ever compared, never called.
struct OwnMethods {
    PyObject* all_equivalents = nullptr;
    PyObject* intuitive_representative = nullptr;
};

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

// The methods as the class's functions call them, with the parsed arguments.
struct Engine {
    ModuleNames names;
    std::shared_ptr<const OwnMethods> own;

    py::object construct(const tb::Args& a) const;
    py::object all_equivalents(const tb::Args& a) const;
    py::object intuitive_representative(const tb::Args& a) const;
    py::object canonical_representative(const tb::Args& a) const;
    py::object interstitial_candidates(const tb::Args& a) const;
    py::object are_equivalent(const tb::Args& a) const;
    py::object site_symmetry(const tb::Args& a) const;
    py::object project(const tb::Args& a, bool sandwich) const;
    py::object project_to_manifold(const tb::Args& a) const;

private:
    py::object np() const;
    bool own_equivalents(py::handle self) const;
    template <class Pick>
    std::optional<py::object> core_representative(py::handle self, py::handle frac,
                                                  Pick pick) const;
};

}  // namespace tarvik::symmetry
