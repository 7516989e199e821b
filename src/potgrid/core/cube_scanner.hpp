// Reads the text of a Gaussian cube file piece by piece, as it arrives from the
// file, so the whole text is never held at once.  The reading is that of
// `readlines()` on text with translated newlines (lines end at '\n') followed
// by `str.split()` (fields separated by the interpreter's whitespace):
//
//   lines 0, 1          comments
//   lines 2, 3, 4, 5    the first field of each is handed to the delegate
//   6 + atoms lines     skipped, as many as the delegate says
//   the rest            every field is a grid value
//
// Text of one byte per character goes through BlockReader wherever it can;
// everything else, and every field it declines, is read byte by byte.
//
// The delegate supplies what only the interpreter can decide exactly:
//   bool is_wide_space(std::uint32_t c)       str.isspace() beyond ASCII
//   double unusual_value(const Char*, size_t) float() of a field the fast path declines
//   GridPlan header(const HeaderFields&)      integers of lines 2..5 and the plan
//   void too_short()                          raises for a file of fewer than 6 lines
#pragma once

#include "block_reader.hpp"
#include "fixed_width_reader.hpp"
#include "grid_values.hpp"
#include "plain_decimal.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <string>

namespace tarvik::potgrid {

// First field of lines 2 to 5; an empty string stands for a blank line.
using HeaderFields = std::array<std::u32string, 4>;

struct GridPlan {
    std::uint64_t atom_lines;  // saturated: a count beyond the file skips it all
    std::uint64_t wanted;      // nx * ny * nz, saturated likewise
    std::uint64_t estimate;    // values the storage is sized for at first
    float* storage = nullptr;  // the delegate's own room for all wanted values, if any
};

namespace detail {

// The ASCII characters for which str.isspace() is true.
inline constexpr std::array<bool, 128> ascii_space = [] {
    std::array<bool, 128> table{};
    for (int c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0x1F, 0x20}) {
        table[c] = true;
    }
    return table;
}();

}  // namespace detail

template <class Delegate>
class CubeScanner {
public:
    // `reading` chooses how fixed-width lines are read; the values are the
    // same either way.
    explicit CubeScanner(Delegate& delegate, LineReading reading = LineReading::widest)
        : delegate_(delegate), fixed_(values_, reading) {
        for (std::uint32_t c = 0; c < byte_space_.size(); ++c) {
            byte_space_[c] = c < 128 ? detail::ascii_space[c] : delegate_.is_wide_space(c);
        }
    }

    // `Char` is the code unit of the piece: one, two or four bytes per character.
    template <class Char>
    void feed(const Char* text, std::size_t length) {
        const Char* p = text;
        const Char* end = text + length;
        if (stage_ == Stage::header) {
            p = read_header(p, end);
        }
        if (stage_ == Stage::atoms) {
            p = skip_atom_lines(p, end);
        }
        if (stage_ == Stage::data) {
            read_values(p, end);
        }
    }

    // Ends the text.
    void finish() {
        if (stage_ == Stage::header) {
            int lines = line_ + (line_started_ ? 1 : 0);
            if (lines < 6) {
                delegate_.too_short();
            }
            start_atom_lines();
        }
        if (!cut_field_.empty()) {
            take_field(cut_field_.data(), cut_field_.size());
            cut_field_.clear();
        }
    }

    GridValues& values() { return values_; }

private:
    enum class Stage { header, atoms, data };

    template <class Char>
    bool is_space(Char c) const {
        auto code = static_cast<std::uint32_t>(c);
        if constexpr (sizeof(Char) == 1) {
            return byte_space_[code];
        } else {
            return code < 128 ? detail::ascii_space[code] : delegate_.is_wide_space(code);
        }
    }

    template <class Char>
    const Char* read_header(const Char* p, const Char* end) {
        for (; p < end; ++p) {
            if (*p == Char('\n')) {
                line_started_ = false;
                if (++line_ == 6) {
                    start_atom_lines();
                    return p + 1;
                }
                continue;
            }
            line_started_ = true;
            if (line_ >= 2) {
                std::size_t k = static_cast<std::size_t>(line_ - 2);
                if (is_space(*p)) {
                    field_closed_[k] = field_closed_[k] || !header_[k].empty();
                } else if (!field_closed_[k]) {
                    header_[k].push_back(static_cast<char32_t>(*p));
                }
            }
        }
        return p;
    }

    void start_atom_lines() {
        GridPlan plan = delegate_.header(header_);
        if (plan.storage) {
            values_.keep_in(plan.storage, plan.wanted);
        } else {
            values_.reserve(plan.wanted, plan.estimate);
        }
        atom_lines_left_ = plan.atom_lines;
        stage_ = atom_lines_left_ == 0 ? Stage::data : Stage::atoms;
    }

    template <class Char>
    const Char* skip_atom_lines(const Char* p, const Char* end) {
        for (; p < end; ++p) {
            if (*p == Char('\n') && --atom_lines_left_ == 0) {
                stage_ = Stage::data;
                return p + 1;
            }
        }
        return p;
    }

    template <class Char>
    void read_values(const Char* p, const Char* end) {
        if (!cut_field_.empty()) {
            while (p < end && !is_space(*p)) {
                cut_field_.push_back(static_cast<char32_t>(*p++));
            }
            if (p == end) {
                return;
            }
            take_field(cut_field_.data(), cut_field_.size());
            cut_field_.clear();
        }
        [[maybe_unused]] BlockReader blocks(byte_space_, values_);
        // Slots of a fixed width are only known to start at a line start; a
        // piece begins anywhere, so its first line is read field by field.
        bool line_start = false;
        for (;;) {
            if constexpr (sizeof(Char) == 1 && std::endian::native == std::endian::little) {
                const auto* u = reinterpret_cast<const unsigned char*>(p);
                const auto* u_end = reinterpret_cast<const unsigned char*>(end);
                if (!fixed_width_) {
                    p = reinterpret_cast<const Char*>(blocks.read(
                        u, u_end, [this](const unsigned char* start, std::size_t length) {
                            take_field(start, length);
                        }));
                } else if (line_start) {
                    const unsigned char* after = fixed_.read(u, u_end);
                    // A line start that no slot fits: not a fixed-width file.
                    fixed_width_ = after != u || u_end - u < fixed_width_reach;
                    p = reinterpret_cast<const Char*>(after);
                }
            }
            line_start = false;
            while (p < end && is_space(*p)) {
                line_start = *p++ == Char('\n');
                if (line_start) {
                    break;
                }
            }
            if (line_start) {
                continue;
            }
            if (p == end) {
                return;
            }
            p = read_field(p, end);
            if (!p) {
                return;
            }
        }
    }

    // Reads the field that starts at `p`; returns the position after it, or
    // nullptr when the field reaches the end of the piece and may go on.
    template <class Char>
    const Char* read_field(const Char* p, const Char* end) {
        const Char* start = p;
        PlainDecimal d;
        const Char* stop = scan_plain_decimal(p, end, d);
        if (stop && stop < end && is_space(*stop)) {
            values_.push(plain_value(d, start, stop));
            return stop;
        }
        while (p < end && !is_space(*p)) {
            ++p;
        }
        if (p == end) {
            cut_field_.assign(start, end);
            return nullptr;
        }
        take_field(start, static_cast<std::size_t>(p - start));
        return p;
    }

    template <class Char>
    double plain_value(const PlainDecimal& d, const Char* start, const Char* stop) {
        if (auto v = exact_small_decimal(d)) {
            return *v;
        }
        if (auto v = long_decimal(start, stop)) {
            return *v;
        }
        return delegate_.unusual_value(start, static_cast<std::size_t>(stop - start));
    }

    template <class Char>
    void take_field(const Char* start, std::size_t length) {
        const Char* end = start + length;
        PlainDecimal d;
        if (scan_plain_decimal(start, end, d) == end) {
            values_.push(plain_value(d, start, end));
        } else {
            values_.push(delegate_.unusual_value(start, length));
        }
    }

    Delegate& delegate_;
    ByteSpaceTable byte_space_;
    Stage stage_ = Stage::header;
    int line_ = 0;
    bool line_started_ = false;
    HeaderFields header_;
    std::array<bool, 4> field_closed_{};
    std::uint64_t atom_lines_left_ = 0;
    std::u32string cut_field_;
    GridValues values_;
    FixedWidthReader fixed_;
    bool fixed_width_ = true;  // until a line start shows otherwise
};

}  // namespace tarvik::potgrid
