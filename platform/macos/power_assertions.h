// Stand-in for the macOS power assertions that keep the display awake: an assertion is
// created with a reason, held by its ID and released by it. This machine has no such
// service, so the stand-in only counts the assertions held and logs each request; nothing
// here touches the machine's own power settings.
#pragma once

#include <cstdint>
#include <string>

namespace macos {

using PowerAssertionId = std::uint32_t;
inline constexpr PowerAssertionId kNoPowerAssertion = 0;

PowerAssertionId createDisplayAwakeAssertion(const std::string &reason);
// An ID that is not held is ignored, as the system ignores it.
void releasePowerAssertion(PowerAssertionId id);
// The assertions held now, by every caller in this process.
int heldPowerAssertions();

}  // namespace macos
