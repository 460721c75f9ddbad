/*
 * Waits for a folder lock with the interpreter released, taking it back only inside the hook asked
 * between tries. The hook runs pending signal handlers and prints at most one line about the wait.
 * A handler's exception stays pending while the wait unwinds, and a flag tells the caller's side
 * to throw it.
 */
#include "pyglue/folder_wait.hpp"

#include <exception>

namespace pyglue {
namespace {

/// Prints the line of a long wait on sys.stderr; a failing print is passed over.
void say_waiting(const std::string& folder, std::string_view what) {
    PyObject* stderr_file = PySys_GetObject("stderr");  // borrowed
    if (stderr_file == nullptr || stderr_file == Py_None) return;
    try {
        // Bytes that do not decode become surrogates, which repr then escapes, so the path can
        // still be printed.
        const py::object name = py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefaultAndSize(
            folder.data(), static_cast<Py_ssize_t>(folder.size())));
        if (!name) throw py::error_already_set();
        const py::str text("Orvanta: waiting for " + std::string(what) + " (the lock on " +
                           py::repr(name).cast<std::string>() + "); Ctrl-C stops the wait\n");
        py::handle(stderr_file).attr("write")(text);
        py::handle(stderr_file).attr("flush")();
    } catch (...) {
        PyErr_Clear();
    }
}

}  // namespace

oslock::FolderLock wait_for_folder_lock(const std::string& folder, std::string_view purpose,
                                        std::string_view what) {
    bool interrupted = false;
    bool said = false;
    const oslock::WaitHook keep_waiting = [&](std::chrono::milliseconds waited) noexcept {
        try {
            const py::gil_scoped_acquire held;
            if (PyErr_CheckSignals() != 0) {  // the handler's exception stays pending
                interrupted = true;
                return false;
            }
            if (!said && waited >= kWaitWorthSaying) {
                // Set before printing, so a failed print is not tried again after each pause.
                said = true;
                say_waiting(folder, what);
            }
        } catch (...) {  // nothing of Python's is left pending: say_waiting clears its own
        }
        return true;
    };
    oslock::FolderLock lock;
    {
        const py::gil_scoped_release released;
        lock = oslock::FolderLock::acquire(folder, purpose, keep_waiting);
    }
    // Thrown only after the block above has taken the interpreter back, since error_already_set
    // fetches the pending error.
    if (interrupted) throw py::error_already_set();
    return lock;
}

}  // namespace pyglue
