// The start-up steps every window form but the log-analysis result runs first.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>

class WindowContext;

// Binds the core library through the window's event hub for the app type, makes the main
// window's account side when asked (before the global bundle, which holds its user model),
// makes the window's global session bundle, reads the platform's brightness and the
// device's own ID, registers the window's global event handlers and starts telling the
// host the window theme.
QCoro::Task<> initEnv(WindowContext &w, QString appType, bool withMainAccount = false);
