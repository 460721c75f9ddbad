// Text files read and written the interpreter's way: the built-in `open` in mode "r" or "w",
// default encoding and newline handling.
#pragma once

#include <optional>
#include <string_view>

#include "pyglue/function.hpp"

namespace installer {

/// The lines of `file_path` as `readlines` gives them; the file is closed before returning.
py::list read_lines(const pyglue::Namespace& ns, const py::object& file_path);

/// The whole text of `file_path` (`read`); the file is closed before returning.
py::str read_text(const pyglue::Namespace& ns, const py::object& file_path);

/// Replaces the content of `file_path` by the plain concatenation of `pieces` (written through
/// `open(..., "w")`), never leaving it half-written and keeping it the same file (owner, group,
/// permission bits, hard links; a symbolic link stays a link and its target is rewritten).
/// A regular file with one link is replaced by a helper file written beside it, when the folder
/// takes one with the file's owner and group and the rename is allowed; otherwise its old
/// content is copied aside (a backup beside it, else in the temporary folder, and in memory)
/// and the file is written in place, the old content put back when that fails. Helper files
/// are removed afterwards, except a backup whose content could not be put back (its name is
/// added to the error as a note). A file that a truncating open could not open for writing is
/// refused with that open's error; any other failure propagates with the old content whole.
/// With `binary`, the pieces are bytes and are written as they are (modes "wb" and "xb").
/// `pieces` may also be the whole content as one str (bytes): it is then written in slices, so
/// that the memory a rewrite takes beyond the content stays bounded.
void rewrite(const pyglue::Namespace& ns, const py::object& file_path, const py::object& pieces,
             bool binary = false);

/// Clears what a rewrite of `file_path` that did not end (its process died) left beside the
/// file: helper files go, and a backup's content is written back in place, as the failed write
/// in place would have put it back. Only while no other rewrite of the file can be running
/// (under the folder's lock); failures leave things as they are.
void recover_rewrites(const pyglue::Namespace& ns, const py::object& file_path);

/// The UTF-8 form of a str, or nullopt for anything else (the pending error is cleared).
std::optional<std::string_view> utf8_view(py::handle text);

}  // namespace installer
