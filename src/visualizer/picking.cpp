/*
 * Turns a click in the 3D view into a short-lived label naming the atom under it. The handler
 * reads the camera and the positions and symbols last drawn, then searches either in one C++ pass
 * or by calling the overlay's projection for each atom. Both searches use the same screen scaling,
 * the same radius and the same strict comparison. Positions and symbols must be parallel, because
 * the winning row number indexes the symbols.
 */
#include "picking.hpp"

#include <cmath>
#include <optional>

#include "axis_indicator.hpp"
#include "core/geometry.hpp"
#include "numpy_values.hpp"

namespace tarvik::visualizer {

namespace {

// In pixels, measured from the click to the projected atom; a hit must be strictly closer.
constexpr double kPickRadius = 50;
constexpr int kLabelX = 20, kLabelY = 20;
constexpr int kLabelMs = 3000;

struct Camera {
    py::object azimuth, elevation, distance, center;
};

// The fallbacks apply to keys missing from the view's options. The default centre is built on each
// call, even when the option is set, so the module global pg must exist.
Camera read_camera(const py::module_& m, py::handle view) {
    py::object get = view.attr("opts").attr("get");
    return {get("azimuth", 45), get("elevation", 30), get("distance", 30),
            get("center", tb::global(m, "pg").attr("Vector")(0, 0, 0))};
}

py::object divide(py::handle a, py::handle b) {
    return tb::steal(PyNumber_TrueDivide(a.ptr(), b.ptr()));
}

// Kept as Python objects because the per-atom search combines them with whatever a replaced
// projection returns; the bulk search converts them to double.
struct Screen {
    py::object half_width, half_height, scale_x, scale_y;
};

// W / 2, H / 2, W / D and H / D as the interpreter computes them, with its
// error for a zero distance.
Screen screen_of(py::handle view, py::handle distance) {
    // For an 800 x 600 view at distance 40 the results are 400, 300, 20 and 15, so an atom
    // projected 3 units to the right of the centre appears at x = 400 + 3 * 20 = 460.
    py::object width = view.attr("width")(), height = view.attr("height")();
    py::object two = py::int_(2);
    return {divide(width, two), divide(height, two), divide(width, distance),
            divide(height, distance)};
}

std::optional<std::size_t> pick_in_bulk(const py::module_& m, const Camera& cam,
                                        py::handle view, const Rows& atoms, py::handle pos) {
    Screen screen = screen_of(view, cam.distance);
    PickView pick{};
    pick.center = {tb::to_double(cam.center.attr("x")()), tb::to_double(cam.center.attr("y")()),
                   tb::to_double(cam.center.attr("z")())};
    // Uses the same cosines and sines as the overlay's own projection, which keeps this search in
    // agreement with the per-atom one.
    pick.trig = camera_trig(m, cam.azimuth, cam.elevation);
    pick.half_width = tb::to_double(screen.half_width);
    pick.half_height = tb::to_double(screen.half_height);
    pick.scale_x = tb::to_double(screen.scale_x);
    pick.scale_y = tb::to_double(screen.scale_y);
    pick.click_x = tb::to_double(pos.attr("x")());
    pick.click_y = tb::to_double(pos.attr("y")());
    return pick_atom(atoms.data(), atoms.shape(0), pick, kPickRadius);
}

// One call of the overlay's projection per atom, for overlays whose
// projection was replaced.
py::object pick_one_by_one(const py::module_& m, py::handle self, const Camera& cam,
                           py::handle view, py::handle positions, py::handle symbols,
                           py::handle pos) {
    py::object np = tb::global(m, "np");
    py::list center_items;
    for (const char* axis : {"x", "y", "z"}) {
        center_items.append(cam.center.attr(axis)());
    }
    // An array, not a list, so that subtracting it from a position works element by element.
    py::object center = np.attr("array")(center_items);
    Screen screen = screen_of(view, cam.distance);
    double click_x = tb::to_double(pos.attr("x")()), click_y = tb::to_double(pos.attr("y")());

    py::object best = py::none();
    double best_distance = kPickRadius;
    std::size_t i = 0;
    for (py::handle p : positions) {
        py::object offset = p - center;
        // Looked up anew for each atom, as the equivalent Python loop would do.
        py::object project = self.attr("axis_label").attr("project_3d_to_2d");
        std::vector<py::object> hvd = tb::unpack(
            project(offset[py::int_(0)], offset[py::int_(1)], offset[py::int_(2)], cam.azimuth,
                    cam.elevation),
            3);
        // Only the first two of the three projected values are used; the third does not affect the
        // choice.
        double sx = tb::to_double(screen.half_width + hvd[0] * screen.scale_x);
        double sy = tb::to_double(screen.half_height - hvd[1] * screen.scale_y);
        double d = std::sqrt((sx - click_x) * (sx - click_x) + (sy - click_y) * (sy - click_y));
        // As in pick_atom, the first of several equally near atoms wins.
        if (d < best_distance) {
            best_distance = d;
            best = symbols[py::int_(i)];
        }
        ++i;
    }
    return best;
}

bool is_float_rows(py::handle positions) {
    if (!py::isinstance<py::array>(positions)) {
        return false;
    }
    auto array = py::reinterpret_borrow<py::array>(positions);
    // The dtype is compared by identity with numpy's shared native float64 descriptor. Arrays of
    // float32 or of swapped byte order fail the test and take the per-atom search, as do plain
    // lists.
    return array.ndim() == 2 && array.shape(1) == 3 && array.dtype().is(py::dtype::of<double>());
}

}  // namespace

void handle_picking(const py::module_& m, py::handle self, py::handle pos) {
    if (!tb::truthy(self.attr("crystal"))) {
        return;
    }
    py::object view = self.attr("view");
    Camera cam = read_camera(m, view);
    // Without drawn data there is nothing to pick. The camera has already been read by now, so an
    // error in the view's options surfaces even then.
    if (!tb::has_attribute(self, "last_render_data")) {
        return;
    }
    std::vector<py::object> drawn = tb::unpack(self.attr("last_render_data"), 2);
    py::object positions = drawn[0], symbols = drawn[1];

    py::object best = py::none();
    bool in_bulk = false;
    if (is_float_rows(positions)) {
        Rows atoms = as_rows(positions, "positions");
        // An empty array returns before the overlay is consulted.
        if (atoms.shape(0) == 0) {
            return;
        }
        // The bulk search is valid only while the overlay projects with its own method, since
        // pick_atom repeats that formula in C++.
        in_bulk = has_own_projection(self.attr("axis_label"));
        if (in_bulk) {
            if (auto index = pick_in_bulk(m, cam, view, atoms, pos)) {
                best = symbols[py::int_(*index)];
            }
        }
    }
    // The flag records which search ran, not whether it hit: a bulk search that finds no atom
    // leaves best as None and must not trigger the second search.
    if (!in_bulk) {
        best = pick_one_by_one(m, self, cam, view, positions, symbols, pos);
    }
    // A click with no atom within the radius leaves the label as it was.
    if (!tb::truthy(best)) {
        return;
    }
    py::object label = self.attr("site_label");
    label.attr("setText")(py::str("SELECTED: ") + tb::formatted(best));
    label.attr("move")(kLabelX, kLabelY);
    label.attr("show")();
    // Returns at once; Qt's event loop calls hide 3000 ms later, so the viewer stays responsive
    // while the label shows.
    tb::global(m, "QTimer").attr("singleShot")(kLabelMs, self.attr("site_label").attr("hide"));
}

}  // namespace tarvik::visualizer
