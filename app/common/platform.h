// Which platform App runs on, and the window sizes that follow from it: constants, since
// App is built for the macOS desktop only.
#pragma once

#include <QSize>

inline constexpr bool isMacOS = true;
inline constexpr bool isDesktop = true;
inline constexpr bool isWindows = false;
inline constexpr bool isLinux = false;
inline constexpr bool isMobile = false;
inline constexpr bool isIOS = false;
inline constexpr bool isAndroid = false;
inline constexpr bool isWeb = false;
inline constexpr bool isWebDesktop = false;
inline constexpr bool isWebOnLinux = false;
inline constexpr bool isWebOnWindows = false;
inline constexpr bool isWin10 = false;

inline constexpr QSize imcomingOnlyHomeSize{280, 300};

// The incoming-only home page adds the frame and the title bar to its content.
inline constexpr QSize getIncomingOnlyHomeSize(QSize stored = imcomingOnlyHomeSize) {
    return {stored.width() + 2, stored.height() + 38};
}
inline constexpr QSize getIncomingOnlySettingsSize() { return {768, 600}; }
