// One tab of the port-forward window: one port-forward session with one peer, from its
// start to its close. A plain page edits the peer's table of TCP tunnels (a local port of
// this computer forwarded to a host and port the peer reaches), which the core keeps in
// the peer's record and which the page reads again after every change; an RDP page offers
// the one button that starts a remote desktop protocol connection through the peer. Made
// by the window's tab page, one per tab; UI thread only.
#pragma once

#include "app/common/dialogs/session_dialog_context.h"
#include "app/models/session/model.h"

#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QValidator>
#include <QWidget>

#include <expected>
#include <memory>
#include <optional>

class DesktopTabController;
class QLabel;
class QPushButton;
class QVBoxLayout;

struct PortForwardPageArgs {
    QString id;
    std::optional<QString> password{};
    std::optional<bool> isSharedPassword{};
    std::optional<bool> forceRelay{};
    std::optional<QString> connToken{};
    bool isRDP = false;
    DesktopTabController *tabController = nullptr;
};

struct PortForward {
    int localPort = 0;
    QString remoteHost;
    int remotePort = 0;
    bool operator==(const PortForward &) const = default;
};

// The tunnels of a peer record's JSON text: its "port_forwards", each [int, text, int];
// an error when the text is no object or the list or an entry is of another form.
std::expected<QList<PortForward>, QString> portForwardsOf(const QString &peerRecord);

// A port field's text: a decimal number from 0 to 65535 without leading zeros, or empty
// while it is being typed. Anything else is refused as it is typed.
class PortValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString &input, int &position) const override;
};

class PortForwardPage : public QWidget, public DialogSessionHolder {
public:
    static constexpr int kFrame = 20;
    static constexpr int kBannerHeight = 45;
    static constexpr int kHeaderHeight = 25;
    static constexpr int kRowHeight = 60;
    static constexpr int kGap = 30;
    static constexpr int kActionWidth = 100;
    static constexpr int kRdpButtonWidth = 120;

    // `context.registry` and `context.hub` must be set.
    PortForwardPage(PortForwardPageArgs args, SessionContext context, QWidget *parent = nullptr);
    ~PortForwardPage() override;

    const QString &peerId() const { return m_args.id; }
    bool isRDP() const { return m_args.isRDP; }
    FFI *ffi() const { return m_ffi.get(); }
    const QList<PortForward> &tunnels() const { return m_tunnels; }
    QLineEdit *localPortField() const { return m_localPort; }
    QLineEdit *remoteHostField() const { return m_remoteHost; }
    QLineEdit *remotePortField() const { return m_remotePort; }
    QPushButton *addButton() const { return m_add; }
    // Under the add row: why local port 0 is refused, shown after "Add" refused it.
    QLabel *localPortNote() const { return m_localPortNote; }
    QWidget *banner() const { return m_banner; }
    // The rows of the tunnel table as shown, first tunnel first.
    QList<QWidget *> tunnelRows() const;

    // Reads the table from the peer record; a record that cannot be read keeps the rows.
    void refreshTunnelConfig();
    // The "Add" button: adds the fields' tunnel unless a field holds no valid value.
    QCoro::Task<> addTunnel();
    QCoro::Task<> removeTunnel(int localPort);
    QCoro::Task<> newRdp();
    DialogSession *dialogSession() override;

private:
    void build();
    QWidget *buildPrompt();
    QWidget *buildTunnel();
    QWidget *buildTunnelAddRow();
    QWidget *buildTunnelDataRow(const PortForward &tunnel, int index);
    QLineEdit *buildTunnelInputCell(const QString &hint, bool port);
    QWidget *buildRdp();
    void showTunnels(QList<PortForward> tunnels);

    PortForwardPageArgs m_args;
    DependencyRegistry &m_registry;
    std::shared_ptr<FFI> m_ffi;
    QList<PortForward> m_tunnels;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_banner = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QLineEdit *m_localPort = nullptr;
    QLineEdit *m_remoteHost = nullptr;
    QLineEdit *m_remotePort = nullptr;
    QPushButton *m_add = nullptr;
    QLabel *m_localPortNote = nullptr;
    QList<QPointer<QWidget>> m_tunnelRows;
};
