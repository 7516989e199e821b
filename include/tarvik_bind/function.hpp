// A callable type that looks and behaves like a Python function: name,
// qualified name, module, documentation, string annotations, a signature for
// `inspect`, method binding through the descriptor protocol and the
// interpreter's own argument-count messages.  pybind11 functions cannot carry
// that surface (their qualified name and signature are not the caller's), so
// this type is written against the C API and called through vectorcall.
#pragma once

#include <pybind11/pybind11.h>

#include <frameobject.h>
#include <structmember.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::bind {

namespace py = pybind11;

// parse() gives positional argument i to slot i, so a parameter list has to put its keyword_only
// entries after all the positional_or_keyword ones.
enum class Kind { positional_or_keyword, keyword_only };

// Callers brace-initialise this by position, as in {"x", "float"}, so the order of the fields is
// part of the interface.
struct Param {
    std::string name;
    std::optional<std::string> annotation = std::nullopt;
    // The one object held here is handed to every call that omits the argument, so a mutable
    // default is shared between calls, as in Python. py::none() is a real default; only a null
    // handle makes the parameter required.
    py::object default_value = py::object();  // null handle: required
    Kind kind = Kind::positional_or_keyword;
};

// Arguments after parsing, one slot per declared parameter (borrowed), read
// by position or by the parameter's name.
class Args {
public:
    // Keeps a pointer to the parameter list, which must outlive this object; in call() the
    // function object owns it. Slots start null, and parse() reads null as "not given yet".
    explicit Args(const std::vector<Param>& params)
        : params_(&params), slots_(params.size(), nullptr) {}
    py::handle operator[](std::size_t i) const { return slots_[i]; }
    // A name the signature does not declare is a mistake in the module itself.
    py::handle operator[](std::string_view name) const {
        for (std::size_t i = 0; i < params_->size(); ++i) {
            if ((*params_)[i].name == name) {
                return slots_[i];
            }
        }
        throw std::logic_error("no parameter named " + std::string(name));
    }
    std::size_t size() const { return slots_.size(); }
    // Writable access for parse(). Storing here takes no reference, so whatever is stored must be
    // kept alive elsewhere until the call ends.
    PyObject*& slot(std::size_t i) { return slots_[i]; }

private:
    const std::vector<Param>* params_;
    std::vector<PyObject*> slots_;
};

using Impl = std::function<py::object(const Args&)>;

// Designated initialisers must follow this field order: name, qualname, doc, params, returns,
// impl.
struct Signature {
    std::string name;
    std::string qualname = {};  // defaults to name
    std::string doc = {};       // empty: no documentation string (None)
    std::vector<Param> params;
    std::optional<std::string> returns = std::nullopt;
    Impl impl;
};

namespace detail {

// The C++ side of a function object, kept behind a pointer because the Python allocator runs no
// constructors. dealloc() deletes it, and with it the default values and whatever impl captured.
struct FunctionData {
    Signature sig;
    std::string module;
    std::string source;  // file name shown in tracebacks
    // Both counts are filled in by make_function(). For (self, x, y=1, *, z) they are 3 and 2: z
    // is keyword-only and counts in neither.
    std::size_t n_positional = 0;
    std::size_t n_required_positional = 0;
};

// PyObject_GC_New leaves the fields below the header uninitialised, so make_function() has to set
// each one; a new field needs a line there too. The type's tables reach the fields by offsetof.
struct FunctionObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject* dict;
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* annotations;
    PyObject* signature;  // built on first request
    PyObject* weakrefs;
    FunctionData* data;
};

// Adds a traceback entry naming the function and its source, as a Python
// function would have.  PyQt reads a TypeError without one as a slot called
// with the wrong signature and silently retries with fewer arguments.
inline void add_traceback_entry(const FunctionData& d) {
    PyObject *type, *value, *tb;
    // The pending error is set aside because the calls that build the frame should not run with
    // one set. It is restored before PyTraceBack_Here, which attaches its entry to the current
    // error. If a step fails, the restore discards that failure and the original error goes on
    // without the entry.
    PyErr_Fetch(&type, &value, &tb);
    PyCodeObject* code = PyCode_NewEmpty(d.source.c_str(), d.sig.name.c_str(), 1);
    PyObject* globals = code ? PyDict_New() : nullptr;
    PyFrameObject* frame =
        globals ? PyFrame_New(PyThreadState_Get(), code, globals, nullptr) : nullptr;
    PyErr_Restore(type, value, tb);
    if (frame) {
        PyTraceBack_Here(frame);
    }
    Py_XDECREF(frame);
    Py_XDECREF(globals);
    Py_XDECREF(code);
}

inline std::string quoted_list(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            // Follows the interpreter's wording: 'a' and 'b' for two names, 'a', 'b', and 'c' for
            // three.
            out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        }
        out += "'" + names[i] + "'";
    }
    return out;
}

// Returns true with a TypeError set when parameters of this kind have neither an argument nor a
// default. The names are gathered first, so that one message lists them all.
inline bool fail_missing(const FunctionData& d, const Args& args, Kind kind) {
    std::vector<std::string> missing;
    for (std::size_t i = 0; i < d.sig.params.size(); ++i) {
        const Param& p = d.sig.params[i];
        if (p.kind == kind && !args[i] && !p.default_value) {
            missing.push_back(p.name);
        }
    }
    if (missing.empty()) {
        return false;
    }
    const char* what = kind == Kind::keyword_only ? "keyword-only" : "positional";
    PyErr_Format(PyExc_TypeError, "%s() missing %zu required %s argument%s: %s",
                 d.sig.qualname.c_str(), missing.size(), what, missing.size() == 1 ? "" : "s",
                 quoted_list(missing).c_str());
    return true;
}

// Fills args from a vectorcall argument array, which holds nargs positional values followed by the
// keyword values in the order of kwnames. False means a Python error is set; true means that no
// slot is left null.
inline bool parse(const FunctionData& d, PyObject* const* argv, std::size_t nargs,
                  PyObject* kwnames, Args& args) {
    const char* qn = d.sig.qualname.c_str();
    if (nargs > d.n_positional) {
        // For a bound method self is among the arguments, so scale(self, x) called with two values
        // reports "takes 2 positional arguments but 3 were given".
        std::size_t lo = d.n_required_positional, hi = d.n_positional;
        if (lo == hi) {
            PyErr_Format(PyExc_TypeError, "%s() takes %zu positional argument%s but %zu %s given",
                         qn, hi, hi == 1 ? "" : "s", nargs, nargs == 1 ? "was" : "were");
        } else {
            // Plural wording is enough here: hi exceeds lo, so hi is at least 1 and nargs at least
            // 2.
            PyErr_Format(PyExc_TypeError,
                         "%s() takes from %zu to %zu positional arguments but %zu were given", qn,
                         lo, hi, nargs);
        }
        return false;
    }
    for (std::size_t i = 0; i < nargs; ++i) {
        // Borrowed from the caller, who keeps the array's objects alive for the length of the
        // call.
        args.slot(i) = argv[i];
    }
    if (kwnames) {
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            Py_ssize_t length = 0;
            // Null for a name that has no UTF-8 form, such as one with a lone surrogate; the error
            // is then already set.
            const char* kname = PyUnicode_AsUTF8AndSize(key, &length);
            if (!kname) {
                return false;
            }
            // The whole name, NUL bytes included: "E_mev\0x" is not "E_mev".
            const std::string_view wanted(kname, static_cast<std::size_t>(length));
            // The parameter count, one past the last index, stands for "not found".
            std::size_t found = d.sig.params.size();
            for (std::size_t i = 0; i < d.sig.params.size(); ++i) {
                if (d.sig.params[i].name == wanted) {
                    found = i;
                    break;
                }
            }
            if (found == d.sig.params.size()) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", qn,
                             key);
                return false;
            }
            // The slot is already taken, as when f(a) is called as f(1, a=2).
            if (args[found]) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'", qn,
                             key);
                return false;
            }
            args.slot(found) = argv[nargs + k];
        }
    }
    // Missing positional arguments are reported first; the short circuit keeps the keyword-only
    // check from replacing that error.
    if (fail_missing(d, args, Kind::positional_or_keyword) ||
        fail_missing(d, args, Kind::keyword_only)) {
        return false;
    }
    // A slot still null here has a default, since the checks above passed. The reference is
    // borrowed from the signature, which lives as long as the function object.
    for (std::size_t i = 0; i < d.sig.params.size(); ++i) {
        if (!args[i]) {
            args.slot(i) = d.sig.params[i].default_value.ptr();
        }
    }
    return true;
}

// The vectorcall entry point. nargsf may carry a flag bit beside the count, which
// PyVectorcall_NARGS strips.
inline PyObject* call(PyObject* self, PyObject* const* argv, size_t nargsf, PyObject* kwnames) {
    const FunctionData& d = *reinterpret_cast<FunctionObject*>(self)->data;
    Args args(d.sig.params);
    // Argument errors leave without a traceback entry, as for a Python function whose body was not
    // entered. That lets PyQt retry a slot with fewer arguments, while errors from impl get the
    // entry below.
    if (!parse(d, argv, PyVectorcall_NARGS(nargsf), kwnames, args)) {
        return nullptr;
    }
    try {
        // Hands the result's reference to the interpreter. An impl with nothing to return must
        // give py::none(), since a null object would look like a failure with no error set.
        return d.sig.impl(args).release().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (...) {
        // Must run inside the handler, because pybind11's translators rethrow the current
        // exception to find its type. The std::logic_error from an undeclared parameter name
        // becomes a RuntimeError this way.
        py::detail::try_translate_exceptions();
    }
    add_traceback_entry(d);
    return nullptr;
}

inline PyObject* build_signature(const FunctionData& d) {
    py::module_ inspect = py::module_::import("inspect");
    py::object parameter = inspect.attr("Parameter");
    py::list params;
    for (const Param& p : d.sig.params) {
        py::dict kw;
        // An absent default or annotation is left out of the keywords rather than passed as None,
        // which inspect would show as a real value.
        if (p.default_value) {
            kw["default"] = p.default_value;
        }
        if (p.annotation) {
            kw["annotation"] = py::str(*p.annotation);
        }
        py::object kind = parameter.attr(p.kind == Kind::keyword_only ? "KEYWORD_ONLY"
                                                                      : "POSITIONAL_OR_KEYWORD");
        params.append(parameter(py::str(p.name), kind, **kw));
    }
    py::dict kw;
    if (d.sig.returns) {
        kw["return_annotation"] = py::str(*d.sig.returns);
    }
    // inspect.Signature checks the list itself and raises ValueError for duplicate names, kinds
    // out of order, or a required positional parameter after one with a default.
    return inspect.attr("Signature")(params, **kw).release().ptr();
}

// Built from the declared signature on first access and then cached, so later changes to
// `__annotations__` do not show in it. After a failed build the field stays null and the next
// access tries again.
inline PyObject* get_signature(PyObject* self, void*) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    if (!f->signature) {
        try {
            f->signature = build_signature(*f->data);
        } catch (py::error_already_set& e) {
            e.restore();
            return nullptr;
        }
    }
    Py_INCREF(f->signature);
    return f->signature;
}

// `__name__` and `__qualname__` stay str, as a Python function keeps them:
// repr() and pickling read them without looking.
template <std::size_t Offset>
int set_text(PyObject* self, PyObject* value, void* label) {
    // A null value means the attribute is being deleted, which is refused like a non-str. `label`
    // is the attribute name from the getset table.
    if (!value || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object",
                     static_cast<const char*>(label));
        return -1;
    }
    PyObject*& slot = *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + Offset);
    Py_INCREF(value);
    // Stores the new value before releasing the old one, so code run by that release finds a valid
    // slot.
    Py_SETREF(slot, value);
    return 0;
}

template <std::size_t Offset>
PyObject* get_text(PyObject* self, void*) {
    // Needs no null check: make_function() fills the slot and set_text() refuses deletion.
    PyObject* value = *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + Offset);
    Py_INCREF(value);
    return value;
}

// A dict or None, like a Python function's; None or deletion leaves an empty
// dict for the next reader.
inline int set_annotations(PyObject* self, PyObject* value, void*) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    if (value == Py_None) {
        value = nullptr;
    }
    if (value && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    Py_XINCREF(value);
    Py_XSETREF(f->annotations, value);
    return 0;
}

inline PyObject* get_annotations(PyObject* self, void*) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    if (!f->annotations) {
        // The new dict is stored, not just returned, so that a caller's edits to it last.
        f->annotations = PyDict_New();
        if (!f->annotations) {
            return nullptr;
        }
    }
    Py_INCREF(f->annotations);
    return f->annotations;
}

// Access through the class gives the function itself; access through an instance gives a bound
// method, which passes the instance as the first argument.
inline PyObject* descr_get(PyObject* self, PyObject* obj, PyObject*) {
    if (obj == nullptr || obj == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, obj);
}

inline PyObject* repr(PyObject* self) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    return PyUnicode_FromFormat("<function %U at %p>", f->qualname, self);
}

// Pickled by reference, like a Python function: module plus qualified name.
inline PyObject* reduce(PyObject* self, PyObject*) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    // A string result tells pickle to save a global reference. It looks the name up in
    // `__module__` and requires the same object, so the function must be reachable under its
    // qualified name.
    Py_INCREF(f->qualname);
    return f->qualname;
}

// Must visit the same fields that clear() drops; a new field that can take part in a reference
// cycle belongs in both.
inline int traverse(PyObject* self, visitproc visit, void* arg) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    Py_VISIT(f->dict);
    Py_VISIT(f->annotations);
    Py_VISIT(f->signature);
    return 0;
}

// The collector may call this while other objects in the cycle can still reach the function. The
// annotations and signature getters accept the null fields and build fresh values.
inline int clear(PyObject* self) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    Py_CLEAR(f->dict);
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->signature);
    return 0;
}

inline void dealloc(PyObject* self) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    // Untracked first, so that a collection started by the releases below does not traverse a
    // half-dismantled object.
    PyObject_GC_UnTrack(self);
    if (f->weakrefs) {
        PyObject_ClearWeakRefs(self);
    }
    clear(self);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->module);
    Py_CLEAR(f->doc);
    delete f->data;
    PyObject_GC_Del(self);
}

inline PyTypeObject* function_type() {
    // The three offset entries are not ordinary attributes: PyType_FromSpec reads them to set the
    // type's dict, weak reference and vectorcall offsets.
    static PyMemberDef members[] = {
        {"__module__", T_OBJECT, offsetof(FunctionObject, module), 0, nullptr},
        {"__doc__", T_OBJECT, offsetof(FunctionObject, doc), 0, nullptr},
        {"__dictoffset__", T_PYSSIZET, offsetof(FunctionObject, dict), READONLY, nullptr},
        {"__weaklistoffset__", T_PYSSIZET, offsetof(FunctionObject, weakrefs), READONLY, nullptr},
        {"__vectorcalloffset__", T_PYSSIZET, offsetof(FunctionObject, vectorcall), READONLY,
         nullptr},
        {nullptr, 0, 0, 0, nullptr}};
    // Static because the type's descriptors keep pointers into the getset and method tables for as
    // long as the type exists.
    static PyGetSetDef getset[] = {
        {"__name__", get_text<offsetof(FunctionObject, name)>,
         set_text<offsetof(FunctionObject, name)>, nullptr, const_cast<char*>("__name__")},
        {"__qualname__", get_text<offsetof(FunctionObject, qualname)>,
         set_text<offsetof(FunctionObject, qualname)>, nullptr,
         const_cast<char*>("__qualname__")},
        {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
        {"__signature__", get_signature, nullptr, nullptr, nullptr},
        {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr}};
    static PyMethodDef methods[] = {{"__reduce__", reduce, METH_NOARGS, nullptr},
                                    {nullptr, nullptr, 0, nullptr}};
    // PyVectorcall_Call turns a tuple-and-dict call into a vectorcall, so both calling styles end
    // in call() and share its parsing.
    static PyType_Slot slots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
                                  {Py_tp_traverse, reinterpret_cast<void*>(traverse)},
                                  {Py_tp_clear, reinterpret_cast<void*>(clear)},
                                  {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
                                  {Py_tp_descr_get, reinterpret_cast<void*>(descr_get)},
                                  {Py_tp_repr, reinterpret_cast<void*>(repr)},
                                  {Py_tp_members, members},
                                  {Py_tp_getset, getset},
                                  {Py_tp_methods, methods},
                                  {0, nullptr}};
    // The method-descriptor flag lets the interpreter call a method with self in the argument
    // array, without first creating a bound method object. With no base-type flag, Python code
    // cannot subclass the type.
    static PyType_Spec spec = {"tarvik.function", sizeof(FunctionObject), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC |
                                   Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR,
                               slots};
    // One type per extension module (hidden visibility gives each its own copy);
    // created once at module initialisation and immutable afterwards.
    static PyTypeObject* type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
    if (!type) {
        throw py::error_already_set();
    }
    return type;
}

}  // namespace detail

// Creates the function object.  `module` is the importing name shown in
// `__module__`; `source` is the file name shown in tracebacks.
inline py::object make_function(Signature sig, const std::string& module,
                                const std::string& source) {
    if (sig.qualname.empty()) {
        sig.qualname = sig.name;
    }
    // `sig` is moved from here on; the code below reads data->sig.
    auto* data = new detail::FunctionData{std::move(sig), module, source};
    for (const Param& p : data->sig.params) {
        if (p.kind == Kind::positional_or_keyword) {
            ++data->n_positional;
            if (!p.default_value) {
                ++data->n_required_positional;
            }
        }
    }
    PyTypeObject* type = detail::function_type();
    auto* f = PyObject_GC_New(detail::FunctionObject, type);
    if (!f) {
        // No object owns the data yet. Once f->data is set, dealloc() is what deletes it.
        delete data;
        throw py::error_already_set();
    }
    f->vectorcall = detail::call;
    f->dict = nullptr;
    f->signature = nullptr;
    f->weakrefs = nullptr;
    f->data = data;
    // release() passes the new reference to the field, and dealloc() gives it back.
    f->name = py::str(data->sig.name).release().ptr();
    f->qualname = py::str(data->sig.qualname).release().ptr();
    f->module = py::str(module).release().ptr();
    f->doc = data->sig.doc.empty() ? py::none().release().ptr()
                                   : py::str(data->sig.doc).release().ptr();
    // Parameters in declared order, then "return", all as strings, like a Python function under
    // postponed annotations.
    py::dict annotations;
    for (const Param& p : data->sig.params) {
        if (p.annotation) {
            annotations[py::str(p.name)] = py::str(*p.annotation);
        }
    }
    if (data->sig.returns) {
        annotations["return"] = py::str(*data->sig.returns);
    }
    f->annotations = annotations.release().ptr();
    // Tracking comes last because the allocations above can start a collection, and traverse()
    // must not see unset fields.
    PyObject_GC_Track(reinterpret_cast<PyObject*>(f));
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(f));
}

}  // namespace tarvik::bind
