// Start-up of the install page: binds the core as "main" and shows the page centred.
#pragma once

#include <QCoro/QCoroTask>

class WindowContext;

QCoro::Task<> runInstallPage(WindowContext &w);
