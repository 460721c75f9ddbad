// add_code_after_line, add_code_after_two_lines, add_code_after_three_lines: insert a text
// after the first line that contains an anchor. Failures are reported on standard output,
// never raised (only errors outside `Exception`, such as KeyboardInterrupt, get through).
#include <array>
#include <cstddef>
#include <optional>

#include "insert.hpp"
#include "installer/insertion.hpp"
#include "pyglue/function.hpp"
#include "pyglue/ops.hpp"
#include "register.hpp"
#include "textfile.hpp"

namespace installer {

using pyglue::Namespace;

// Builds the new content without touching the file or the given list, so a caller may chain
// insertions in memory or write the result at once.
std::optional<py::list> inserted(const Namespace& ns, Variant variant, const py::list& lines,
                                 const py::object& code_to_add, const py::object& target_line) {
    const std::size_t count = lines.size();

    // The substring test runs on every line, also after the anchor has been found.
    std::optional<std::size_t> anchor;
    for (std::size_t i = 0; i < count; ++i) {
        // The test stands before the anchor check so that short-circuiting cannot skip it: an
        // error on a later line still propagates. Only the first hit is kept; with lines "a", "x",
        // "x" and target "x", the anchor is index 1.
        if (pyglue::contains(lines[i], target_line) && !anchor) anchor = i;
    }
    if (!anchor) {
        // The target goes through str first, so one that is not a str can still be printed.
        ns.get("print")(pyglue::add(pyglue::add(py::str("Target line '"), py::str(target_line)),
                                    py::str("' not found in file. Code not added.")));
        return std::nullopt;
    }

    py::list new_lines;
    // The plan holds only kinds and indices, and its order is the output order. A line may be
    // named more than once, which is how the variants that repeat lines work.
    for (const Piece& piece : insertion_plan(variant, count, *anchor)) {
        switch (piece.kind) {
            case Piece::Kind::Line:
                new_lines.append(lines[piece.index]);
                break;
            case Piece::Kind::LineWithoutBreak:
                // Only line breaks are stripped: "foo  \n" becomes "foo  ", trailing spaces
                // included. A last line without a break stays as it is.
                new_lines.append(lines[piece.index].attr("rstrip")("\n"));
                break;
            case Piece::Kind::Code:
                // The type is not checked here; a value that is not a str fails later, when the
                // pieces are joined or written.
                new_lines.append(code_to_add);
                break;
        }
    }
    return new_lines;
}

namespace {

void insert_code(const Namespace& ns, Variant variant, const py::object& file_path,
                 const py::object& code_to_add, const py::object& target_line) {
    // The whole file is read and closed before the rewrite begins, so an error while reading or
    // searching leaves it untouched.
    const std::optional<py::list> new_lines =
        inserted(ns, variant, read_lines(ns, file_path), code_to_add, target_line);
    // With no anchor the rewrite is skipped altogether, so the file is not even opened for
    // writing.
    if (new_lines) rewrite(ns, file_path, *new_lines);
}

/// The body of each insertion function: the edit, with every `Exception` reported.
py::object insertion_body(const Namespace& ns, Variant variant, pyglue::Arguments<3>& a) {
    try {
        insert_code(ns, variant, a[0], a[1], a[2]);
    } catch (...) {
        // This must be called inside the handler, since it takes the exception being handled; C++
        // exceptions thereby follow the same path as Python ones.
        py::error_already_set error = pyglue::current_error();
        // KeyboardInterrupt and SystemExit derive from BaseException directly, so they do not
        // match and go on to the caller.
        if (!error.matches(PyExc_Exception)) throw error;
        // Only the error's text is printed, without type or traceback: a missing file x gives "An
        // error occurred: [Errno 2] No such file or directory: 'x'".
        ns.get("print")(pyglue::add(py::str("An error occurred: "), py::str(error.value())));
    }
    return py::none();
}

// The order fixes what a[0], a[1] and a[2] mean in insertion_body, so both must change together.
constexpr std::array kParams{"file_path", "code_to_add", "target_line"};

}  // namespace

void register_insertion(py::module_& m) {
    pyglue::def_function(
        m, "add_code_after_line", kParams,
        "Inserts code_to_add right after the first line of the file that contains target_line;\n"
        "that line loses its line break. Prints a line and changes nothing when it fails.\n\n"
        "file_path: the text file to edit (the installer passes the host's index.html or\n"
        "    scripts.js), read and written with open's default encoding.\n"
        "code_to_add: the str inserted, exactly as given.\n"
        "target_line: the anchor, a str that the anchor line contains.\n\n"
        "Returns None. When no line holds the anchor or anything fails, one line is printed\n"
        "and the file keeps its content.",
        PYGLUE_HERE, [](const Namespace& ns, pyglue::Arguments<3>& a) {
            return insertion_body(ns, Variant::AfterLine, a);
        });
    // With lines A, B, C and the anchor in A, the order described is A, B, code, B, C: B appears
    // twice by design.
    pyglue::def_function(
        m, "add_code_after_two_lines", kParams,
        "Inserts code_to_add after the line that follows the first line containing\n"
        "target_line; that following line is written again after the inserted code.\n\n"
        "file_path, code_to_add, target_line: as for add_code_after_line (file_path is the\n"
        "    text file edited, the host's index.html or scripts.js when the installer runs).\n\n"
        "Returns None; a failure is printed as one line and leaves the file as it was.",
        PYGLUE_HERE, [](const Namespace& ns, pyglue::Arguments<3>& a) {
            return insertion_body(ns, Variant::AfterTwoLines, a);
        });
    // With lines A to E and the anchor in A, the order described is A, B, C, D, code, B, C, D, E.
    // If only B follows A, it is A, B, code, B.
    pyglue::def_function(
        m, "add_code_after_three_lines", kParams,
        "Inserts code_to_add after the three lines that follow the first line containing\n"
        "target_line (after those there are, when fewer follow); they are written again\n"
        "after the inserted code.\n\n"
        "file_path, code_to_add, target_line: as for add_code_after_line (file_path is the\n"
        "    text file edited, the host's index.html or scripts.js when the installer runs).\n\n"
        "Returns None; a failure is printed as one line and leaves the file as it was.",
        PYGLUE_HERE, [](const Namespace& ns, pyglue::Arguments<3>& a) {
            return insertion_body(ns, Variant::AfterThreeLines, a);
        });
}

}  // namespace installer
