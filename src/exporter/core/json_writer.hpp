// Streaming JSON text laid out exactly as Python's json.dumps(doc, indent=N)
// with its other options at their defaults: one item per line, "," and ": "
// separators, "[]" and "{}" for empty containers, ASCII-only strings with
// \u escapes (surrogate pairs beyond the BMP), NaN / Infinity / -Infinity
// and floats in repr form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::exporter {

class JsonWriter {
public:
    explicit JsonWriter(int indent = 2) : indent_(indent) {}

    void null_value();
    void bool_value(bool value);
    // An integer already in decimal form (Python ints have no size limit).
    void integer_value(std::string_view decimal);
    void float_value(double value);
    // Code units of a string: Latin-1 bytes, UCS-2 or UCS-4 code points.
    template <class Unit>
    void string_value(const Unit* units, std::size_t length) {
        begin_item();
        append_string(units, length);
    }

    void begin_array();
    void end_array();
    void begin_object();
    template <class Unit>
    void key(const Unit* units, std::size_t length) {
        begin_item();
        append_string(units, length);
        out_ += ": ";
        after_key_ = true;
    }
    void end_object();

    std::string take() { return std::move(out_); }

private:
    void begin_item();
    void end_container(char close);
    void new_line(std::size_t level);
    void append_escape(std::uint32_t unit);

    template <class Unit>
    void append_string(const Unit* units, std::size_t length) {
        out_ += '"';
        for (std::size_t i = 0; i < length; ++i) {
            const auto c = static_cast<std::uint32_t>(units[i]);
            if (c >= ' ' && c <= '~' && c != '\\' && c != '"') {
                out_ += static_cast<char>(c);
            } else {
                append_escaped_char(c);
            }
        }
        out_ += '"';
    }
    void append_escaped_char(std::uint32_t c);

    int indent_;
    std::string out_;
    std::vector<std::size_t> items_;  // items written so far per open container
    bool after_key_ = false;
};

}  // namespace tarvik::exporter
