#include "app/models/turns.h"

#include <QTimer>

bool Turns::Awaiter::await_ready() {
    if (state->busy) return false;
    state->busy = true;
    return true;
}

void Turns::State::release() {
    if (waiting.empty()) {
        busy = false;
        return;
    }
    // Still busy: the turn goes straight to the next in line.
    const std::coroutine_handle<> next = waiting.front();
    waiting.pop_front();
    QTimer::singleShot(0, &context, [next] { next.resume(); });
}
