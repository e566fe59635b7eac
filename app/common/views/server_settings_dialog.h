// The "ID/Relay Server" dialog: the four server fields with their errors, OK storing them
// through setServerConfig, and the title's import and export buttons that move the whole
// configuration through the clipboard as its transfer text. Shown through the window's
// dialog manager; UI thread only.
#pragma once

#include "app/common/views/server_config.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

// The import (paste) and export (copy) buttons over the dialog's fields and errors.
QWidget *ServerConfigImportExportWidgets(ServerSettingsContext ctx, ServerConfigFields fields, std::shared_ptr<ServerConfigErrors> errors,
                                         QWidget *parent = nullptr);

// Reads the options and opens the dialog with them; `onSaved` runs after a successful OK.
QCoro::Task<> showServerSettings(ServerSettingsContext ctx, std::function<void()> onSaved = {});
// Opens the dialog with the values given; it ends when the dialog closes.
QCoro::Task<> showServerSettingsWithValue(ServerSettingsContext ctx, ServerConfig config, std::function<void()> onSaved = {});
