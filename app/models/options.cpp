/*
 * Translates between the core's text options and bools, and wraps the core calls that need this
 * translation. option2bool and bool2option must agree: what one writes for a key, the empty text
 * included, the other must read back as the same bool. What is written also depends on whether the
 * client is a custom one, an answer that CommonHelpers asks of the core and then keeps.
 * Synchronous reads log a failure and go on with a fallback value, while the awaited option calls
 * hand the error to their caller.
 */
#include "app/models/options.h"

#include "app/models/state_model.h"

#include <QLoggingCategory>

#include <array>
#include <utility>

namespace {

Q_LOGGING_CATEGORY(lcCommon, "app.common")

const QString kYes = QStringLiteral("Y");
const QString kNo = QStringLiteral("N");
const QString kAllowPrefix = QStringLiteral("allow-");
const QString kEnablePrefix = QStringLiteral("enable-");

// Media and recording switches begin with "enable-" and still default to off.
bool isOffByDefaultEnable(const QString &key) {
    return key == QLatin1String("enable-audio") || key == QLatin1String("enable-camera") ||
           key == QLatin1String("enable-record-session");
}

// These keys read like the group above but are stored differently when off: as the default "no"
// value, which is empty in an ordinary build, and not as "N".
bool isYKeyOutsideEnable(const QString &key) {
    return key.startsWith(kAllowPrefix) || key == QLatin1String("stop-service") ||
           key == QLatin1String("direct-server") || key == QLatin1String("force-always-relay");
}

// The two punch switches are stored explicitly even though they default to on.
bool isExplicitEnable(const QString &key) {
    return key == QLatin1String("enable-udp-punch") || key == QLatin1String("enable-ipv6-punch");
}

}  // namespace

bool option2bool(const QString &key, const QString &value) {
    // An empty or unknown text is false for these keys and true for the others: "" gives false for
    // "allow-x" and true for "enable-x".
    if (isOffByDefaultEnable(key) || isYKeyOutsideEnable(key)) return value == kYes;
    return value != kNo;
}

OptionDefaults OptionDefaults::forClient(bool customClient) {
    // All members stay empty, so an option at its default is stored as the empty text.
    if (!customClient) return {};
    return {kYes, kNo, QStringLiteral(","), QStringLiteral("custom"), QStringLiteral("default")};
}

// The order of the tests matters: "enable-audio" also begins with "enable-" and would be stored as
// empty when on, which reads back as false. In an ordinary build "enable-x" on is "" and off is
// "N", while "allow-x" on is "Y" and off is "".
QString bool2option(const QString &key, bool value, const OptionDefaults &defaults) {
    if (isOffByDefaultEnable(key)) return value ? kYes : kNo;
    if (key.startsWith(kEnablePrefix) && !isExplicitEnable(key)) return value ? defaults.yes : kNo;
    if (isYKeyOutsideEnable(key)) return value ? kYes : defaults.no;
    return value ? kYes : kNo;
}

CommonHelpers::CommonHelpers(ShellCore &core, ShowWindowAgain showWindowAgain)
    : m_core(core), m_showWindowAgain(std::move(showWindowAgain)) {}

bool CommonHelpers::isCustomClient() {
    if (m_isCustomClient) return *m_isCustomClient;
    const auto answer = m_core.isCustomClient();
    if (!answer) {
        qCWarning(lcCommon).noquote() << "is_custom_client failed: " << answer.error().message;
        return false;  // asked again next time
    }
    // Only a successful answer is kept, so one early failure does not fix the wrong kind of client
    // for the window's life.
    m_isCustomClient = *answer;
    return *answer;
}

QString CommonHelpers::appName() {
    // An empty name, which is also what a failed read gives, is not taken as cached, and the next
    // call asks again.
    if (m_appName.isEmpty()) m_appName = readSync(m_core.mainGetAppNameSync(), "main_get_app_name_sync", {});
    return m_appName;
}

// A failure turns into the empty text, so the bool readers built on it fall back to the key's
// default state.
QString CommonHelpers::readSync(const CoreResult<QString> &value, const char *operation, const QString &key) const {
    if (value) return *value;
    qCWarning(lcCommon).noquote() << operation << "(" << key << ") failed: " << value.error().message;
    return {};
}

QCoro::Task<CoreResult<bool>> CommonHelpers::mainGetBoolOption(QString key) {
    const auto value = co_await m_core.mainGetOption(key);
    if (!value) co_return std::unexpected(value.error());
    co_return option2bool(key, *value);
}

bool CommonHelpers::mainGetBoolOptionSync(const QString &key) {
    return option2bool(key, readSync(m_core.mainGetOptionSync(key), "main_get_option_sync", key));
}

QCoro::Task<CoreResult<void>> CommonHelpers::mainSetBoolOption(QString key, bool value) {
    // Worked out before the call because the key is moved away there.
    QString stored = bool2option(key, value);
    co_return co_await m_core.mainSetOption(std::move(key), std::move(stored));
}

bool CommonHelpers::mainGetLocalBoolOptionSync(const QString &key) {
    return option2bool(key, readSync(m_core.mainGetLocalOption(key), "main_get_local_option", key));
}

QCoro::Task<CoreResult<void>> CommonHelpers::mainSetLocalBoolOption(QString key, bool value) {
    QString stored = bool2option(key, value);
    co_return co_await m_core.mainSetLocalOption(std::move(key), std::move(stored));
}

bool CommonHelpers::isOptionFixed(const QString &key) {
    const auto fixed = m_core.mainIsOptionFixed(key);
    if (fixed) return *fixed;
    qCWarning(lcCommon).noquote() << "main_is_option_fixed(" << key << ") failed: " << fixed.error().message;
    // A failed question counts as not fixed.
    return false;
}

bool CommonHelpers::whitelistNotEmpty() {
    const QString whitelist = readSync(m_core.mainGetOptionSync(QStringLiteral("whitelist")),
                                       "main_get_option_sync", QStringLiteral("whitelist"));
    // A lone comma is what a custom client stores for an empty list, so it counts as empty too.
    return !whitelist.isEmpty() && whitelist != QLatin1String(",");
}

// The option is the reverse of the argument: stopping stores "Y", while starting stores "" in an
// ordinary build and "N" in a custom client. When the core cannot say whether the App is
// installed, nothing is written.
QCoro::Task<> CommonHelpers::start_service(bool isStart) {
    const auto installed = m_core.mainIsInstalled();
    if (!installed) {
        qCWarning(lcCommon).noquote() << "main_is_installed failed: " << installed.error().message;
        co_return;
    }
    const Alive alive(this);
    // An App that is not installed skips the question and goes straight to the write.
    if (*installed && !co_await callMainCheckSuperUserPermission()) co_return;
    if (!alive) co_return;
    // Not awaited: the switch shows the new state at once, the write lands later.
    auto write = mainSetBoolOption(QStringLiteral("stop-service"), !isStart);
    Q_UNUSED(write);
}

QCoro::Task<bool> CommonHelpers::callMainCheckSuperUserPermission() {
    // The window, these helpers with it, may end while the system asks the user.
    const Alive alive(this);
    const auto granted = co_await m_core.mainCheckSuperUserPermission();
    if (!alive) co_return false;
    // Done before the answer is looked at, so the window comes back after a refusal or an error as
    // well.
    if (m_showWindowAgain) {
        co_await m_showWindowAgain();
        if (!alive) co_return false;
    }
    if (!granted) {
        qCWarning(lcCommon).noquote() << "main_check_super_user_permission failed: " << granted.error().message;
        co_return false;
    }
    co_return *granted;
}

std::int64_t CommonHelpers::versionCmp(const QString &v1, const QString &v2) {
    const auto number = [this](const QString &version) -> std::int64_t {
        const auto n = m_core.versionToNumber(version);
        if (n) return *n;
        qCWarning(lcCommon).noquote() << "version_to_number(" << version << ") failed: " << n.error().message;
        // A version that cannot be converted counts as 0, so two such versions compare as equal.
        return 0;
    };
    return number(v1) - number(v2);
}

bool CommonHelpers::isInputSourceUi(StateGlobal &state) {
    return state.getInputSource() == StateGlobal::kInputSourceUi;
}
