// add_code_after_line, add_code_after_two_lines, add_code_after_three_lines: insert a text
// after the first line that contains an anchor. Failures are reported on standard output,
// never raised (only errors outside `Exception`, such as KeyboardInterrupt, get through).
#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <utility>

#include "insert.hpp"
#include "installer/insertion.hpp"
#include "pyglue/function.hpp"
#include "pyglue/ops.hpp"
#include "register.hpp"
#include "textfile.hpp"

namespace installer {

using pyglue::Namespace;

namespace {

/// The index of the first `needle` in `text` at or after `from`, or -1.
Py_ssize_t find(const py::str& text, const py::str& needle, Py_ssize_t from) {
    const Py_ssize_t at = PyUnicode_Find(text.ptr(), needle.ptr(), from, PY_SSIZE_T_MAX, 1);
    if (at == -2) throw py::error_already_set();
    return at;
}

/// Where the line that holds `at` ends (after its "\n"; the text's end for a last line without
/// one).
Py_ssize_t end_of_line(const py::str& text, Py_ssize_t at) {
    const Py_ssize_t size = PyUnicode_GetLength(text.ptr());
    const Py_ssize_t line_break = PyUnicode_FindChar(text.ptr(), '\n', at, size, 1);
    if (line_break == -2) throw py::error_already_set();
    return line_break < 0 ? size : line_break + 1;
}

/// The str made of the ranges of `text` and of `code` in order (each a [begin, end) range of
/// its source), built in one piece: no slice of the text is copied on the way.
py::str joined(const py::str& text, const py::str& code,
               std::initializer_list<std::pair<bool, std::pair<Py_ssize_t, Py_ssize_t>>> parts) {
    Py_ssize_t size = 0;
    Py_UCS4 widest =
        std::max(PyUnicode_MAX_CHAR_VALUE(text.ptr()), PyUnicode_MAX_CHAR_VALUE(code.ptr()));
    for (const auto& [from_code, range] : parts) size += range.second - range.first;
    py::str result = py::reinterpret_steal<py::str>(PyUnicode_New(size, widest));
    if (!result) throw py::error_already_set();
    Py_ssize_t at = 0;
    for (const auto& [from_code, range] : parts) {
        const py::str& source = from_code ? code : text;
        if (PyUnicode_CopyCharacters(result.ptr(), at, source.ptr(), range.first,
                                     range.second - range.first) < 0) {
            throw py::error_already_set();
        }
        at += range.second - range.first;
    }
    return result;
}

}  // namespace

/// The lines of `text` as `readlines` gives them: split after each "\n".
py::list lines_of(const py::str& text) {
    py::list lines;
    const py::list parts = text.attr("split")("\n");
    const std::size_t count = parts.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (i + 1 < count) {
            lines.append(pyglue::add(parts[i], py::str("\n")));
        } else if (py::len(parts[i]) != 0) {
            lines.append(parts[i]);
        }
    }
    return lines;
}

/// The text with `code` inserted as the insertion function `variant` inserts it in the file's
/// lines (the same plan, see insertion_plan), made on the whole text: the anchor line is the
/// line of the anchor's first occurrence. nullopt, with the not-found line printed, when no
/// line holds the anchor.
std::optional<py::str> inserted_in_text(const Namespace& ns, Variant variant, const py::str& text,
                                        const py::str& code, const py::str& anchor) {
    const Py_ssize_t at = PyUnicode_GetLength(text.ptr()) == 0 ? -1 : find(text, anchor, 0);
    if (at < 0) {  // (an empty file has no line, not even one that holds "")
        ns.get("print")(pyglue::add(pyglue::add(py::str("Target line '"), anchor),
                                    py::str("' not found in file. Code not added.")));
        return std::nullopt;
    }
    const Py_ssize_t size = PyUnicode_GetLength(text.ptr());
    const Py_ssize_t anchor_end = end_of_line(text, at);
    const Py_ssize_t code_size = PyUnicode_GetLength(code.ptr());
    if (variant == Variant::AfterLine) {  // the anchor line loses its line break
        const bool has_break =
            anchor_end > 0 && PyUnicode_ReadChar(text.ptr(), anchor_end - 1) == '\n';
        return joined(text, code,
                      {{false, {0, anchor_end - (has_break ? 1 : 0)}},
                       {true, {0, code_size}},
                       {false, {anchor_end, size}}});
    }
    Py_ssize_t copied_end = anchor_end;  // the lines copied before the code end here
    const int copied = variant == Variant::AfterTwoLines ? 1 : 3;
    for (int k = 0; k < copied && copied_end < size; ++k)
        copied_end = end_of_line(text, copied_end);
    return joined(text, code,
                  {{false, {0, copied_end}}, {true, {0, code_size}}, {false, {anchor_end, size}}});
}

bool text_insertion_applies(const py::object& code, const py::object& anchor) {
    if (!PyUnicode_Check(code.ptr()) || !PyUnicode_Check(anchor.ptr())) return false;
    const Py_ssize_t size = PyUnicode_GetLength(anchor.ptr());
    return PyUnicode_FindChar(anchor.ptr(), '\n', 0, size, 1) == -1 &&
           PyUnicode_FindChar(anchor.ptr(), '\r', 0, size, 1) == -1;
}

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
    if (text_insertion_applies(code_to_add, target_line)) {
        const std::optional<py::str> text = inserted_in_text(
            ns, variant, read_text(ns, file_path), py::reinterpret_borrow<py::str>(code_to_add),
            py::reinterpret_borrow<py::str>(target_line));
        if (text) rewrite(ns, file_path, *text);
        return;
    }
    const std::optional<py::list> new_lines =
        inserted(ns, variant, read_lines(ns, file_path), code_to_add, target_line);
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
