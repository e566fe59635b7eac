// Which window this UI instance is. Start-up sets the values once from the launch
// arguments, before any view is built; every other module only reads them. Each window
// is its own process, so these are the process's own.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

// Its index travels as the "type" member of window arguments, its name is used in
// option keys and texts, its text form ("WindowType." + name) in log lines.
enum class WindowType { Main, RemoteDesktop, FileTransfer, ViewCamera, PortForward, Terminal, Unknown };

// The role of an instance.
enum class DesktopType { main, remote, fileTransfer, viewCamera, portForward, terminal, cm };

int windowTypeIndex(WindowType type);
// Indexes outside 0 to 5 give Unknown.
WindowType windowTypeFromIndex(qint64 index);
QString windowTypeName(WindowType type);
QString windowTypeText(WindowType type);
std::optional<WindowType> windowTypeFromName(QStringView name);

QString desktopTypeName(DesktopType type);
QString desktopTypeText(DesktopType type);

struct WindowIdentity {
    QStringList bootArgs;
    std::optional<qint64> windowId;
    std::optional<WindowType> windowType;
    std::optional<DesktopType> desktopType;
    bool operator==(const WindowIdentity &) const = default;
};

// What start-up sets for an instance launched with `args` (the launch arguments without
// the program's name): a session window ("multi_window", number, argument record), the
// connection manager ("--cm" first), the install page (any "--install") or the main
// window. The log-analysis result window sets nothing.
WindowIdentity windowIdentityFromLaunchArgs(const QStringList &args);

// Once, by start-up (tests set it again for each case).
void setWindowIdentity(WindowIdentity identity);

const QStringList &kBootArgs();
// The number the host gave this session window; none in the main window, the connection
// manager and the install page.
std::optional<qint64> thisWindowId();
std::optional<WindowType> thisWindowType();
// None only in the install page.
std::optional<DesktopType> thisDesktopType();
