// The four insertions of the installer run, in their order, and how an earlier insertion of
// each snippet is recognised in a front-end file.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "installer/insertion.hpp"

namespace installer {

enum class FrontEndFile { Html, Js };

struct InstallStep {
    FrontEndFile file;
    const char* function;     // the insertion function's module name
    Variant variant;          // what that function does
    std::size_t snippet;      // 0 for code1 ... 3 for code4
    std::string_view anchor;  // the host's anchor text
    // Texts of the snippet that no host file holds (unused entries empty). Any one of them
    // marks an earlier insertion, so a snippet later cut down by block removal still counts.
    std::array<std::string_view, 4> signatures;
    const char* label;  // what the snippet is, for the run's message
};

inline constexpr std::string_view kOptionAnchor =
    "<option value=\"Grand Meridian\">Grand Meridian</option> ";
inline constexpr std::string_view kLuckyNumberAnchor =
    "                                        <input type=\"number\" "
    "id=\"chaseYourLuckyNumber_center_input\" name=\"chaseYourLuckyNumber_center\" "
    "placeholder=\"Your lucky number\" min=\"1\" max=\"36\">";
inline constexpr std::string_view kToggleAnchor = "toggleSquaresOptions();";
inline constexpr std::string_view kResetAnchor = "chaseLuckyNumberInput.value = \"\";";

inline constexpr std::array<InstallStep, 4> kInstallSteps{{
    {FrontEndFile::Html,
     "add_code_after_line",
     Variant::AfterLine,
     0,
     kOptionAnchor,
     {"<option value=\"Orvanta\">"},
     "strategy option"},
    {FrontEndFile::Html,
     "add_code_after_two_lines",
     Variant::AfterTwoLines,
     1,
     kLuckyNumberAnchor,
     {"id=\"ORV-prog-container-group-1\"", "id=\"ORV-prog-container-group-2\"",
      "id=\"ORV-prog-container-group-3\""},
     "progression groups"},
    {FrontEndFile::Js,
     "add_code_after_line",
     Variant::AfterLine,
     2,
     kToggleAnchor,
     {"toggleOrvantaOptions();"},
     "toggle call"},
    {FrontEndFile::Js,
     "add_code_after_three_lines",
     Variant::AfterThreeLines,
     3,
     kResetAnchor,
     {"const orvaddContainer1 ", "const orvaddContainer2 ", "const orvaddContainer3 ",
      "function toggleOrvantaOptions("},
     "page script"},
}};

/// Whether `content` (a whole front-end file) already holds the snippet of `step`.
[[nodiscard]] inline bool already_inserted(std::string_view content, const InstallStep& step) {
    for (std::string_view signature : step.signatures) {
        if (!signature.empty() && content.find(signature) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace installer
