// The core library's process state: what the host loads once into a process and every
// entry reaches. Entries are C functions without a context, so this is the one
// process-wide object of the stand-in; everything else is one of its members.
#pragma once

#include <atomic>

#include "contract/native_message.h"
#include "platform/core/control_state.h"
#include "platform/core/stand_in.h"

namespace core {

class Library {
public:
    // Made on first use and never destroyed: the worker thread may still be posting
    // while the process's static objects are torn down.
    static Library &process();

    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    // The post function the UI runtime handed over, or null before it did.
    NativePostFn postFunction() const { return m_post.load(); }
    void setPostFunction(NativePostFn post) { m_post.store(post); }

    ControlState &control() { return m_control; }
    StandIn &standIn() { return m_standIn; }

private:
    Library();

    std::atomic<NativePostFn> m_post{nullptr};
    ControlState m_control;
    StandIn m_standIn;
};

}  // namespace core
