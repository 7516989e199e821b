/*
 * Runs the relaxation loop, calling back into Python for energies and projections and leaving the
 * step arithmetic to the trust-region functions. Each full iteration calls the model twice, at the
 * current position and at the trial one. The energy ratio then decides separately whether the
 * radius changes and whether the trial is accepted.
 */
#include "relax_loop.hpp"

#include <climits>
#include <string>

#include <tarvik_bind/convert.hpp>

#include "python_values.hpp"
#include "core/trust_region.hpp"

namespace tarvik::optimization {

namespace tb = tarvik::bind;

namespace {

// The number of iterations of range(max_iter): an integer by the index
// protocol, a huge one as good as endless, a negative one none.
long long iteration_count(py::handle max_iter) {
    PyObject* index = PyNumber_Index(max_iter.ptr());
    if (!index) {
        throw py::error_already_set();
    }
    int overflow = 0;
    // On overflow the returned number is only a marker, so the flag decides. A negative count that
    // fits is returned as it is, and the loop condition then fails at once.
    long long count = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    if (overflow != 0) {
        return overflow > 0 ? LLONG_MAX : 0;
    }
    return count;
}

bool truthy(py::handle value) {
    int truth = PyObject_IsTrue(value.ptr());
    if (truth < 0) {
        throw py::error_already_set();
    }
    return truth != 0;
}

// Read once per call of relax, so attributes reassigned by a callback take effect only at the next
// call. Only delta changes during the loop.
struct Settings {
    py::object compute_all;
    py::object project_grad;
    py::object project_hess;
    Mat3 inverse_lattice;
    double delta;
    double max_delta;
    double force_tol;
    long long max_iter;
};

Settings read_settings(py::handle self) {
    return {self.attr("compute_all"),
            self.attr("project_grad"),
            self.attr("project_hess"),
            matrix3(as_float_array(self.attr("inv_lat")), "inv_lat"),
            tb::to_double(self.attr("delta")),
            tb::to_double(self.attr("max_delta")),
            tb::to_double(self.attr("force_tol")),
            iteration_count(self.attr("max_iter"))};
}

}  // namespace

py::object relax(py::handle self, py::handle initial_frac) {
    py::object numpy = py::module_::import("numpy");
    // Wraps each coordinate into the cell, for example -0.25 to 0.75.
    py::object start = numpy.attr("mod")(initial_frac.attr("copy")(), 1.0);
    Vec3 current = vector3(as_float_array(start), "initial_frac");
    Settings s = read_settings(self);
    // Until a step is accepted the numpy loop hands on np.mod's own array, so
    // a float32 start reaches the model, and comes back, as float32; every
    // step after that is float64.
    bool moved = false;
    auto current_array = [&]() -> py::object {
        return moved ? py::object(position_array(current)) : start;
    };

    for (long long it = 0; it < s.max_iter; ++it) {
        py::object position = current_array();
        auto [energy, gradient, hessian] = unpack3(s.compute_all(position));
        if (truthy(s.project_grad)) {
            gradient = s.project_grad(position, gradient);
        }
        if (truthy(s.project_hess)) {
            hessian = s.project_hess(position, hessian);
        }
        FloatArray gradient_values = as_float_array(gradient);
        const double f_norm =
            norm(gradient_values.data(), static_cast<std::size_t>(gradient_values.size()));
        // Tested before the shape checks, so a converged gradient returns without the Hessian
        // being converted. The comparison is strict: a force_tol of zero never converges, and
        // neither does a NaN norm.
        if (f_norm < s.force_tol) {
            announce("[UltraRelax] Converged in " + std::to_string(it) + " iterations. |F|=" +
                     format_float(f_norm, ".2e"));
            return position;
        }
        const Vec3 g = vector3(gradient_values, "gradient");
        const Mat3 h = matrix3(as_float_array(hessian), "Hessian");

        const Step step = trust_region_step(g, h, f_norm, s.delta);
        const Vec3 trial = trial_position(current, step.displacement, s.inverse_lattice);
        // Only the energy of the trial is used; its gradient and Hessian are computed again if the
        // position is accepted and another iteration follows.
        py::object trial_energy = unpack3(s.compute_all(position_array(trial)))[0];
        // The subtraction is done by Python on the model's own energy objects, and only the
        // difference is converted to double.
        const double actual_change = tb::to_double(trial_energy - energy);
        // An actual change of -0.02 against a predicted -0.025 gives about 0.8, enough to double
        // the radius up to its maximum.
        const double rho = actual_change / (step.predicted_change + 1e-12);

        if (auto radius = updated_radius(rho, s.delta, s.max_delta)) {
            s.delta = *radius;
            self.attr("delta") = py::float_(s.delta);
        }
        // A rejected step with rho at or below zero has already halved the radius, so the next
        // iteration tries a shorter reach from the same point. A rho between 0 and 0.25 is
        // accepted although the radius shrinks.
        if (rho > 0.0) {
            current = trial;
            moved = true;
        }
        // Starting from 0.1, seventeen halvings in a row get here. The test follows the
        // acceptance, so a step accepted in this iteration is kept.
        if (s.delta < 1e-6) {
            announce("[UltraRelax] Trust radius exhausted at it " + std::to_string(it) + ".");
            break;
        }
    }
    return current_array();
}

}  // namespace tarvik::optimization
