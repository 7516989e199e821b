/*
 * Builds the Python class whose methods forward to the functions above the class builder, with the
 * widget's attributes as their shared state. construct creates the view, the bar and a stopped
 * timer; load_structure stores a crystal, clears the view, adds the fixed items and renders. The
 * camera functions write angles, distance or centre into the view's opts dictionary and then ask
 * for a repaint. The view and everything that depends on it exist only when pyqtgraph is
 * available, and load_structure has to supply a crystal before resetting the camera has any
 * effect.
 */
#include "structure_visualizer.hpp"

#include "axis_indicator.hpp"
#include "camera_presets.hpp"
#include "core/hud_styles.hpp"
#include "numpy_values.hpp"
#include "picking.hpp"
#include "render_model.hpp"

namespace tarvik::visualizer {

namespace {

constexpr const char* kDoc =
    "Advanced 3D Visualization interface with HUD and professional controls.";

constexpr int kHudHeight = 38;
constexpr int kViewButtonWidth = 50;
constexpr int kWideButtonWidth = 60;
constexpr int kRotationMs = 30;

// The slot of one view button: the button's `checked` flag is ignored.  It
// holds the viewer weakly so the connection does not keep it alive.
py::object view_button_slot(const tb::Module& mod, py::handle self, const char* view_name) {
    py::weakref viewer(self);
    // The slot can run long after this call returns, so it captures its own copy of the text, not
    // the pointer.
    std::string name = view_name;
    return mod.function({.name = "<lambda>",
                         .qualname = "StructureVisualizer.__init__.<locals>.<lambda>",
                         .params = {{"checked", std::nullopt, py::bool_(false)}},
                         .impl = [viewer, name](const tb::Args&) -> py::object {
                             // Calling the weak reference yields None once the viewer is gone, and
                             // the click then does nothing.
                             py::object target = viewer();
                             if (!target.is_none()) {
                                 target.attr("set_view")(name);
                             }
                             return py::none();
                         }});
}

// Builds the bar and also stores the play button on the viewer, because toggle_rotation changes
// its text and style later. The slots are looked up on self, so a subclass override gets
// connected.
py::object make_hud(const tb::Module& mod, const py::module_& m, py::handle self) {
    py::object qwidget = tb::global(m, "QWidget"), label = tb::global(m, "QLabel");
    py::object button = tb::global(m, "QPushButton");
    py::object hand = tb::global(m, "Qt").attr("CursorShape").attr("PointingHandCursor");

    py::object hud = qwidget();
    hud.attr("setFixedHeight")(kHudHeight);
    hud.attr("setStyleSheet")(hud::kBar);
    py::object row = tb::global(m, "QHBoxLayout")(hud);
    row.attr("setContentsMargins")(10, 2, 10, 2);
    row.attr("addWidget")(label("VIEW:"));
    for (const auto& [caption, view_name] : hud::kViewButtons) {
        py::object b = button(caption);
        b.attr("setFixedWidth")(kViewButtonWidth);
        b.attr("setFlat")(true);
        b.attr("setCursor")(hand);
        b.attr("setStyleSheet")(hud::kViewButton);
        b.attr("clicked").attr("connect")(view_button_slot(mod, self, view_name));
        row.attr("addWidget")(b);
    }
    row.attr("addSpacing")(20);
    row.attr("addWidget")(label(hud::kHelp));
    row.attr("addStretch")();

    py::object reset = button("RESET");
    reset.attr("setFixedWidth")(kWideButtonWidth);
    reset.attr("setFlat")(true);
    reset.attr("setCursor")(hand);
    reset.attr("setStyleSheet")(hud::kResetButton);
    // The clicked signal carries a checked flag that reset_camera has no parameter for; PyQt drops
    // surplus signal arguments for such slots. The same holds for toggle_rotation below.
    reset.attr("clicked").attr("connect")(self.attr("reset_camera"));
    row.attr("addWidget")(reset);

    py::object play = button(hud::kPlay);
    self.attr("play_btn") = play;
    play.attr("setFixedWidth")(kWideButtonWidth);
    play.attr("setStyleSheet")(hud::kPlayStyle);
    play.attr("clicked").attr("connect")(self.attr("toggle_rotation"));
    row.attr("addWidget")(play);
    return hud;
}

// The base initialiser must run first, since a QWidget cannot take a layout or children before it.
void construct(const tb::Module& mod, const py::module_& m, py::handle base, py::handle self,
               py::handle parent) {
    base.attr("__init__")(self, parent);
    py::object layout = tb::global(m, "QVBoxLayout")(self);
    layout.attr("setContentsMargins")(0, 0, 0, 0);
    layout.attr("setSpacing")(0);
    // Without pyqtgraph the panel shows just a message. The return leaves view, timer, crystal and
    // play button unset, so the other methods have nothing to work on.
    if (!tb::truthy(tb::global(m, "PYQTGRAPH_AVAILABLE"))) {
        layout.attr("addWidget")(tb::global(m, "QLabel")(hud::kDependencyFailure));
        return;
    }
    py::object view = tb::global(m, "ProfessionalViewport")();
    self.attr("view") = view;
    layout.attr("addWidget")(view);
    layout.attr("addWidget")(make_hud(mod, m, self));

    // The timer is created stopped and matches rotating = false; toggle_rotation starts and stops
    // it.
    py::object timer = tb::global(m, "QTimer")();
    self.attr("rotation_timer") = timer;
    timer.attr("timeout").attr("connect")(self.attr("_rotate_step"));
    self.attr("rotating") = false;

    // With no crystal, render_model returns False and reset_camera does nothing. supercell_dims is
    // not set here because it is read only once load_structure has provided a crystal.
    self.attr("crystal") = py::none();
    self.attr("sites") = py::list();
    self.attr("selected_site_idx") = 0;
    // Has to run before the overlay is fetched below, as this call is what creates axis_label.
    self.attr("_setup_axis_indicator")();
    view.attr("clicked").attr("connect")(self.attr("_handle_picking"));

    // The label is a child of the panel but not part of the layout, so it can lie over the 3D view
    // without taking space from it.
    py::object site_label = tb::global(m, "QLabel")(self);
    self.attr("site_label") = site_label;
    site_label.attr("setStyleSheet")(hud::kSiteLabel);
    site_label.attr("hide")();

    py::object overlay = self.attr("axis_label");
    overlay.attr("setParent")(self);
    // Raised last, so the overlay sits above the sibling widgets created before it.
    overlay.attr("raise_")();
}

// An unknown name returns quietly and leaves the camera as it was. A known one changes only the
// two angles; distance and centre stay.
void set_view(py::handle self, py::handle view_name) {
    py::dict presets = view_presets();
    // A negative result means the lookup itself raised, for example on an unhashable name, and
    // must not be taken for "found".
    int known = PySequence_Contains(presets.ptr(), view_name.ptr());
    if (known < 0) {
        throw py::error_already_set();
    }
    if (!known) {
        return;
    }
    // Each preset is a pair in the order elevation, azimuth.
    std::vector<py::object> angles = tb::unpack(presets[view_name], 2);
    py::object view = self.attr("view");
    py::object opts = view.attr("opts");
    opts[py::str("elevation")] = angles[0];
    opts[py::str("azimuth")] = angles[1];
    view.attr("update")();
    // The indicator is optional: the camera has already turned by now, and without the attribute
    // only the overlay update is skipped.
    if (tb::has_attribute(self, "axis_indicator")) {
        py::object indicator = self.attr("axis_indicator");
        indicator.attr("current_view") = view_name;
        indicator.attr("update")();
    }
}

// Flips the flag first, then brings timer and button in line with it. The three must change
// together, or the button would no longer show what the timer does.
void toggle_rotation(py::handle self) {
    bool rotating = !tb::truthy(self.attr("rotating"));
    self.attr("rotating") = rotating;
    py::object play = self.attr("play_btn");
    if (rotating) {
        self.attr("rotation_timer").attr("start")(kRotationMs);
        play.attr("setText")(hud::kPause);
        play.attr("setStyleSheet")(hud::kPauseStyle);
    } else {
        self.attr("rotation_timer").attr("stop")();
        play.attr("setText")(hud::kPlay);
        play.attr("setStyleSheet")(hud::kPlayStyle);
    }
}

void rotate_step(py::handle self) {
    py::object view = self.attr("view");
    py::object opts = view.attr("opts");
    py::object azimuth = opts.attr("get")("azimuth", 45);
    // Python's remainder takes the sign of the divisor, so the azimuth stays within 0 to 359 for
    // whole degrees: 359 wraps to 0, and a preset of -90 steps to -89, stored as 271, the same
    // direction.
    opts[py::str("azimuth")] =
        tb::steal(PyNumber_Remainder((azimuth + py::int_(1)).ptr(), py::int_(360).ptr()));
    view.attr("update")();
}

// The view's centre has to be a pyqtgraph Vector, because the widget reads it through the methods
// x(), y() and z().
py::object vector_of(const py::module_& m, py::handle values) {
    return tb::global(m, "pg").attr("Vector")(values[py::int_(0)], values[py::int_(1)],
                                          values[py::int_(2)]);
}

// Aims at the mean position of the unit-cell atoms, whereas load_structure aims at the middle of
// the cell. The two centres differ when the atoms are spread unevenly.
void reset_camera(const py::module_& m, py::handle self) {
    py::object crystal = self.attr("crystal");
    if (!tb::truthy(crystal)) {
        return;
    }
    py::object n = crystal.attr("n_atoms_unit");
    py::object unit = head(crystal.attr("positions"), n);
    py::object mean = tb::global(m, "np").attr("mean")(unit, py::arg("axis") = 0);
    py::object view = self.attr("view");
    py::object opts = view.attr("opts");
    opts[py::str("center")] = vector_of(m, mean);
    opts[py::str("distance")] = 30;
    opts[py::str("elevation")] = 30;
    opts[py::str("azimuth")] = 45;
    view.attr("update")();
}

// The view's clear() removes these items along with the atoms, so they are added again on each
// load.
void add_furniture(const py::module_& m, py::handle view) {
    py::object gl = tb::global(m, "gl");
    // pyqtgraph reads a colour tuple as 0-255 values; the grid's colour is
    // meant as floats.
    py::object grid_color =
        tb::import_from("PyQt6.QtGui", "QColor").attr("fromRgbF")(0.3, 0.3, 0.3, 0.2);
    py::object grid = gl.attr("GLGridItem")(py::arg("color") = grid_color);
    grid.attr("scale")(2, 2, 2);
    view.attr("addItem")(grid);

    py::object axes = gl.attr("GLAxisItem")();
    axes.attr("setSize")(5, 5, 5);
    view.attr("addItem")(axes);

    py::list origin_point;
    origin_point.append(py::make_tuple(0.0, 0.0, 0.0));
    view.attr("addItem")(gl.attr("GLScatterPlotItem")(
        py::arg("pos") = tb::global(m, "np").attr("array")(origin_point), py::arg("size") = 15,
        py::arg("color") = py::make_tuple(1.0, 1.0, 1.0, 1.0), py::arg("pxMode") = true));
    // The letter at the origin is a decoration: an ordinary Python error in making it is dropped
    // so that loading can go on.
    try {
        view.attr("addItem")(gl.attr("GLTextItem")(
            py::arg("pos") = py::make_tuple(0.3, 0.3, 0.3), py::arg("text") = "O",
            py::arg("color") = py::make_tuple(255, 255, 255, 255)));
    } catch (py::error_already_set& e) {
        if (!tb::is_ordinary(e)) {
            throw;
        }
    }
}

// The arguments arrive in declared order: a[0] is self, followed by crystal, sites, selected index
// and supercell dimensions. All four are stored before rendering, since render_model reads them
// back from self.
void load_structure(const py::module_& m, py::handle self, const tb::Args& a) {
    self.attr("crystal") = a[1];
    // None and an empty sequence both become a new list, so render_model can loop over the sites
    // without a None check.
    self.attr("sites") = tb::truthy(a[2]) ? py::reinterpret_borrow<py::object>(a[2]) : py::list();
    self.attr("selected_site_idx") = a[3];
    self.attr("supercell_dims") = a[4];
    py::object view = self.attr("view");
    view.attr("clear")();
    add_furniture(m, view);
    self.attr("_render_model")();

    py::object crystal = self.attr("crystal");
    if (tb::truthy(crystal)) {
        py::object np = tb::global(m, "np");
        // Half of each cell vector added together is the middle of the cell: for a cubic cell of
        // edge 4 that is (2, 2, 2). Distance and angles keep the user's current values. This also
        // holds in supercell mode, where the centre remains that of a single unit cell.
        py::object half = np.attr("array")(py::make_tuple(0.5, 0.5, 0.5));
        py::object center =
            tb::steal(PyNumber_MatrixMultiply(half.ptr(), crystal.attr("lattice_matrix").ptr()));
        view.attr("opts")[py::str("center")] = vector_of(m, center);
    }
}

}  // namespace

py::object make_structure_visualizer_class(const tb::Module& mod, const py::module_& m) {
    py::object base = tb::global(m, "QWidget");
    tb::ClassBuilder cls(mod, "StructureVisualizer", kDoc, py::make_tuple(base));
    // Wraps a function that returns nothing so that the Python method returns None.
    auto none = [](auto&& f) {
        return [f](const tb::Args& a) -> py::object {
            f(a);
            return py::none();
        };
    };

    cls.def({.name = "__init__",
             .params = {{"self"}, {"parent", std::nullopt, py::none()}},
             .impl = none([m, base](const tb::Args& a) {
                 // The methods outlive this call, so they capture m by value and build a local
                 // Module from it, not a reference to mod.
                 tb::Module local(m);
                 construct(local, m, base, a[0], a[1]);
             })});
    cls.def({.name = "_setup_axis_indicator",
             .params = {{"self"}},
             .impl = none([m](const tb::Args& a) {
                 tb::Module local(m);
                 a[0].attr("axis_label") = make_axis_indicator_class(local, m)(a[0]);
             })});
    cls.def({.name = "set_view",
             .params = {{"self"}, {"view_name"}},
             .impl = none([](const tb::Args& a) { set_view(a[0], a[1]); })});
    cls.def({.name = "toggle_rotation",
             .params = {{"self"}},
             .impl = none([](const tb::Args& a) { toggle_rotation(a[0]); })});
    cls.def({.name = "_rotate_step",
             .params = {{"self"}},
             .impl = none([](const tb::Args& a) { rotate_step(a[0]); })});
    cls.def({.name = "reset_camera",
             .params = {{"self"}},
             .impl = none([m](const tb::Args& a) { reset_camera(m, a[0]); })});
    // The defaults are made once and shared by all calls, so they are immutable; None stands in
    // for an empty site list.
    cls.def({.name = "load_structure",
             .params = {{"self"},
                        {"crystal"},
                        {"sites", std::nullopt, py::none()},
                        {"selected_idx", std::nullopt, py::int_(0)},
                        {"supercell_dims", std::nullopt, py::make_tuple(1, 1, 1)}},
             .impl = none([m](const tb::Args& a) { load_structure(m, a[0], a); })});
    // Registered without the wrapper because its result matters: False tells the caller that there
    // was no crystal.
    cls.def({.name = "_render_model",
             .params = {{"self"}},
             .impl = [m](const tb::Args& a) -> py::object { return render_model(m, a[0]); }});
    cls.def({.name = "_handle_picking",
             .params = {{"self"}, {"pos"}},
             .impl = none([m](const tb::Args& a) { handle_picking(m, a[0], a[1]); })});
    return cls.finish();
}

}  // namespace tarvik::visualizer
