/*
 * Works out from the launch arguments what this process is and keeps the answer in one
 * process-wide value. The parser itself is free of side effects: it returns an identity, and the
 * getters show it only after setWindowIdentity has stored it. Before that they return empty
 * values. Session windows take their kind from the JSON record in the third argument, and the kind
 * then decides the role.
 */
#include "app/consts/window_identity.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

namespace {

// Looked up by the enumerator's index, so the rows must stay in the order of the enum; a row out
// of place would give another type's name.
constexpr std::array<std::pair<WindowType, const char *>, 7> kWindowTypeNames{{
    {WindowType::Main, "Main"},
    {WindowType::RemoteDesktop, "RemoteDesktop"},
    {WindowType::FileTransfer, "FileTransfer"},
    {WindowType::ViewCamera, "ViewCamera"},
    {WindowType::PortForward, "PortForward"},
    {WindowType::Terminal, "Terminal"},
    {WindowType::Unknown, "Unknown"},
}};

// Also indexed by the enumerator's value, so a new role needs its row at the same place as in the
// enum.
constexpr std::array<std::pair<DesktopType, const char *>, 7> kDesktopTypeNames{{
    {DesktopType::main, "main"},
    {DesktopType::remote, "remote"},
    {DesktopType::fileTransfer, "fileTransfer"},
    {DesktopType::viewCamera, "viewCamera"},
    {DesktopType::portForward, "portForward"},
    {DesktopType::terminal, "terminal"},
    {DesktopType::cm, "cm"},
}};

// The instance's identity: the window identity values the system names, set by start-up.
WindowIdentity g_identity{{}, std::nullopt, std::nullopt, std::nullopt};

using Json = nlohmann::ordered_json;

// The argument record; an empty text, or one that is not a JSON object, gives an empty one.
Json windowRecord(const QStringList &args) {
    if (args.size() < 3 || args[2].isEmpty()) return Json::object();
    // With exceptions switched off, a text that does not parse gives a discarded value, which is
    // not an object and so falls to the empty record below.
    Json record = Json::parse(args[2].toStdString(), nullptr, false);
    return record.is_object() ? record : Json::object();
}

std::optional<DesktopType> sessionDesktopType(WindowType type) {
    switch (type) {
    case WindowType::RemoteDesktop: return DesktopType::remote;
    case WindowType::FileTransfer: return DesktopType::fileTransfer;
    case WindowType::ViewCamera: return DesktopType::viewCamera;
    case WindowType::PortForward: return DesktopType::portForward;
    case WindowType::Terminal: return DesktopType::terminal;
    case WindowType::Main:
    case WindowType::Unknown: break;
    }
    return std::nullopt;  // such a record starts no window
}

}  // namespace

int windowTypeIndex(WindowType type) { return static_cast<int>(type); }

WindowType windowTypeFromIndex(qint64 index) {
    // Compared as a 64-bit number before the cast, so a huge index cannot wrap into the valid
    // range.
    if (index < 0 || index >= windowTypeIndex(WindowType::Unknown)) return WindowType::Unknown;
    return static_cast<WindowType>(index);
}

QString windowTypeName(WindowType type) { return QString::fromLatin1(kWindowTypeNames[windowTypeIndex(type)].second); }

QString windowTypeText(WindowType type) { return QStringLiteral("WindowType.") + windowTypeName(type); }

std::optional<WindowType> windowTypeFromName(QStringView name) {
    for (const auto &[type, typeName] : kWindowTypeNames)
        if (name == QLatin1String(typeName)) return type;
    return std::nullopt;
}

QString desktopTypeName(DesktopType type) {
    return QString::fromLatin1(kDesktopTypeNames[static_cast<std::size_t>(type)].second);
}

QString desktopTypeText(DesktopType type) { return QStringLiteral("DesktopType.") + desktopTypeName(type); }

WindowIdentity windowIdentityFromLaunchArgs(const QStringList &args) {
    WindowIdentity identity;
    const bool multiWindow = !args.isEmpty() && args[0] == QLatin1String("multi_window");
    const Json record = multiWindow ? windowRecord(args) : Json::object();
    const Json type = record.value("type", Json());
    // Must come before the first assignment to identity, as this kind is to leave all members
    // unset.
    if (multiWindow && args.size() > 2 && type == "log_analysis_result") return identity;

    identity.bootArgs = args;
    if (multiWindow) {
        bool isNumber = false;
        const qint64 number = args.size() > 1 ? args[1].toLongLong(&isNumber) : 0;
        if (isNumber) identity.windowId = number;
        // Only a JSON integer counts: the text "1" becomes -1 here and therefore Unknown, while 1
        // gives RemoteDesktop.
        identity.windowType = windowTypeFromIndex(type.is_number_integer() ? type.get<qint64>() : -1);
        identity.desktopType = sessionDesktopType(*identity.windowType);
    } else if (!args.isEmpty() && args[0] == QLatin1String("--cm")) {
        // Tested before "--install", so "--cm" in first place wins when both are given.
        identity.desktopType = DesktopType::cm;
    } else if (!args.contains(QLatin1String("--install"))) {
        identity.desktopType = DesktopType::main;
    }
    return identity;
}

void setWindowIdentity(WindowIdentity identity) { g_identity = std::move(identity); }

// Returns a reference into the stored identity, so a later setWindowIdentity changes what its
// holder sees.
const QStringList &kBootArgs() { return g_identity.bootArgs; }
std::optional<qint64> thisWindowId() { return g_identity.windowId; }
std::optional<WindowType> thisWindowType() { return g_identity.windowType; }
std::optional<DesktopType> thisDesktopType() { return g_identity.desktopType; }
