// delete_blocks_from_html_file, delete_blocks_from_js_file: remove marked blocks of lines.
// Nothing is caught: every failure reaches the caller.
#include <array>

#include "installer/blocks.hpp"
#include "pyglue/function.hpp"
#include "pyglue/ops.hpp"
#include "register.hpp"
#include "textfile.hpp"

namespace installer {
namespace {

using pyglue::Namespace;

/// Whether any marker (tried in order, the collection iterated afresh) occurs in `line`.
bool holds_marker(py::handle line, const py::object& start_markers) {
    // This runs once per line of the file, so start_markers should be a list or another reusable
    // collection: a generator used up on one line offers no markers to the next. An empty
    // collection gives no hit.
    for (py::handle marker : start_markers) {
        if (pyglue::contains(line, marker)) return true;
    }
    return false;
}

/// `line.count(token)`, natively for a str.
long long count_in(py::handle line, std::string_view token) {
    // There is no view for a value that is not a str or for one with a lone surrogate; those fall
    // through to Python's own count.
    if (const auto text = utf8_view(line)) {
        return static_cast<long long>(count_occurrences(*text, token));
    }
    return line.attr("count")(py::str(token.data(), token.size())).cast<long long>();
}

py::object delete_blocks(const Namespace& ns, BlockTokens tokens, const py::object& file_path,
                         const py::object& start_markers) {
    const py::list lines = read_lines(ns, file_path);
    py::list new_lines;
    // The scan carries its state from line to line, so each call needs a fresh one and must feed
    // it every line in file order.
    BlockScan scan(tokens);
    for (py::handle line : lines) {
        const bool hit = holds_marker(line, start_markers);
        // Both counts are taken even for lines without a marker, because the end of a block
        // depends on them. A line with two openers and one closer passes 2 and 1.
        if (scan.keep(hit, count_in(line, tokens.opener), count_in(line, tokens.closer))) {
            new_lines.append(line);
        }
    }
    // Writing waits until all lines are scanned, so an error in a marker test leaves the file
    // alone. It also happens when no line was dropped.
    rewrite(ns, file_path, new_lines);
    return py::none();
}

constexpr std::array kParams{"file_path", "start_markers"};

}  // namespace

void register_removal(py::module_& m) {
    pyglue::def_function(
        m, "delete_blocks_from_html_file", kParams,
        "\n    Removes all blocks of code in an HTML file starting with any marker in "
        "start_markers\n"
        "    until the corresponding closing tag.\n    \n"
        "    :param file_path: Path to the HTML file.\n"
        "    :param start_markers: List of start markers that signify the beginning of a block "
        "to remove.\n    ",
        PYGLUE_HERE, [](const Namespace& ns, pyglue::Arguments<2>& a) {
            return delete_blocks(ns, kHtmlTokens, a[0], a[1]);
        });
    // This differs from the HTML function only in the tokens counted; reading, marker tests and
    // rewriting are shared.
    pyglue::def_function(
        m, "delete_blocks_from_js_file", kParams,
        "\n    Removes all blocks of code in a file starting with any marker in start_markers "
        "until the next closing brace.\n    \n"
        "    :param file_path: Path to the JavaScript file.\n"
        "    :param start_markers: List of start markers that signify the beginning of a block "
        "to remove.\n    ",
        PYGLUE_HERE, [](const Namespace& ns, pyglue::Arguments<2>& a) {
            return delete_blocks(ns, kJsTokens, a[0], a[1]);
        });
}

}  // namespace installer
