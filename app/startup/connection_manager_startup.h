// Start-up of the connection manager window: binds the core as "cm", builds its page and
// prepares the window shown or hidden as the core's "hide_cm" configuration says.
#pragma once

#include <QCoro/QCoroTask>

class WindowContext;

QCoro::Task<> runConnectionManagerScreen(WindowContext &w);
