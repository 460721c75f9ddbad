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
#include <optional>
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

/// The tag of a file in the names of its helpers: 16 hexadecimal digits of a 64-bit FNV-1a hash
/// of its real path (the file system's bytes). Helpers are named with the token "<tag>-<8 hex
/// digits>", so that those in the temporary folder, and those whose name could not carry the
/// file's name, are known as the file's.
[[nodiscard]] std::string path_tag(std::string_view real_path);

/// Whether `entry` (a name in a folder) is a helper of the file `name` with `tag` and
/// `suffix`: "." + name + "." + token + suffix or "." + token + suffix, token "<tag>-<8 hex>";
/// with `legacy`, also "." + name + "." + 8 hex digits + suffix (the helpers of earlier
/// versions, beside the file only).
[[nodiscard]] bool is_helper(std::string_view entry, std::string_view name, std::string_view tag,
                             std::string_view suffix, bool legacy);

/// Whether a file found holding `current` after a write in place that did not end is in a state
/// that the write left, so that its old content may go back over it: a prefix of the content
/// being written (`written`, where its copy was kept), or a prefix of the old content (the old
/// content whole, before the write cut it, or cut by a failed putting back; the empty file
/// included). Anything else was changed since, by someone else, and stays.
[[nodiscard]] bool left_by_the_write(std::string_view current, std::string_view old,
                                     std::optional<std::string_view> written);

}  // namespace installer
