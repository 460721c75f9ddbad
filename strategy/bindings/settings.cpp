#include "settings.hpp"

#include <array>
#include <string>

#include "orvanta/layouts.hpp"
#include "pyglue/files.hpp"
#include "pyglue/ops.hpp"
#include "register.hpp"

namespace orvanta {
namespace {

using pyglue::eq;
using pyglue::Namespace;

using pyglue::with_closing;

py::object read_data_from_file(const Namespace& ns, const py::object& file_path) {
    py::object size = ns.get("os").attr("stat")(file_path).attr("st_size");
    if (eq(size, py::int_(0))) return py::none();
    py::object file = pyglue::builtin("open")(file_path, "r");
    return with_closing(file, [&](const py::object& f) { return ns.get("json").attr("load")(f); });
}

constexpr std::array<const char*, kProgressionLevels> kFieldKeys{
    "ORV_prog_1", "ORV_prog_2", "ORV_prog_3", "ORV_prog_4", "ORV_prog_5",
    "ORV_prog_6", "ORV_prog_7", "ORV_prog_8", "ORV_prog_9",
};

py::object process_data(const py::object& data) {
    py::tuple fields(kFieldKeys.size());
    for (std::size_t k = 0; k < kFieldKeys.size(); ++k) {
        fields[k] = data.attr("get")(kFieldKeys[k]);
    }
    return fields;
}

/// The file's bytes, or None when it cannot be read (the caller's next read reports why).
py::object raw_content(const py::object& file_path) {
    try {
        py::object file = pyglue::builtin("open")(file_path, "rb");
        return with_closing(file, [](const py::object& f) { return f.attr("read")(); });
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        return py::none();
    }
}

/// Creates `file_path` as an empty file, unless a file is there already (a form the host has
/// just saved): whether it was created.
bool create_empty(const py::object& file_path) {
    py::object file;
    try {
        file = pyglue::builtin("open")(file_path, "x");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_FileExistsError)) throw;
        return false;
    }
    file.attr("close")();
    return true;
}

/// Puts a taken file back in place, unless the host has saved a newer form there since (a
/// hard link is made only where no file is; where the file system has none, the file is
/// moved back if the place is still free).
void put_back(const Namespace& ns, const py::object& taken_path, const py::object& file_path) {
    try {
        ns.get("os").attr("link")(taken_path, file_path);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        if (!e.matches(PyExc_FileExistsError) &&
            !pyglue::truth(ns.get("os").attr("path").attr("exists")(file_path))) {
            ns.get("os").attr("replace")(taken_path, file_path);
            return;
        }
    }
    ns.get("os").attr("remove")(taken_path);
}

/// Empties the file in place when it still holds `before`: whether it did. For a file that
/// cannot be moved aside (held open on Windows, or in a folder this process may not change).
bool empty_in_place(const py::object& file_path, const py::object& before) {
    py::object file;
    try {
        file = pyglue::builtin("open")(file_path, "r+b");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_FileNotFoundError)) throw;
        return create_empty(file_path);  // removed meanwhile
    }
    return with_closing(file, [&](const py::object& f) {
               const bool same = !before.is_none() && eq(f.attr("read")(), before);
               if (same) f.attr("truncate")(0);
               return py::bool_(same);
           }).cast<bool>();
}

/// Reads the form and empties the file, but only while the file still holds the form that was
/// read: a form the host saves meanwhile is read in its place, or left in the file for the next
/// session, never thrown away. The file is first moved aside in one step, so that what is
/// emptied is exactly what was compared; a form the host saves after that goes into a new file
/// and stays. On any failure the file is put back as it was.
py::object consume_form(const Namespace& ns, const py::object& file_path) {
    const py::object taken_path = pyglue::add(file_path, py::str(".taken"));
    while (true) {
        py::object before = raw_content(file_path);
        py::object data = ns.get("read_data_from_file")(file_path);
        try {
            ns.get("os").attr("replace")(file_path, taken_path);
        } catch (py::error_already_set& e) {
            if (e.matches(PyExc_FileNotFoundError)) {  // removed meanwhile
                if (create_empty(file_path)) return data;
                continue;  // a new form is there already: read it
            }
            if (!e.matches(PyExc_PermissionError)) throw;
            if (empty_in_place(file_path, before)) return data;
            continue;
        }
        try {
            if (!before.is_none() && eq(raw_content(taken_path), before)) {
                create_empty(file_path);  // not created: a newer form is in place and stays
                ns.get("os").attr("remove")(taken_path);
                return data;
            }
        } catch (...) {
            pyglue::quietly([&] { put_back(ns, taken_path, file_path); });
            throw;
        }
        put_back(ns, taken_path, file_path);  // the host saved a form after the read: read it
    }
}

/// A raw field value as a multiplier: 2 for an empty field, else int(value).
py::object multiplier(const py::object& value) {
    if (eq(value, py::bool_(false)) || eq(value, py::str(" ")) || eq(value, py::str("")) ||
        eq(value, py::none())) {
        return py::int_(2);
    }
    return pyglue::steal(PyNumber_Long(value.ptr()));
}

}  // namespace

py::list load_progressions(const Namespace& ns) {
    py::object os = ns.get("os");
    py::object user_data_path =
        os.attr("path").attr("join")(os.attr("getenv")("APPDATA"), "Halvane_Roulette");
    ns.get("os").attr("makedirs")(user_data_path, py::arg("exist_ok") = true);
    py::object file_path = ns.get("os").attr("path").attr("join")(user_data_path, "form_data.txt");

    py::object data = consume_form(ns, file_path);
    while (eq(data, py::none())) {
        data = ns.get("read_data_from_file")(file_path);
    }

    py::list multipliers;
    for (Py_ssize_t k = 0; k < kProgressionLevels; ++k) {
        multipliers.append(multiplier(pyglue::item(ns.get("process_data")(data), k)));
    }
    return multipliers;
}

void register_settings(py::module_& m) {
    pyglue::def_function(m, "read_data_from_file", std::array{"file_path"},
                         "Reads the player's form data file.\n\n"
                         "file_path: the path of the file (a str or path-like object).\n\n"
                         "Returns the value its JSON text parses to (a dict for the host's form), "
                         "or None\nwhen the file is empty (0 bytes; it is not opened then). A "
                         "missing file raises\nFileNotFoundError, malformed JSON the decode error "
                         "(a ValueError).",
                         PYGLUE_HERE, [](const Namespace& ns, pyglue::Arguments<1>& a) {
                             return read_data_from_file(ns, a[0]);
                         });
    pyglue::def_function(m, "process_data", std::array{"data"},
                         "The nine raw progression fields of the form data, in field order.\n\n"
                         "data: the parsed form data, a dict (anything with a get method).\n\n"
                         "Returns a tuple of nine values, data.get(\"ORV_prog_1\") to\n"
                         "data.get(\"ORV_prog_9\"): the fields as the host stored them (usually "
                         "str), None\nfor a missing key.",
                         PYGLUE_HERE, [](const Namespace&, pyglue::Arguments<1>& a) {
                             return process_data(a[0]);
                         });
}

}  // namespace orvanta
