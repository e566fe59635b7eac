// The main window's answer to a change of the platform's brightness, which the host
// reports.
#pragma once

#include "app/models/shell_core.h"

#include <QCoro/QCoroTask>

class MyTheme;
class QApplication;
class WindowContext;

// Under the system preference the window draws itself in the new brightness and tells
// the core library; the stored preference stays "system". Under any other preference
// nothing happens.
QCoro::Task<CoreResult<void>> followPlatformBrightness(MyTheme &theme, ShellCore &core, QApplication *app, bool dark);

// The main window follows the host's brightness changes from now on.
void listenToPlatformBrightness(WindowContext &w);
