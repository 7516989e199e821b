// The Python surface of tarvik.exporter: module frame, the five format
// exporters and the dispatcher.
#include "content.hpp"
#include "python_text.hpp"

#include <tarvik_bind/bind.hpp>

#include <string>
#include <utility>

namespace py = pybind11;
namespace tb = tarvik::bind;
namespace ex = tarvik::exporter;

namespace {

const char* const module_doc =
    "\nDeveVere Exporter Module\n\nExports predicted muon sites to multiple formats for "
    "compatibility.\n";

const char* const export_doc =
    "\n        Export to specified format.\n\n"
    "        Args:\n"
    "            path: Output file path\n"
    "            crystal: CrystalData object\n"
    "            sites: List of DeveVere objects\n"
    "            fmt: Format ('vesta', 'xyz', 'cif', 'csv', 'json'). Auto-detected from path "
    "if None.\n"
    "            supercell_dims: Optional supercell dimensions to export.\n"
    "        ";

// Builds a new tuple for each parameter that needs the default, so no Python object sits in a
// static variable whose destructor could run after the interpreter has shut down.
py::tuple unit_supercell() { return py::make_tuple(1, 1, 1); }

using Generator = py::object (*)(const py::dict&, py::handle, py::handle, py::handle);

// save_<format>: argument checks, the text from self.generate_<format>_content,
// then the file written in one piece.
struct Saver {
    std::string name;
    std::string generate;
    bool passes_dims;  // the CSV generator takes no supercell
    bool untranslated_newlines;
};

// Adds the writing method that pairs with the generator named in saver.generate. The lambda keeps
// its own copy of saver, since the method is called long after define_saver has returned and the
// caller's object is gone.
void define_saver(tb::ClassBuilder& cls, const Saver& saver) {
    cls.def({.name = saver.name,
             .params = {{"self"},
                        {"path", "str"},
                        {"crystal", "CrystalData"},
                        {"sites", "List[DeveVere]"},
                        {"supercell_dims", "Tuple[int, int, int]", unit_supercell()}},
             .impl = [saver](const tb::Args& a) -> py::object {
                 tb::require_str(a[1], "path");
                 tb::require_list(a[3], "sites");
                 tb::require_tuple(a[4], "supercell_dims");
                 // Fetched through the instance, so a subclass that overrides the generator also
                 // changes what is saved. The text is complete before write_text_file is called: a
                 // generator that raises stops the save before that point.
                 py::object generate = a[0].attr(saver.generate.c_str());
                 py::object text =
                     saver.passes_dims ? generate(a[2], a[3], a[4]) : generate(a[2], a[3]);
                 return ex::write_text_file(a[1], text, saver.untranslated_newlines);
             }});
}

// A format whose generator takes the supercell: VESTA, XYZ, CIF and JSON.
py::object define_format(const tb::Module& mod, const py::dict& globals, const char* class_name,
                         const char* doc, const char* format, Generator content) {
    // Both method names come from the format key: "vesta" gives generate_vesta_content and
    // save_vesta. The entries in writers have to follow the same pattern, because the dispatcher
    // finds the savers through that table.
    const std::string generate = std::string("generate_") + format + "_content";
    const std::string save = std::string("save_") + format;
    tb::ClassBuilder cls(mod, class_name, doc);
    cls.def({.name = generate,
             .params = {{"self"},
                        {"crystal", "CrystalData"},
                        {"sites", "List[DeveVere]"},
                        {"supercell_dims", "Tuple[int, int, int]", unit_supercell()}},
             .returns = "str",
             .impl = [globals, content](const tb::Args& a) -> py::object {
                 // The content functions leave the types of sites and supercell_dims to their
                 // caller, so both checks have to come before the call. crystal is passed on
                 // without a check here.
                 tb::require_list(a[2], "sites");
                 tb::require_tuple(a[3], "supercell_dims");
                 return content(globals, a[1], a[2], a[3]);
             }});
    define_saver(cls, {save, generate, true, false});
    return cls.finish();
}

py::object define_csv(const tb::Module& mod, const py::dict& globals) {
    tb::ClassBuilder cls(mod, "CSVExporter",
                         "\n    Exports site data to CSV for spreadsheet analysis.\n    ");
    cls.def({.name = "generate_csv_content",
             .params = {{"self"}, {"crystal", "CrystalData"}, {"sites", "List[DeveVere]"}},
             .returns = "str",
             .impl = [globals](const tb::Args& a) -> py::object {
                 tb::require_list(a[2], "sites");
                 return ex::csv_content(globals, a[1], a[2]);
             }});
    // supercell_dims is taken for a uniform call and not used; the file keeps
    // its "\n" separators on every platform.
    define_saver(cls, {"save_csv", "generate_csv_content", false, true});
    return cls.finish();
}

// Format key -> (exporter attribute, writer method), in table order.
constexpr std::pair<const char*, const char*> writers[] = {
    {"vesta", "save_vesta"}, {"xyz", "save_xyz"}, {"cif", "save_cif"},
    {"csv", "save_csv"},     {"json", "save_json"}};

// Defines the class that holds one exporter per format and picks among them by key. Both methods
// capture the module namespace and read it when they run, so the exporter classes need to be in it
// by the first instantiation, not when this function is called.
py::object define_dispatcher(const tb::Module& mod, const py::dict& globals) {
    tb::ClassBuilder cls(mod, "MultiFormatExporter",
                         "\n    Unified exporter supporting multiple formats.\n    ");
    cls.def({.name = "__init__",
             .params = {{"self"}},
             .impl = [globals](const tb::Args& a) -> py::object {
                 // The attribute names double as the keys of writers: export reads self.vesta,
                 // self.xyz and so on. A key added there needs an instance stored here, or each
                 // export call fails while building its table.
                 a[0].attr("vesta") = globals["VestaExporter"]();
                 a[0].attr("xyz") = globals["XYZExporter"]();
                 a[0].attr("cif") = globals["CIFExporter"]();
                 a[0].attr("csv") = globals["CSVExporter"]();
                 a[0].attr("json") = globals["JSONExporter"]();
                 return py::none();
             }});
    cls.def({.name = "export",
             .doc = export_doc,
             .params = {{"self"},
                        {"path", "str"},
                        {"crystal", "CrystalData"},
                        {"sites", "List[DeveVere]"},
                        {"fmt", "str", py::none()},
                        {"supercell_dims", "Tuple[int, int, int]", unit_supercell()}},
             .impl = [globals](const tb::Args& a) -> py::object {
                 tb::require_str(a["path"], "path", true);
                 tb::require_list(a["sites"], "sites", true);
                 if (!a["fmt"].is_none()) {
                     tb::require_str(a["fmt"], "fmt", true);
                 }
                 tb::require_tuple(a["supercell_dims"], "supercell_dims", true);
                 py::object fmt = py::reinterpret_borrow<py::object>(a["fmt"]);
                 // For "out.CIF" the suffix is ".CIF", lowered to ".cif" and stripped of its dot
                 // to give "cif". A path without a suffix gives an empty key, which ends in the
                 // ValueError below. A fmt given by the caller is not lowered, so "CIF" is
                 // rejected where "cif" works.
                 if (fmt.is_none()) {
                     py::object suffix = globals["Path"](a["path"]).attr("suffix");
                     fmt = suffix.attr("lower")().attr("replace")(".", "");
                 }
                 // Rebuilt on every call, so replaced exporters take effect.
                 py::dict table;
                 // All five methods are fetched even though one is called, so a missing attribute
                 // on any exporter raises here, whatever the format.
                 for (const auto& [key, method] : writers) {
                     table[key] = a["self"].attr(key).attr(method);
                 }
                 // An unknown key "foo" gives "Unknown format: foo. Supported: ['vesta', 'xyz',
                 // 'cif', 'csv', 'json']"; the list follows the insertion order of the table.
                 if (!table.contains(fmt)) {
                     throw py::value_error("Unknown format: " + ex::utf8(fmt) + ". Supported: " +
                                           ex::utf8(py::str(py::list(table.attr("keys")()))));
                 }
                 return table[fmt](a["path"], a["crystal"], a["sites"], a["supercell_dims"]);
             }});
    return cls.finish();
}

}  // namespace

TARVIK_MODULE(exporter, m) {
    m.doc() = module_doc;
    tb::Module mod(m);
    // Kept as module attributes because export looks up Path, and json_content looks up json, in
    // this namespace at call time.
    m.attr("Path") = py::module_::import("pathlib").attr("Path");
    m.attr("np") = py::module_::import("numpy");
    m.attr("json") = py::module_::import("json");
    py::module_ typing = py::module_::import("typing");
    m.attr("List") = typing.attr("List");
    m.attr("Tuple") = typing.attr("Tuple");
    // Relative to this module's own package, as `from .physics import DeveVere`.
    py::object package = py::str(m.attr("__name__")).attr("rpartition")(".")[py::int_(0)];
    // With the module named tarvik.exporter, rpartition yields "tarvik" and ".physics" resolves to
    // tarvik.physics. A module name without a dot yields an empty package, and the relative import
    // then raises.
    py::object import_module = py::module_::import("importlib").attr("import_module");
    m.attr("DeveVere") = import_module(".physics", package).attr("DeveVere");
    m.attr("CrystalData") = import_module(".loader", package).attr("CrystalData");

    // This is the module's own dictionary, not a copy. The classes assigned below, and any later
    // rebinding of json or Path, are therefore seen by the lambdas that captured it.
    py::dict globals = m.attr("__dict__");
    m.attr("VestaExporter") = define_format(
        mod, globals, "VestaExporter",
        "\n    Exports to VESTA-native format.\n    Note: This format only works in VESTA "
        "software.\n    ",
        "vesta", ex::vesta_content);
    m.attr("XYZExporter") = define_format(
        mod, globals, "XYZExporter",
        "\n    Exports to XYZ format - universal format readable by:\n    VMD, OVITO, Jmol, "
        "Avogadro, ASE, and most visualization software.\n    ",
        "xyz", ex::xyz_content);
    m.attr("CIFExporter") = define_format(
        mod, globals, "CIFExporter",
        "\n    Exports to CIF format - standard crystallographic format.\n    Muon sites are "
        "added as 'X' (unknown) atoms.\n    ",
        "cif", ex::cif_content);
    m.attr("CSVExporter") = define_csv(mod, globals);
    m.attr("JSONExporter") = define_format(mod, globals, "JSONExporter",
                                           "\n    Exports to JSON for programmatic use.\n    ",
                                           "json", ex::json_content);
    m.attr("MultiFormatExporter") = define_dispatcher(mod, globals);
}
