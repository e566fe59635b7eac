// The support agent's view as the main window builds it: its requests go out on the
// window's account network, its connections through the window's connector. UI thread only.
#pragma once

class QWidget;
class WindowContext;

// The Custom Remote tab's view, also the whole peer area in the agent start mode; a plain
// placeholder in a window without an account side.
QWidget *makeCustomRemoteView(WindowContext &w, QWidget *parent);
