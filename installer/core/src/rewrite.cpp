/*
 * Makes the decisions of a rewrite from values the caller has gathered, without touching the file
 * system itself.
 */
#include "installer/rewrite.hpp"

namespace installer {

bool may_replace(const FileFacts& facts) {
    return facts.resolved && facts.regular && facts.links == 1;
}

bool keeps_owner(std::uint64_t file_uid, std::uint64_t file_gid, std::uint64_t helper_uid,
                 std::uint64_t helper_gid) {
    return file_uid == helper_uid && file_gid == helper_gid;
}

bool needs_backup(const FileFacts& facts) { return facts.regular; }

std::string helper_name(std::string_view name, std::string_view token, std::string_view suffix,
                        std::size_t name_limit) {
    std::string helper = ".";
    // The two 1s are the dots around the name: a 3-byte name, 8-byte token and 4-byte suffix need
    // 17 bytes.
    if (!name.empty() && 1 + name.size() + 1 + token.size() + suffix.size() <= name_limit) {
        helper.append(name).append(".");
    }
    helper.append(token).append(suffix);
    return helper;
}

}  // namespace installer
