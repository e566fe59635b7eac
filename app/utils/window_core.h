// The core-library operations that the window bookkeeping, window positions, the connect
// helper and URL links use, named as the facade names them. Start-up gives one over the
// window's facade (FacadeWindowCore); tests give a fake. UI thread only.
#pragma once

#include <QString>
#include <QCoro/QCoroTask>
#include <expected>

template <class T>
using WindowCoreResult = std::expected<T, QString>;

class WindowCore {
public:
    virtual ~WindowCore() = default;

    // The local option read as a flag by the option truth rule.
    virtual bool mainGetLocalBoolOptionSync(const QString &key) = 0;
    virtual WindowCoreResult<QString> getLocalUiOption(const QString &key) = 0;
    virtual QCoro::Task<WindowCoreResult<void>> setLocalUiOption(QString key, QString value) = 0;
    virtual WindowCoreResult<QString> mainGetPeerUiOptionSync(const QString &id, const QString &key) = 0;
    virtual WindowCoreResult<void> mainSetPeerUiOptionSync(const QString &id, const QString &key, const QString &value) = 0;
    // DISABLE_HARBINET_RESTORE_WINDOW_POSITION; empty when unset.
    virtual WindowCoreResult<QString> restoreDisabledEnv() = 0;
    // IS_TERMINAL_ADMIN: "Y" to open the next terminal elevated, empty to stop that.
    virtual WindowCoreResult<void> setTerminalAdminEnv(const QString &value) = 0;
    virtual WindowCoreResult<bool> isIncomingOnly() = 0;
    virtual WindowCoreResult<bool> isOutgoingOnly() = 0;
    virtual WindowCoreResult<QString> mainGetAppNameSync() = 0;
    virtual QCoro::Task<WindowCoreResult<QString>> mainHandleRelayId(QString id) = 0;
    virtual WindowCoreResult<QString> mainUriPrefixSync() = 0;
    virtual QCoro::Task<WindowCoreResult<void>> sendUrlScheme(QString url) = 0;
};
