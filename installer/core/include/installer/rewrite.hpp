// How a file's new content takes the place of the old one without ever leaving it half-written
// and without turning it into another file.
//
// Writing a new file beside the old one and renaming it over the old one is the safest way, but
// the renamed file is a new file: it has the owner and group of whoever wrote it, and it is cut
// off the file's other hard links. So the rename is taken only where the new file is the same
// file in every respect that counts: a regular file with one link, whose helper file came out
// with the old file's owner and group. Everywhere else (and wherever the rename is refused: a
// folder that takes no new file, a file that another program holds open on Windows) the old
// content is copied aside and the file is written in place; a failed write puts the copy back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace installer {

/// What is known of the file to rewrite (symbolic links followed) before anything is written.
struct FileFacts {
    bool resolved = true;     // its real path is known (symbolic links resolved)
    bool regular = true;      // a regular file, not a device, pipe or the like
    std::uint64_t links = 1;  // hard links to it
};

/// Whether a new file renamed over the old one can stand for it: only for a regular file with a
/// single name whose real path is known (renaming over a symbolic link would cut it off its
/// target; writing in place goes through it). Its owner is checked on the helper file once that
/// has been made.
[[nodiscard]] bool may_replace(const FileFacts& facts);

/// Whether a helper file made beside the old one has the old file's owner and group, so that
/// renaming it over the old file keeps them.
[[nodiscard]] bool keeps_owner(std::uint64_t file_uid, std::uint64_t file_gid,
                               std::uint64_t helper_uid, std::uint64_t helper_gid);

/// Whether the old content is copied aside before the file is written in place: a regular file
/// only. Writing to a device or a pipe is a plain write; there is no content to put back.
[[nodiscard]] bool needs_backup(const FileFacts& facts);

/// The name of a helper file (a temporary file or a backup copy) for the file `name` (UTF-8):
/// "." + name + "." + token + suffix, or "." + token + suffix when that would not fit in
/// `name_limit` bytes (a name near the folder's limit) or the name has no UTF-8 form
/// (`name` empty). `token` is what makes the name unique.
[[nodiscard]] std::string helper_name(std::string_view name, std::string_view token,
                                      std::string_view suffix, std::size_t name_limit);

}  // namespace installer
