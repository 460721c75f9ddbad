// The one place that includes pybind11: every binding file includes this header instead.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;
