#include "installer/rewrite.hpp"

#include <gtest/gtest.h>

#include <string>

namespace installer {
namespace {

TEST(RewriteWay, ReplacesOnlyARegularFileWithOneName) {
    EXPECT_TRUE(may_replace({.regular = true, .links = 1}));
    EXPECT_FALSE(may_replace({.regular = true, .links = 2}));
    EXPECT_FALSE(may_replace({.regular = false, .links = 1}));
    // A file whose last name is being removed has no link left: writing in place is the rule.
    EXPECT_FALSE(may_replace({.regular = true, .links = 0}));
    // The name may be a symbolic link whose target is not known.
    EXPECT_FALSE(may_replace({.resolved = false, .regular = true, .links = 1}));
}

TEST(RewriteWay, TheHelperMustHaveTheFilesOwnerAndGroup) {
    EXPECT_TRUE(keeps_owner(1000, 100, 1000, 100));
    EXPECT_FALSE(keeps_owner(1000, 100, 0, 100));   // root editing a user's file
    EXPECT_FALSE(keeps_owner(1000, 100, 1000, 0));  // a group the new file would not get
}

TEST(RewriteWay, OnlyRegularFilesAreCopiedAside) {
    EXPECT_TRUE(needs_backup({.regular = true, .links = 3}));
    EXPECT_FALSE(needs_backup({.regular = false, .links = 1}));
}

TEST(HelperName, CarriesTheFileNameWhileItFits) {
    EXPECT_EQ(helper_name("index.html", "1a2b3c4d", ".tmp", 255), ".index.html.1a2b3c4d.tmp");
    EXPECT_EQ(helper_name("", "1a2b3c4d", ".bak", 255), ".1a2b3c4d.bak");

    // The limit counts bytes: "." name "." token suffix.
    const std::string name = "\xc3\xa9" + std::string(10, 'x');  // 12 bytes, 11 characters
    const std::size_t exact = 1 + name.size() + 1 + 8 + 4;
    EXPECT_EQ(helper_name(name, "1a2b3c4d", ".tmp", exact), "." + name + ".1a2b3c4d.tmp");
    EXPECT_EQ(helper_name(name, "1a2b3c4d", ".tmp", exact - 1), ".1a2b3c4d.tmp");
    EXPECT_EQ(helper_name(std::string(255, 'n'), "1a2b3c4d", ".tmp", 255), ".1a2b3c4d.tmp");
}

TEST(HelperName, TheTagDependsOnTheWholePath) {
    const std::string tag = path_tag("/srv/front/index.html");
    EXPECT_EQ(tag.size(), 16U);
    EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(tag, path_tag("/srv/front/index.html"));
    EXPECT_NE(tag, path_tag("/srv/front2/index.html"));
    EXPECT_NE(tag, path_tag("/srv/front/index.htm"));
}

TEST(HelperName, HelpersAreKnownByNameAndTag) {
    const std::string tag = "0123456789abcdef";
    struct Case {
        std::string entry;
        bool legacy;
        bool helper;
    };
    const Case cases[] = {
        {".index.html." + tag + "-1a2b3c4d.bak", false, true},
        {"." + tag + "-1a2b3c4d.bak", false, true},  // a name too long to carry the file's
        {".index.html.1a2b3c4d.bak", true, true},    // an earlier version's, beside the file
        {".index.html.1a2b3c4d.bak", false, false},  // ... not in the temporary folder
        {".index.html.ffffffffffffffff-1a2b3c4d.bak", false, false},  // another file's tag
        {".scripts.js." + tag + "-1a2b3c4d.bak", false, false},       // another file's name
        {".index.html." + tag + "-1a2b3c4d.tmp", false, false},       // another suffix
        {".index.html." + tag + "-1a2b3c4.bak", false, false},        // a short token
        {".index.html." + tag + "-1a2b3c4g.bak", false, false},       // not hexadecimal
        {"index.html." + tag + "-1a2b3c4d.bak", false, false},        // not hidden
        {".bak", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_helper(c.entry, "index.html", tag, ".bak", c.legacy), c.helper) << c.entry;
    }
}

TEST(Recovery, TheOldContentGoesBackOnlyOverWhatTheWriteLeft) {
    const std::string old = "<html>\n<body>\n";
    const std::string written = "<html>\n<option>\n<body>\n";
    struct Case {
        std::string current;
        bool with_copy;
        bool left;
    };
    const Case cases[] = {
        {"", false, true},                      // cut to nothing
        {old, false, true},                     // not written yet
        {"<html>\n<bo", false, true},           // a putting back cut short
        {"<html>\n<opt", true, true},           // the write cut short
        {written, true, true},                  // written whole, the backup not yet removed
        {"<html>\n<opt", false, false},         // without the copy: not known as the write's
        {"<html>\n<new page>\n", true, false},  // the host's new version
        {written + "more", true, false},
    };
    for (const Case& c : cases) {
        const std::optional<std::string_view> copy =
            c.with_copy ? std::optional<std::string_view>(written) : std::nullopt;
        EXPECT_EQ(left_by_the_write(c.current, old, copy), c.left) << c.current;
    }
}

}  // namespace
}  // namespace installer
