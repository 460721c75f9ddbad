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

/// Replaces the content of `file_path` by the plain concatenation of `pieces`, without ever
/// leaving the file half-written: the pieces go to a temporary file in the same folder, which
/// then takes the file's place (keeping its permission bits). When anything fails, the
/// temporary file is removed, the file keeps its old content and the error propagates. A
/// file that a truncating open could not open for writing is refused with that open's error.
void rewrite(const pyglue::Namespace& ns, const py::object& file_path, const py::object& pieces);

/// The UTF-8 form of a str, or nullopt for anything else (the pending error is cleared).
std::optional<std::string_view> utf8_view(py::handle text);

}  // namespace installer
