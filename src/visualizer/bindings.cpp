// The Python surface of tarvik.gui.visualizer: the module's imports, colour
// constants and tables, hex_to_rgba and the Qt classes.
#include <tarvik_bind/bind.hpp>

#include "core/colour_tables.hpp"
#include "hex_colour.hpp"
#include "structure_visualizer.hpp"
#include "viewport.hpp"

namespace py = pybind11;
namespace tb = tarvik::bind;
namespace vz = tarvik::visualizer;

namespace {

constexpr const char* kModuleDoc =
    "\n"
    "DeveVere 3D Visualizer Module\n"
    "\n"
    "High-fidelity engineering viewport:\n"
    "- Primary Action: Professional Panning (MMB)\n"
    "- Secondary Action: Shift-Orbit (Technical Precision)\n"
    "- Performance: Multi-threaded mesh rendering\n"
    "- Aesthetics: Professional Command Colors\n";

struct FromImport {
    const char* module;
    std::vector<const char*> names;
};

// The GUI and 3D imports, bound one name at a time as `from ... import`
// binds them; the first import error ends the block.  Returns whether all
// of them succeeded.
bool import_gui_libraries(py::module_& m) {
    const FromImport qt[] = {
        {"PyQt6.QtWidgets",
         {"QWidget", "QVBoxLayout", "QLabel", "QApplication", "QHBoxLayout", "QPushButton"}},
        {"PyQt6.QtCore", {"Qt", "QPoint", "QPointF", "QTimer", "pyqtSignal"}}};
    try {
        for (const FromImport& block : qt) {
            for (const char* name : block.names) {
                m.attr(name) = tb::import_from(block.module, name);
            }
        }
        m.attr("gl") = py::module_::import("pyqtgraph.opengl");
        m.attr("pg") = py::module_::import("pyqtgraph");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) {
            throw;
        }
        return false;
    }
    return true;
}

py::tuple rgba(double r, double g, double b, double a) { return py::make_tuple(r, g, b, a); }

}  // namespace

TARVIK_MODULE(visualizer, m) {
    m.doc() = kModuleDoc;
    tb::Module mod(m);

    m.attr("np") = py::module_::import("numpy");
    m.attr("List") = tb::import_from("typing", "List");
    m.attr("Optional") = tb::import_from("typing", "Optional");
    bool available = import_gui_libraries(m);
    m.attr("PYQTGRAPH_AVAILABLE") = py::bool_(available);

    m.attr("COLOR_PRO_BG") = "#1e1e1e";
    m.attr("COLOR_COORD_AXIS") = rgba(0.5, 0.6, 1.0, 0.6);
    m.attr("COLOR_DIMENSION") = rgba(1.0, 1.0, 0.0, 1.0);
    py::dict cpk;
    for (auto [symbol, colour] : vz::kCpkColors) {
        cpk[py::str(symbol.data(), symbol.size())] = py::str(colour.data(), colour.size());
    }
    m.attr("CPK_COLORS") = cpk;
    py::list palette;
    for (auto colour : vz::kElementPalette) {
        palette.append(py::str(colour.data(), colour.size()));
    }
    m.attr("ELEMENT_COLORS") = palette;

    mod.def({.name = "hex_to_rgba",
             .params = {{"hex_str"}, {"alpha", std::nullopt, py::float_(1.0)}},
             .impl = [](const tb::Args& a) { return vz::hex_to_rgba(a[0], a[1]); }});

    // Without PyQt6 there is no widget base to build on; without the 3D
    // libraries the viewer shows only its dependency failure.
    if (available) {
        m.attr("ProfessionalViewport") = vz::make_viewport_class(mod, m);
    }
    if (tb::has_global(m, "QWidget")) {
        m.attr("StructureVisualizer") = vz::make_structure_visualizer_class(mod, m);
    }
}
