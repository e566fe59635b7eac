// The Security tab's "2FA" card: the second factor for incoming connections and, once one
// is set, the Telegram bot that can deliver its codes and the trusted devices that may skip
// it. The accounts' dialogs do the work; the card only decides when to open them. Built
// anew at every build of the tab, from what the core holds then; UI thread only.
#pragma once

#include <QFrame>

#include <functional>

struct SettingsServices;

inline constexpr int kSecondFactorTipDelayMs = 300;

// `rebuildTab` builds the whole tab again (after the current event): the card's refresh
// actions and the trusted-devices box run it, and it may run after the tab went.
QFrame *secondFactorCard(const SettingsServices &services, bool locked, std::function<void()> rebuildTab);
