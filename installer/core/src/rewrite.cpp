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

std::string path_tag(std::string_view real_path) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : real_path) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    constexpr const char* kDigits = "0123456789abcdef";
    std::string tag;
    for (int shift = 60; shift >= 0; shift -= 4) tag += kDigits[(hash >> shift) & 0xF];
    return tag;
}

namespace {

bool is_hex(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

/// Whether `token` is "<tag>-<8 hex>" (or, with `legacy`, 8 hex digits alone).
bool is_token(std::string_view token, std::string_view tag, bool legacy) {
    if (legacy && token.size() == 8 && is_hex(token)) return true;
    return token.size() == tag.size() + 9 && token.starts_with(tag) && token[tag.size()] == '-' &&
           is_hex(token.substr(tag.size() + 1));
}

}  // namespace

bool is_helper(std::string_view entry, std::string_view name, std::string_view tag,
               std::string_view suffix, bool legacy) {
    if (entry.size() < 1 + suffix.size() || entry.front() != '.' || !entry.ends_with(suffix)) {
        return false;
    }
    const std::string_view body = entry.substr(1, entry.size() - 1 - suffix.size());
    if (is_token(body, tag, false)) return true;
    if (name.empty() || body.size() <= name.size() + 1 || !body.starts_with(name) ||
        body[name.size()] != '.') {
        return false;
    }
    return is_token(body.substr(name.size() + 1), tag, legacy);
}

bool left_by_the_write(std::string_view current, std::string_view old,
                       std::optional<std::string_view> written) {
    if (old.starts_with(current)) return true;
    return written && written->starts_with(current);
}

}  // namespace installer
