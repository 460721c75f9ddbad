#include "textfile.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "installer/rewrite.hpp"

#include "pyglue/files.hpp"
#include "pyglue/ops.hpp"

namespace installer {
using pyglue::quietly;

using pyglue::with_closing;

py::list read_lines(const pyglue::Namespace& ns, const py::object& file_path) {
    py::object file = ns.get("open")(file_path, "r");
    return py::list(with_closing(file, [](const py::object& f) { return f.attr("readlines")(); }));
}

py::str read_text(const pyglue::Namespace& ns, const py::object& file_path) {
    py::object file = ns.get("open")(file_path, "r");
    return py::str(with_closing(file, [](const py::object& f) { return f.attr("read")(); }));
}

namespace {

/// The interpreter's `open` and `os` as the module namespace gives them, and the file's place.
struct Target {
    py::object open;
    py::object os;
    py::object path;      // the real file, symbolic links resolved (str)
    py::object folder;    // its folder
    py::object name;      // its name
    py::object stat;      // its os.stat before the rewrite
    long mode = 0;        // its permission bits
    bool binary = false;  // the pieces are bytes, written as they are

    [[nodiscard]] const char* write_mode() const { return binary ? "wb" : "w"; }
    [[nodiscard]] const char* create_mode() const { return binary ? "xb" : "x"; }
};

/// The longest file name (in bytes) the folder takes; 255 where the system does not say.
std::size_t name_limit(const py::object& os, const py::object& folder) {
    if (!py::hasattr(os, "pathconf")) return 255;
    try {
        return os.attr("pathconf")(folder, "PC_NAME_MAX").cast<std::size_t>();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError) && !e.matches(PyExc_ValueError)) throw;
        return 255;
    }
}

/// A new helper file in `folder` for `target`, opened with `mode` ("x" or "xb"): its path and
/// the file object. Raises the OSError of the open when the folder takes no new file.
std::pair<py::object, py::object> make_helper(const Target& target, const py::object& folder,
                                              const char* suffix, const char* mode) {
    const auto name = utf8_view(target.name);
    const std::size_t limit = name_limit(target.os, folder);
    for (int attempt = 0;; ++attempt) {
        const std::string token = target.os.attr("urandom")(4).attr("hex")().cast<std::string>();
        const std::string helper =
            helper_name(name.value_or(std::string_view{}), token, suffix, limit);
        py::object path = target.os.attr("path").attr("join")(folder, py::str(helper));
        try {
            return {path, target.open(path, mode)};
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_FileExistsError) || attempt == 99) throw;
        }
    }
}

/// Whether the failure being handled is an OSError whose errno is one of `names` (those the
/// platform's errno module has).
bool has_errno(const py::error_already_set& e, std::initializer_list<const char*> names) {
    if (!e.matches(PyExc_OSError)) return false;
    py::object code = e.value().attr("errno");
    py::object errno_module = py::module_::import("errno");
    for (const char* name : names) {
        if (py::hasattr(errno_module, name) && pyglue::eq(code, errno_module.attr(name))) {
            return true;
        }
    }
    return false;
}

/// Whether an OSError of fsync says only that the file system cannot sync (some network and
/// user-space file systems): the data went to it all the same, as a plain write leaves it.
bool sync_unsupported(const py::error_already_set& e) {
    return has_errno(e, {"EINVAL", "ENOTSUP", "EOPNOTSUPP"});
}

/// Writes `write(file)` to `file`, flushes it (to the disk too with `sync`: not for a device or
/// a pipe, which cannot be synced) and closes it, also when that fails.
template <class Write>
void write_through(const Target& target, const py::object& file, Write write, bool sync = true) {
    with_closing(file, [&](const py::object& f) {
        write(f);
        f.attr("flush")();
        if (sync) {
            try {
                target.os.attr("fsync")(f.attr("fileno")());
            } catch (py::error_already_set& e) {
                if (!sync_unsupported(e)) throw;
            }
        }
        return py::none();
    });
}

/// Whether the failure being handled is an OSError (a refusal of the file system).
bool is_os_error(const py::error_already_set& e) { return e.matches(PyExc_OSError); }

/// Whether an OSError says the disk or the user's quota is full: a second copy of the file does
/// not fit, while writing over the old content may.
bool is_out_of_space(const py::error_already_set& e) { return has_errno(e, {"ENOSPC", "EDQUOT"}); }

/// The file replaced by a helper written beside it. False, with nothing changed, when that
/// would not keep the file as it is or the file system refuses a step: no helper in the
/// folder, a helper of another owner, a refused chmod or rename, no room for the helper's
/// content. Other failures propagate, the helper removed.
bool replace_with_helper(const Target& target, const py::object& pieces) {
    std::pair<py::object, py::object> made;
    try {
        made = make_helper(target, target.folder, ".tmp", target.create_mode());
    } catch (py::error_already_set& e) {
        if (!is_os_error(e)) throw;
        return false;
    }
    py::object helper = made.first;
    py::object file = made.second;
    const auto give_up = [&] {
        quietly([&] { file.attr("close")(); });
        quietly([&] { target.os.attr("remove")(helper); });
    };
    try {
        py::object helper_stat = target.os.attr("stat")(helper);
        if (!keeps_owner(target.stat.attr("st_uid").cast<std::uint64_t>(),
                         target.stat.attr("st_gid").cast<std::uint64_t>(),
                         helper_stat.attr("st_uid").cast<std::uint64_t>(),
                         helper_stat.attr("st_gid").cast<std::uint64_t>())) {
            give_up();
            return false;
        }
        // The helper gets the file's bits while still empty: the new content is never exposed.
        try {
            target.os.attr("chmod")(helper, target.mode);
        } catch (py::error_already_set& e) {
            if (!is_os_error(e)) throw;
            give_up();
            return false;
        }
        try {
            write_through(target, file, [&](const py::object& f) { f.attr("writelines")(pieces); });
        } catch (py::error_already_set& e) {
            if (!is_out_of_space(e)) throw;
            give_up();
            return false;
        }
        try {
            target.os.attr("replace")(helper, target.path);
        } catch (py::error_already_set& e) {
            if (!is_os_error(e)) throw;
            give_up();
            return false;
        }
        return true;
    } catch (...) {
        py::error_already_set error = pyglue::current_error();
        give_up();
        throw error;
    }
}

/// A backup of `old` (the file's bytes): in the file's folder, else in the temporary folder.
/// None when neither takes it; the old content is then kept in memory only. It is written as a
/// helper (".tmp") and takes its ".bak" name only once whole: a ".bak" beside the file always
/// holds the whole old content (see `recover_rewrites`).
py::object write_backup(const Target& target, const py::bytes& old) {
    const py::object places[] = {target.folder,
                                 py::module_::import("tempfile").attr("gettempdir")()};
    for (const py::object& place : places) {
        std::pair<py::object, py::object> made;
        try {
            made = make_helper(target, place, ".tmp", "xb");
        } catch (py::error_already_set& e) {
            if (!is_os_error(e)) throw;
            continue;
        }
        py::object helper = made.first;
        py::object file = made.second;
        const py::str helper_text(helper);
        const py::object backup = pyglue::add(
            helper_text[py::slice(0, static_cast<Py_ssize_t>(py::len(helper_text)) - 4, 1)],
            py::str(".bak"));
        try {
            target.os.attr("chmod")(helper, 0600);  // the old content, for its owner's eyes
            write_through(target, file, [&](const py::object& f) { f.attr("write")(old); });
            target.os.attr("replace")(helper, backup);
            return backup;
        } catch (py::error_already_set& e) {
            quietly([&] { file.attr("close")(); });
            quietly([&] { target.os.attr("remove")(helper); });
            if (!is_os_error(e)) throw;
        }
    }
    return py::none();
}

/// The file written in place, its old content copied aside first (for a regular file) and put
/// back when the write fails.
void write_in_place(const Target& target, const py::object& pieces, bool backup_needed) {
    std::optional<py::bytes> old;
    py::object backup = py::none();
    if (backup_needed) {
        old = py::bytes(with_closing(target.open(target.path, "rb"),
                                     [](const py::object& f) { return f.attr("read")(); }));
        backup = write_backup(target, *old);
    }
    try {
        write_through(
            target, target.open(target.path, target.write_mode()),
            [&](const py::object& f) { f.attr("writelines")(pieces); }, backup_needed);
    } catch (...) {
        py::error_already_set error = pyglue::current_error();
        if (old) {
            bool restored = false;
            quietly([&] {
                write_through(target, target.open(target.path, "wb"),
                              [&](const py::object& f) { f.attr("write")(*old); });
                restored = true;
            });
            if (restored && !backup.is_none()) {
                quietly([&] { target.os.attr("remove")(backup); });
            } else if (!restored && !backup.is_none()) {
                quietly([&] {
                    error.value().attr("add_note")(pyglue::add(
                        py::str("the old content of the file is kept in "), py::repr(backup)));
                });
            }
        }
        throw error;
    }
    if (!backup.is_none()) quietly([&] { target.os.attr("remove")(backup); });
}

}  // namespace

namespace {

/// The file's place: its real path (symbolic links resolved) when it can be had, else its
/// absolute path; whether it was resolved.
bool locate(Target& target, const py::object& file_path) {
    py::object path_module = target.os.attr("path");
    bool resolved = true;
    try {
        target.path = target.os.attr("fsdecode")(path_module.attr("realpath")(file_path));
    } catch (py::error_already_set& e) {
        if (!is_os_error(e)) throw;
        resolved = false;
        target.path = target.os.attr("fsdecode")(path_module.attr("abspath")(file_path));
    }
    target.folder = path_module.attr("dirname")(target.path);
    target.name = path_module.attr("basename")(target.path);
    return resolved;
}

/// The token of a helper file of `name` with `suffix` ("." + name + "." + token + suffix), or
/// nullopt for any other file name.
std::optional<std::string> helper_token(std::string_view entry, std::string_view name,
                                        std::string_view suffix) {
    const std::string prefix = "." + std::string(name) + ".";
    if (entry.size() <= prefix.size() + suffix.size() || !entry.starts_with(prefix) ||
        !entry.ends_with(suffix)) {
        return std::nullopt;
    }
    const std::string_view token =
        entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());
    if (token.find('.') != std::string_view::npos) return std::nullopt;
    return std::string(token);
}

}  // namespace

void recover_rewrites(const pyglue::Namespace& ns, const py::object& file_path) {
    Target target;
    target.open = ns.get("open");
    target.os = ns.get("os");
    try {
        locate(target, file_path);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return;
    }
    const auto name = utf8_view(target.name);
    if (!name) return;
    py::object entries;
    try {
        entries = target.os.attr("listdir")(target.folder);
    } catch (py::error_already_set& e) {
        if (!is_os_error(e)) throw;
        return;
    }
    std::vector<std::pair<long long, py::object>> backups;  // newest first
    for (const py::handle entry : entries) {
        const auto entry_name = utf8_view(entry);
        if (!entry_name) continue;
        py::object path = target.os.attr("path").attr("join")(target.folder, entry);
        if (helper_token(*entry_name, *name, ".tmp")) {
            quietly([&] { target.os.attr("remove")(path); });
        } else if (helper_token(*entry_name, *name, ".bak")) {
            long long mtime = 0;
            quietly([&] {
                mtime = target.os.attr("stat")(path).attr("st_mtime_ns").cast<long long>();
            });
            backups.emplace_back(-mtime, path);
        }
    }
    if (backups.empty()) return;
    std::sort(backups.begin(), backups.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // A backup is left only by a write in place that did not end: the file may be cut short.
    // Its old content goes back, written in place as well (the file stays the same file).
    const py::object& backup = backups.front().second;
    bool restored = false;
    try {
        const py::bytes old(with_closing(target.open(backup, "rb"),
                                         [](const py::object& f) { return f.attr("read")(); }));
        write_through(target, target.open(target.path, "wb"),
                      [&](const py::object& f) { f.attr("write")(old); });
        restored = true;
    } catch (py::error_already_set& e) {
        if (!is_os_error(e)) throw;
    }
    if (!restored) return;
    for (const auto& entry : backups) quietly([&] { target.os.attr("remove")(entry.second); });
}

void rewrite(const pyglue::Namespace& ns, const py::object& file_path, const py::object& pieces,
             bool binary) {
    Target target;
    target.open = ns.get("open");
    target.os = ns.get("os");
    target.binary = binary;

    // The old content goes only when the file could have been opened for writing in place;
    // opening it for appending writes nothing and fails exactly as that open would.
    target.open(file_path, binary ? "ab" : "a").attr("close")();

    // Work on the real file: replacing a symbolic link would cut it off its target. When the
    // real path cannot be had (a path longer than the system resolves), the file is written in
    // place through the name given, which follows any link.
    const bool resolved = locate(target, file_path);
    target.stat = target.os.attr("stat")(target.path);
    const long st_mode = target.stat.attr("st_mode").cast<long>();
    target.mode = st_mode & 07777;

    const FileFacts facts{
        .resolved = resolved,
        .regular = py::module_::import("stat").attr("S_ISREG")(st_mode).cast<bool>(),
        .links = target.stat.attr("st_nlink").cast<std::uint64_t>(),
    };
    if (may_replace(facts) && replace_with_helper(target, pieces)) return;
    write_in_place(target, pieces, needs_backup(facts));
}

std::optional<std::string_view> utf8_view(py::handle text) {
    if (!PyUnicode_Check(text.ptr())) return std::nullopt;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (data == nullptr) {  // a lone surrogate has no UTF-8 form
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string_view(data, static_cast<std::size_t>(size));
}

}  // namespace installer
