/*
 * Holds the hub in a QPointer, which turns null when the hub is deleted, so the next call makes a
 * new one.
 */
#include "app/models/platform_model.h"

#include <QCoreApplication>
#include <QPointer>

PlatformFFI &platformFFI() {
    static QPointer<PlatformFFI> hub;
    if (!hub) hub = new PlatformFFI({}, QCoreApplication::instance());
    return *hub;
}
