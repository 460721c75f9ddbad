#include "settings.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "form_field.hpp"
#include "orvanta/layouts.hpp"
#include "oslock/folder_lock.hpp"
#include "pyglue/files.hpp"
#include "pyglue/folder_wait.hpp"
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
/// just saved): whether it was created. `created` is set as soon as it is, also when closing
/// it then fails.
bool create_empty(const py::object& file_path, bool& created) {
    py::object file;
    try {
        file = pyglue::builtin("open")(file_path, "x");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_FileExistsError)) throw;
        return false;
    }
    created = true;
    file.attr("close")();
    return true;
}

bool create_empty(const py::object& file_path) {
    bool created = false;
    return create_empty(file_path, created);
}

// Helper files beside the form file, named after it and after a token of their own:
//   .form_data.txt.<token>.taken  the form moved aside while it is being consumed;
//   .form_data.txt.<token>.done   its form is used (or superseded): never to be taken back.
// A token is the id of the process that made the helper, "-" and 16 hexadecimal digits.
// A taken file without its done mark that is found at the start of a consume was left by a
// session that died before it used the form: the form goes back in place, unless a newer one
// is there. The start of a consume is guarded by the folder's lock, so no live session's
// taken file is ever met there. Where the system refuses the lock (a network file system
// without locks), only the taken files of processes that no longer run are taken back.
constexpr std::string_view kTaken = ".taken";
constexpr std::string_view kDone = ".done";

/// The form file's real place (symbolic links resolved: the link stays, its target is
/// consumed) and the helper names made for it.
struct Place {
    py::object os;
    py::object path;    // the real file (str)
    py::object folder;  // its folder
    std::string name;   // its name (as the file system's bytes)

    [[nodiscard]] py::object helper(std::string_view token, std::string_view suffix) const {
        const std::string helper = "." + name + "." + std::string(token) + std::string(suffix);
        return os.attr("path").attr("join")(folder, os.attr("fsdecode")(py::bytes(helper)));
    }
    [[nodiscard]] std::string new_token() const {
        return std::to_string(oslock::current_process()) + "-" +
               os.attr("urandom")(8).attr("hex")().cast<std::string>();
    }
};

Place real_place(const Namespace& ns, const py::object& file_path) {
    Place place;
    place.os = ns.get("os");
    py::object path_module = place.os.attr("path");
    try {
        place.path = place.os.attr("fsdecode")(path_module.attr("realpath")(file_path));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        place.path = place.os.attr("fsdecode")(path_module.attr("abspath")(file_path));
    }
    place.folder = path_module.attr("dirname")(place.path);
    place.name =
        place.os.attr("fsencode")(path_module.attr("basename")(place.path)).cast<std::string>();
    return place;
}

/// The token of a helper of `place` with `suffix`, or nullopt for any other name.
std::optional<std::string> helper_token(const Place& place, const std::string& entry,
                                        std::string_view suffix) {
    const std::string prefix = "." + place.name + ".";
    if (entry.size() <= prefix.size() + suffix.size() || entry.rfind(prefix, 0) != 0 ||
        entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::nullopt;
    }
    std::string token = entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());
    if (token.find('.') != std::string::npos) return std::nullopt;
    return token;
}

/// Whether the helper of `token` may belong to a session still under way: its process runs
/// (an id that cannot be read counts as running, as do helpers of an older form without one).
bool maybe_live(const std::string& token) {
    const std::size_t dash = token.find('-');
    if (dash == 0 || dash == std::string::npos || dash > 19) return true;
    std::uint64_t pid = 0;
    for (std::size_t i = 0; i < dash; ++i) {
        if (token[i] < '0' || token[i] > '9') return true;
        pid = pid * 10 + static_cast<std::uint64_t>(token[i] - '0');
    }
    return pid == oslock::current_process() || oslock::process_running(pid);
}

/// Runs `step` (a file operation): whether it succeeded; an OSError only says it did not.
template <class Step>
bool attempt(Step step) {
    try {
        step();
        return true;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        return false;
    }
}

/// Puts `taken` (token `token`) out of use: removed, or, where it cannot be removed (held by
/// a scanner, say), marked done so that no later session takes its form back.
void discard(const Place& place, const py::object& taken, std::string_view token) {
    try {
        place.os.attr("remove")(taken);
        return;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        if (e.matches(PyExc_FileNotFoundError)) return;
    }
    attempt([&] { create_empty(place.helper(token, kDone)); });
}

/// Puts a taken file back in place, unless a form is there again (the host has saved a newer
/// one): a hard link is made only where no file is; where the file system has none, the file
/// is moved back if the place is still free. Whether it went back.
bool put_back(const Place& place, const py::object& taken, std::string_view token) {
    bool back = false;
    try {
        place.os.attr("link")(taken, place.path);
        back = true;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        if (!e.matches(PyExc_FileExistsError) &&
            !pyglue::truth(place.os.attr("path").attr("exists")(place.path))) {
            place.os.attr("replace")(taken, place.path);
            return true;
        }
    }
    discard(place, taken, token);
    return back;
}

/// Takes back the form of a taken file left by a session that died before using it, where no
/// newer form is in place (the file absent or empty). Whether the form is in place now.
bool take_back(const Place& place, const py::object& taken, const std::string& token) {
    const py::object content = raw_content(taken);
    if (content.is_none() || py::len(content) == 0) {  // no form in it
        discard(place, taken, token);
        return false;
    }
    py::object size = py::none();
    try {
        size = place.os.attr("stat")(place.path).attr("st_size");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_FileNotFoundError)) throw;
    }
    if (size.is_none()) return put_back(place, taken, token);
    if (!eq(size, py::int_(0))) {  // a newer form is in place
        discard(place, taken, token);
        return false;
    }
    // An empty file (the dead session had emptied it): moved aside in its turn, so that a form
    // the host saves meanwhile is not overwritten, then the taken form goes in its place.
    const std::string empty_token = place.new_token();
    const py::object empty = place.helper(empty_token, kTaken);
    if (!attempt([&] { place.os.attr("replace")(place.path, empty); })) return false;
    const py::object now = raw_content(empty);
    if (now.is_none() || py::len(now) != 0) {  // the host saved a form meanwhile: it wins
        put_back(place, empty, empty_token);
        discard(place, taken, token);
        return true;
    }
    const bool back = put_back(place, taken, token);
    discard(place, empty, empty_token);
    return back;
}

/// Clears what sessions that died (or could not remove a file) left beside the form file:
/// done files go, and the newest form left aside goes back in place where no newer form is.
/// Without the folder's lock (`locked` false: the system refuses it), the forms left aside by
/// processes that still run are not touched: they may be in the middle of their consume.
void recover(const Place& place, bool locked) {
    py::object entries;
    if (!attempt([&] { entries = place.os.attr("listdir")(place.folder); })) return;
    std::set<std::string> done_tokens;
    std::set<std::string> taken_tokens;
    for (const py::handle entry : entries) {
        if (!PyUnicode_Check(entry.ptr())) continue;
        const auto name = place.os.attr("fsencode")(entry).cast<std::string>();
        if (const auto token = helper_token(place, name, kDone)) done_tokens.insert(*token);
        if (const auto token = helper_token(place, name, kTaken)) taken_tokens.insert(*token);
    }
    for (const std::string& token : done_tokens) {
        if (taken_tokens.count(token) != 0 &&
            !attempt([&] { place.os.attr("remove")(place.helper(token, kTaken)); })) {
            continue;  // still there: the mark stays with it
        }
        attempt([&] { place.os.attr("remove")(place.helper(token, kDone)); });
    }
    std::vector<std::pair<std::string, py::object>> left;  // token, path
    for (const std::string& token : taken_tokens) {
        if (done_tokens.count(token) == 0 && (locked || !maybe_live(token))) {
            left.emplace_back(token, place.helper(token, kTaken));
        }
    }
    // Newest first: once a form is in place, the older ones left aside are outdated.
    std::vector<std::pair<long long, std::size_t>> order;
    for (std::size_t i = 0; i < left.size(); ++i) {
        long long mtime = 0;
        attempt([&] {
            mtime = place.os.attr("stat")(left[i].second).attr("st_mtime_ns").cast<long long>();
        });
        order.emplace_back(-mtime, i);
    }
    std::sort(order.begin(), order.end());
    bool in_place = false;
    for (const auto& [key, i] : order) {
        const auto& [token, taken] = left[i];
        if (in_place) {
            discard(place, taken, token);
        } else {
            in_place = take_back(place, taken, token);
        }
    }
}

/// The folder's lock, waited for with the interpreter released (Ctrl-C ends the wait); none
/// when the folder cannot be locked.
oslock::FolderLock lock_folder(const Place& place) {
    std::string folder;
    try {
        folder = place.os.attr("fsencode")(place.folder).cast<std::string>();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return {};
    }
    return pyglue::wait_for_folder_lock(folder, "form", "another session reading the form data");
}

/// Whether a form left aside by a session that may still run is beside the file.
bool taken_by_a_live_session(const Place& place) {
    py::object entries;
    if (!attempt([&] { entries = place.os.attr("listdir")(place.folder); })) return false;
    for (const py::handle entry : entries) {
        if (!PyUnicode_Check(entry.ptr())) continue;
        const auto name = place.os.attr("fsencode")(entry).cast<std::string>();
        const auto token = helper_token(place, name, kTaken);
        if (token && maybe_live(*token)) return true;
    }
    return false;
}

/// Whether the form file, found absent during the wait for a form, is gone for good rather
/// than moved aside for a moment by another session's consume: checked under the folder's
/// lock after the recovery (no consume is under way then), or, where the system refuses the
/// lock, by the absence of forms moved aside by sessions that still run.
bool gone_for_good(const Place& place) {
    const oslock::FolderLock lock = lock_folder(place);
    recover(place, lock.held());
    if (pyglue::truth(place.os.attr("path").attr("lexists")(place.path))) return false;
    return lock.held() || !taken_by_a_live_session(place);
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
    return with_closing(file,
                        [&](const py::object& f) {
                            const bool same = !before.is_none() && eq(f.attr("read")(), before);
                            if (same) f.attr("truncate")(0);
                            return py::bool_(same);
                        })
        .cast<bool>();
}

}  // namespace

/// Reads the form and empties the file, but only while the file still holds the form that was
/// read: a form the host saves meanwhile is read in its place, or left in the file for the next
/// session, never thrown away. The file is first moved aside in one step under a name of this
/// session's own, so that what is emptied is exactly what was compared; a form the host saves
/// after that goes into a new file and stays. The form counts as used only at the last step,
/// the removal of the file moved aside: a session that dies before it leaves the form to the
/// next one (see `recover`). Sessions of this system take their turns under the folder's lock;
/// on any failure the file is put back as it was.
py::object consume_form(const Namespace& ns, const py::object& file_path) {
    const Place place = real_place(ns, file_path);
    const oslock::FolderLock lock = lock_folder(place);
    recover(place, lock.held());
    while (true) {
        py::object before = raw_content(place.path);
        py::object data = ns.get("read_data_from_file")(file_path);
        if (data.is_none() && !before.is_none() && py::len(before) == 0) {
            return data;  // empty already: nothing to consume, and a form saved since stays
        }
        const std::string token = place.new_token();
        const py::object taken_path = place.helper(token, kTaken);
        try {
            place.os.attr("replace")(place.path, taken_path);
        } catch (py::error_already_set& e) {
            if (e.matches(PyExc_FileNotFoundError)) {  // removed meanwhile
                if (create_empty(place.path)) return data;
                continue;  // a new form is there already: read it
            }
            if (!e.matches(PyExc_PermissionError)) throw;
            if (empty_in_place(place.path, before)) return data;
            continue;
        }
        bool emptied = false;
        try {
            if (!before.is_none() && eq(raw_content(taken_path), before)) {
                // Not created: a newer form is in place and stays.
                create_empty(place.path, emptied);
                discard(place, taken_path, token);  // the form is used from here on
                return data;
            }
        } catch (...) {
            // Not used: the form goes back, over the empty file made for it if need be.
            pyglue::quietly([&] {
                if (emptied) {
                    take_back(place, taken_path, token);
                } else {
                    put_back(place, taken_path, token);
                }
            });
            throw;
        }
        put_back(place, taken_path, token);  // the host saved a form after the read: read it
    }
}

namespace {

/// Whether the wait's read, made outside the folder's lock, may have found a form. A read that
/// does not parse may have opened the empty file that another session's consume put in place
/// after the size was taken: the read under the lock (`consume_form`) says what the file holds,
/// and raises the error where the file itself is malformed.
bool form_may_be_there(const Namespace& ns, const py::object& file_path) {
    try {
        return !ns.get("read_data_from_file")(file_path).is_none();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        return true;
    }
}

/// Waits for a form, re-reading the file at once each time, and consumes the one it finds as
/// `consume_form` does (so that each form is read by exactly one session). The file that
/// another session's consume moves aside for a moment, or empties as it is read, counts as
/// holding no form yet; a file that stays absent ends the wait with FileNotFoundError, as a
/// malformed one with its error. Pending signal handlers run on every pass (Ctrl-C ends the
/// wait).
py::object wait_for_form(const Namespace& ns, const py::object& file_path) {
    const Place place = real_place(ns, file_path);
    while (true) {
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        try {
            if (!form_may_be_there(ns, file_path)) continue;
            py::object data = consume_form(ns, file_path);
            if (!data.is_none()) return data;  // else another session took it first
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_FileNotFoundError) || gone_for_good(place)) throw;
        }
    }
}

}  // namespace

py::list load_progressions(const Namespace& ns) {
    py::object os = ns.get("os");
    py::object user_data_path =
        os.attr("path").attr("join")(os.attr("getenv")("APPDATA"), "Halvane_Roulette");
    ns.get("os").attr("makedirs")(user_data_path, py::arg("exist_ok") = true);
    py::object file_path = ns.get("os").attr("path").attr("join")(user_data_path, "form_data.txt");

    py::object data = consume_form(ns, file_path);
    if (eq(data, py::none())) data = wait_for_form(ns, file_path);

    py::list multipliers;
    for (Py_ssize_t k = 0; k < kProgressionLevels; ++k) {
        multipliers.append(field_multiplier(pyglue::item(ns.get("process_data")(data), k)));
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
    pyglue::def_function(
        m, "process_data", std::array{"data"},
        "The nine raw progression fields of the form data, in field order.\n\n"
        "data: the parsed form data, a dict (anything with a get method).\n\n"
        "Returns a tuple of nine values, data.get(\"ORV_prog_1\") to\n"
        "data.get(\"ORV_prog_9\"): the fields as the host stored them (usually "
        "str), None\nfor a missing key.",
        PYGLUE_HERE, [](const Namespace&, pyglue::Arguments<1>& a) { return process_data(a[0]); });
}

}  // namespace orvanta
