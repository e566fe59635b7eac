// Whether the launcher carries the support parameters that put the main window into
// simple support mode.
#pragma once

#include <QString>

#include <functional>

// VELTO_APPNAME (else HARBINET_APPNAME) or the running executable's file name holds
// "agentid=", "id=" or "certno=" (in any case). A null `environment` reads the process
// environment; an empty `executablePath` takes the running executable.
bool hasAgentIdInFilename(const std::function<QString(const char *)> &environment, const QString &executablePath);
bool hasAgentIdInFilename();
// The name as the log shows it: the value of each key that carries a support code
// ("certnum=", in any case) up to the next "-" or "," becomes "***".
QString maskedSupportName(const QString &name);
