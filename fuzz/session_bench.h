// Session bundles for the App targets, as a window's start-up makes them but with no
// window: the window's event hub bound to the core stand-in once per process (its state in
// a folder of its own), and per input a fresh registry, hand-driven timers and a bundle
// with the start-up's canvas, cursor and file models. The stand-in's journal is forgotten
// after each input, so a long run does not grow it.
#pragma once

#include "app/consts/window_identity.h"
#include "app/models/session/cursor_images.h"
#include "app/models/session/model.h"
#include "app/test_support/fake_ui_timers.h"

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <memory>

namespace harbinet_fuzz {

// The window's event hub over the core stand-in, bound once per process.
PlatformFFI &stand_in_hub();

class SessionBench {
public:
    // The peer the bundles are for: not nine digits, so no simulated peer answers for it.
    static inline const QString kPeer = QStringLiteral("12345678");

    // The window kind the next bundle lives in.
    explicit SessionBench(DesktopType role);
    ~SessionBench();
    SessionBench(const SessionBench &) = delete;
    SessionBench &operator=(const SessionBench &) = delete;

    FFI &bundle() { return *m_bundle; }
    DependencyRegistry &registry() { return m_registry; }
    // Hands the event to the bundle's dispatcher as the session stream does, then lets
    // what it started run, the timers included.
    void dispatch(nlohmann::ordered_json event);
    // Lets the started steps run: the core's answers, posted steps, then the timers' turns.
    void settle();

private:
    DependencyRegistry m_registry;
    FakeUiTimers m_timers;
    WindowCursors m_cursors;
    std::unique_ptr<FFI> m_bundle;
};

}  // namespace harbinet_fuzz
