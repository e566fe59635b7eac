// Steps of one owner that must not overlap (the whole-book pushes of one address book):
// each awaits its turn in the order it asked and holds it until the Turn it got goes.
// The turn passes on from the event loop, never inside the frame of the step that ends.
// The owner must outlive its waiters (they keep it alive); UI thread only.
#pragma once

#include <QObject>

#include <coroutine>
#include <deque>
#include <memory>

class Turns {
    struct State {
        bool busy = false;
        std::deque<std::coroutine_handle<>> waiting;
        QObject context;
        void release();
    };

public:
    class Turn {
    public:
        explicit Turn(std::weak_ptr<State> state) : m_state(std::move(state)) {}
        Turn(Turn &&other) noexcept : m_state(std::move(other.m_state)) { other.m_state.reset(); }
        Turn &operator=(Turn &&) = delete;
        ~Turn() {
            if (const auto state = m_state.lock()) state->release();
        }

    private:
        std::weak_ptr<State> m_state;
    };

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready();
        void await_suspend(std::coroutine_handle<> handle) { state->waiting.push_back(handle); }
        Turn await_resume() { return Turn(state); }
    };
    Awaiter take() { return Awaiter{m_state}; }

    // A step holds the turn or waits for it.
    bool busy() const { return m_state->busy; }
    int waiting() const { return static_cast<int>(m_state->waiting.size()); }

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
