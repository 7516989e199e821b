/*
 * Builds a small Qt overlay class that draws the a, b and c axes as seen from the current camera.
 * A timer requests repaints, and each paint reads the camera angles from the parent's view,
 * projects the axis tips and draws arrows and labels. set_view works the other way, writing preset
 * angles into that view. Separate helpers supply the projection's sines and cosines and tell
 * whether an overlay still uses the projection defined here.
 */
#include "axis_indicator.hpp"

#include <cmath>
#include <numbers>

#include "camera_presets.hpp"

namespace tarvik::visualizer {

namespace {

// Used to name the class and again in has_own_projection to recognise its method, so both must
// keep using this one string.
constexpr const char* kQualname =
    "StructureVisualizer._setup_axis_indicator.<locals>.AxisIndicator";

constexpr int kSize = 100;
constexpr double kCenterX = 50, kCenterY = 50;
// The projection is a rotation, so a unit axis ends at most 35 pixels from the centre and its
// label starts at most 45 away, inside the 50 available on each side.
constexpr double kAxisScale = 35;
constexpr double kLabelOffset = 10;
constexpr double kArrowSize = 6;
// In milliseconds, so roughly 33 repaint requests a second.
constexpr int kRepaintMs = 30;

struct Axis {
    int x, y, z;
    int arrow[3];
    int label[3];
    const char* name;
};
constexpr Axis kAxes[3] = {{1, 0, 0, {255, 80, 80}, {255, 120, 120}, "a"},
                           {0, 1, 0, {80, 220, 80}, {120, 240, 120}, "b"},
                           {0, 0, 1, {80, 80, 255}, {120, 120, 255}, "c"}};

// The PyQt6.QtGui classes the overlay paints with, imported when its class
// is made.
struct Painting {
    py::object painter, pen, font, color, cursor, path;
};

struct Point {
    double x, y;
};

// The shaft is drawn between whole pixels, while the head keeps fractional coordinates. For a tip
// at (85, 50) pointing right, the head's strokes end near (79.8, 53) and (79.8, 47), 30 degrees to
// either side of the shaft. An axis seen end-on has no direction; atan2(0, 0) is 0, so its head
// points right.
void draw_arrow(const Painting& qt, py::handle painter, Point from, Point to, py::handle color) {
    painter.attr("setPen")(qt.pen(color, 2));
    painter.attr("drawLine")(tb::truncate(from.x), tb::truncate(from.y), tb::truncate(to.x), tb::truncate(to.y));
    double angle = std::atan2(to.y - from.y, to.x - from.x);
    constexpr double spread = std::numbers::pi / 6;
    py::object head = qt.path();
    head.attr("moveTo")(to.x, to.y);
    head.attr("lineTo")(to.x - kArrowSize * std::cos(angle - spread),
                        to.y - kArrowSize * std::sin(angle - spread));
    // Starting again at the tip makes the head two separate strokes, not a closed triangle.
    head.attr("moveTo")(to.x, to.y);
    head.attr("lineTo")(to.x - kArrowSize * std::cos(angle + spread),
                        to.y - kArrowSize * std::sin(angle + spread));
    painter.attr("strokePath")(head, painter.attr("pen")());
}

void paint(const Painting& qt, py::handle self) {
    py::object painter = qt.painter(self);
    painter.attr("setRenderHint")(qt.painter.attr("RenderHint").attr("Antialiasing"));
    // Read at each paint, so camera changes made elsewhere show up at the next repaint. The
    // defaults 45 and 30 apply when a key is absent.
    py::object opts = self.attr("parent_widget").attr("view").attr("opts");
    py::object azimuth = opts.attr("get")("azimuth", 45);
    py::object elevation = opts.attr("get")("elevation", 30);

    // Looked up on the instance, so an overriding projection is honoured.
    py::object project = self.attr("project_3d_to_2d");
    // The second coordinate is subtracted because Qt's y grows downwards. With azimuth and
    // elevation 0, a ends at (85, 50), c at (50, 15), and b falls on the centre (50, 50). The
    // depth is not used, so the axes are painted in the order a, b, c whatever their distance.
    auto screen = [&](int x, int y, int z) {
        std::vector<py::object> p = tb::unpack(project(x, y, z, azimuth, elevation), 3);
        return Point{kCenterX + tb::to_double(p[0]) * kAxisScale,
                     kCenterY - tb::to_double(p[1]) * kAxisScale};
    };
    Point origin = screen(0, 0, 0);
    Point tips[3];
    for (int k = 0; k < 3; ++k) {
        tips[k] = screen(kAxes[k].x, kAxes[k].y, kAxes[k].z);
    }

    // Painted first so that the arrows and labels lie on top of it.
    if (tb::truthy(self.attr("hovered"))) {
        py::object background = qt.path();
        background.attr("addRoundedRect")(3, 3, 94, 94, 6, 6);
        painter.attr("fillPath")(background, qt.color(30, 34, 40, 220));
    }
    for (int k = 0; k < 3; ++k) {
        const int* rgb = kAxes[k].arrow;
        draw_arrow(qt, painter, origin, tips[k], qt.color(rgb[0], rgb[1], rgb[2]));
    }
    painter.attr("setFont")(qt.font("Consolas", 10, qt.font.attr("Weight").attr("Bold")));
    for (int k = 0; k < 3; ++k) {
        const int* rgb = kAxes[k].label;
        painter.attr("setPen")(qt.color(rgb[0], rgb[1], rgb[2]));
        // Pushes the label 10 pixels beyond the tip along the arrow: a tip at (50, 15) puts it at
        // (50, 5). An axis seen end-on gets angle 0 and its label to the right.
        double angle = std::atan2(tips[k].y - origin.y, tips[k].x - origin.x);
        painter.attr("drawText")(tb::truncate(tips[k].x + kLabelOffset * std::cos(angle)),
                                 tb::truncate(tips[k].y + kLabelOffset * std::sin(angle)),
                                 kAxes[k].name);
    }
    // Ends painting explicitly, before paintEvent returns, instead of relying on when the Python
    // object is destroyed.
    painter.attr("end")();
}

}  // namespace

// Makes the same numpy calls as project_3d_to_2d, so both start from the same sines and cosines.
// The values are listed in the field order of CameraTrig: azimuth before elevation, cosine before
// sine.
CameraTrig camera_trig(const py::module_& m, py::handle azimuth, py::handle elevation) {
    py::object np = tb::global(m, "np");
    py::object az = np.attr("radians")(azimuth);
    py::object el = np.attr("radians")(elevation);
    return {tb::to_double(np.attr("cos")(az)), tb::to_double(np.attr("sin")(az)),
            tb::to_double(np.attr("cos")(el)), tb::to_double(np.attr("sin")(el))};
}

// A plain function stored on the instance, or a method bound to another object, fails the first
// test; an override in a subclass normally fails on its qualified name. Only a method bound to
// this very overlay and carrying the expected name passes.
bool has_own_projection(py::handle overlay) {
    py::object bound = overlay.attr("project_3d_to_2d");
    if (!PyMethod_Check(bound.ptr()) || PyMethod_GET_SELF(bound.ptr()) != overlay.ptr()) {
        return false;
    }
    PyObject* function = PyMethod_GET_FUNCTION(bound.ptr());
    return Py_TYPE(function) == tb::detail::function_type() &&
           py::str(py::handle(function).attr("__qualname__")).cast<std::string>() ==
               std::string(kQualname) + ".project_3d_to_2d";
}

// The base class and painting classes are resolved once, here, whereas Qt, QTimer and np are
// looked up in the module at each call and so follow later replacements. The lambdas share
// ownership of the painting classes, which live as long as a method needs them.
py::object make_axis_indicator_class(const tb::Module& mod, const py::module_& m) {
    auto qt = std::make_shared<Painting>(Painting{
        tb::import_from("PyQt6.QtGui", "QPainter"), tb::import_from("PyQt6.QtGui", "QPen"),
        tb::import_from("PyQt6.QtGui", "QFont"), tb::import_from("PyQt6.QtGui", "QColor"),
        tb::import_from("PyQt6.QtGui", "QCursor"), tb::import_from("PyQt6.QtGui", "QPainterPath")});
    py::object base = tb::global(m, "QWidget");
    tb::ClassBuilder cls(mod, "AxisIndicator", "", py::make_tuple(base), kQualname);

    cls.def({.name = "__init__",
             .params = {{"self"}, {"parent"}},
             .impl = [m, qt, base](const tb::Args& a) -> py::object {
                 py::handle self = a[0];
                 // PyQt requires the base initialiser to run before other QWidget methods are used
                 // on the object.
                 base.attr("__init__")(self);
                 self.attr("parent_widget") = a[1];
                 self.attr("setFixedSize")(kSize, kSize);
                 py::object qt_ns = tb::global(m, "Qt");
                 self.attr("setAttribute")(
                     qt_ns.attr("WidgetAttribute").attr("WA_TransparentForMouseEvents"), true);
                 self.attr("setCursor")(
                     qt->cursor(qt_ns.attr("CursorShape").attr("PointingHandCursor")));
                 self.attr("hovered") = false;
                 self.attr("view_angles") = view_presets();
                 self.attr("current_view") = "iso";
                 // The widget is the timer's parent, so Qt destroys the timer together with it.
                 // Regular updates let the overlay follow the camera without a change signal from
                 // the view.
                 py::object timer = tb::global(m, "QTimer")(self);
                 self.attr("_sync_timer") = timer;
                 timer.attr("timeout").attr("connect")(self.attr("update"));
                 timer.attr("start")(kRepaintMs);
                 return py::none();
             }});

    cls.def({.name = "set_view",
             .params = {{"self"}, {"view_name"}},
             .impl = [](const tb::Args& a) -> py::object {
                 py::handle self = a[0], name = a[1];
                 py::object presets = self.attr("view_angles");
                 int known = PySequence_Contains(presets.ptr(), name.ptr());
                 if (known < 0) {
                     throw py::error_already_set();
                 }
                 // An unknown name is ignored without an error and leaves the camera and
                 // current_view as they were.
                 if (!known) {
                     return py::none();
                 }
                 // Presets hold (elevation, azimuth), the reverse of the argument order of
                 // project_3d_to_2d.
                 std::vector<py::object> angles = tb::unpack(presets[name], 2);
                 py::object view = self.attr("parent_widget").attr("view");
                 py::object opts = view.attr("opts");
                 opts[py::str("elevation")] = angles[0];
                 opts[py::str("azimuth")] = angles[1];
                 view.attr("update")();
                 self.attr("current_view") = name;
                 self.attr("update")();
                 return py::none();
             }});

    // Turns the point about the y axis by the azimuth, then tilts it by the elevation; angles are
    // in degrees. At azimuth 45 and elevation 30, (1, 0, 0) gives x = 0.707, y = 0.707 * 0.866 =
    // 0.612 and depth 0.354.
    cls.def({.name = "project_3d_to_2d",
             .params = {{"self"}, {"x"}, {"y"}, {"z"}, {"azimuth"}, {"elevation"}},
             .impl = [m](const tb::Args& a) -> py::object {
                 py::handle x = a[1], y = a[2], z = a[3];
                 py::object np = tb::global(m, "np");
                 py::object az = np.attr("radians")(a[4]);
                 py::object el = np.attr("radians")(a[5]);
                 py::object cos_az = np.attr("cos")(az), sin_az = np.attr("sin")(az);
                 py::object cos_el = np.attr("cos")(el), sin_el = np.attr("sin")(el);
                 py::object x_proj = x * cos_az - z * sin_az;
                 py::object turned = x * sin_az + z * cos_az;
                 py::object y_proj = turned * cos_el - y * sin_el;
                 py::object z_depth = turned * sin_el + y * cos_el;
                 return py::make_tuple(x_proj, y_proj, z_depth);
             }});

    // Makes one handler per state, with the flag captured by value; update() only schedules the
    // repaint that shows the change.
    auto set_hovered = [](bool hovered) {
        return [hovered](const tb::Args& a) -> py::object {
            a[0].attr("hovered") = hovered;
            a[0].attr("update")();
            return py::none();
        };
    };
    cls.def({.name = "enterEvent", .params = {{"self"}, {"event"}}, .impl = set_hovered(true)});
    cls.def({.name = "leaveEvent", .params = {{"self"}, {"event"}}, .impl = set_hovered(false)});
    cls.def({.name = "mousePressEvent",
             .params = {{"self"}, {"event"}},
             .impl = [](const tb::Args&) -> py::object { return py::none(); }});
    cls.def({.name = "paintEvent",
             .params = {{"self"}, {"event"}},
             .impl = [qt](const tb::Args& a) -> py::object {
                 paint(*qt, a[0]);
                 return py::none();
             }});
    return cls.finish();
}

}  // namespace tarvik::visualizer
