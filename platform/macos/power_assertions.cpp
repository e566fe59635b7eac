/*
 * Hands out increasing IDs and keeps those still held in one process-wide list, whose size is the
 * count. Nothing here takes a lock, so callers must not overlap their calls from different
 * threads.
 */
#include "platform/macos/power_assertions.h"

#include <QLoggingCategory>

#include <algorithm>
#include <vector>

namespace macos {
namespace {

Q_LOGGING_CATEGORY(lcPowerAssertions, "macos.power")

std::vector<PowerAssertionId> &held() {
    static std::vector<PowerAssertionId> ids;
    return ids;
}

}  // namespace

PowerAssertionId createDisplayAwakeAssertion(const std::string &reason) {
    static PowerAssertionId last = kNoPowerAssertion;
    // After 4294967295 the counter wraps to 0, which means no assertion, so it steps on to 1.
    if (++last == kNoPowerAssertion) ++last;
    held().push_back(last);
    qCInfo(lcPowerAssertions) << "display kept awake:" << reason.c_str();
    return last;
}

void releasePowerAssertion(PowerAssertionId id) {
    auto &ids = held();
    const auto it = std::ranges::find(ids, id);
    if (it == ids.end()) return;
    ids.erase(it);
    qCInfo(lcPowerAssertions) << "display may sleep again";
}

int heldPowerAssertions() { return static_cast<int>(held().size()); }

}  // namespace macos
