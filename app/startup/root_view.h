// The root of every window: one top-level widget with its home view filling it and the
// window's overlay (dialogs, toasts) above it, drawn in the window's theme.
#pragma once

class QString;
class QWidget;
class WindowContext;

// Builds the root, makes it the window's root window and returns it (not yet shown).
QWidget *runApp(WindowContext &w, const QString &title, QWidget *home, const char *name);

// Until their own pages land, the connection manager, the install page, the simple
// support home and the log-analysis result show their titles.
QWidget *titledPage(const char *title, const char *pageName);
