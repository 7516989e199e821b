#include "read_cube.hpp"

#include "core/cube_scanner.hpp"
#include "core/plain_ascii.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

#include <unistd.h>

namespace tarvik::potgrid {

namespace py = pybind11;

namespace {

// Characters per read: small enough to stay in cache, large enough that the
// interpreter's per-call cost vanishes.
constexpr Py_ssize_t piece_length = 1 << 16;

constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();

template <class Char>
py::str text_of(const Char* text, std::size_t length) {
    static_assert(sizeof(Char) == 1 || sizeof(Char) == 2 || sizeof(Char) == 4);
    constexpr int kind = sizeof(Char) == 1   ? PyUnicode_1BYTE_KIND
                         : sizeof(Char) == 2 ? PyUnicode_2BYTE_KIND
                                             : PyUnicode_4BYTE_KIND;
    PyObject* s = PyUnicode_FromKindAndData(kind, text, static_cast<Py_ssize_t>(length));
    if (!s) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::str>(s);
}

std::uint64_t to_saturated(const py::int_& value) {
    unsigned long long v = PyLong_AsUnsignedLongLong(value.ptr());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();  // beyond 64 bits: more than any file holds
        return saturated;
    }
    return v;
}

py::int_ absolute(const py::int_& value) {
    PyObject* a = PyNumber_Absolute(value.ptr());
    if (!a) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::int_>(a);
}

bool is_text(const py::object& value, const char* ascii) {
    return PyUnicode_Check(value.ptr()) &&
           PyUnicode_CompareWithASCIIString(value.ptr(), ascii) == 0;
}

// Storage for this many values is set aside at first when the file's size is unknown.
constexpr std::uint64_t first_estimate = 1 << 16;

// The most values the file can hold: a value takes at least one character and
// is separated from the next by another, and decoding never makes more
// characters than there were bytes.  Unknown for anything but a regular file.
std::optional<std::uint64_t> value_bound(py::handle file) {
    int fd = PyObject_AsFileDescriptor(file.ptr());
    if (fd < 0) {
        PyErr_Clear();
        return std::nullopt;
    }
    py::object status = py::module_::import("os").attr("fstat")(fd);
    if (!py::module_::import("stat").attr("S_ISREG")(status.attr("st_mode")).cast<bool>()) {
        return std::nullopt;
    }
    return status.attr("st_size").cast<std::uint64_t>() / 2 + 1;
}

// The interpreter's side of the scanner: whitespace beyond ASCII, float() and
// int() of unusual text, and the header's arithmetic on unbounded integers.
class PythonCube {
public:
    explicit PythonCube(py::handle path) : path_(py::reinterpret_borrow<py::object>(path)) {}

    void set_value_bound(std::optional<std::uint64_t> bound) { value_bound_ = bound; }

    bool is_wide_space(std::uint32_t c) const { return Py_UNICODE_ISSPACE(c); }

    template <class Char>
    double unusual_value(const Char* text, std::size_t length) const {
        PyObject* f = PyFloat_FromString(text_of(text, length).ptr());
        if (!f) {
            throw py::error_already_set();
        }
        double v = PyFloat_AS_DOUBLE(f);
        Py_DECREF(f);
        return v;
    }

    GridPlan header(const HeaderFields& fields) {
        std::array<py::int_, 4> numbers;
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (fields[k].empty()) {
                PyErr_SetString(PyExc_IndexError, "list index out of range");
                throw py::error_already_set();
            }
            PyObject* n =
                PyLong_FromUnicodeObject(text_of(fields[k].data(), fields[k].size()).ptr(), 10);
            if (!n) {
                throw py::error_already_set();
            }
            // A negative count only says the cube's lengths are in angstrom.
            numbers[k] = absolute(py::reinterpret_steal<py::int_>(n));
        }
        shape_ = py::make_tuple(numbers[1], numbers[2], numbers[3]);
        expected_ = numbers[1] * numbers[2] * numbers[3];
        std::uint64_t wanted = to_saturated(expected_);
        GridPlan plan{to_saturated(numbers[0]), wanted,
                      std::min(wanted, value_bound_.value_or(first_estimate))};
        // Room for the whole grid is only taken once the file can hold it.
        if (device_ && wanted > 0 && value_bound_ && wanted <= *value_bound_) {
            plan.storage = tensor_storage();
        }
        return plan;
    }

    // Asks for the values to go straight into a new float32 tensor on
    // `device`, when torch makes that one in the processor's memory.
    void read_into_tensor(py::handle device) {
        device_ = py::reinterpret_borrow<py::object>(device);
    }

    // The tensor the values went into, or None.
    py::object tensor() const { return tensor_ ? *tensor_ : py::none(); }

    [[noreturn]] void too_short() const {
        py::str message = py::str("Cube file is too short: ") + path_text();
        PyErr_SetObject(PyExc_ValueError, message.ptr());
        throw py::error_already_set();
    }

    // The grid, or the error for a file that holds too few values.
    py::object grid(GridValues& values) const {
        std::uint64_t wanted = to_saturated(expected_);
        if (values.count() < wanted) {
            py::str message = py::str("Cube file ") + path_text() + py::str(" has ") +
                              py::str(py::int_(values.count())) + py::str(" values; expected ") +
                              py::str(expected_);
            PyErr_SetObject(PyExc_ValueError, message.ptr());
            throw py::error_already_set();
        }
        if (values.overflowed()) {
            // The same warning (or error, as numpy is set) as a cast of the values would give.
            py::module_ np = py::module_::import("numpy");
            np.attr("asarray")(py::make_tuple(1e300), py::arg("dtype") = np.attr("float32"));
        }
        if (tensor_) {
            // A view that keeps the tensor alive; torch is not told of it
            // (as Tensor.numpy() would), so the tensor stays resizable.
            std::vector<py::ssize_t> shape;
            for (py::handle n : shape_) {
                shape.push_back(n.cast<py::ssize_t>());
            }
            return py::array_t<float>(shape, storage_, *tensor_);
        }
        py::capsule owner(values.release(), [](void* data) { std::free(data); });
        float* data = static_cast<float*>(owner.get_pointer());
        py::array_t<float> flat({static_cast<py::ssize_t>(wanted)}, data, owner);
        return flat.attr("reshape")(shape_);
    }

private:
    // The storage of a new contiguous tensor of the grid's shape on the
    // device, or null.  A failure is left for the copy into a tensor after
    // the reading to raise, in its place among the errors; an interrupt is not.
    float* tensor_storage() {
        try {
            py::module_ torch = py::module_::import("torch");
            py::object tensor = torch.attr("empty")(
                shape_, py::arg("dtype") = torch.attr("float32"), py::arg("device") = *device_);
            if (!is_text(tensor.attr("device").attr("type"), "cpu")) {
                return nullptr;
            }
            tensor_ = tensor;
            storage_ = reinterpret_cast<float*>(tensor.attr("data_ptr")().cast<std::uintptr_t>());
            return storage_;
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_Exception)) {
                throw;
            }
            return nullptr;
        }
    }

    py::str path_text() const {
        PyObject* s = PyObject_Format(path_.ptr(), nullptr);
        if (!s) {
            throw py::error_already_set();
        }
        return py::reinterpret_steal<py::str>(s);
    }

    py::object path_;
    std::optional<std::uint64_t> value_bound_;
    py::tuple shape_;
    py::int_ expected_;
    std::optional<py::object> device_;
    std::optional<py::object> tensor_;
    float* storage_ = nullptr;  // the tensor's
};

template <class Scanner>
void feed_piece(Scanner& scanner, const py::object& piece) {
    if (!PyUnicode_Check(piece.ptr())) {
        PyErr_Format(PyExc_TypeError, "read() should have returned a str object, not '%.200s'",
                     Py_TYPE(piece.ptr())->tp_name);
        throw py::error_already_set();
    }
    const void* data = PyUnicode_DATA(piece.ptr());
    auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(piece.ptr()));
    switch (PyUnicode_KIND(piece.ptr())) {
        case PyUnicode_1BYTE_KIND:
            scanner.feed(static_cast<const Py_UCS1*>(data), length);
            break;
        case PyUnicode_2BYTE_KIND:
            scanner.feed(static_cast<const Py_UCS2*>(data), length);
            break;
        default:
            scanner.feed(static_cast<const Py_UCS4*>(data), length);
            break;
    }
}

// Reads the text through the file object, piece by piece.
template <class Scanner>
void read_text(const py::object& file, Scanner& scanner) {
    py::object read = file.attr("read");
    py::int_ length(piece_length);
    for (;;) {
        // Called without an argument tuple: thousands of them would set off
        // the garbage collector over every object of the process.
        PyObject* got = PyObject_CallOneArg(read.ptr(), length.ptr());
        if (!got) {
            throw py::error_already_set();
        }
        auto piece = py::reinterpret_steal<py::object>(got);
        if (PyUnicode_Check(piece.ptr()) && PyUnicode_GET_LENGTH(piece.ptr()) == 0) {
            return;
        }
        feed_piece(scanner, piece);
    }
}

// Whether the text of `file` is its bytes, decoded by the codec as
// path.open(...) set it up: the standard text wrapper over a regular file,
// UTF-8 with replacement, universal newlines (what pathlib's own open gives).
bool bytes_are_text(py::handle path, const py::object& file) {
    py::module_ io = py::module_::import("io");
    py::object pathlib_open = py::module_::import("pathlib").attr("Path").attr("open");
    py::object own_open = py::getattr(py::type::handle_of(path), "open", py::none());
    if (!Py_IS_TYPE(file.ptr(), reinterpret_cast<PyTypeObject*>(io.attr("TextIOWrapper").ptr())) ||
        !own_open.is(pathlib_open) || !is_text(file.attr("encoding"), "utf-8") ||
        !is_text(file.attr("errors"), "replace")) {
        return false;
    }
    int fd = PyObject_AsFileDescriptor(file.ptr());
    if (fd < 0) {
        PyErr_Clear();
        return false;
    }
    py::object status = py::module_::import("os").attr("fstat")(fd);
    return py::module_::import("stat").attr("S_ISREG")(status.attr("st_mode")).cast<bool>();
}

// One read() of the descriptor, retried when a signal interrupts it and the
// signal's handler lets the reading go on, as the interpreter's own reads do.
std::size_t read_some(int fd, unsigned char* buffer, std::size_t size) {
    for (;;) {
        ssize_t got = ::read(fd, buffer, size);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            PyErr_SetFromErrno(PyExc_OSError);
            throw py::error_already_set();
        }
        if (PyErr_CheckSignals() != 0) {
            throw py::error_already_set();
        }
    }
}

// Reads the file's bytes straight from its descriptor: plain ASCII goes to
// the scanner as it is; from the first piece holding anything else on, the
// bytes go through the decoder the text wrapper itself uses.
template <class Scanner>
void read_bytes(const py::object& file, Scanner& scanner) {
    int fd = PyObject_AsFileDescriptor(file.ptr());
    std::vector<unsigned char> buffer(piece_length);
    py::object decoder;
    for (;;) {
        if (PyErr_CheckSignals() != 0) {
            throw py::error_already_set();
        }
        std::size_t got = read_some(fd, buffer.data(), buffer.size());
        if (!decoder && got != 0 && plain_ascii(buffer.data(), got)) {
            scanner.feed(buffer.data(), got);
            continue;
        }
        if (!decoder) {
            py::module_ codecs = py::module_::import("codecs");
            py::object utf8 = codecs.attr("getincrementaldecoder")("utf-8")("replace");
            decoder = py::module_::import("io").attr("IncrementalNewlineDecoder")(
                utf8, py::arg("translate") = true);
        }
        py::bytes piece(reinterpret_cast<const char*>(buffer.data()), got);
        feed_piece(scanner, decoder.attr("decode")(piece, py::arg("final") = got == 0));
        if (got == 0) {
            return;
        }
    }
}

// Runs `body`, then closes `file` on every path, as a with block would: a
// failing close replaces the body's error, which stays attached as its context.
template <class Body>
void closing(const py::object& file, Body&& body) {
    try {
        body();
    } catch (py::error_already_set& error) {
        try {
            file.attr("close")();
        } catch (py::error_already_set& failed_close) {
            PyException_SetContext(failed_close.value().ptr(), error.value().inc_ref().ptr());
            throw;
        }
        throw;
    } catch (...) {
        file.attr("close")();
        throw;
    }
    file.attr("close")();
}

py::object read_cube(py::handle path, PythonCube& cube) {
    py::object file =
        path.attr("open")("r", py::arg("encoding") = "utf-8", py::arg("errors") = "replace");
    CubeScanner<PythonCube> scanner(cube);
    closing(file, [&] {
        cube.set_value_bound(value_bound(file));
        if (bytes_are_text(path, file)) {
            read_bytes(file, scanner);
        } else {
            read_text(file, scanner);
        }
    });
    scanner.finish();
    return cube.grid(scanner.values());
}

}  // namespace

py::object read_cube(py::handle path) {
    PythonCube cube(path);
    return read_cube(path, cube);
}

std::pair<py::object, py::object> read_cube_for_tensor(py::handle path, py::handle device) {
    PythonCube cube(path);
    cube.read_into_tensor(device);
    py::object array = read_cube(path, cube);
    return {array, cube.tensor()};
}

}  // namespace tarvik::potgrid
