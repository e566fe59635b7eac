/*
 * Clamps a custom scale percent, reads it from text and turns it into a factor, so percentToScale
 * gives 0.05 to 10 for any int.
 */
#include "app/utils/scale.h"

#include <algorithm>

int clampCustomScalePercent(int percent) { return std::clamp(percent, kMinCustomScalePercent, kMaxCustomScalePercent); }

int parseCustomScalePercent(const std::optional<QString> &text) {
    bool ok = false;
    const int parsed = text ? text->trimmed().toInt(&ok) : 0;
    return clampCustomScalePercent(ok ? parsed : kDefaultCustomScalePercent);
}

double percentToScale(int percent) {
    constexpr double kPercent = 100.0;
    return clampCustomScalePercent(percent) / kPercent;
}
