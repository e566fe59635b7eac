// Start-up of the log-analysis result window. It binds no core library and registers no
// event handler: it meets the remote window that opened it only through the window
// methods "logAnalysisResult.update" (its own) and "logAnalysis.command" (the owner's).
#pragma once

#include "app/utils/platform_channel.h"

#include <QtGlobal>

class QWidget;
class UiTimers;

// The shown window; its owner is the caller. `timers`: none, the window's Qt timers.
QWidget *runLogAnalysisResultWindow(qint64 windowId, HostBinding host = HostBinding::fromProcess(), UiTimers *timers = nullptr);
