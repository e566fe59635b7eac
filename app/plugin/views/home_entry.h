// The home page's rows of the entries plug-ins registered: the title and a chevron, with
// hover and press feedback and no action of their own. UI thread only.
#pragma once

#include "app/models/dependency_registry.h"

#include <QList>
#include <QWidget>

// One row per entry of the window's `PluginUiManager`, in its order.
QList<QWidget *> pluginHomeEntries(DependencyRegistry &registry, QWidget *parent);
