// orvanta_lab._frontend_files: a host front-end file's content replaced the way the installer
// rewrites it, for the tool's install-ui (which puts files back after a failed run, and the
// backups on --restore). The installer's own file code, linked as it is.
#include "oslock/folder_lock.hpp"
#include "pyglue/folder_wait.hpp"
#include "pyglue/function.hpp"
#include "pyglue/module.hpp"
#include "textfile.hpp"

PYGLUE_MODULE(_frontend_files, m) {
    m.doc() = "The installer's rewrite of a host front-end file, for orvanta-lab install-ui.";
    m.def(
        "rewrite_file",
        [](const py::object& file_path, const py::bytes& content) {
            py::dict globals;
            globals["open"] = py::module_::import("builtins").attr("open");
            globals["os"] = py::module_::import("os");
            const pyglue::Namespace ns(globals);
            py::object os = globals["os"];
            const std::string folder =
                os.attr("fsencode")(
                      os.attr("path").attr("dirname")(os.attr("path").attr("abspath")(file_path)))
                    .cast<std::string>();
            const oslock::FolderLock lock = pyglue::wait_for_folder_lock(
                folder, "installer", "an installer run on the front end's files");
            if (lock.held()) installer::recover_rewrites(ns, file_path);
            py::list pieces;
            pieces.append(content);
            installer::rewrite(ns, file_path, pieces, true);
        },
        py::arg("file_path"), py::arg("content"),
        "Puts content (bytes, written as they are) in place of the file's content as the\n"
        "installer rewrites a front-end file: never half-written, and the same file kept (owner,\n"
        "group, permission bits, hard links; a symbolic link's target is written). Holds the\n"
        "installer's lock on the file's folder meanwhile. Raises the OSError of a refused write.");
}
