#include "textfile.hpp"

#include <string>

#include "pyglue/files.hpp"
#include "pyglue/ops.hpp"

namespace installer {
using pyglue::quietly;

using pyglue::with_closing;

py::list read_lines(const pyglue::Namespace& ns, const py::object& file_path) {
    py::object file = ns.get("open")(file_path, "r");
    return py::list(with_closing(file, [](const py::object& f) { return f.attr("readlines")(); }));
}

py::str read_text(const pyglue::Namespace& ns, const py::object& file_path) {
    py::object file = ns.get("open")(file_path, "r");
    return py::str(with_closing(file, [](const py::object& f) { return f.attr("read")(); }));
}

void rewrite(const pyglue::Namespace& ns, const py::object& file_path, const py::object& pieces) {
    py::object open = ns.get("open");
    py::object os = ns.get("os");

    // The old content goes only when the file could have been opened for writing in place;
    // opening it for appending writes nothing and fails exactly as that open would.
    open(file_path, "a").attr("close")();
    const long mode = os.attr("stat")(file_path).attr("st_mode").cast<long>() & 07777;

    // Write beside the real file: replacing a symbolic link would cut it off its target.
    py::object target = os.attr("fsdecode")(os.attr("path").attr("realpath")(file_path));
    py::object folder = os.attr("path").attr("dirname")(target);
    py::object name = os.attr("path").attr("basename")(target);
    py::tuple made = py::module_::import("tempfile")
                         .attr("mkstemp")(py::arg("suffix") = ".tmp",
                                          py::arg("prefix") = pyglue::add(py::str("."), name),
                                          py::arg("dir") = folder);
    py::object descriptor = made[0];
    py::object temporary = made[1];
    try {
        py::object file;
        try {
            file = open(descriptor, "w");
        } catch (...) {
            quietly([&] { os.attr("close")(descriptor); });
            throw;
        }
        with_closing(file, [&](const py::object& f) { return f.attr("writelines")(pieces); });
        os.attr("chmod")(temporary, mode);
        os.attr("replace")(temporary, target);
    } catch (...) {
        quietly([&] { os.attr("remove")(temporary); });
        throw;
    }
}

std::optional<std::string_view> utf8_view(py::handle text) {
    if (!PyUnicode_Check(text.ptr())) return std::nullopt;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (data == nullptr) {  // a lone surrogate has no UTF-8 form
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string_view(data, static_cast<std::size_t>(size));
}

}  // namespace installer
