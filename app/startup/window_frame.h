// How start-up sets up a window's frame in its own process, with Qt.
#pragma once

class QWidget;

// The window moves only by App's own bar (the tab bar's drag, the connection manager's
// title bar): the platform's title bar is hidden, so its frame offers no move.
void disableWindowMovable(QWidget *window);
