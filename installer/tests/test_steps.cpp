/*
 * Pins the exact texts that the installer inserts and the table of steps that places them. Each
 * entry of kInstallSteps ties one text from snippets() to a file, a variant, an anchor and the
 * signatures by which already_inserted() recognises it. The first tests check the texts, the next
 * the table, and the last ones how both interact: anchors must not occur in inserted text, and a
 * signature must point to its own snippet alone.
 */
#include "installer/steps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/blocks.hpp"
#include "installer/snippets.hpp"

namespace installer {
namespace {

std::string blanks(std::size_t n) { return std::string(n, ' '); }

// Builds the eight lines of one group, without line breaks. The name is passed separately because
// it does not follow g: group 2 uses "ORV_prog_4".
std::vector<std::string> group(int g, const std::string& cell, const std::string& input,
                               const std::string& name, const std::string& placeholder) {
    const std::string add = "orvaddContainer" + std::to_string(g);
    return {
        blanks(36) + "<div id=\"ORV-prog-container-group-" + std::to_string(g) +
            "\" class=\"hidden\">",
        blanks(40) + "<div class=\"input-row\">",
        blanks(44) + "<div id=\"" + cell + "\" class=\"input-row\">",
        blanks(48) + "<input type=\"number\" id=\"" + input + "\" name=\"" + name +
            "\" placeholder=\"" + placeholder + "\" min=\"2\">",
        blanks(48) + "<a class=\"btn\" onclick=\"" + add + "()\">+</a>",
        blanks(44) + "</div>",
        blanks(40) + "</div>",
        blanks(36) + "</div>",
    };
}

TEST(Snippets, OptionLineAndToggleCallAreExact) {
    // The leading break matters: this text and snippets()[2] go in with AfterLine, which drops the
    // anchor line's own break, so without it they would run on from the anchor.
    EXPECT_EQ(snippets()[0], "\n" + blanks(44) + "<option value=\"Orvanta\">Orvanta</option>\n");
    EXPECT_EQ(snippets()[2], "\ntoggleOrvantaOptions();\n");
}

TEST(Snippets, ProgressionGroupsAreExactWithTheThirdLeftOpen) {
    // Lines of nothing but blanks count too, as the whole text is compared: 25 blanks come first,
    // 36 stand between groups 1 and 2, and an empty line precedes group 3.
    std::vector<std::string> lines{blanks(25)};
    for (const auto& l : group(1, "ORV_prog_container_1", "ORV_prog_input_1", "ORV_prog_1",
                               "Progression on 1st loss")) {
        lines.push_back(l);
    }
    lines.push_back(blanks(36));
    for (const auto& l :
         group(2, "ORV_prog_container_2", "ORV_prog_input_2", "ORV_prog_4", "On 4th")) {
        lines.push_back(l);
    }
    lines.emplace_back();
    auto third = group(3, "ORV_prog_container_3", "ORV_prog_input_3", "ORV_prog_7", "On 7th");
    // Drops the outermost closing tag, so the snippet ends with one div still open.
    third.pop_back();
    for (const auto& l : third) lines.push_back(l);

    std::string expected;
    for (const auto& l : lines) expected += l + "\n";
    EXPECT_EQ(snippets()[1], expected);
    // Three groups open three divs each, which makes 9; they close 3 + 3 + 2 = 8.
    EXPECT_EQ(count_occurrences(snippets()[1], "<div"), 9u);
    EXPECT_EQ(count_occurrences(snippets()[1], "</div>"), 8u);
}

TEST(Snippets, PageScriptLeavesSetRequiredOpenByThreeBlocks) {
    const std::string_view code4 = snippets()[3];
    // Stops here on an empty text, because front() on an empty view is undefined.
    ASSERT_FALSE(code4.empty());
    EXPECT_EQ(code4.front(), '\n');
    // Braces are counted wherever they stand in the text; the three left open must be closed by
    // what follows the snippet in the host file.
    EXPECT_EQ(count_occurrences(code4, "{") - count_occurrences(code4, "}"), 3u);
    const std::string_view tail = "field.removeAttribute(\"required\");\n\n";
    // Without this check a shorter text would make the subtraction below wrap around, and substr
    // would throw.
    ASSERT_GE(code4.size(), tail.size());
    EXPECT_EQ(code4.substr(code4.size() - tail.size()), tail);

    // The definitions, in their order.
    std::size_t at = 0;
    for (std::string_view part :
         {"const orvaddContainer1 = (function", "const orvaddContainer2 = (function",
          "const orvaddContainer3 = (function", "function ordinalSuffix(i)",
          "function toggleOrvantaOptions()",
          "// Function to set required attributes for inputs and selects\n",
          "function setRequired(element, isRequired)"}) {
        // Searching from the end of the previous hit is what proves the order; a definition that
        // stands too early is not found.
        const std::size_t found = code4.find(part, at);
        // Must stop the test before at is moved, since adding to npos would wrap to a small offset
        // and mislead later searches.
        ASSERT_NE(found, std::string_view::npos) << part;
        at = found + part.size();
    }
}

TEST(InstallSteps, AreTheFourInsertionsInOrder) {
    // The loop below indexes functions, which has four entries, by step number.
    ASSERT_EQ(kInstallSteps.size(), 4u);
    const std::vector<std::string> functions{"add_code_after_line", "add_code_after_two_lines",
                                             "add_code_after_line", "add_code_after_three_lines"};
    for (std::size_t i = 0; i < kInstallSteps.size(); ++i) {
        EXPECT_EQ(kInstallSteps[i].function, functions[i]);
        EXPECT_EQ(kInstallSteps[i].snippet, i);
        EXPECT_EQ(kInstallSteps[i].file, i < 2 ? FrontEndFile::Html : FrontEndFile::Js);
    }
    EXPECT_EQ(kInstallSteps[0].variant, Variant::AfterLine);
    EXPECT_EQ(kInstallSteps[1].variant, Variant::AfterTwoLines);
    EXPECT_EQ(kInstallSteps[2].variant, Variant::AfterLine);
    EXPECT_EQ(kInstallSteps[3].variant, Variant::AfterThreeLines);
    // The indentation is part of the anchor: exactly 40 blanks, then the tag.
    EXPECT_EQ(kLuckyNumberAnchor.substr(0, 41), blanks(40) + "<");
    // The trailing blank belongs to the search text, so trimming the anchor would change what it
    // matches.
    EXPECT_EQ(kOptionAnchor.back(), ' ');
}

TEST(InstallSteps, NoSnippetHoldsAnAnchor) {
    for (std::string_view snippet : snippets()) {
        for (const InstallStep& step : kInstallSteps) {
            // Checks every pairing, even across files. A snippet holding an anchor would add
            // another match for it once inserted.
            EXPECT_EQ(snippet.find(step.anchor), std::string_view::npos) << step.anchor;
        }
    }
}

TEST(InstallSteps, EverySignatureMarksItsOwnSnippetOnly) {
    for (const InstallStep& step : kInstallSteps) {
        for (std::string_view signature : step.signatures) {
            if (signature.empty()) continue;
            // A copy that carries a single signature, so a failing one cannot hide behind another
            // that matches.
            InstallStep one = step;
            one.signatures = {signature};
            // Found in its own snippet, not in the other snippet that goes into the same file.
            for (std::size_t s = 0; s < snippets().size(); ++s) {
                // For step 0 this leaves snippets 0 and 1, both for the HTML file, and just 0 may
                // match. Indexing the steps by s works because step i uses snippet i.
                if (kInstallSteps[s].file != step.file) continue;
                EXPECT_EQ(already_inserted(snippets()[s], one), s == step.snippet)
                    << signature << " in code" << s + 1;
            }
            // An unpatched host line holding the anchor is not taken for an earlier insertion.
            EXPECT_FALSE(already_inserted(std::string(step.anchor) + "\n", one)) << signature;
        }
    }
}

TEST(InstallSteps, PageScriptCutDownByBlockRemovalStillCounts) {
    // What is left of code4 after its wiring function has been removed.
    const std::string_view code4 = snippets()[3];
    // Keeps the three container functions and ordinalSuffix, which stand before the cut, and loses
    // everything from toggleOrvantaOptions on.
    const std::string rest(code4.substr(0, code4.find("function toggleOrvantaOptions(")));
    EXPECT_TRUE(already_inserted(rest, kInstallSteps[3]));
    // Cutting before the first container function as well must end the recognition, so what
    // precedes the definitions is not enough to count as inserted.
    EXPECT_FALSE(
        already_inserted(rest.substr(0, rest.find("const orvaddContainer1")), kInstallSteps[3]));
}

}  // namespace
}  // namespace installer
