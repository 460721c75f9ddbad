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
    std::string tag;      // the tag of its real path in its helpers' names (path_tag)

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
        const std::string token =
            target.tag + "-" + target.os.attr("urandom")(4).attr("hex")().cast<std::string>();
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

/// The longest slice of a whole content that is written at once.
constexpr Py_ssize_t kChunk = 1 << 20;

/// What writelines is given for `pieces`: the pieces themselves, or, for the whole content as
/// one str (bytes), its slices of at most kChunk characters made one at a time (a new iterator
/// at each call), so that no encoded copy of the whole content is ever made.
py::object writable(const py::object& pieces) {
    if (!PyUnicode_Check(pieces.ptr()) && !PyBytes_Check(pieces.ptr())) return pieces;
    const Py_ssize_t size = static_cast<Py_ssize_t>(py::len(pieces));
    py::list slices;
    for (Py_ssize_t at = 0; at < size; at += kChunk) {
        slices.append(py::slice(at, std::min(size, at + kChunk), 1));
    }
    return py::module_::import("builtins").attr("map")(pieces.attr("__getitem__"), slices);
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
            write_through(target, file,
                          [&](const py::object& f) { f.attr("writelines")(writable(pieces)); });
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

/// The temporary folder, where a backup goes when the file's folder takes none.
py::object temporary_folder() { return py::module_::import("tempfile").attr("gettempdir")(); }

/// `path` (a helper's, ending in ".tmp" or ".bak") with `suffix` in place of its own.
py::object with_suffix(const py::object& path, const char* suffix) {
    const py::str text(path);
    return pyglue::add(text[py::slice(0, static_cast<Py_ssize_t>(py::len(text)) - 4, 1)],
                       py::str(suffix));
}

/// Writes a helper in `place` with `write(file)` (mode `mode`), flushed and synced, readable
/// by its owner only, then renamed to its token's name with `suffix`: that path. Raises the
/// OSError of a refused step, the helper removed.
template <class Write>
py::object write_helper(const Target& target, const py::object& place, const char* mode,
                        const char* suffix, const py::object& name_like, Write write) {
    std::pair<py::object, py::object> made = make_helper(target, place, ".tmp", mode);
    py::object helper = made.first;
    py::object file = made.second;
    const py::object final_name = with_suffix(name_like.is_none() ? helper : name_like, suffix);
    try {
        target.os.attr("chmod")(helper, 0600);  // the file's content, for its owner's eyes
        write_through(target, file, write);
        target.os.attr("replace")(helper, final_name);
        return final_name;
    } catch (py::error_already_set& e) {
        quietly([&] { file.attr("close")(); });
        quietly([&] { target.os.attr("remove")(helper); });
        throw;
    }
}

/// What a write in place leaves beside the file until it has ended: the old content (".bak")
/// and, where there is room for it, a copy of the content being written (".new"), by which a
/// later recovery tells the write's own partial content from a change made since.
struct Backup {
    py::object old = py::none();      // the ".bak"
    py::object written = py::none();  // the ".new", or None
};

/// The backup of `old` (the file's bytes), with the copy of `pieces` where it fits: in the
/// file's folder, else in the temporary folder (named with the file's tag, so that the
/// recovery finds it there too). Each is written as a helper (".tmp") and takes its name only
/// once whole: a ".bak" always holds the whole old content (see `recover_rewrites`). Raises
/// the OSError of the last place when neither takes a backup: the file is then not cut.
Backup write_backup(const Target& target, const py::bytes& old, const py::object& pieces) {
    const py::object places[] = {target.folder, temporary_folder()};
    std::optional<py::error_already_set> refusal;
    for (const py::object& place : places) {
        Backup backup;
        try {
            backup.old = write_helper(target, place, "xb", ".bak", py::none(),
                                      [&](const py::object& f) { f.attr("write")(old); });
        } catch (py::error_already_set& e) {
            if (!is_os_error(e)) throw;
            refusal = e;
            continue;
        }
        try {
            backup.written =
                write_helper(target, place, target.create_mode(), ".new", backup.old,
                             [&](const py::object& f) { f.attr("writelines")(writable(pieces)); });
        } catch (py::error_already_set& e) {
            if (!is_os_error(e)) {
                quietly([&] { target.os.attr("remove")(backup.old); });
                throw;
            }
        }
        return backup;
    }
    throw *refusal;
}

/// Removes the helpers of `backup` that are on disk (`keep_old`: all but the ".bak").
void remove_backup(const Target& target, const Backup& backup, bool keep_old = false) {
    if (!keep_old && !backup.old.is_none()) {
        quietly([&] { target.os.attr("remove")(backup.old); });
    }
    if (!backup.written.is_none()) quietly([&] { target.os.attr("remove")(backup.written); });
}

/// The file written in place, its old content copied aside first (for a regular file) and put
/// back when the write fails. Where no copy can be made on disk, nothing is written: the
/// refusal propagates.
void write_in_place(const Target& target, const py::object& pieces, bool backup_needed) {
    std::optional<py::bytes> old;
    Backup backup;
    if (backup_needed) {
        old = py::bytes(with_closing(target.open(target.path, "rb"),
                                     [](const py::object& f) { return f.attr("read")(); }));
        backup = write_backup(target, *old, pieces);
    }
    try {
        write_through(
            target, target.open(target.path, target.write_mode()),
            [&](const py::object& f) { f.attr("writelines")(writable(pieces)); }, backup_needed);
    } catch (...) {
        py::error_already_set error = pyglue::current_error();
        if (old) {
            bool restored = false;
            quietly([&] {
                write_through(target, target.open(target.path, "wb"),
                              [&](const py::object& f) { f.attr("write")(*old); });
                restored = true;
            });
            remove_backup(target, backup, !restored);
            if (!restored) {
                quietly([&] {
                    error.value().attr("add_note")(pyglue::add(
                        py::str("the old content of the file is kept in "), py::repr(backup.old)));
                });
            }
        }
        throw error;
    }
    remove_backup(target, backup);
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
    target.tag = path_tag(target.os.attr("fsencode")(target.path).cast<std::string>());
    return resolved;
}

}  // namespace

namespace {

/// The whole content of `path`, or nullopt when it cannot be read.
std::optional<py::bytes> content_of(const Target& target, const py::object& path) {
    try {
        return py::bytes(with_closing(target.open(path, "rb"),
                                      [](const py::object& f) { return f.attr("read")(); }));
    } catch (py::error_already_set& e) {
        if (!is_os_error(e)) throw;
        return std::nullopt;
    }
}

std::string_view view(const py::bytes& bytes) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(bytes.ptr(), &data, &size) != 0) throw py::error_already_set();
    return {data, static_cast<std::size_t>(size)};
}

/// The helpers of the file found in `folder`: those with `suffix` (legacy names only beside
/// the file), newest first.
std::vector<py::object> helpers_in(const Target& target, const py::object& folder,
                                   std::string_view name, const char* suffix, bool legacy) {
    py::object entries;
    try {
        entries = target.os.attr("listdir")(folder);
    } catch (py::error_already_set& e) {
        if (!is_os_error(e)) throw;
        return {};
    }
    std::vector<std::pair<long long, py::object>> found;
    for (const py::handle entry : entries) {
        const auto entry_name = utf8_view(entry);
        if (!entry_name || !is_helper(*entry_name, name, target.tag, suffix, legacy)) continue;
        py::object path = target.os.attr("path").attr("join")(folder, entry);
        long long mtime = 0;
        quietly(
            [&] { mtime = target.os.attr("stat")(path).attr("st_mtime_ns").cast<long long>(); });
        found.emplace_back(-mtime, path);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<py::object> paths;
    for (auto& entry : found) paths.push_back(entry.second);
    return paths;
}

/// A backup that cannot go back (the file was changed since): renamed to ".stale", so that no
/// later run takes it, and reported.
void set_aside(const pyglue::Namespace& ns, const Target& target, const py::object& backup) {
    const py::object stale = with_suffix(backup, ".stale");
    quietly([&] {
        target.os.attr("replace")(backup, stale);
        ns.get("print")(pyglue::add(
            pyglue::add(py::str("Orvanta: "), py::str(target.path)),
            pyglue::add(py::str(" was changed after a rewrite that did not end; it is left as "
                                "it is, and the old content that rewrite had copied aside is "
                                "kept in "),
                        py::str(stale))));
    });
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
    const std::string_view name = utf8_view(target.name).value_or(std::string_view{});
    std::vector<py::object> folders{target.folder};
    quietly([&] {
        py::object temporary = temporary_folder();
        if (!pyglue::eq(target.os.attr("path").attr("realpath")(temporary),
                        target.os.attr("path").attr("realpath")(target.folder))) {
            folders.push_back(temporary);
        }
    });
    std::vector<py::object> backups;
    std::vector<py::object> copies;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const bool beside = i == 0;
        for (const py::object& helper : helpers_in(target, folders[i], name, ".tmp", beside)) {
            quietly([&] { target.os.attr("remove")(helper); });
        }
        for (py::object& backup : helpers_in(target, folders[i], name, ".bak", beside)) {
            backups.push_back(std::move(backup));
        }
        for (py::object& copy : helpers_in(target, folders[i], name, ".new", false)) {
            copies.push_back(std::move(copy));
        }
    }
    std::stable_sort(backups.begin(), backups.end(), [&](const py::object& a, const py::object& b) {
        long long ma = 0;
        long long mb = 0;
        quietly([&] { ma = target.os.attr("stat")(a).attr("st_mtime_ns").cast<long long>(); });
        quietly([&] { mb = target.os.attr("stat")(b).attr("st_mtime_ns").cast<long long>(); });
        return ma > mb;
    });
    // A backup is left only by a write in place that did not end. Its old content goes back,
    // written in place as well (the file stays the same file), but only over what that write
    // left (see left_by_the_write); once one has gone back, the older ones are outdated.
    bool restored = false;
    for (const py::object& backup : backups) {
        if (restored) {
            quietly([&] { target.os.attr("remove")(backup); });
            continue;
        }
        const std::optional<py::bytes> old = content_of(target, backup);
        const std::optional<py::bytes> current = content_of(target, target.path);
        if (!old || !current) continue;  // unreadable: left for a later run
        const std::optional<py::bytes> written = content_of(target, with_suffix(backup, ".new"));
        const std::optional<std::string_view> written_view =
            written ? std::optional<std::string_view>(view(*written)) : std::nullopt;
        if (!left_by_the_write(view(*current), view(*old), written_view)) {
            set_aside(ns, target, backup);
            continue;
        }
        try {
            write_through(target, target.open(target.path, "wb"),
                          [&](const py::object& f) { f.attr("write")(*old); });
            restored = true;
        } catch (py::error_already_set& e) {
            if (!is_os_error(e)) throw;
            return;  // the backup stays for a later run
        }
        quietly([&] { target.os.attr("remove")(backup); });
    }
    for (const py::object& copy : copies) {
        if (!pyglue::truth(target.os.attr("path").attr("exists")(with_suffix(copy, ".bak")))) {
            quietly([&] { target.os.attr("remove")(copy); });
        }
    }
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
