// Python surface of tarvik.implantation: tables, the profile dataclass and
// the functions, with the argument rules and errors callers rely on.
#include <tarvik_bind/bind.hpp>

#include <sys/sysinfo.h>

#include <cstdint>
#include <string>
#include <utility>

#include "core/csda_range.hpp"
#include "core/depth_profile.hpp"
#include "core/materials.hpp"
#include "core/stopping_power.hpp"
#include "docstrings.hpp"

namespace py = pybind11;
namespace tb = tarvik::bind;
namespace ti = tarvik::implantation;

namespace {

// Builds a fresh dict of dicts from the compiled table. Python code may then change the entries
// without touching material_table.
py::dict material_properties() {
    py::dict table;
    for (const ti::Material& row : ti::material_table) {
        py::dict material;
        material["Z"] = py::float_(row.z);
        material["A"] = py::float_(row.a);
        material["density"] = py::float_(row.density);
        // The length is passed explicitly, so the text needs no terminating zero.
        material["name"] = py::str(row.name.data(), row.name.size());
        table[py::str(row.key.data(), row.key.size())] = material;
    }
    return table;
}

py::dict standard_muon_beams() {
    py::dict beams;
    beams["surface"] = py::float_(4.0);
    beams["decay"] = py::float_(30.0);
    beams["beam"] = py::float_(80.0);
    beams["custom"] = py::none();
    return beams;
}

// What the functions look up at call time: the module's globals, which
// callers may extend or rebind, and the material keys, made once.
struct Context {
    // The function objects capture the whole struct by value. Each copy holds its own references
    // to the same module and key strings.
    py::module_ module;
    py::str z{"Z"};
    py::str a{"A"};
    py::str density{"density"};
    py::str name{"name"};
};

// A module global as the functions' own code would see it.
py::object global(const Context& context, const char* name) {
    return tb::global(context.module, name);
}

// material[key] of an exact dict; KeyError(key) when absent.
py::object item(py::handle material, const py::str& key) {
    // Returns a borrowed reference, and null both for an absent key and for a failed lookup, such
    // as a comparison that raised. Only when no error is pending may KeyError be set, or the real
    // error would be lost. The argument must already be known to be a dict, which the callers
    // ensure with require_dict.
    PyObject* value = PyDict_GetItemWithError(material.ptr(), key.ptr());
    if (!value) {
        if (!PyErr_Occurred()) {
            PyErr_SetObject(PyExc_KeyError, key.ptr());
        }
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(value);
}

// Python's a / b and a * b on whatever numbers the caller stored.
py::object true_divide(py::handle a, py::handle b) {
    // The call returns a new reference, so the result is stolen rather than borrowed. Null means
    // Python has already set the error, for example ZeroDivisionError.
    PyObject* result = PyNumber_TrueDivide(a.ptr(), b.ptr());
    if (!result) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(result);
}

py::object multiply(py::handle a, py::handle b) {
    // As with the division, a new reference is taken over and a Python error is passed on
    // unchanged.
    PyObject* result = PyNumber_Multiply(a.ptr(), b.ptr());
    if (!result) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(result);
}

// Formats as Python does, so 0.1 appears in messages as 0.1 and not as 0.100000.
std::string repr(double value) { return py::repr(py::float_(value)); }

// numpy's own MemoryError for an array it cannot allocate.
py::object numpy_memory_error() {
    // The private module is numpy._core in numpy 2 and numpy.core before it. Only an ImportError
    // leads to the second path; any other failure is passed on.
    try {
        return py::module_::import("numpy._core._exceptions").attr("_ArrayMemoryError");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) {
            throw;
        }
        return py::module_::import("numpy.core._exceptions").attr("_ArrayMemoryError");
    }
}

// numpy.arange allocates the whole grid first, and the system refuses an
// allocation larger than its memory and swap together (Linux's default
// overcommit rule): numpy raises MemoryError at once where the sum would run
// for days, and so does this.
void refuse_unallocatable(std::int64_t points) {
    // The struct keyword is needed because the type and the function called below share one name.
    struct sysinfo system {};
    // If the system cannot report its memory there is no limit to compare with, and the grid is
    // let through.
    if (sysinfo(&system) != 0) {
        return;
    }
    // Computed in double because the byte counts could overflow an integer. With 16 GiB of memory
    // and no swap the limit is 2^34 bytes, which admits 2^31 points of 8 bytes each and refuses
    // one more.
    const double limit = (static_cast<double>(system.totalram) +
                          static_cast<double>(system.totalswap)) *
                         static_cast<double>(system.mem_unit);
    if (static_cast<double>(points) * sizeof(double) <= limit) {
        return;
    }
    // The exception takes the shape and the dtype, from which numpy composes its usual message. It
    // is created as an object first and then set under its own type, so Python receives that very
    // instance.
    py::object error = numpy_memory_error()(py::make_tuple(points),
                                            py::module_::import("numpy").attr("dtype")("float64"));
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

ti::EnergyGrid energy_grid(double e_initial_mev, double e_min) {
    // Only GridLengthError is translated here. The MemoryError raised by refuse_unallocatable is a
    // different C++ type and passes through the catch untouched. The message adds both energies,
    // which the core's text is extended with so the caller can see which arguments caused it.
    try {
        ti::EnergyGrid grid = ti::range_grid(e_initial_mev, e_min);
        refuse_unallocatable(grid.size());
        return grid;
    } catch (const ti::GridLengthError& e) {
        throw py::value_error(std::string(e.what()) + " (energy grid from E_min=" +
                              repr(e_min) + " to E_initial_mev=" + repr(e_initial_mev) +
                              " MeV)");
    }
}

// Ctrl-C ends a long sum with KeyboardInterrupt, as a Python loop would.
void check_signals() {
    // PyErr_CheckSignals runs pending Python signal handlers and needs the GIL, which
    // material_range keeps during the integration. A nonzero result means a handler raised, and
    // the throw unwinds out of integrate_range.
    if (PyErr_CheckSignals() != 0) {
        throw py::error_already_set();
    }
}

// The material's values are converted only when the grid has a point, as the
// stopping power receives them there.
ti::CsdaRange material_range(const Context& context, double e_initial_mev, py::handle material,
                             double e_min) {
    // The keys are looked up before the grid is built, so a missing one raises KeyError even when
    // the energies leave nothing to integrate. Density comes first and is therefore the key named
    // when several are absent.
    py::object density = item(material, context.density);
    py::object z = item(material, context.z);
    py::object a = item(material, context.a);
    ti::EnergyGrid grid = energy_grid(e_initial_mev, e_min);
    // With no grid points the range and straggle are zero, and values that are not numbers go
    // unnoticed because nothing converts them.
    if (grid.size() == 0) {
        return {0.0, 0.0};
    }
    double z_value = tb::to_double(z);
    double a_value = tb::to_double(a);
    // Called only for its error: a density that is not a number is refused, while the range in
    // mg/cm² is computed without it.
    tb::to_double(density);
    // check_signals is handed over as a callback, which keeps the integration code itself free of
    // Python calls.
    return ti::integrate_range(grid, z_value, a_value, check_signals);
}

// Checks and reads a material as compute_implantation_profile does and
// returns its CSDA range with the default lower energy.
ti::CsdaRange profile_range(const Context& context, double e_mev, py::handle material) {
    // The type check must come first, since item reads the object as a dict. The lookups that
    // follow repeat those of material_range in another order, and that order decides the error: a
    // material lacking both Z and density is reported here for Z, but by compute_range for
    // density.
    tb::require_dict(material, "material");
    item(material, context.z);
    item(material, context.a);
    item(material, context.density);
    return material_range(context, e_mev, material, ti::STOPPED_ENERGY_MEV);
}

py::object implantation_profile(const Context& context, double e_mev, py::handle material) {
    // The range is computed before the name is looked at, so errors in the material's numbers are
    // raised first.
    ti::ProfileDepths depths = ti::profile_depths(profile_range(context, e_mev, material));
    // The name is optional. Null without a pending error means the key is absent and gives
    // "Unknown", whereas a stored None is kept as it is.
    PyObject* name = PyDict_GetItemWithError(material.ptr(), context.name.ptr());
    if (!name && PyErr_Occurred()) {
        throw py::error_already_set();
    }
    py::object material_name =
        name ? py::reinterpret_borrow<py::object>(name) : py::object(py::str("Unknown"));
    // The class is fetched from the module at each call, so a rebound ImplantationProfile is the
    // one used. The keywords must match the field names annotated in make_profile_class.
    return global(context, "ImplantationProfile")(
        py::arg("mean_depth") = depths.mean_depth, py::arg("straggle") = depths.straggle,
        py::arg("range") = depths.range, py::arg("most_probable") = depths.most_probable,
        py::arg("energy_initial") = e_mev, py::arg("energy_final") = ti::STOPPED_ENERGY_MEV,
        py::arg("material") = material_name);
}

// Exact key, then the same key ignoring case, then a key contained in the
// name or containing it; the first match in table order wins.
py::object find_material(const Context& context, const py::str& material_name) {
    py::object table = global(context, "MATERIAL_PROPERTIES");
    // get returns None for an absent key, so an entry whose value is None counts as not found in
    // this step.
    py::object found = table.attr("get")(material_name);
    if (!found.is_none()) {
        return found;
    }
    py::object wanted = material_name.attr("lower")();
    // This pass covers the whole table before any partial match is tried. With the keys SiO2 and
    // Si in that order, asking for "si" finds Si here; the looser pass alone would have stopped at
    // SiO2.
    for (py::handle entry : table.attr("items")()) {
        py::object key = entry[py::int_(0)].attr("lower")();
        if (key.equal(wanted)) {
            return entry[py::int_(1)];
        }
    }
    // Containment is tested both ways, so "sio" and "fused sio2" would both find a key SiO2. Table
    // order decides between several candidates, and an empty name, being part of every key, takes
    // the first entry.
    for (py::handle entry : table.attr("items")()) {
        py::object key = entry[py::int_(0)].attr("lower")();
        if (wanted.contains(key) || key.contains(wanted)) {
            return entry[py::int_(1)];
        }
    }
    throw py::value_error("Unknown material: " + std::string(material_name) +
                          ". Add to MATERIAL_PROPERTIES dict.");
}

// The averaged material of a structure's sites.
py::dict material_from_structure(py::handle structure) {
    // Collects the sites one by one; the averages are read only after the loop has added them all.
    ti::SiteAverage average;
    for (py::handle site : structure) {
        py::object specie = site.attr("specie");
        double z = tb::to_double(specie.attr("Z"));
        double a = tb::to_double(specie.attr("atomic_mass"));
        // A species without an oxidation state enters with weight 1.
        double weight = 1.0;
        if (py::hasattr(specie, "oxi_state")) {
            // The magnitude is taken so that anions and cations count alike: an oxi_state of -2
            // gives weight 2. abs runs through Python, so a value without one, such as None,
            // raises TypeError. The result is a new reference and is taken over below.
            PyObject* magnitude = PyNumber_Absolute(specie.attr("oxi_state").ptr());
            if (!magnitude) {
                throw py::error_already_set();
            }
            weight = tb::to_double(py::reinterpret_steal<py::object>(magnitude));
        }
        average.add(z, a, weight);
    }
    py::dict material;
    material["Z"] = py::float_(average.z());
    material["A"] = py::float_(average.a());
    // Density and formula are stored as the structure returns them. The density is converted only
    // later, in material_range, and only if the grid has points.
    material["density"] = structure.attr("density");
    material["name"] = structure.attr("formula");
    return material;
}

// Assembles the class in the order a Python class statement with a decorator would: annotations
// and methods first, then registration of the module, and dataclass last.
py::object make_profile_class(tb::Module& mod, const Context& context) {
    tb::ClassBuilder cls(mod, "ImplantationProfile", ti::doc::profile);
    // dataclass takes its fields in the insertion order of this dict. The order therefore fixes
    // the positional arguments of the constructor and the layout of the repr, and material has to
    // stay last.
    py::dict annotations;
    for (const char* field : {"mean_depth", "straggle", "range", "most_probable",
                              "energy_initial", "energy_final"}) {
        annotations[field] = "float";
    }
    annotations["material"] = "str";
    cls.attr("__annotations__", annotations);
    // Returns a new profile and leaves self unchanged. The four depth fields are divided by 1000,
    // so a mean_depth of 250 becomes 0.25, while the energies and the material are carried over.
    // The division is Python's own, so the fields may hold any numeric type that supports it.
    cls.def({.name = "to_cm",
             .doc = ti::doc::to_cm,
             .params = {{"self"}},
             .returns = "'ImplantationProfile'",
             .impl = [context](const tb::Args& a) -> py::object {
                 py::handle self = a[0];
                 py::int_ thousand(1000);
                 return global(context, "ImplantationProfile")(
                     py::arg("mean_depth") = true_divide(self.attr("mean_depth"), thousand),
                     py::arg("straggle") = true_divide(self.attr("straggle"), thousand),
                     py::arg("range") = true_divide(self.attr("range"), thousand),
                     py::arg("most_probable") = true_divide(self.attr("most_probable"), thousand),
                     py::arg("energy_initial") = self.attr("energy_initial"),
                     py::arg("energy_final") = self.attr("energy_final"),
                     py::arg("material") = self.attr("material"));
             }});
    // dataclass resolves the string annotations in the class's module, which
    // a class statement would find already registered.
    py::module_::import("sys").attr("modules")[py::str(mod.name())] = mod.module();
    // finish comes after the method definition so that to_cm is part of the class. dataclass then
    // adds the generated methods, such as the constructor, and returns the same class.
    return py::module_::import("dataclasses").attr("dataclass")(cls.finish());
}

// These functions need only their argument, so they capture no context and nothing a caller
// rebinds in the module affects them.
void define_relativistic(tb::Module& mod) {
    mod.def({.name = "compute_gamma",
             .doc = ti::doc::compute_gamma,
             .params = {{"E_mev", "float"}},
             .returns = "float",
             .impl = [](const tb::Args& a) -> py::object {
                 return py::float_(ti::compute_gamma(tb::to_double(a[0])));
             }});
    mod.def({.name = "compute_beta",
             .doc = ti::doc::compute_beta,
             .params = {{"E_mev", "float"}},
             .returns = "float",
             .impl = [](const tb::Args& a) -> py::object {
                 return py::float_(ti::compute_beta(tb::to_double(a[0])));
             }});
}

void define_stopping_and_range(tb::Module& mod, const Context& context) {
    mod.def({.name = "compute_stopping_power",
             .doc = ti::doc::compute_stopping_power,
             .params = {{"E_mev", "float"}, {"Z", "float"}, {"A", "float"}, {"density", "float"}},
             .returns = "float",
             .impl = [](const tb::Args& a) -> py::object {
                 // Arguments are converted from left to right, so the first one that is not a
                 // number is the one reported.
                 double e_mev = tb::to_double(a[0]);
                 double z = tb::to_double(a[1]);
                 double mass = tb::to_double(a[2]);
                 tb::to_double(a[3]);  // a float like the others, though unused
                 return py::float_(ti::compute_stopping_power(e_mev, z, mass));
             }});
    mod.def({.name = "compute_range",
             .doc = ti::doc::compute_range,
             .params = {{"E_initial_mev", "float"},
                        {"material", "Dict"},
                        {"E_min", "float", py::float_(0.1)}},
             .returns = "Tuple[float, float]",
             .impl = [context](const tb::Args& a) -> py::object {
                 // Both energies are converted before the material is checked, so a bad energy is
                 // reported ahead of a material that is not a dict.
                 double e_initial = tb::to_double(a[0]);
                 double e_min = tb::to_double(a[2]);
                 tb::require_dict(a[1], "material");
                 ti::CsdaRange range = material_range(context, e_initial, a[1], e_min);
                 return py::make_tuple(range.range_mg_cm2, range.straggle_mg_cm2);
             }});
}

void define_profiles(tb::Module& mod, const Context& context) {
    mod.def({.name = "compute_implantation_profile",
             .doc = ti::doc::compute_implantation_profile,
             .params = {{"E_mev", "float"}, {"material", "Dict"}},
             .returns = "ImplantationProfile",
             .impl = [context](const tb::Args& a) -> py::object {
                 return implantation_profile(context, tb::to_double(a[0]), a[1]);
             }});
    mod.def({.name = "compute_depth_distribution",
             .doc = ti::doc::compute_depth_distribution,
             .params = {{"z", "float"}, {"profile", "ImplantationProfile"}},
             .returns = "float",
             .impl = [](const tb::Args& a) -> py::object {
                 double z = tb::to_double(a[0]);
                 py::handle profile = a[1];
                 // Read only so that a profile without this attribute raises AttributeError; the
                 // value is dropped.
                 py::getattr(profile, "mean_depth");
                 double straggle = tb::to_double(profile.attr("straggle"));
                 py::object most_probable = profile.attr("most_probable");
                 // Below the cut-off the mode is read but never computed with,
                 // so it need not be a number there.
                 if (straggle < 0.01) {
                     // Covers a straggle of zero as well, so the density formula is not evaluated
                     // with a vanishing width.
                     return py::float_(0.0);
                 }
                 return py::float_(
                     ti::depth_density(z, straggle, tb::to_double(most_probable)));
             }});
    mod.def({.name = "get_implantation_depth",
             .doc = ti::doc::get_implantation_depth,
             .params = {{"E_mev", "float"}, {"material_name", "str"}},
             .returns = "ImplantationProfile",
             .impl = [context](const tb::Args& a) -> py::object {
                 double e_mev = tb::to_double(a[0]);
                 tb::require_str(a[1], "material_name");
                 // The borrow does not check the type itself and relies on require_str above. The
                 // match may come from a table the caller has changed, so implantation_profile
                 // checks again that it is a dict.
                 py::object material =
                     find_material(context, py::reinterpret_borrow<py::str>(a[1]));
                 return implantation_profile(context, e_mev, material);
             }});
    mod.def({.name = "estimate_from_cif",
             .doc = ti::doc::estimate_from_cif,
             .params = {{"structure"}},
             .returns = "ImplantationProfile",
             .impl = [context](const tb::Args& a) -> py::object {
                 // The energy is a fixed number, not read from STANDARD_MUON_BEAMS, so changing
                 // that table has no effect here.
                 return implantation_profile(context, 4.0, material_from_structure(a[0]));
             }});
}

void define_materials_and_beams(tb::Module& mod, const Context& context) {
    mod.def({.name = "compute_density_ratio",
             .doc = ti::doc::compute_density_ratio,
             .params = {{"material1", "Dict"}, {"material2", "Dict"}},
             .returns = "float",
             .impl = [context](const tb::Args& a) -> py::object {
                 tb::require_dict(a[0], "material1");
                 tb::require_dict(a[1], "material2");
                 // The stored densities are divided as they are, without conversion to double.
                 // Numeric types keep their own rules, and a Python zero in the second material
                 // raises ZeroDivisionError.
                 return true_divide(item(a[0], context.density), item(a[1], context.density));
             }});
    mod.def({.name = "scale_range_to_material",
             .doc = ti::doc::scale_range_to_material,
             .params = {{"range_mg_cm2", "float"},
                        {"from_material", "Dict"},
                        {"to_material", "Dict"}},
             .returns = "float",
             .impl = [context](const tb::Args& a) -> py::object {
                 // The range becomes a Python float first, because the product below is also taken
                 // by Python.
                 py::float_ range(tb::to_double(a[0]));
                 tb::require_dict(a[1], "from_material");
                 tb::require_dict(a[2], "to_material");
                 // Multiplies by the density of the source over that of the target: a range of 100
                 // with densities 2 and 4 gives 100 * 0.5 = 50.
                 return multiply(range, true_divide(item(a[1], context.density),
                                                    item(a[2], context.density)));
             }});
    mod.def({.name = "get_beam_energy",
             .params = {{"beam_type", "str", py::str("surface")}},
             .returns = "float",
             .impl = [context](const tb::Args& a) -> py::object {
                 tb::require_str(a[0], "beam_type");
                 // The default of 4.0 applies only to unknown names. The key "custom" exists with
                 // the value None, so asking for it returns None.
                 return global(context, "STANDARD_MUON_BEAMS").attr("get")(a[0], 4.0);
             }});
    mod.def({.name = "get_range_lookup",
             .doc = ti::doc::get_range_lookup,
             .params = {{"E_mev", "float", py::float_(4.0)}},
             .returns = "Dict[str, float]",
             .impl = [context](const tb::Args& a) -> py::object {
                 double e_mev = tb::to_double(a[0]);
                 py::dict lookup;
                 // Walks the table as it stands at the time of the call, so materials added by the
                 // caller are included. An entry that is no dict or lacks a key raises and ends
                 // the whole lookup, with no partial result returned.
                 for (py::handle entry : global(context, "MATERIAL_PROPERTIES").attr("items")()) {
                     py::object material = entry[py::int_(1)];
                     // The quantity reported is the CSDA range from profile_range. Dividing by the
                     // density and then by 10 turns a range of 54 at density 2.7 into 2.0.
                     // profile_range has also confirmed that material is a dict, which item relies
                     // on.
                     double mean_depth = profile_range(context, e_mev, material).range_mg_cm2;
                     lookup[entry[py::int_(0)]] = true_divide(
                         true_divide(py::float_(mean_depth), item(material, context.density)),
                         py::int_(10));
                 }
                 return lookup;
             }});
}

}  // namespace

TARVIK_MODULE(implantation, m) {
    // Registered for this module only. An exception of another type leaves the rethrow uncaught
    // here, and pybind11 then offers it to its other translators.
    py::register_local_exception_translator([](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const ti::FloatDivisionByZero& e) {
            PyErr_SetString(PyExc_ZeroDivisionError, e.what());
        }
    });
    m.doc() = ti::doc::module;
    // These constants are exported for callers to read. The functions bound here do not look them
    // up through the module, so rebinding one in Python leaves the results as they were, unlike
    // the two tables below.
    m.attr("MUON_MASS") = ti::MUON_MASS;
    m.attr("MUON_MEV_TO_JOULES") = 1.60218e-13;
    m.attr("PROTON_MASS") = 938.272;
    m.attr("ELECTRON_MASS") = ti::ELECTRON_MASS;
    m.attr("ALPHA_CONST") = 137.036;
    m.attr("MILLER_TIFF_LOVE") = ti::MILLER_TIFF_LOVE;
    m.attr("C_LIGHT") = 29980000000.0;
    // The names of both tables must match the strings given to global, because the functions find
    // them by name at each call.
    m.attr("MATERIAL_PROPERTIES") = material_properties();
    m.attr("STANDARD_MUON_BEAMS") = standard_muon_beams();

    // Made before the definitions because their lambdas copy it. It refers to the module rather
    // than to the attributes, so ones set later are found as well.
    Context context{m};
    tb::Module mod(m);
    // Stored under the name that implantation_profile and to_cm look up. Without this assignment
    // the class would exist but neither could construct a profile.
    m.attr("ImplantationProfile") = make_profile_class(mod, context);
    define_relativistic(mod);
    define_stopping_and_range(mod, context);
    define_profiles(mod, context);
    define_materials_and_beams(mod, context);
}
