// The JSON export: the document as Python objects, and its text by the C++
// writer when every value is one the writer knows.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

namespace tarvik::exporter {

namespace py = pybind11;

// metadata, structure (unit cell) and muon_sites, in the exported key order.
py::dict json_document(py::handle crystal, py::handle sites, py::handle dims);

// json.dumps(document, indent=2) for documents of str, int, float, bool,
// None, list, tuple and str-keyed dict; nullopt when some value (another
// type, a non-str key, very deep nesting) needs Python's own encoder.
std::optional<std::string> native_json(py::handle document);

}  // namespace tarvik::exporter
