// The energy grid of numpy.arange(start, stop, step) for doubles: its length
// and every value exactly as numpy makes them, without storing the values.
#pragma once

#include <cstdint>
#include <stdexcept>

namespace tarvik::implantation {

// numpy's refusals, with its messages.
struct GridLengthError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

class EnergyGrid {
public:
    // Throws GridLengthError where numpy.arange raises ValueError.
    EnergyGrid(double start, double stop, double step);

    std::int64_t size() const { return size_; }

    // numpy stores start and start + step, then fills the rest from the
    // difference of those two, which differs in the last bits from i * step.
    double operator[](std::int64_t i) const {
        if (i == 0) {
            return start_;
        }
        if (i == 1) {
            return second_;
        }
        return start_ + static_cast<double>(i) * delta_;
    }

private:
    double start_;
    double second_;
    double delta_;
    std::int64_t size_;
};

}  // namespace tarvik::implantation
