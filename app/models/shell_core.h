// The core-library operations that the shell's state, helpers, translation, theme and
// tab controller call, named as the facade names them. The window's facade stands behind
// it (FacadeShellCore); tests give a fake. Sync operations return at once; async ones complete later on the
// window's UI thread.
#pragma once

#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <expected>

// A failed core operation, as its text form (for example "FfiException(E1, boom, null)").
struct CoreError {
    QString message;
};

template <class T>
using CoreResult = std::expected<T, CoreError>;

class ShellCore {
public:
    virtual ~ShellCore() = default;

    // Always into Korean.
    virtual CoreResult<QString> translate(const QString &name) = 0;

    virtual QCoro::Task<CoreResult<QString>> mainGetOption(QString key) = 0;
    virtual CoreResult<QString> mainGetOptionSync(const QString &key) = 0;
    virtual QCoro::Task<CoreResult<void>> mainSetOption(QString key, QString value) = 0;
    virtual CoreResult<QString> mainGetLocalOption(const QString &key) = 0;
    virtual QCoro::Task<CoreResult<void>> mainSetLocalOption(QString key, QString value) = 0;
    virtual CoreResult<bool> mainIsOptionFixed(const QString &key) = 0;
    virtual CoreResult<QString> mainGetBuildinOption(const QString &key) = 0;
    virtual QCoro::Task<CoreResult<void>> mainChangeTheme(QString dark) = 0;

    virtual CoreResult<bool> isCustomClient() = 0;
    virtual CoreResult<bool> isIncomingOnly() = 0;
    virtual CoreResult<bool> isOutgoingOnly() = 0;
    virtual QCoro::Task<CoreResult<bool>> isPresetPassword() = 0;
    virtual CoreResult<std::int64_t> versionToNumber(const QString &v) = 0;
    virtual CoreResult<QString> mainGetAppNameSync() = 0;
    virtual CoreResult<bool> mainIsInstalled() = 0;
    virtual QCoro::Task<CoreResult<bool>> mainCheckSuperUserPermission() = 0;

    virtual CoreResult<QString> mainGetInputSource() = 0;
    virtual QCoro::Task<CoreResult<void>> mainSetInputSource(QUuid sessionId, QString value) = 0;

    virtual CoreResult<QString> mainGetPeerSync(const QString &id) = 0;
    // The peer's alias.
    virtual CoreResult<QString> mainGetPeerOptionSync(const QString &id) = 0;
};
