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

}  // namespace
}  // namespace installer
