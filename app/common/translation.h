// translate: every text App shows goes through it, to Korean: the built-in table first,
// then the core library. Synchronous, stateless; UI thread of the calling window.
#pragma once

#include "app/models/shell_core.h"

#include <QString>

// A value inside a text is written between braces, "upgrade_..._to_{1.1.10}_tip": the
// first brace pair selects the key with "{}" and its contents fill the slot.
QString translate(const QString &text, ShellCore &core);
// The same through the window's event hub.
QString translate(const QString &text);
