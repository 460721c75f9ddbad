// The installer run at the end of the import: find the host's front end (sys._MEIPASS when the
// host is packaged, else the folder of this module's file) and insert the four snippets.
//
// A file that already holds any of its snippets (from a run in an earlier process) is left as
// it is, with one line saying so: a second option, second groups with the same ids, or a
// second declaration of the page-script constants would stop the page script from loading,
// and completing a file that was cut down since (by the block-removal functions) could add a
// call of a function that is no longer there.
#include <optional>
#include <string>

#include "installer/steps.hpp"
#include "pyglue/function.hpp"
#include "pyglue/ops.hpp"
#include "register.hpp"
#include "textfile.hpp"

namespace installer {
namespace {

using pyglue::Namespace;

const char* path_global(FrontEndFile file) {
    return file == FrontEndFile::Html ? "file_path_html" : "file_path_js";
}

/// The whole text of the file, or nullopt when it cannot be read: the insertion that follows
/// then reports why.
std::optional<py::str> readable_text(const Namespace& ns, const py::object& path) {
    try {
        return read_text(ns, path);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return std::nullopt;
    }
}

/// Whether `file` holds any of its snippets already; if so, one line says which.
bool installed_before(const Namespace& ns, FrontEndFile file) {
    const py::object path = ns.get(path_global(file));
    const std::optional<py::str> text = readable_text(ns, path);
    const std::optional<std::string_view> content = text ? utf8_view(*text) : std::nullopt;
    if (!content) return false;

    std::string found;
    for (const InstallStep& step : kInstallSteps) {
        if (step.file == file && already_inserted(*content, step)) {
            found += (found.empty() ? "" : ", ") + std::string(step.label);
        }
    }
    if (found.empty()) return false;
    ns.get("print")(pyglue::add(
        pyglue::add(py::str("Orvanta is already installed in "), py::str(path)),
        py::str(" (" + found + "): file left as it is.")));
    return true;
}

}  // namespace

void run_installer(py::module_& m) {
    const Namespace ns(m.attr("__dict__"));

    py::object fallback = ns.get("os").attr("path").attr("dirname")(
        ns.get("os").attr("path").attr("abspath")(ns.get("__file__")));
    py::object base_path;
    if (PyObject* meipass = PyObject_GetAttrString(ns.get("sys").ptr(), "_MEIPASS")) {
        base_path = pyglue::steal(meipass);
    } else if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        base_path = fallback;
    } else {
        throw py::error_already_set();
    }
    m.attr("base_path") = base_path;
    m.attr("file_path_html") = ns.get("os").attr("path").attr("join")(ns.get("base_path"),
                                                                      "index.html");
    m.attr("file_path_js") = ns.get("os").attr("path").attr("join")(ns.get("base_path"),
                                                                    "scripts.js");

    bool skip = false;
    for (std::size_t i = 0; i < kInstallSteps.size(); ++i) {
        const InstallStep& step = kInstallSteps[i];
        if (i == 0 || kInstallSteps[i - 1].file != step.file) skip = installed_before(ns, step.file);
        if (skip) continue;
        const std::string snippet = "code" + std::to_string(step.snippet + 1);
        ns.get(step.function)(ns.get(path_global(step.file)), ns.get(snippet.c_str()),
                              py::str(step.anchor.data(), step.anchor.size()));
    }
}

}  // namespace installer
