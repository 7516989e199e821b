// The generators behind the exporters' generate_*_content methods: read the
// records, build the whole text in C++, hand it back as a str.  Argument
// types are checked by the caller.
#pragma once

#include <pybind11/pybind11.h>

namespace tarvik::exporter {

namespace py = pybind11;

// `globals` is the exporter module's namespace (np, json).
py::object vesta_content(const py::dict& globals, py::handle crystal, py::handle sites,
                      py::handle dims);
py::object xyz_content(const py::dict& globals, py::handle crystal, py::handle sites,
                    py::handle dims);
py::object cif_content(const py::dict& globals, py::handle crystal, py::handle sites,
                    py::handle dims);
py::str csv_content(const py::dict& globals, py::handle crystal, py::handle sites);
py::object json_content(const py::dict& globals, py::handle crystal, py::handle sites,
                        py::handle dims);

}  // namespace tarvik::exporter
