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

}  // namespace installer
