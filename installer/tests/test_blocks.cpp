/*
 * Pins down token counting and the block scan with small inputs whose balance can be followed by
 * hand. Most scan tests pass lines and marker flags to a shared helper and compare the lines that
 * survive. The others drive a scan directly, because they also look at its state between or after
 * calls.
 */
#include "installer/blocks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace installer {
namespace {

TEST(CountOccurrences, CountsWithoutOverlapLeftToRight) {
    EXPECT_EQ(count_occurrences("", "{"), 0u);
    // The match at 0 resumes the search at 2, where a single brace is left.
    EXPECT_EQ(count_occurrences("}}}", "}}"), 1u);
    EXPECT_EQ(count_occurrences("}}}}", "}}"), 2u);
    EXPECT_EQ(count_occurrences("<div><divider></div>", "<div"), 2u);
    EXPECT_EQ(count_occurrences("<div class=\"a\"></div></div>", "</div>"), 2u);
    // Counting is purely textual, so the brace inside the quoted string counts like the
    // placeholder's.
    EXPECT_EQ(count_occurrences("`${a}` + \"{\"", "{"), 2u);
}

/// The lines kept by a scan; `markers` holds, per line, whether a marker occurs in it.
std::vector<std::string> kept(BlockTokens tokens, const std::vector<std::string>& lines,
                              const std::vector<bool>& markers) {
    BlockScan scan(tokens);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Flags pair with lines by index; at() throws if a test passes fewer flags than lines.
        if (scan.keep(markers.at(i), lines[i])) out.push_back(lines[i]);
    }
    return out;
}

TEST(BlockScan, HtmlBlockRunsToItsBalancingLine) {
    const std::vector<std::string> lines{"<p>\n",    "<div id=m>\n", "<div>\n",
                                         "</div>\n", "</div>\n",     "after\n"};
    // The balance runs 1, 2, 1, 0 from the marker line, and the line that reaches 0 still belongs
    // to the block.
    EXPECT_EQ(kept(kHtmlTokens, lines, {false, true, false, false, false, false}),
              (std::vector<std::string>{"<p>\n", "after\n"}));
}

TEST(BlockScan, MarkerLinesThatDoNotOpenAreBlocksOfOneLine) {
    const std::vector<std::string> lines{"<option>m</option>\n", "<div>m</div>\n", "keep\n"};
    // The first line counts 0 openers and 0 closers, the second 1 and 1; both balances are 0, so
    // each block ends where it starts.
    EXPECT_EQ(kept(kHtmlTokens, lines, {true, true, false}), (std::vector<std::string>{"keep\n"}));
}

TEST(BlockScan, UnbalancedBlockRunsToTheEnd) {
    const std::vector<std::string> lines{"a\n", "<div m>\n", "<div>\n", "</div>\n", "b\n"};
    // The scan is held here instead of in the helper so that its state can be read after the last
    // line.
    BlockScan scan(kHtmlTokens);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (scan.keep(i == 1, lines[i])) out.push_back(lines[i]);
    }
    EXPECT_EQ(out, (std::vector<std::string>{"a\n"}));
    // The balance goes 1, 2, 1 and stays at 1 on the last line, so the block never closes.
    EXPECT_TRUE(scan.in_block());
}

TEST(BlockScan, MarkerInsideABlockRestartsTheCount) {
    // The outer element is still open at "</div> inner", but the count restarted there.
    const std::vector<std::string> lines{"<div m>\n",     "<div>\n",  "<div m>\n", "</div>\n",
                                         "after inner\n", "</div>\n", "</div>\n"};
    // The balance goes 1, 2, back to 1 at the second marker, then 0. Without the restart it would
    // go 1, 2, 3, 2, 2, 1, 0 and nothing would be kept.
    EXPECT_EQ(kept(kHtmlTokens, lines, {true, false, true, false, false, false, false}),
              (std::vector<std::string>{"after inner\n", "</div>\n", "</div>\n"}));
}

TEST(BlockScan, ScriptFunctionWithTemplatePlaceholder) {
    const std::vector<std::string> lines{"function m() {\n",
                                         "    x.innerHTML = `${n}`;\n",
                                         "    if (a) {\n",
                                         "    }\n",
                                         "}\n",
                                         "m();\n",
                                         "other();\n"};
    // The placeholder opens and closes on its own line, so the balance goes 1, 1, 2, 1, 0. The
    // call is a second marker hit with no braces, a block of one line.
    EXPECT_EQ(kept(kJsTokens, lines, {true, false, false, false, false, true, false}),
              (std::vector<std::string>{"other();\n"}));
}

TEST(BlockScan, CountsThatArriveCountedFollowTheSameRules) {
    BlockScan scan(kJsTokens);
    EXPECT_TRUE(scan.keep(false, 5, 0));  // outside a block counts do not matter
    EXPECT_FALSE(scan.keep(true, 2, 0));
    EXPECT_FALSE(scan.keep(false, 0, 1));
    EXPECT_TRUE(scan.in_block());
    // The balance was 2, then 1, and now drops to -2.
    EXPECT_FALSE(scan.keep(false, 0, 3));  // closers beyond the balance end the block too
    EXPECT_FALSE(scan.in_block());
    EXPECT_TRUE(scan.keep(false, 0, 0));
}

}  // namespace
}  // namespace installer
