// The installer run at the end of the import: find the host's front end (sys._MEIPASS when the
// host is packaged, else the folder of this module's file) and insert the four snippets.
//
// A file that already holds any of its snippets (from a run in an earlier process) is left as
// it is, with one line saying so: a second option, second groups with the same ids, or a
// second declaration of the page-script constants would stop the page script from loading,
// and completing a file that was cut down since (by the block-removal functions) could add a
// call of a function that is no longer there.
//
// So that a file is never found half-patched, each file's two insertions are made in memory,
// one after the other as two calls of the insertion functions would make them, and the file is
// rewritten once. The run holds the front-end folder's lock throughout (a lock the system ends
// with the process that holds it): a second run waits, then finds the files patched. Under the
// lock, what a rewrite killed midway left beside a file is cleared first.
#include <optional>
#include <string>
#include <utility>

#include "insert.hpp"
#include "installer/steps.hpp"
#include "oslock/folder_lock.hpp"
#include "pyglue/folder_wait.hpp"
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

/// Whether `text` (the content of `file`) holds any of its snippets already; if so, one line
/// says which.
bool installed_before(const Namespace& ns, FrontEndFile file, const py::str& text) {
    const std::optional<std::string_view> content = utf8_view(text);
    if (!content) return false;

    std::string found;
    for (const InstallStep& step : kInstallSteps) {
        if (step.file == file && already_inserted(*content, step)) {
            found += (found.empty() ? "" : ", ") + std::string(step.label);
        }
    }
    if (found.empty()) return false;
    ns.get("print")(pyglue::add(pyglue::add(py::str("Orvanta is already installed in "),
                                            py::str(ns.get(path_global(file)))),
                                py::str(" (" + found + "): file left as it is.")));
    return true;
}

void report(const Namespace& ns, const py::error_already_set& error) {
    ns.get("print")(pyglue::add(py::str("An error occurred: "), py::str(error.value())));
}

/// The insertions of `file`, in their order, as the insertion functions make them (the same
/// lines printed), written in one rewrite. A write that fails is reported once for each
/// insertion that it carried, as each call would have reported it. The content is kept as one
/// str, the text so far (never as lines: a page of short lines would take many times its size),
/// read once when `text` does not hold it yet.
void install_file(const Namespace& ns, FrontEndFile file, std::optional<py::str> text) {
    const py::object path = ns.get(path_global(file));
    std::optional<py::list> lines;  // the content as lines, once a snippet that is not a str
                                    // asked for the insertion functions' own way
    int carried = 0;
    for (const InstallStep& step : kInstallSteps) {
        if (step.file != file) continue;
        const std::string snippet = "code" + std::to_string(step.snippet + 1);
        try {
            if (!text && !lines) text = read_text(ns, path);
            const py::object code = ns.get(snippet.c_str());
            const py::str anchor(step.anchor.data(), step.anchor.size());
            if (text && text_insertion_applies(code, anchor)) {
                std::optional<py::str> done = inserted_in_text(
                    ns, step.variant, *text, py::reinterpret_borrow<py::str>(code), anchor);
                if (done) {
                    text = std::nullopt;  // the old text goes before the next is made
                    text = std::move(done);
                    ++carried;
                }
                continue;
            }
            if (!lines) {
                lines = lines_of(*text);
                text = std::nullopt;
            }
            const std::optional<py::list> pieces = inserted(ns, step.variant, *lines, code, anchor);
            if (pieces) {
                lines = lines_of(py::str("").attr("join")(*pieces));
                ++carried;
            }
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            report(ns, e);
        }
    }
    if (carried == 0) return;
    try {
        if (lines) {
            rewrite(ns, path, *lines);
        } else {
            rewrite(ns, path, *text);
        }
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        for (int i = 0; i < carried; ++i) report(ns, e);
    }
}

/// The lock of the front-end folder, waited for with the interpreter released; none when the
/// folder cannot be locked (missing, say: the run then reports the missing files).
oslock::FolderLock lock_folder(const Namespace& ns, const py::object& folder) {
    std::string name;
    try {
        name = ns.get("os").attr("fsencode")(folder).cast<std::string>();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return {};
    }
    return pyglue::wait_for_folder_lock(name, "installer",
                                        "another installer run on the front end's files");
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
    m.attr("file_path_html") =
        ns.get("os").attr("path").attr("join")(ns.get("base_path"), "index.html");
    m.attr("file_path_js") =
        ns.get("os").attr("path").attr("join")(ns.get("base_path"), "scripts.js");

    const oslock::FolderLock lock = lock_folder(ns, ns.get("base_path"));
    for (const FrontEndFile file : {FrontEndFile::Html, FrontEndFile::Js}) {
        if (lock.held()) recover_rewrites(ns, ns.get(path_global(file)));
        std::optional<py::str> text = readable_text(ns, ns.get(path_global(file)));
        if (text && installed_before(ns, file, *text)) continue;
        install_file(ns, file, std::move(text));
    }
}

}  // namespace installer
