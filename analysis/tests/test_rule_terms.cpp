// A run of losses from the start against runs worked out by hand on the loop's tests.
#include "orvanta_analysis/rule_terms.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include "settings_of.hpp"

namespace orvanta::analysis {
namespace {

using testing::f;
using testing::i;

Settings live(sim::Money base, double balance, double goal, double loss, double multiplier,
              std::optional<double> limit) {
    std::array<double, kLevels> m{};
    m.fill(multiplier);
    return Settings{base, i(balance), i(goal), i(loss), m, limit};
}

TEST(LosingRun, TheLossLimitIsTestedBeforeTheTableLimit) {
    // Stakes 8, 16, 32, 64, 128 leave 252; the next, 256, neither fits above 200 nor keeps a
    // quarter (64) within 50: the loss limit is the test that fails first.
    const LosingRun run = losing_run(live(i(1), 500, 50, 300, 2, 50.0));
    EXPECT_EQ(run.end, RunEnd::loss_limit);
    EXPECT_EQ(run.losses, 5U);
    EXPECT_EQ(run.balance, 25200);
    EXPECT_EQ(run.next_stake, 25600);
}

TEST(LosingRun, TheTableLimitEndsARunThatTheLossLimitAllows) {
    // Stake 64 after three losses fits (balance 444) but a quarter of it, 16, is above 10.
    const LosingRun run = losing_run(live(i(1), 500, 50, 300, 2, 10.0));
    EXPECT_EQ(run.end, RunEnd::table_limit);
    EXPECT_EQ(run.losses, 3U);
    EXPECT_EQ(run.next_stake, 6400);
}

TEST(LosingRun, AStakeThatRoundsToZeroEndsIt) {
    // 0.08, then 0.1 * 0.08 = 0.008, which rounds to 0.01, then 0.001 to 0.0.
    const LosingRun run = losing_run(live(f(0.01), 10, 1, 5, 0.1, std::nullopt));
    EXPECT_EQ(run.end, RunEnd::zero_stake);
    EXPECT_EQ(run.losses, 2U);
}

TEST(LosingRun, AFixedStakeLosesUntilTheLossLimit) {
    // A multiplier of 1 keeps the stake at 8: 12 losses leave 4 of 100, above the floor 0,
    // where a 13th would go below it.
    const LosingRun run = losing_run(live(i(1), 100, 10, 100, 1, std::nullopt));
    EXPECT_EQ(run.end, RunEnd::loss_limit);
    EXPECT_EQ(run.losses, 12U);
    EXPECT_EQ(run.balance, 400);
}

TEST(HouseShare, WholeUnitStakesLoseTheWheelsShare) {
    const HouseShare share = house_share(ChainRules(live(i(1), 500, 50, 300, 2, 100.0)));
    EXPECT_NEAR(share.low, 1.0 / 37, 1e-15);
    EXPECT_NEAR(share.high, 1.0 / 37, 1e-15);
}

TEST(HouseShare, ACentStakeLosesMore) {
    // Stakes of 1, 2, 4, 8, ... cents. At 1 cent a hit returns 1.125 cents, rounded to 1: the
    // table keeps 1 - 32/37 of the stake. At 4 cents it returns 4.5, a tie that the balance's
    // double may round up to 5: the player then gains 1 - 40/37 of it.
    const HouseShare share = house_share(ChainRules(live(f(0.001), 500, 50, 300, 2, 100.0)));
    EXPECT_NEAR(share.high, 5.0 / 37, 1e-15);
    EXPECT_NEAR(share.low, -3.0 / 37, 1e-15);
}

struct MarkCase {
    const char* what;
    std::vector<double> balances;
    MarkLevel expected;
};

TEST(FollowMark, LossesRaiseTheLevelAndTheMarkResetsIt) {
    const std::array<MarkCase, 5> cases{{
        {"two losses", {500, 492, 476}, {500, 3}},
        {"a hit short of the mark keeps both", {500, 492, 493}, {500, 2}},
        {"a hit back at the mark resets the level", {500, 492, 476, 494, 500}, {500, 1}},
        {"a hit past the mark moves it", {500, 492, 476, 494, 512.5, 504.5}, {512.5, 2}},
        {"a balance that stays counts as at the mark", {500, 500}, {500, 1}},
    }};
    for (const MarkCase& c : cases) {
        const MarkLevel at = follow_mark(MarkLevel{500, 1}, c.balances);
        EXPECT_EQ(at.mark, c.expected.mark) << c.what;
        EXPECT_EQ(at.level, c.expected.level) << c.what;
    }
}

TEST(FollowMark, ASingleBalanceMovesNothing) {
    const MarkLevel at = follow_mark(MarkLevel{480, 4}, {470});
    EXPECT_EQ(at.mark, 480);
    EXPECT_EQ(at.level, 4);
}

}  // namespace
}  // namespace orvanta::analysis
