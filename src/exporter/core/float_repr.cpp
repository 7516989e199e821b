/*
 * Turns one double into text appended to `out`, leaving what is already there in place. NaN, the
 * infinities and the zeros are answered directly; for the rest std::to_chars finds the shortest
 * digits, which are split into a bare digit run and a decimal exponent and then laid out again in
 * one of four forms.
 */
#include "float_repr.hpp"

#include <charconv>
#include <cmath>

namespace tarvik::exporter {

void append_float_repr(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // Both zeros compare equal to 0.0, so the sign has to come from signbit.
    if (value == 0.0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    // Scientific form yields the shortest digits alone: "-d.ddde+XX".
    char buf[40];
    const char* end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
    const char* p = buf;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    // The shortest form of a double has at most 17 significant digits, so 20 places are enough.
    char digits[20];
    int n_digits = 0;
    for (; *p != 'e'; ++p) {
        if (*p != '.') {
            digits[n_digits++] = *p;
        }
    }
    const bool negative_exponent = p[1] == '-';  // to_chars always writes the sign
    int magnitude = 0;
    std::from_chars(p + 2, end, magnitude);
    const int exponent = negative_exponent ? -magnitude : magnitude;
    // 1234.5 arrives as "1.2345e+03": digits 12345, exponent 3, point 4, so four digits go before
    // the dot.
    const int point = exponent + 1;  // digits before the decimal point

    // 0.0001 has point -3 and stays positional, while 0.00001 has point -4 and becomes "1e-05";
    // 1e16 has point 17 and becomes "1e+16".
    if (point <= -4 || point > 16) {
        out += digits[0];
        if (n_digits > 1) {
            out += '.';
            out.append(digits + 1, static_cast<std::size_t>(n_digits - 1));
        }
        out += negative_exponent ? "e-" : "e+";
        if (magnitude < 10) {
            out += '0';
        }
        out += std::to_string(magnitude);
    } else if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits, static_cast<std::size_t>(n_digits));
    } else if (point >= n_digits) {
        out.append(digits, static_cast<std::size_t>(n_digits));
        out.append(static_cast<std::size_t>(point - n_digits), '0');
        out += ".0";
    } else {
        out.append(digits, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits + point, static_cast<std::size_t>(n_digits - point));
    }
}

}  // namespace tarvik::exporter
