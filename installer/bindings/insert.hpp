// One insertion made on a file's lines in memory: the step that the insertion functions and
// the installer run share.
#pragma once

#include <optional>

#include "installer/insertion.hpp"
#include "pyglue/function.hpp"

namespace installer {

/// The new content (a list of str pieces) of a file whose lines are `lines` once `code_to_add`
/// is inserted as `variant` says after the first line holding `target_line`; nullopt, with the
/// not-found line printed, when no line holds it. Errors of the substring test propagate.
std::optional<py::list> inserted(const pyglue::Namespace& ns, Variant variant,
                                 const py::list& lines, const py::object& code_to_add,
                                 const py::object& target_line);

/// The lines of `text` as `readlines` gives them: split after each "\n".
py::list lines_of(const py::str& text);

/// Whether `inserted_in_text` makes the insertion of `code` after the line holding `anchor`
/// exactly as `inserted` makes it on the lines: both str, the anchor without line breaks.
bool text_insertion_applies(const py::object& code, const py::object& anchor);

/// The same insertion as `inserted`, made on the file's whole text (as `read` gives it) rather
/// than on its lines, for a str `code` and an `anchor` without line breaks: the new text, built
/// in one piece (no line objects, no slices on the way), or nullopt with the not-found line
/// printed.
std::optional<py::str> inserted_in_text(const pyglue::Namespace& ns, Variant variant,
                                        const py::str& text, const py::str& code,
                                        const py::str& anchor);

}  // namespace installer
