// The root of every window: one top-level widget whose home view, made by a builder,
// fills it, and the window's overlay (dialogs, toasts) above it, drawn in the window's
// theme. The root is the window's refresh wrapper: a rebuild makes the home again from
// its builder in the current language and theme.
#pragma once

#include <functional>

class QString;
class QWidget;
class WindowContext;

using HomeBuilder = std::function<QWidget *()>;

// Builds the root, makes it the window's root window and returns it (not yet shown).
QWidget *runApp(WindowContext &w, const QString &title, HomeBuilder buildHome, const char *name);

// A page that only shows its title: the simple support home's stand-in while the
// window has no global bundle.
QWidget *titledPage(const char *title, const char *pageName);
