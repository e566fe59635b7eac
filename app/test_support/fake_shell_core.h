// A ShellCore for tests: answers come from plain maps the test fills, and every call
// that writes is written down, so a test can check what reached the core.
#pragma once

#include "app/models/shell_core.h"

#include <QHash>
#include <QStringList>

#include <optional>
#include <utility>

// Setters store into the same fields the getters read, so a value written through the interface is
// seen by the next read. A key the test did not fill gives the QHash default: an empty string,
// false or 0. The coroutines here await nothing and QCoro tasks start at once, so a call is logged
// and stored before the caller gets its task back.
class FakeShellCore : public ShellCore {
public:
    QHash<QString, QString> translations;  // name -> the core's Korean answer
    QHash<QString, QString> options;
    QHash<QString, QString> localOptions;
    QHash<QString, QString> buildinOptions;
    QHash<QString, bool> fixedOptions;
    QHash<QString, std::int64_t> versionNumbers;
    QHash<QString, QString> peers;        // id -> peer record JSON
    QHash<QString, QString> peerAliases;  // id -> alias
    bool customClient = false;
    bool incomingOnly = false;
    bool outgoingOnly = false;
    bool installed = false;
    bool superUserGranted = true;
    std::optional<bool> presetPassword = false;  // none: the call fails
    QString appName = QStringLiteral("Velto");
    QString inputSource = QStringLiteral("Input source 1");
    std::optional<CoreError> failSync;  // when set, the sync reads fail with it

    QStringList calls;  // "name(arg, ...)" for every call that writes or asks a person
    int translateCalls = 0;

    // Answers without going through read(), so failSync does not affect it; a name with no entry
    // gives an empty string, not the name itself.
    CoreResult<QString> translate(const QString &name) override {
        ++translateCalls;
        return translations.value(name);
    }
    // Unlike the sync read below, this one ignores failSync, so a test can fail one path and keep
    // the other working.
    QCoro::Task<CoreResult<QString>> mainGetOption(QString key) override { co_return options.value(key); }
    CoreResult<QString> mainGetOptionSync(const QString &key) override { return read(options.value(key)); }
    QCoro::Task<CoreResult<void>> mainSetOption(QString key, QString value) override {
        // The two-argument arg() fills both places in one pass, so a key that itself contains "%2"
        // is logged as it is. Key "a" with value "b" gives "main_set_option(a, b)".
        calls << QStringLiteral("main_set_option(%1, %2)").arg(key, value);
        options[key] = value;
        co_return CoreResult<void>{};
    }
    CoreResult<QString> mainGetLocalOption(const QString &key) override { return read(localOptions.value(key)); }
    QCoro::Task<CoreResult<void>> mainSetLocalOption(QString key, QString value) override {
        calls << QStringLiteral("main_set_local_option(%1, %2)").arg(key, value);
        localOptions[key] = value;
        co_return CoreResult<void>{};
    }
    CoreResult<bool> mainIsOptionFixed(const QString &key) override { return read(fixedOptions.value(key)); }
    CoreResult<QString> mainGetBuildinOption(const QString &key) override { return read(buildinOptions.value(key)); }
    QCoro::Task<CoreResult<void>> mainChangeTheme(QString dark) override {
        // Only logged: no field holds the theme, so a test checks it through `calls`.
        calls << QStringLiteral("main_change_theme(%1)").arg(dark);
        co_return CoreResult<void>{};
    }
    CoreResult<bool> isCustomClient() override {
        // This read is logged too, so a test that compares the whole of `calls` has to expect an
        // entry for each time it is asked.
        calls << QStringLiteral("is_custom_client()");
        return read(customClient);
    }
    CoreResult<bool> isIncomingOnly() override { return read(incomingOnly); }
    CoreResult<bool> isOutgoingOnly() override { return read(outgoingOnly); }
    QCoro::Task<CoreResult<bool>> isPresetPassword() override {
        // Failure here is chosen by emptying presetPassword; failSync plays no part.
        if (!presetPassword) co_return std::unexpected(CoreError{QStringLiteral("FfiException(E1, boom, null)")});
        co_return *presetPassword;
    }
    CoreResult<std::int64_t> versionToNumber(const QString &v) override { return read(versionNumbers.value(v)); }
    CoreResult<QString> mainGetAppNameSync() override {
        calls << QStringLiteral("main_get_app_name_sync()");
        return read(appName);
    }
    CoreResult<bool> mainIsInstalled() override { return read(installed); }
    QCoro::Task<CoreResult<bool>> mainCheckSuperUserPermission() override {
        calls << QStringLiteral("main_check_super_user_permission()");
        co_return superUserGranted;
    }
    CoreResult<QString> mainGetInputSource() override {
        calls << QStringLiteral("main_get_input_source()");
        return read(inputSource);
    }
    QCoro::Task<CoreResult<void>> mainSetInputSource(QUuid sessionId, QString value) override {
        // The session id is logged without braces, so an expected string must leave them out as
        // well.
        calls << QStringLiteral("main_set_input_source(%1, %2)").arg(sessionId.toString(QUuid::WithoutBraces), value);
        inputSource = value;
        co_return CoreResult<void>{};
    }
    CoreResult<QString> mainGetPeerSync(const QString &id) override { return read(peers.value(id)); }
    CoreResult<QString> mainGetPeerOptionSync(const QString &id) override {
        return read(peerAliases.value(id));
    }

private:
    template <class T>
    CoreResult<T> read(T value) const {
        // The error is copied, not consumed, so reads keep failing until the test resets failSync.
        // Callers that log do so before they come here, which leaves a failed call in `calls` as
        // well.
        if (failSync) return std::unexpected(*failSync);
        return value;
    }
};
