// The parts of the installer module, each binding its names in module order.
#pragma once

#include "pyglue/pybind.hpp"

namespace installer {

void register_insertion(py::module_& m);  // add_code_after_line, ..._two_lines, ..._three_lines
void register_removal(py::module_& m);    // delete_blocks_from_html_file, ..._js_file
void register_snippets(py::module_& m);   // code1 to code4

/// The installer run that ends the import: finds the front end and makes the four insertions.
void run_installer(py::module_& m);

}  // namespace installer
