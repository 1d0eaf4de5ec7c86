// Placeholder bodies of the live-session callables until they land.
#include "strategy/frame.hpp"

namespace zellmar {

py::Ref read_data_from_file(const Namespace&, Args) { py::raise(PyExc_NotImplementedError, "not built yet"); }
py::Ref process_data(const Namespace&, Args) { py::raise(PyExc_NotImplementedError, "not built yet"); }
py::Ref scan_n_numbers(const Namespace&, Args) { py::raise(PyExc_NotImplementedError, "not built yet"); }
py::Ref Zellmar_V2_Strategy(const Namespace&, Args) { py::raise(PyExc_NotImplementedError, "not built yet"); }

}  // namespace zellmar
