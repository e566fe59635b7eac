// The main window's peer views: their shared values and the services they use, made once
// per window from its context and kept in its registry, so every rebuilt home page shows
// the same search, sort and card form. UI thread only.
#pragma once

#include "app/common/views/peers/peer_views_context.h"

class WindowContext;

struct PeerViewsWindow {
    PeerViewsShared shared;
    PeerViewsContext context;
};

// Made at the first call; null before the window's global bundle exists.
PeerViewsContext *peerViewsOf(WindowContext &w);
// The peer tab page of the main window's home, or an empty area when it cannot be made.
QWidget *makePeerTabPage(WindowContext &w, QWidget *parent, bool isAgentMode, std::function<void()> settingsAction);
