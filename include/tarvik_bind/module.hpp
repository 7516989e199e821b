// Module-level helpers: functions and plain Python classes defined from C++.
// Classes are made by calling the metatype of their base, exactly as a class
// statement would, so they are ordinary Python classes (instance `__dict__`,
// subclassable, `__bases__ == (object,)` or the Qt base).
#pragma once

#include "function.hpp"

// TARVIK_MODULE below calls pybind11's module cache for multi-phase
// initialisation, which first shipped in 3.0.1.
#if PYBIND11_VERSION_HEX < 0x03000100
#error "the binding kit needs pybind11 3.0.1 or later"
#endif

namespace tarvik::bind {

// `source` is the file name tracebacks show for the module's functions: by
// default the module's source folder, which the build names.
class Module {
public:
    explicit Module(py::module_ m, std::string source = TARVIK_SOURCE_FOLDER)
        : m_(std::move(m)), source_(std::move(source)) {}

    py::module_& module() { return m_; }
    std::string name() const { return py::str(m_.attr("__name__")); }

    py::object function(Signature sig) const {
        return make_function(std::move(sig), name(), source_);
    }

    // Defines a module-level function and returns it.
    py::object def(Signature sig) {
        std::string n = sig.name;
        py::object f = function(std::move(sig));
        m_.attr(n.c_str()) = f;
        return f;
    }

    const std::string& source() const { return source_; }

private:
    py::module_ m_;
    std::string source_;
};

class ClassBuilder {
public:
    ClassBuilder(const Module& mod, std::string name, std::string doc,
                 py::tuple bases = py::make_tuple(py::reinterpret_borrow<py::object>(
                     reinterpret_cast<PyObject*>(&PyBaseObject_Type))),
                 std::string qualname = "")
        : mod_(mod),
          name_(std::move(name)),
          qualname_(qualname.empty() ? name_ : std::move(qualname)),
          bases_(std::move(bases)) {
        ns_["__module__"] = mod_.name();
        ns_["__qualname__"] = qualname_;
        ns_["__doc__"] = doc.empty() ? py::object(py::none()) : py::object(py::str(doc));
    }

    // Adds a method; its qualified name is prefixed with the class's.
    ClassBuilder& def(Signature sig) {
        sig.qualname = qualname_ + "." + sig.name;
        std::string n = sig.name;
        ns_[py::str(n)] = mod_.function(std::move(sig));
        return *this;
    }

    ClassBuilder& attr(const char* name, py::object value) {
        ns_[name] = std::move(value);
        return *this;
    }

    py::object finish() {
        py::object meta = py::reinterpret_borrow<py::object>(
            reinterpret_cast<PyObject*>(Py_TYPE(bases_[0].ptr())));
        return meta(py::str(name_), bases_, ns_);
    }

private:
    const Module& mod_;
    std::string name_;
    std::string qualname_;
    py::tuple bases_;
    py::dict ns_;
};

}  // namespace tarvik::bind

// The module entry point.  Unlike PYBIND11_MODULE, an exception raised while
// the module initialises (a missing numpy, pymatgen or record module) reaches
// the importer as itself, not wrapped in ImportError("initialization failed").
#define TARVIK_MODULE(name, variable)                                                      \
    PYBIND11_MODULE_PYINIT(name)                                                           \
    static void tarvik_init_##name(::pybind11::module_&);                                  \
    int pybind11_exec_##name(PyObject* pm) {                                               \
        try {                                                                              \
            pybind11::detail::ensure_internals();                                          \
            auto m = pybind11::reinterpret_borrow<::pybind11::module_>(pm);                \
            if (!pybind11::detail::get_cached_module(m.attr("__spec__").attr("name"))) {   \
                tarvik_init_##name(m);                                                     \
                pybind11::detail::cache_completed_module(m);                               \
            }                                                                              \
            return 0;                                                                      \
        } catch (pybind11::error_already_set & e) {                                        \
            e.restore();                                                                   \
        } catch (...) {                                                                    \
            pybind11::detail::try_translate_exceptions();                                  \
        }                                                                                  \
        return -1;                                                                         \
    }                                                                                      \
    void tarvik_init_##name(::pybind11::module_& variable)
