// The fixed parts of a live session that do not depend on Python objects: the order in which
// one round's bets go on the table, the pauses and the fixed texts the session hands to the
// host (the multiplier a loss applies is the rule book's, rules.hpp).
#pragma once

#include <array>

#include "orvanta/layouts.hpp"

namespace orvanta::live {

/// The kind of betting area a placement step clicks.
enum class Area { Dozen, Corner };

/// One step of a round's placement: the area kind, the position in the layout [A, B, C, D]
/// whose area is clicked, and whether every click of the step is followed by a short pause.
struct PlacementStep {
    Area area;
    int slot;
    bool pause_after_click;
};

/// Dozen A, dozen B, corner C, corner D. Both dozens use the chips of one host query, both
/// corners those of another; the second area of each pair is clicked with a pause after every
/// chip, which gives the table time to register the pair.
inline constexpr std::array<PlacementStep, 4> kPlacementPlan{{
    {Area::Dozen, 0, false},
    {Area::Dozen, 1, true},
    {Area::Corner, 2, false},
    {Area::Corner, 3, true},
}};

/// Pauses, in seconds.
inline constexpr double kClickPause = 0.1;  // after each click on the second area of a pair
inline constexpr int kPassPause = 1;        // at the end of every pass of the round loop
inline constexpr int kMessagePause = 7;     // between the two spoken messages

/// Texts the session hands to the host.
inline constexpr const char* kStrategyName = "Orvanty";
inline constexpr const char* kGraphTitle = "Live Stats";
inline constexpr const char* kGraphIcon = "assets/Tablepilot_logo.ico";
inline constexpr const char* kDateFormat = "%d/%m/%Y";

/// The support sender address of the session report: the environment variable that sets it,
/// and the address used when it is unset or blank.
inline constexpr const char* kSupportEmailVariable = "ORVANTA_SUPPORT_EMAIL";
inline constexpr const char* kDefaultSupportEmail = "support@orvanta.example";

}  // namespace orvanta::live
