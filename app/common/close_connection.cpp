/*
 * Looks up the window's tab controller in the registry and lets it close the tab; when none is
 * found, it logs a warning and returns.
 */
#include "app/common/close_connection.h"

#include "app/common/tabs/desktop_tab_controller.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcClose, "app.common")
}

void closeConnection(const DependencyRegistry &registry, const std::optional<QString> &id) {
    const auto controller = registry.find<DesktopTabController>();
    if (!controller) {
        qCWarning(lcClose).noquote() << "closeConnection: " << controller.error();
        return;
    }
    (*controller)->closeBy(id);
}
