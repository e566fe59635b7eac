// The outcome of an event handler that waits for nothing: its lambda returns this task
// rather than being a coroutine itself.
#pragma once

#include "app/models/native_model.h"

QCoro::Task<HandlerResult> handledAtOnce(HandlerResult result = {});
