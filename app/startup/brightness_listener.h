// The main window's answer to a change of the platform's brightness.
#pragma once

#include "app/models/shell_core.h"

#include <QCoro/QCoroTask>
#include <QObject>

class MyTheme;
class QApplication;
class QWidget;
class WindowContext;

// Under the system preference the window draws itself in the new brightness and tells
// the core library; the stored preference stays "system". Under any other preference
// nothing happens.
QCoro::Task<CoreResult<void>> followPlatformBrightness(MyTheme &theme, ShellCore &core, QApplication *app, bool dark);

// Hears the platform's brightness changes for the main window; a child of the window.
class BrightnessListener : public QObject {
public:
    BrightnessListener(WindowContext &w, QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    WindowContext &m_w;
};
