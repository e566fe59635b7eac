// Start-up of the main window: binds the core as "main", builds the home (the tabbed
// main page, or the simple support page), configures its frame and shows it unless a
// link or the launch arguments opened a session.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

class WindowContext;

struct MainWindowLaunch {
    std::function<QString(const char *)> environment;  // null: the process environment
    QString executablePath;                             // empty: the running executable
};

QCoro::Task<> runMainApp(WindowContext &w, MainWindowLaunch launch);
