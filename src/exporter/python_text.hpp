// Text crossing between Python str and the UTF-8 the layouts build, and the
// one-piece file write every exporter ends with.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace tarvik::exporter {

namespace py = pybind11;

// UTF-8 of a str; lone surrogates pass through, so any str round-trips.
std::string utf8(py::handle text);
// str(value) as UTF-8.
std::string str_utf8(py::handle value);
py::str to_python(std::string_view text);

// open(path, "w") (newline="" when `untranslated`), write the text in one
// piece and close the file on every path, as a with-statement would.
py::object write_text_file(py::handle path, py::handle text, bool untranslated);

}  // namespace tarvik::exporter
