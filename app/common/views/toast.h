// Short messages over the window: a toast sits in the window's root overlay for its
// timeout and takes no pointer input. Several can be on screen at once. UI thread only.
#pragma once

#include "app/common/views/window_ui.h"

#include <QString>

inline constexpr int kToastDefaultTimeoutMs = 3000;

// A success toast, by its text ("성공", or "successful" / "succeeded" in any case).
bool isSuccessToast(const QString &text);
// Shows the text as it is (callers translate it); without a root overlay, nothing.
QWidget *showToast(const WindowUi &ui, const QString &text, int timeoutMs = kToastDefaultTimeoutMs);
// The loading indicator in the toast's place, for the timeout.
QWidget *showLoadingToast(const WindowUi &ui, int timeoutMs);
// The toast of an error: the same toast with its text in red.
QWidget *showErrorToast(const WindowUi &ui, const QString &text, int timeoutMs = kToastDefaultTimeoutMs);
