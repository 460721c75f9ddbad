// The player's saved form data: the per-user JSON file the host writes, read and emptied here.
#pragma once

#include "pyglue/function.hpp"

namespace orvanta {

/// The nine loss multipliers from the form data file, which is emptied once it has been read.
/// Waits (re-reading at once) while the file holds no form, and consumes the form it then
/// finds in the same way, so that each form is read by one session only. Calls
/// `read_data_from_file` and `process_data` as the module namespace binds them now.
py::list load_progressions(const pyglue::Namespace& ns);

/// The form read from `file_path`, which is emptied as it is read (None when it holds none):
/// the first read of `load_progressions`, without its wait.
py::object consume_form(const pyglue::Namespace& ns, const py::object& file_path);

}  // namespace orvanta
