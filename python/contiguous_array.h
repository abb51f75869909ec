// C-contiguous numpy arrays of one element type, as the module's C++ code
// reads them: the array itself when it is one already, else a copy.
#pragma once

#include <pybind11/numpy.h>

template <typename T>
using ContiguousArray = pybind11::array_t<T, pybind11::array::c_style | pybind11::array::forcecast>;

// `values` as a C-contiguous array of T. A copy that cannot be made raises
// numpy's error (MemoryError); pybind11's own ensure() would drop that error
// and hand back an empty array.
template <typename T>
ContiguousArray<T> Contiguous(const pybind11::handle& values) {
  namespace py = pybind11;
  const py::object array =
      py::module_::import("numpy").attr("asarray")(values, py::dtype::of<T>(), py::arg("order") = "C");
  return ContiguousArray<T>::ensure(array);
}
