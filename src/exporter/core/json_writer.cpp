/*
 * Builds indented JSON text in one string as the caller announces values, keys and containers.
 * Each value and key passes through begin_item, which places the comma and line break, while
 * `items_` holds one counter per open container and so also gives the indent depth. Begin and end
 * calls must pair up, and in an object each key must be followed by one value.
 */
#include "json_writer.hpp"

#include "float_repr.hpp"

#include <cmath>

namespace tarvik::exporter {

void JsonWriter::new_line(std::size_t level) {
    out_ += '\n';
    out_.append(level * static_cast<std::size_t>(indent_), ' ');
}

// A value right after its key stays on the key's line, so it clears the flag and is not counted
// again.
void JsonWriter::begin_item() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (items_.empty()) {
        return;  // the document's top-level value
    }
    // The counter is raised after the test, so the first item gets a line break but no comma.
    if (items_.back()++ > 0) {
        out_ += ',';
    }
    new_line(items_.size());
}

// The count is popped before the line break, so the bracket lines up with the container's own
// line; an empty container gets no break and stays "[]" or "{}".
void JsonWriter::end_container(char close) {
    const std::size_t count = items_.back();
    items_.pop_back();
    if (count > 0) {
        new_line(items_.size());
    }
    out_ += close;
}

void JsonWriter::null_value() {
    begin_item();
    out_ += "null";
}

void JsonWriter::bool_value(bool value) {
    begin_item();
    out_ += value ? "true" : "false";
}

void JsonWriter::integer_value(std::string_view decimal) {
    begin_item();
    out_ += decimal;
}

void JsonWriter::float_value(double value) {
    begin_item();
    if (std::isnan(value)) {
        out_ += "NaN";
    } else if (std::isinf(value)) {
        out_ += value < 0 ? "-Infinity" : "Infinity";
    } else {
        append_float_repr(out_, value);
    }
}

void JsonWriter::begin_array() {
    begin_item();
    out_ += '[';
    items_.push_back(0);
}

void JsonWriter::end_array() { end_container(']'); }

void JsonWriter::begin_object() {
    begin_item();
    out_ += '{';
    items_.push_back(0);
}

void JsonWriter::end_object() { end_container('}'); }

void JsonWriter::append_escape(std::uint32_t unit) {
    static constexpr char hex[] = "0123456789abcdef";
    out_ += "\\u";
    out_ += hex[(unit >> 12) & 0xf];
    out_ += hex[(unit >> 8) & 0xf];
    out_ += hex[(unit >> 4) & 0xf];
    out_ += hex[unit & 0xf];
}

void JsonWriter::append_escaped_char(std::uint32_t c) {
    switch (c) {
        case '\\': out_ += "\\\\"; return;
        case '"': out_ += "\\\""; return;
        case '\b': out_ += "\\b"; return;
        case '\f': out_ += "\\f"; return;
        case '\n': out_ += "\\n"; return;
        case '\r': out_ += "\\r"; return;
        case '\t': out_ += "\\t"; return;
        default: break;
    }
    if (c >= 0x10000) {
        const std::uint32_t v = c - 0x10000;
        append_escape(0xd800 | ((v >> 10) & 0x3ff));
        append_escape(0xdc00 | (v & 0x3ff));
    } else {
        append_escape(c);
    }
}

}  // namespace tarvik::exporter
