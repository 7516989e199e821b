// Output buffer and writers shared by the file layouts.  Lines are written
// straight into uninitialised room of the buffer, one reservation per line,
// since a supercell export has tens of thousands of them.
#pragma once

#include "fixed_point.hpp"
#include "supercell.hpp"

#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace tarvik::exporter {

class TextBuffer {
public:
    explicit TextBuffer(std::size_t expected) { grow(expected); }

    // At least `n` writable bytes after the current end; commit() what was written.
    char* room(std::size_t n) {
        if (size_ + n > capacity_) {
            grow(2 * capacity_ + n);
        }
        return data_.get() + size_;
    }
    void commit(const char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }

    void append(std::string_view text) {
        char* p = room(text.size());
        std::memcpy(p, text.data(), text.size());
        commit(p + text.size());
    }

    std::string str() const { return std::string(data_.get(), size_); }

private:
    void grow(std::size_t capacity) {
        auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
        if (size_ > 0) {
            std::memcpy(bigger.get(), data_.get(), size_);
        }
        data_ = std::move(bigger);
        capacity_ = capacity;
    }

    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Bytes a line of `text_bytes` fixed text plus three numbers may take.
constexpr std::size_t line_room(std::size_t text_bytes) {
    return text_bytes + 3 * (fixed_capacity + 1);
}

inline char* write_text(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

inline char* write_integer(char* out, long long value) {
    return std::to_chars(out, out + 24, value).ptr;
}

// " x y z", each number preceded by one blank.
inline char* write_triple(char* out, const Vec3& v, int decimals) {
    for (double x : v) {
        *out++ = ' ';
        out = write_fixed(out, x, decimals);
    }
    return out;
}

}  // namespace tarvik::exporter
