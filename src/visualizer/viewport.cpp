/*
 * Builds a GLViewWidget subclass that reports left clicks and replaces the middle-button drag.
 * Press and move handlers share mouse_pos: each stores the current position there, and a move
 * takes its step from the previous one. A middle drag pans, or orbits with Shift held, and ends
 * there; other events go on to the base class, so its own navigation keeps working.
 */
#include "viewport.hpp"

namespace tarvik::visualizer {

namespace {

constexpr const char* kDoc =
    "\n    Subclassed GLViewWidget with refined professional navigation logic.\n    ";

// Pixel movements of a middle drag to pan and orbit amounts.
constexpr double kPanPerPixel = 0.1;
// Degrees per pixel: a drag of 10 pixels turns the view by 5 degrees.
constexpr double kOrbitPerPixel = 0.5;

}  // namespace

py::object make_viewport_class(const tb::Module& mod, const py::module_& m) {
    py::object base = tb::global(m, "gl").attr("GLViewWidget");
    tb::ClassBuilder cls(mod, "ProfessionalViewport", kDoc, py::make_tuple(base));
    // PyQt binds signals only when they are class attributes, so this cannot move into __init__.
    cls.attr("clicked", tb::global(m, "pyqtSignal")(tb::global(m, "QPointF")));

    cls.def({.name = "__init__",
             .params = {{"self"}},
             .impl = [m, base](const tb::Args& a) -> py::object {
                 py::handle self = a[0];
                 // Must come first, because the base initialiser creates the opts dictionary
                 // changed below.
                 base.attr("__init__")(self);
                 self.attr("setBackgroundColor")(tb::global(m, "COLOR_PRO_BG"));
                 py::object opts = self.attr("opts");
                 opts[py::str("distance")] = py::int_(30);
                 opts[py::str("fov")] = py::int_(40);
                 // Gives the move handler a point to subtract even if no press came before.
                 self.attr("mouse_pos") = tb::global(m, "QPointF")();
                 return py::none();
             }});

    cls.def({.name = "mousePressEvent",
             .params = {{"self"}, {"ev"}},
             .impl = [m, base](const tb::Args& a) -> py::object {
                 py::handle self = a[0], ev = a[1];
                 py::object pos = tb::global(m, "QPointF")(ev.attr("position")());
                 self.attr("mouse_pos") = pos;
                 py::object left = tb::global(m, "Qt").attr("MouseButton").attr("LeftButton");
                 if (ev.attr("button")().equal(left)) {
                     self.attr("clicked").attr("emit")(pos);
                 }
                 // The base class records the press position for its own drags, so it gets the
                 // event even after a left click was emitted.
                 base.attr("mousePressEvent")(self, ev);
                 return py::none();
             }});

    cls.def({.name = "mouseMoveEvent",
             .params = {{"self"}, {"ev"}},
             .impl = [m, base](const tb::Args& a) -> py::object {
                 py::handle self = a[0], ev = a[1];
                 py::object pos = tb::global(m, "QPointF")(ev.attr("position")());
                 py::object last = self.attr("mouse_pos");
                 double dx = tb::to_double(pos.attr("x")()) - tb::to_double(last.attr("x")());
                 double dy = tb::to_double(pos.attr("y")()) - tb::to_double(last.attr("y")());
                 // Stored whatever button is down, so a middle drag never starts from a stale
                 // position and jumps.
                 self.attr("mouse_pos") = pos;

                 py::object buttons = ev.attr("buttons")();
                 py::object modifiers = tb::global(m, "QApplication").attr("keyboardModifiers")();
                 py::object qt = tb::global(m, "Qt");
                 // True only when the middle button is the sole one held; middle plus left falls
                 // through to the base class.
                 if (buttons.equal(qt.attr("MouseButton").attr("MiddleButton"))) {
                     py::object shift = qt.attr("KeyboardModifier").attr("ShiftModifier");
                     // Tests the Shift bit alone, so Shift together with another modifier still
                     // orbits.
                     py::object held = py::reinterpret_steal<py::object>(
                         PyNumber_And(modifiers.ptr(), shift.ptr()));
                     if (!held) {
                         throw py::error_already_set();
                     }
                     if (tb::truthy(held)) {
                         // For dx = 10 and dy = 4 this is orbit(-5, 2); the pan below would get
                         // (1, -0.4, 0).
                         self.attr("orbit")(-dx * kOrbitPerPixel, dy * kOrbitPerPixel);
                     } else {
                         // pyqtgraph's 'view-upright' is the screen-aligned pan that
                         // relative=True selected before `relative` took names.
                         self.attr("pan")(dx * kPanPerPixel, -dy * kPanPerPixel, 0,
                                          py::arg("relative") = "view-upright");
                     }
                     // Returns without the base handler, which would add its own middle-drag
                     // movement on top.
                     return py::none();
                 }
                 base.attr("mouseMoveEvent")(self, ev);
                 return py::none();
             }});
    return cls.finish();
}

}  // namespace tarvik::visualizer
