// The install window's page: the install folder, the shortcuts, the enterprise
// configuration and the licence notice, then install, run without installing, or cancel.
// The installation itself is the core library's. `InstallPage` is the window's root view
// (one tab in a tab frame); `InstallPageBody` is that tab's page and owns the choices.
// UI thread of the install window.
#pragma once

#include "app/common/tabs/desktop_tab_controller.h"
#include "app/desktop/pages/install_page_config.h"
#include "app/utils/platform_channel.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class DependencyRegistry;
class DesktopMultiWindow;
class DesktopTab;
class FFI;
class OverlayDialogManager;
class ShellCore;
class StateGlobal;
class TabWindow;
struct WindowUi;
class QVBoxLayout;

// The maker's privacy-policy page, which the licence link opens; a setting of the build.
inline constexpr char kPrivacyPolicyUrl[] = "https://www.harbinet.net/privacy";

// The file and folder pickers and the browser, as the page needs them; tests answer.
class InstallPlatform {
public:
    struct PickedFile {
        QString name;  // without folder
        QByteArray bytes;
        QString error{};  // why the file could not be read; empty when it was
    };
    virtual ~InstallPlatform() = default;
    // One file with the extension json; none when the user cancels.
    virtual void pickJsonFile(QWidget *parent, std::function<void(std::optional<PickedFile>)> done) = 0;
    // A folder, opened at `start`; none when the user cancels.
    virtual void pickFolder(QWidget *parent, QString start, std::function<void(std::optional<QString>)> done) = 0;
    virtual void openUrl(const QString &address) = 0;
};
// Qt's own file dialogs (opened without a nested event loop) and the default browser.
std::unique_ptr<InstallPlatform> makeInstallPlatform();

// An enterprise file is a few hundred bytes; a larger one is refused before it is read.
inline constexpr qint64 kMaxEnterpriseFileBytes = 1024 * 1024;
// The picked file's name and bytes, or why it cannot be read (it cannot be opened, or it
// is larger than the bound).
InstallPlatform::PickedFile readPickedJsonFile(const QString &path);

// The choice of the enterprise input dialog.
enum class EnterpriseConfigInputMode { jsonFile, manual };

struct InstallPageDeps {
    bridge::HarbinetImpl &core;
    ShellCore &shellCore;
    DependencyRegistry &registry;
    StateGlobal &state;
    TabWindow &tabWindow;
    OverlayDialogManager &dialogs;
    const WindowUi &ui;
    InstallPlatform *platform;
    // The window's events ("close" runs onWindowClose) and its own frame.
    DesktopMultiWindow &windows;
    WindowController window;
    // The window's global model bundle, closed before the window.
    QPointer<FFI> global;
};

class InstallPageBody : public QWidget {
    Q_OBJECT
public:
    explicit InstallPageBody(InstallPageDeps deps, QWidget *parent = nullptr);

    QString installPath() const { return m_path; }
    bool startMenu() const { return m_startMenu; }
    bool desktopIcon() const { return m_desktopIcon; }
    bool buttonsEnabled() const { return m_buttonsEnabled; }
    bool progress() const { return m_progress; }
    const std::optional<EnterpriseInstallConfig> &enterpriseConfig() const { return m_config; }
    const QString &enterpriseSource() const { return m_source; }

    // The pickers and the browser from now on (tests answer them).
    void usePlatform(InstallPlatform &platform) { m_deps.platform = &platform; }
    void selectInstallPath();
    QCoro::Task<> applyFolder(QString folder);
    QCoro::Task<> install();
    // The window's close: while an install writes the enterprise options it only marks the
    // close, and the install ends the window once its options are kept or put back.
    QCoro::Task<> onWindowClose();
    QCoro::Task<> _showEnterpriseConfigInputChoice();
    void _selectEnterpriseJson();
    QCoro::Task<> _showManualEnterpriseConfigDialog();
    void _showEnterpriseConfigError(const QString &text);
    // The options text install_install_me gets: " startmenu" then " desktopicon", each when on.
    QString installOptionsText() const;

private:
    void build();
    void rebuildLater();
    QWidget *Option(bool &flag, const char *label);
    QWidget *_buildEnterpriseConfigRow();
    QWidget *bottomRow();
    void _loadExistingEnterpriseConfig();
    void setEnterpriseConfig(std::optional<EnterpriseInstallConfig> config, QString source);
    void onEnterpriseJson(std::optional<InstallPlatform::PickedFile> file);
    // Closes the global bundle, then lets the window end.
    QCoro::Task<> endWindow();

    InstallPageDeps m_deps;
    QString m_path;
    bool m_startMenu = true;
    bool m_desktopIcon = true;
    bool m_progress = false;
    bool m_buttonsEnabled = true;
    bool m_closing = false;
    bool m_installing = false;  // from the first option write until the install settled
    std::optional<EnterpriseInstallConfig> m_config;
    QString m_source;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_column = nullptr;
};

// The window's root view: the one "install" tab in the window's tab frame, whose
// controller sits in the window's shared lookup while the page lives.
class InstallPage : public QWidget {
    Q_OBJECT
public:
    explicit InstallPage(InstallPageDeps deps, QWidget *parent = nullptr);
    ~InstallPage() override;

    InstallPageBody *body() const { return m_body; }

private:
    DependencyRegistry &m_registry;
    std::shared_ptr<DesktopTabController> m_controller;
    QPointer<InstallPageBody> m_body;
    DesktopTab *m_tabs = nullptr;
};
