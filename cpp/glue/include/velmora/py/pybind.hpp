// Umbrella header: every glue and module source includes this first.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/gil_safe_call_once.h>

namespace py = pybind11;
using namespace pybind11::literals;
