// Lets a coroutine wait for a dialog's outcome; await it as a named variable, since
// GCC 12 destroys a temporary awaiter twice. The outcome is delivered on the window's
// event loop after the dialog has left the screen. UI thread only.
#pragma once

#include "app/common/views/overlay_dialog_manager.h"

#include <coroutine>
#include <memory>

struct DialogAwaiter {
    DialogFuture future;
    std::shared_ptr<DialogOutcome> result = std::make_shared<DialogOutcome>(DialogResult{});

    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> waiting) {
        future.then([result = result, waiting](const DialogOutcome &outcome) {
            *result = outcome;
            waiting.resume();
        });
    }
    DialogOutcome await_resume() const { return *result; }
};

inline DialogAwaiter awaitDialog(DialogFuture future) { return DialogAwaiter{std::move(future)}; }
