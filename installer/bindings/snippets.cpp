// code1 to code4: the strategy's UI snippets, as str.
#include <string>

#include "installer/snippets.hpp"
#include "pyglue/ops.hpp"
#include "register.hpp"

namespace installer {

void register_snippets(py::module_& m) {
    const auto& texts = snippets();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string name = "code" + std::to_string(i + 1);
        m.attr(name.c_str()) = pyglue::steal(PyUnicode_DecodeUTF8(
            texts[i].data(), static_cast<Py_ssize_t>(texts[i].size()), "strict"));
    }
}

}  // namespace installer
