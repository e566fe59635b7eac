// The support agent's view: it issues support codes, follows the readiness of the customer's
// device stage by stage, connects to it through the relay once the support service reports
// it ready, and remembers the last remote for a reconnect. Shown as the Custom Remote tab of
// the home page's peer tabs, and as the whole peer area in the agent start mode. Everything
// it needs of its window comes in `CustomRemoteServices`; UI thread only.
#pragma once

#include "app/common/remote_support/support_service.h"
#include "app/models/reactive.h"
#include "app/utils/connection_diagnostics.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class CompanyApprovalWaitModal;
class OverlayDialogManager;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVariantAnimation;
class ShellCore;
class UiTimer;
class UiTimers;

struct CustomRemoteServices {
    ShellCore *core = nullptr;
    UiTimers *timers = nullptr;
    OverlayDialogManager *dialogs = nullptr;
    // The account model's user name and user pkid; the server model's own ID field.
    const ReactiveText *userName = nullptr;
    const ReactiveText *userPkid = nullptr;
    const ReactiveText *ownId = nullptr;
    // The window's connected-peer notifications (it notifies again for the same ID).
    const ReactiveText *remoteConnected = nullptr;
    // The support administration origin (codes) and the support service origin (agents).
    QString adminAddress;
    QString serviceAddress;
    std::function<QCoro::Task<SupportResult>(SupportRequest)> request{};
    std::function<QCoro::Task<bool>()> recoverUnauthorized{};
    std::function<void()> loginDialog{};
    std::function<void(const QString &)> showToast{};
    // Opens a session to the peer through the relay with the password given.
    std::function<void(const QString &id, const QString &password)> connect{};
    std::function<QCoro::Task<>()> windowOnTop{};
    // The core library's last remote ID, or why it could not be read.
    std::function<QCoro::Task<std::expected<QString, QString>>()> lastRemoteId{};
    // The diagnostics journal (ConnectionDiagnostics::event).
    std::function<void(const QString &stage, const DiagnosticFields &fields, const QString &peer)> diagnostics{};
    // The current time in UTC; tests give their own clock.
    std::function<QDateTime()> nowUtc{};
    // The password of every connection the view starts, agreed with the small edition.
    QString autoConnectPass;
};

class CustomRemoteView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAutoRefreshMs = 5000;
    static constexpr int kCertStatusRefreshMs = 1000;
    static constexpr int kDirectAutoConnectMs = 1000;
    static constexpr qint64 kCertDisplayMs = 300'000;
    static constexpr int kRequestTimeoutMs = 10'000;
    static constexpr int kLoginDialogDelayMs = 500;

    explicit CustomRemoteView(CustomRemoteServices services, QWidget *parent = nullptr);
    ~CustomRemoteView() override;

    // The state tests read.
    const QString &certCode() const { return _certCode; }
    const QString &certReadinessStage() const { return _certReadinessStage; }
    int certReadinessProgress() const { return _certReadinessProgress; }
    const QString &certReadinessMessage() const { return _certReadinessMessage; }
    const QString &readyRemoteId() const { return _readyRemoteId; }
    const QString &reconnectRemoteId() const { return _reconnectRemoteId; }
    const QString &generateMessage() const { return _generateMessage; }
    bool showReconnectButton() const { return _showReconnectButton; }
    bool isSearching() const { return _isSearching; }
    bool isGenerating() const { return _isGenerating; }
    bool isFetchingCounselors() const { return _isFetchingCounselors; }
    bool autoRefreshRunning() const { return _autoRefreshTimer != nullptr; }
    bool certStatusRefreshRunning() const { return _certStatusRefreshTimer != nullptr; }
    const std::vector<nlohmann::json> &counselors() const { return _counselors; }
    const std::optional<QString> &activeCompanySessionKey() const { return _activeCompanySessionKey; }
    bool readyPromptOpen() const { return !_openPromptRemoteId.isEmpty(); }

    // The account-scoped local option keys.
    QString _remoteSessionCacheScope() const;
    QString _scopedLocalOptionKey(const QString &base) const;

    // `_formatCertCode`: a code of more than three characters as its head, a blank and its
    // last three.
    static QString _formatCertCode(const QString &code);
    static QString _certReadinessTitleOf(const QString &stage);
    static QString _defaultCertReadinessMessage(const QString &stage);
    static QColor _certReadinessColorOf(const QString &stage);

    void didChangeAppLifecycleState(bool resumed);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Life cycle and screens.
    void initState();
    void build();
    void _initializeLoggedInData();
    void _startAutoRefresh();
    void rebuildLater();
    QWidget *buildLoginPrompt();
    QWidget *_buildAgentNumberManagement();
    QWidget *_buildAgentNumberGenerateButton();
    QWidget *_buildAgentNumberReconnectButton();
    QWidget *_buildCertReadinessProgress();
    void layoutScreen();
    void updateApprovalModal();

    // Codes and readiness.
    QCoro::Task<> _generateCertNo();
    QCoro::Task<> _searchCertNo();
    QCoro::Task<> _handleUnauthorized();
    bool _needsFastCertStatusRefresh() const;
    void _startCertStatusRefresh();
    void _stopCertStatusRefresh();
    void _scheduleCertDisplayExpiry(const QDateTime &issuedAt);
    void _clearDisplayedCertCode(bool markExpired = false);
    void _resetCertReadinessState();
    void _persistLastCertCode(const QString &code, std::optional<QDateTime> storedAt = std::nullopt);
    void _restoreRemoteSessionCache();
    QString _certReadinessTitle() const { return _certReadinessTitleOf(_certReadinessStage); }
    QString _certReadinessIcon() const;
    QColor _certReadinessColor() const { return _certReadinessColorOf(_certReadinessStage); }

    // Direct connection.
    QString _findReadyDirectRemoteId(const std::vector<nlohmann::json> &list) const;
    bool _containsReadyDirectRemoteId(const std::vector<nlohmann::json> &list, const QString &id) const;
    bool _isConfirmedReadyRemoteId(const QString &id) const;
    bool _isCurrentVeltoDirectRemote(const nlohmann::json &record) const;
    void _scheduleDirectRemoteAutoConnect(const std::vector<nlohmann::json> &list);
    void _cancelDirectAutoConnectSchedule();
    void directAutoConnectFired();
    QCoro::Task<> _showDirectRemoteReadyDialog(QString id);
    void _connectToDirectRemote(QString id, bool automatic);
    void _handleRemoteConnectionCompleted(const QString &peerId);
    void _rememberDirectRemoteId(QString id);
    QCoro::Task<> _refreshReconnectTargetFromLastRemoteId(bool force = false);
    QCoro::Task<> _reconnectLastRemote();

    // Counsellors.
    QCoro::Task<> _fetchCounselors();

    // Helpers.
    QString userName() const;
    QString ownDeviceId() const;
    QString localOption(const QString &key) const;
    void setLocalOption(const QString &key, const QString &value);
    QDateTime now() const;
    void toast(const QString &text) const;
    void diagnostics(const QString &stage, const QString &peer, const DiagnosticFields &fields = DiagnosticFields::object()) const;
    HttpHeaders bearerHeaders(bool alwaysSend) const;
    std::unique_ptr<UiTimer> makeTimer() const;
    // Stops the timer and sets it to none; it is deleted a turn later, as this may run
    // inside its own tick.
    void cancelTimer(std::unique_ptr<UiTimer> &timer);
    void startDetached(QCoro::Task<> task);

    CustomRemoteServices m_services;

    std::vector<nlohmann::json> _counselors;
    QString _generateMessage;
    std::unique_ptr<UiTimer> _autoRefreshTimer;
    std::unique_ptr<UiTimer> _certStatusRefreshTimer;
    std::unique_ptr<UiTimer> _directAutoConnectTimer;
    std::unique_ptr<UiTimer> _certDisplayExpiryTimer;
    QMetaObject::Connection _remoteConnectedSubscription;
    QString _certCode;
    QString _expiredCertCode;
    bool _isGenerating = false;
    bool _isSearching = false;
    bool _isFetchingCounselors = false;
    QString _certReadinessStage = QStringLiteral("waiting");
    int _certReadinessProgress = 0;
    QString _certReadinessMessage = QStringLiteral("인증번호 생성을 기다리는 중입니다.");
    QString _readyRemoteId;
    int _certRequestGeneration = 0;
    std::optional<qint64> _certSessionId;
    std::optional<qint64> _previousCertSessionId;
    std::optional<QString> _activeCompanySessionKey;
    std::optional<QString> _handledCompanySessionKey;
    QString _pendingAutoConnectRemoteId;
    QString _lastConnectRemoteId;
    QString _promptedRemoteId;
    QString _openPromptRemoteId;
    QString _reconnectRemoteId;
    QString _restoredCacheScope;
    bool _showReconnectButton = false;
    bool _appResumed = true;

    std::vector<std::unique_ptr<UiTimer>> m_retiredTimers;
    bool m_firstFrameDone = false;
    bool m_rebuildQueued = false;
    QStackedWidget *m_stack = nullptr;
    QWidget *m_login = nullptr;
    QWidget *m_management = nullptr;
    QLabel *m_guide = nullptr;
    QWidget *m_card = nullptr;
    QLabel *m_code = nullptr;
    QLabel *m_available = nullptr;
    QWidget *m_readiness = nullptr;
    QLabel *m_stageIcon = nullptr;
    QLabel *m_stageTitle = nullptr;
    QLabel *m_stagePercent = nullptr;
    QProgressBar *m_progress = nullptr;
    QVariantAnimation *m_progressAnimation = nullptr;
    QLabel *m_stageMessage = nullptr;
    QLabel *m_remoteIdLine = nullptr;
    QToolButton *m_reconnect = nullptr;
    QPushButton *m_generate = nullptr;
    QLabel *m_error = nullptr;
    QPointer<CompanyApprovalWaitModal> m_approvalModal;
};
