// The grid values of a cube file as they are read: every value is counted,
// the first `wanted` are kept as float32.  The storage is sized by the caller's
// estimate and grows only when the file holds more than estimated, so a header
// that announces an absurd grid costs nothing until the values are really there.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tarvik::potgrid {

class GridValues {
public:
    GridValues() = default;
    GridValues(const GridValues&) = delete;
    GridValues& operator=(const GridValues&) = delete;
    ~GridValues() {
        if (!borrowed_) {
            std::free(data_);
        }
    }

    // Keeps the values in the caller's `storage`, room for all `wanted`,
    // which is never grown or freed here.
    void keep_in(float* storage, std::uint64_t wanted) {
        wanted_ = wanted;
        data_ = storage;
        capacity_ = wanted;
        borrowed_ = true;
    }

    void reserve(std::uint64_t wanted, std::uint64_t estimate) {
        wanted_ = wanted;
        allocate(std::max<std::uint64_t>(1, std::min(wanted, estimate)));
    }

    void push(double value) {
        if (stored_ < wanted_) {
            if (stored_ == capacity_) {
                allocate(std::min(wanted_, capacity_ * 2));
            }
            data_[stored_++] = to_float(value);
        }
        ++count_;
    }

    // push() for each of `n` values that are known to fit float32.
    void append_in_range(const double* values, std::size_t n) {
        std::uint64_t keep = std::min<std::uint64_t>(n, wanted_ - stored_);
        if (stored_ + keep > capacity_) {
            allocate(std::min(wanted_, std::max(capacity_ * 2, stored_ + keep)));
        }
        float* out = data_ + stored_;
        for (std::uint64_t i = 0; i < keep; ++i) {
            out[i] = static_cast<float>(values[i]);
        }
        stored_ += keep;
        count_ += n;
    }

    // push() for each of `n` values already rounded to float32.
    void append_floats(const float* values, std::size_t n) {
        std::uint64_t keep = std::min<std::uint64_t>(n, wanted_ - stored_);
        if (stored_ + keep > capacity_) {
            allocate(std::min(wanted_, std::max(capacity_ * 2, stored_ + keep)));
        }
        std::copy(values, values + keep, data_ + stored_);
        stored_ += keep;
        count_ += n;
    }

    // Where the next `n` values go when all of them are kept (then written
    // there and made part of the grid by added(n)); null otherwise.
    float* room(std::size_t n) {
        if (n > wanted_ - stored_) {
            return nullptr;
        }
        if (stored_ + n > capacity_) {
            allocate(std::min(wanted_, std::max(capacity_ * 2, stored_ + n)));
        }
        return data_ + stored_;
    }

    void added(std::size_t n) {
        stored_ += n;
        count_ += n;
    }

    std::uint64_t count() const { return count_; }

    // Whether a kept value was finite but too large for float32, for which
    // numpy's cast warns.
    bool overflowed() const { return overflowed_; }

    // Hands the storage (from malloc) to the caller.
    float* release() {
        float* data = data_;
        data_ = nullptr;
        capacity_ = stored_ = 0;
        return data;
    }

private:
    // float64 to float32 with round-to-nearest, as numpy's float32 cast does.
    float to_float(double value) {
        overflowed_ |= overflows(value);
        return static_cast<float>(value);
    }

    // From halfway between the largest float32 and 2^128 up, the cast of a
    // finite value gives infinity.
    static bool overflows(double value) {
        double magnitude = value < 0 ? -value : value;
        return (magnitude >= 0x1.ffffffp127) & (magnitude <= std::numeric_limits<double>::max());
    }

    void allocate(std::uint64_t capacity) {
        void* grown = std::realloc(data_, capacity * sizeof(float));
        if (!grown) {
            throw std::bad_alloc();
        }
        data_ = static_cast<float*>(grown);
        capacity_ = capacity;
        ask_for_huge_pages(data_, capacity * sizeof(float));
    }

    // A large grid is written once, front to back, into fresh memory, which
    // the kernel maps in far fewer steps in 2 MiB pages (numpy asks the same
    // for its large arrays).  Only advice: without it all works as before.
    static void ask_for_huge_pages([[maybe_unused]] void* data,
                                   [[maybe_unused]] std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
        constexpr std::uintptr_t page = 4096;
        if (bytes < (std::size_t{4} << 20)) {
            return;
        }
        const auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
        const auto stop = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
        madvise(reinterpret_cast<void*>(start), stop - start, MADV_HUGEPAGE);
#endif
    }

    float* data_ = nullptr;
    bool borrowed_ = false;
    std::uint64_t capacity_ = 0;
    std::uint64_t wanted_ = 0;
    std::uint64_t stored_ = 0;
    std::uint64_t count_ = 0;
    bool overflowed_ = false;
};

}  // namespace tarvik::potgrid
