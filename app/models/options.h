// The option truth rule, the bool wrappers over the core's option operations, and the
// per-window answers they depend on (custom client, application name). One
// CommonHelpers per window, owned by its start-up; UI thread only.
#pragma once

#include "app/models/shell_core.h"
#include "app/utils/alive.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>

class StateGlobal;

// Y-keys ("allow-…", "stop-service", "direct-server", "force-always-relay",
// "enable-audio", "enable-camera", "enable-record-session") are true exactly for "Y";
// every other key is true unless it is "N".
bool option2bool(const QString &key, const QString &value);

// The values a custom client stores where an ordinary build leaves the option empty.
struct OptionDefaults {
    QString yes, no, whitelist, accessMode, lang;
    static OptionDefaults forClient(bool customClient);
};

QString bool2option(const QString &key, bool value, const OptionDefaults &defaults);

class CommonHelpers {
public:
    // Shows this window again after a system prompt may have hidden or deactivated it.
    using ShowWindowAgain = std::function<QCoro::Task<>()>;

    CommonHelpers(ShellCore &core, ShowWindowAgain showWindowAgain);

    bool isCustomClient();
    QString appName();
    OptionDefaults optionDefaults() { return OptionDefaults::forClient(isCustomClient()); }
    QString defaultOptionYes() { return optionDefaults().yes; }
    QString defaultOptionNo() { return optionDefaults().no; }
    QString defaultOptionWhitelist() { return optionDefaults().whitelist; }
    QString defaultOptionAccessMode() { return optionDefaults().accessMode; }
    QString defaultOptionLang() { return optionDefaults().lang; }

    QString bool2option(const QString &key, bool value) { return ::bool2option(key, value, optionDefaults()); }

    QCoro::Task<CoreResult<bool>> mainGetBoolOption(QString key);
    bool mainGetBoolOptionSync(const QString &key);
    QCoro::Task<CoreResult<void>> mainSetBoolOption(QString key, bool value);
    bool mainGetLocalBoolOptionSync(const QString &key);
    QCoro::Task<CoreResult<void>> mainSetLocalBoolOption(QString key, bool value);
    bool isOptionFixed(const QString &key);
    bool whitelistNotEmpty();

    // Starts or stops the service through the option "stop-service"; an installed App
    // asks for administrator rights first and writes nothing when they are refused.
    QCoro::Task<> start_service(bool isStart);
    QCoro::Task<bool> callMainCheckSuperUserPermission();

    // Negative when v1 is older than v2, 0 when equal, positive when newer.
    std::int64_t versionCmp(const QString &v1, const QString &v2);
    bool isInputSourceUi(StateGlobal &state);

    // The helpers' own waits end without effect once the helpers are gone.
    const LifeToken &lifetime() const { return m_lifetime; }

private:
    QString readSync(const CoreResult<QString> &value, const char *operation, const QString &key) const;

    ShellCore &m_core;
    ShowWindowAgain m_showWindowAgain;
    std::optional<bool> m_isCustomClient;
    QString m_appName;
    LifeToken m_lifetime;
};
