// The four UI snippets, embedded byte for byte from installer/resources/ at build time.
#pragma once

#include <array>
#include <string_view>

namespace installer {

/// code1 to code4, in that order (UTF-8).
[[nodiscard]] const std::array<std::string_view, 4>& snippets();

}  // namespace installer
