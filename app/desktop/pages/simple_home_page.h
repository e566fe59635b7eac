// The main window's root in the simple support mode: a fixed, frameless 400-wide window
// with its own title bar, the device's ID, the agent it is linked to, the support-code row
// and a masked password, in the customer's branding. It reads the support parameters from
// the application's name and the clipboard, applies them once the own ID is valid, links
// the device to the agent, releases the agent when a client connects and on exit, and
// verifies a support code. One per main window; UI thread only.
#pragma once

#include "app/common/remote_support/remote_support.h"
#include "app/common/views/window_ui.h"
#include "app/models/session/server_model.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QFrame;
class QLabel;
class QLineEdit;
class QToolButton;
class UiTimer;
namespace bridge {
class HarbinetImpl;
}

// The support parameters of an application or executable name: "id", "agentid",
// "certno", "certnum" and "ipdirect", each empty when not given.
using SupportParameters = std::map<QString, QString>;
SupportParameters parseSupportName(const QString &name);
// "certno", blanks, ":", blanks and digits as the whole (trimmed) text: the digits.
std::optional<QString> certNoOfClipboard(const QString &text);
// "agentid" (or "agent" not inside a word), blanks, ":" or "=", blanks and digits anywhere.
std::optional<QString> agentIdOfClipboard(const QString &text);
// Known, digits only and at least 9 of them.
bool isValidOwnId(const QString &id);

// What the page uses of its window.
struct SimpleHomeDeps {
    bridge::HarbinetImpl *ffi = nullptr;
    ServerModel *server = nullptr;
    AccountNetwork *net = nullptr;
    const WindowUi *ui = nullptr;
    // The window's frame (its root widget), resized and dragged by the page.
    std::function<QWidget *()> frame{};
    std::function<void()> minimize{};
    // Ends the process with status 0.
    std::function<void()> exitProcess{};
    std::function<void()> refreshCurrentUser{};
    // The clipboard's plain text (none: an error) and its write.
    std::function<std::optional<QString>()> readClipboard{};
    std::function<void(const QString &)> writeClipboard{};
    std::function<QString(const char *)> environment{};  // null: the process environment
    QString executablePath;                             // empty: the running executable
    std::function<qint64()> nowMs{};                    // null: the system's clock
};

class SimpleHomePage : public QWidget {
public:
    static constexpr int kTickMs = 1000;
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 600;
    static constexpr int kSupportCodeHeight = 680;
    static constexpr int kAutoVerifyAfterMs = 5000;
    static constexpr int kClipboardRetries = 30;

    explicit SimpleHomePage(SimpleHomeDeps deps, QWidget *parent = nullptr);
    ~SimpleHomePage() override;

    // The window manager's close notification.
    void onWindowClose();
    // Replaces how the process ends (tests keep theirs running).
    void setExitProcess(std::function<void()> exitProcess) { m_deps.exitProcess = std::move(exitProcess); }

    const QString &userId() const { return _userId; }
    const QString &appliedAgentId() const { return m_appliedAgentId; }
    const QString &shownAgentId() const { return m_shownAgentId; }
    bool supportCodeMode() const { return m_supportCodeMode; }
    bool verified() const { return m_verified; }
    bool parsed() const { return m_parsed; }
    bool isClientConnected() const { return _isClientConnected; }
    QLineEdit *supportCodeField() const { return m_codeField; }
    QToolButton *sendButton() const { return m_sendButton; }
    QToolButton *closeButton() const { return m_closeButton; }
    QToolButton *refreshAgentButton() const { return m_refreshAgent; }
    // The logo as shown: the loaded image, else none (the letter shows).
    bool showsLoadedLogo() const { return !m_logo.isNull(); }
    // Runs one tick now (tests drive the timer; the product's runs every second).
    QCoro::Task<> tick();

    // Operations of the page, named as the support flows name them.
    QCoro::Task<> _verifyCertNo();
    QCoro::Task<> _callAgentNumUpdateAPI(QString ownId);
    QCoro::Task<> _callAgentCloseAPI();
    QString _effectiveAgentId() const;
    QCoro::Task<> _handleExit();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void build();
    void rebuild();
    void _setupFixedWindowSize();
    void _updateWindowSize(bool supportCodeMode);
    SupportParameters _parseFilename() const;
    std::optional<QString> _readClipboardCertNo() const;
    std::optional<QString> _readClipboardAgentId() const;
    QWidget *_buildDragArea(QWidget *child);
    void toast(const QString &text);
    QString ownIdText() const;
    qint64 now() const;
    void setOption(const QString &key, const QString &value);
    void watchClients();
    QCoro::Task<> loadLogo(QString address);
    void paintLogo();

    SimpleHomeDeps m_deps;
    QPointer<ServerModel> m_server;

    // Page state.
    QString _userId = QStringLiteral("admin");
    QString m_appliedAgentId;
    QString m_shownAgentId;
    std::optional<QString> m_clipboardAgentId;
    bool _isClientConnected = false;
    bool m_supportCodeMode = false;
    bool m_verified = false;
    bool m_codeAutoFilled = false;
    std::optional<qint64> m_autoFillMs;
    bool m_clipboardRead = false;
    bool m_autoVerifyStarted = false;
    bool m_parsed = false;
    int m_clipboardRetries = 0;
    std::unique_ptr<UiTimer> m_tick;
    // Set by the exit: nothing more is sent once the process is ending.
    bool m_exiting = false;

    // The logo of the shown branding.
    QString m_logoAddress;
    QImage m_logo;

    // Widgets, made once; a rebuild changes their content.
    QLabel *m_titleName = nullptr;
    QToolButton *m_closeButton = nullptr;
    QLabel *m_logoLabel = nullptr;
    QLabel *m_appName = nullptr;
    QLabel *m_headline = nullptr;
    QLabel *m_description = nullptr;
    QLabel *m_idText = nullptr;
    QWidget *m_agentRow = nullptr;
    QLabel *m_agentText = nullptr;
    QToolButton *m_refreshAgent = nullptr;
    QFrame *m_codeRow = nullptr;
    QLabel *m_codeIcon = nullptr;
    QLineEdit *m_codeField = nullptr;
    QToolButton *m_sendButton = nullptr;
    QPoint m_dragFrom;
    bool m_dragging = false;
};
