// The window bookkeeping's core operations over the window's event hub and its facade.
// Holds nothing but the hub.
#pragma once

#include "app/models/native_model.h"
#include "app/utils/window_core.h"

// Maps each window core operation to the facade method behind it. It caches no option, name or
// mode, so two calls in a row each ask the facade again.
class FacadeWindowCore : public WindowCore {
public:
    // Only binds the reference; the facade is not asked for until the first operation.
    explicit FacadeWindowCore(PlatformFFI &hub) : m_hub(hub) {}

    bool mainGetLocalBoolOptionSync(const QString &key) override;
    WindowCoreResult<QString> getLocalUiOption(const QString &key) override;
    QCoro::Task<WindowCoreResult<void>> setLocalUiOption(QString key, QString value) override;
    WindowCoreResult<QString> mainGetPeerUiOptionSync(const QString &id, const QString &key) override;
    WindowCoreResult<void> mainSetPeerUiOptionSync(const QString &id, const QString &key, const QString &value) override;
    WindowCoreResult<QString> restoreDisabledEnv() override;
    WindowCoreResult<void> setTerminalAdminEnv(const QString &value) override;
    WindowCoreResult<bool> isIncomingOnly() override;
    WindowCoreResult<bool> isOutgoingOnly() override;
    WindowCoreResult<QString> mainGetAppNameSync() override;
    QCoro::Task<WindowCoreResult<QString>> mainHandleRelayId(QString id) override;
    WindowCoreResult<QString> mainUriPrefixSync() override;
    QCoro::Task<WindowCoreResult<void>> sendUrlScheme(QString url) override;

private:
    // Fetched from the hub for each operation rather than stored, so this class keeps no facade
    // reference of its own that could go stale.
    bridge::HarbinetImpl &facade() { return m_hub.ffiBind(); }

    // Not owned: the hub must outlive this object, since every operation reaches the facade
    // through it.
    PlatformFFI &m_hub;
};

