/*
 * Makes a window frameless; Qt hides a visible widget on this change.
 */
#include "app/startup/window_frame.h"

#include <QWidget>

void disableWindowMovable(QWidget *window) {
    if (window) window->setWindowFlag(Qt::FramelessWindowHint);
}
