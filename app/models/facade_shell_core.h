// The shell's core operations over the window's event hub and its facade. Holds nothing
// but the hub, so any part of the window may make one where it needs it.
#pragma once

#include "app/models/native_model.h"
#include "app/models/shell_core.h"

// Answers the shell's questions and settings by passing them to the facade reached through the
// hub. Calls returning a plain CoreResult give their answer at once; those returning a QCoro::Task
// must be awaited. The awaited ones take their arguments by value, so a caller's temporaries need
// not outlive the call.
class FacadeShellCore : public ShellCore {
public:
    explicit FacadeShellCore(PlatformFFI &hub) : m_hub(hub) {}

    CoreResult<QString> translate(const QString &name) override;

    QCoro::Task<CoreResult<QString>> mainGetOption(QString key) override;
    CoreResult<QString> mainGetOptionSync(const QString &key) override;
    QCoro::Task<CoreResult<void>> mainSetOption(QString key, QString value) override;
    CoreResult<QString> mainGetLocalOption(const QString &key) override;
    QCoro::Task<CoreResult<void>> mainSetLocalOption(QString key, QString value) override;
    CoreResult<bool> mainIsOptionFixed(const QString &key) override;
    CoreResult<QString> mainGetBuildinOption(const QString &key) override;
    QCoro::Task<CoreResult<void>> mainChangeTheme(QString dark) override;

    CoreResult<bool> isCustomClient() override;
    CoreResult<bool> isIncomingOnly() override;
    CoreResult<bool> isOutgoingOnly() override;
    QCoro::Task<CoreResult<bool>> isPresetPassword() override;
    CoreResult<std::int64_t> versionToNumber(const QString &v) override;
    CoreResult<QString> mainGetAppNameSync() override;
    CoreResult<bool> mainIsInstalled() override;
    QCoro::Task<CoreResult<bool>> mainCheckSuperUserPermission() override;

    CoreResult<QString> mainGetInputSource() override;
    QCoro::Task<CoreResult<void>> mainSetInputSource(QUuid sessionId, QString value) override;

    CoreResult<QString> mainGetPeerSync(const QString &id) override;
    CoreResult<QString> mainGetPeerOptionSync(const QString &id) override;

private:
    // Asks the hub at each use, so this object keeps no facade reference of its own.
    bridge::HarbinetImpl &facade() { return m_hub.ffiBind(); }

    // Borrowed, not owned: the hub must outlive this object and any of its tasks still running.
    // Being a reference, it also rules out assignment between instances.
    PlatformFFI &m_hub;
};
