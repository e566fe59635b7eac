// The custom scale of a session's view: a whole percent, stored per session as the text
// of the integer in the session UI option "custom_scale_percent".
#pragma once

#include <QString>

#include <optional>

inline constexpr int kMinCustomScalePercent = 5;
inline constexpr int kMaxCustomScalePercent = 1000;
inline constexpr int kDefaultCustomScalePercent = 100;
inline const QString kCustomScalePercentOption = QStringLiteral("custom_scale_percent");

int clampCustomScalePercent(int percent);
// 100 when the text is missing or not an integer, then clamped.
int parseCustomScalePercent(const std::optional<QString> &text);
double percentToScale(int percent);
