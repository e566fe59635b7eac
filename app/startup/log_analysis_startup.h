// Start-up of the log-analysis result window. It binds no core library and registers
// no global event handler.
#pragma once

#include <QtGlobal>

class QWidget;

// The shown window; its owner is the caller.
QWidget *runLogAnalysisResultWindow(qint64 windowId);
