/*
 * Registers the grid loaders, the unit factor and the cube reader as Python functions. The lambdas
 * check the string arguments and pass them on; reading and scaling happen in the potgrid functions
 * they call. Arguments are reached by their position in params, even those that callers must give
 * by keyword, so reordering params means renumbering the indices.
 */
#include "core/energy_units.hpp"
#include "load_grid.hpp"
#include "read_cube.hpp"

#include <tarvik_bind/bind.hpp>

namespace py = pybind11;
namespace tb = tarvik::bind;
namespace pg = tarvik::potgrid;

TARVIK_MODULE(potgrid, m) {
    tb::Module mod(m);
    m.attr("RY_TO_EV") = pg::ry_to_ev;
    m.attr("HARTREE_TO_EV") = pg::hartree_to_ev;

    mod.def({.name = "load_potgrid_grid",
             .doc = "Load a precomputed QE VH+Vxc grid and return eV values as [1, 1, nx, ny, nz].\n"
                    "\n"
                    "Supported formats:\n"
                    "    .npy   a raw 3D array\n"
                    "    .npz   the first array, or the one stored under the key \"potential\"\n"
                    "    .cube  a Gaussian cube exported by pp.x or similar\n",
             .params = {{"path", "str"},
                        {"units", "str", py::str("Ry"), tb::Kind::keyword_only},
                        {"device", "Optional[torch.device]", py::none(), tb::Kind::keyword_only}},
             .returns = "Tuple[torch.Tensor, str]",
             .impl = [](const tb::Args& a) -> py::object {
                 // Both checks come before the load, so an argument of the wrong type is reported
                 // before any file is opened.
                 tb::require_str(a[0], "path");
                 tb::require_str(a[1], "units");
                 return pg::load_grid(a[0], a[1], a[2]);
             }});

    mod.def({.name = "load_potgrid_array",
             .doc = "The values of load_potgrid_grid as a float32 numpy array (nx, ny, nz) in eV,\n"
                    "without importing torch.\n",
             .params = {{"path", "str"}, {"units", "str", py::str("Ry"), tb::Kind::keyword_only}},
             .returns = "Tuple[np.ndarray, str]",
             .impl = [](const tb::Args& a) -> py::object {
                 tb::require_str(a[0], "path");
                 tb::require_str(a[1], "units");
                 // The label names the unit of the returned values, not the units argument, so it
                 // is "eV" even for input in Ry.
                 return py::make_tuple(pg::load_grid_array(a[0], a[1]), "eV");
             }});

    mod.def({.name = "_unit_scale",
             .doc = "Factor that converts values in `units` to electronvolts.",
             .params = {{"units", "str"}},
             .returns = "float",
             .impl = [](const tb::Args& a) -> py::object {
                 // Takes the same units strings as the loaders, so a caller can look up the factor
                 // without reading a grid.
                 tb::require_str(a[0], "units");
                 return py::float_(pg::unit_scale(a[0]));
             }});

    // Declared with a Path rather than a str, hence no string check here; the object goes to the
    // reader unchanged. There is no units argument, so no conversion is requested.
    mod.def({.name = "_read_cube",
             .doc = "Read a Gaussian cube file into a float32 array of shape (nx, ny, nz).",
             .params = {{"path", "Path"}},
             .returns = "np.ndarray",
             .impl = [](const tb::Args& a) -> py::object { return pg::read_cube(a[0]); }});
}
