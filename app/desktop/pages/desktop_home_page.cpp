/*
 * Builds the desktop home page: in legacy mode a left pane with this device's ID, password, remote
 * support switch and help cards, plus a connection page, and in agent mode the connection page
 * alone. Without a core, window UI or server model it falls back to a title and a mode label. The
 * mode lives in a reactive value shared through the registry, and a change of it tears down the
 * body and builds it anew. A recurring refresh() polls the core, stores what it reads in members,
 * and updates the tip, password board and cards from them. Coroutines hold a QPointer to the page,
 * as it may be destroyed while they wait.
 */
#include "app/desktop/pages/desktop_home_page.h"

#include "app/common/formatting.h"

#include "app/account/views/account_section.h"
#include "app/utils/id_formatter.h"
#include "app/models/options.h"
#include "app/common/platform.h"
#include "app/common/translation.h"
#include "app/common/views/toast.h"
#include "app/common/widgets.h"
#include "app/desktop/home/home_icons.h"
#include "app/desktop/home/host_password.h"
#include "app/desktop/home/online_status_widget.h"
#include "app/models/session/server_model.h"
#include "app/desktop/home/version_label.h"
#include "app/desktop/pages/connection_page.h"
#include "app/common/tabs/desktop_tab_controller.h"
#include "app/desktop/views/titled_view.h"
#include "app/generated_bridge/bridge_generated.h"
#include "app/models/state_model.h"
#include "app/utils/ui_timer.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

Q_LOGGING_CATEGORY(lcHome, "app.home")

const QString kModeKey = QStringLiteral("user-experience-mode");
const QString kCompletedKey = QStringLiteral("user-experience-prompt-completed");
// Serves both as the name of the core option and as the registry tag of the reactive flag. The
// option reads "Y" when the service is stopped, so allowing remote support means this is not "Y".
const QString kStopService = QStringLiteral("stop-service");
// Both the card's text key and its identity in m_cardKeys. buildHelpCards() also compares against
// it, as this card is exempt from the hide-help-cards option.
const QString kInstallDaemonTip = QStringLiteral("install_daemon_tip");
const QString kCopied = QStringLiteral("Copied");

constexpr int kIdPixelSize = 22;
constexpr int kSettingsButton = 28;
constexpr int kSettingsIcon = 18;
constexpr double kGearRestOpacity = 0.5;
constexpr int kCardButtonWidth = 150;
constexpr int kSpinnerSize = 14;
constexpr int kResizeAfterBuildMs = 300;
constexpr QSize kLogoInPane{150, 36};  // inside the narrow pane, with its margins

// Calls `onClick` when the watched widget is clicked or double-clicked.
class ClickFilter : public QObject {
public:
    ClickFilter(QEvent::Type type, std::function<void()> onClick, QObject *parent)
        : QObject(parent), m_type(type), m_onClick(std::move(onClick)) {}
    // Returning true consumes the event, so the watched widget's own handler never sees it. Events
    // of other types return false and pass through untouched.
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() != m_type) return false;
        m_onClick();
        return true;
    }

private:
    QEvent::Type m_type;
    std::function<void()> m_onClick;
};

// The filter is a child of the widget it watches, so it lives exactly as long as that widget and
// needs no removal when the page body is rebuilt.
void onEvent(QWidget *widget, QEvent::Type type, std::function<void()> onClick) {
    widget->installEventFilter(new ClickFilter(type, std::move(onClick), widget));
}

// Plain text format is set before the text, so a translation or an address that contains markup is
// shown literally instead of being rendered as rich text.
QLabel *plainLabel(const QString &text, QWidget *parent, const QString &objectName = {}) {
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    if (!objectName.isEmpty()) label->setObjectName(objectName);
    return label;
}

// A label rather than a button, so it has no clicked signal; the action runs from the mouse
// release caught by the event filter.
QLabel *linkLabel(const QString &text, QWidget *parent, const QString &objectName, std::function<void()> onClick) {
    QLabel *label = plainLabel(text, parent, objectName);
    QFont font = label->font();
    font.setUnderline(true);
    label->setFont(font);
    label->setCursor(Qt::PointingHandCursor);
    onEvent(label, QEvent::MouseButtonRelease, std::move(onClick));
    return label;
}

}  // namespace

// False in two cases: connections are approved by click alone, or verification accepts just the
// permanent password. With an approve mode of "password" and a verification method of
// "use-both-passwords", for example, neither test matches and the result is true.
bool showsOneTimePassword(const ServerModel &server) {
    return server.approveMode() != QLatin1String("click") && server.verificationMethod() != QLatin1String("use-permanent-password");
}

// Maps whatever is stored to one of two modes, so the rest of the page can test for "agent" and
// treat everything else as legacy. An empty or unknown value, such as one never written, becomes
// "legacy".
QString normalizeUserExperienceMode(const QString &value) {
    return value == QLatin1String("agent") ? QStringLiteral("agent") : QStringLiteral("legacy");
}

// An empty askMode is replaced by the standard dialog, so m_askMode can be called without a check.
// The moves out of the parameters happen here, so the body must use m_content and not content.
DesktopHomePage::DesktopHomePage(ShellCore &core, DependencyRegistry &registry, OverlayDialogManager *dialogs, AskMode askMode,
                                 QWidget *parent, HomePageContent content)
    : QWidget(parent), m_core(core), m_registry(registry),
      m_askMode(askMode ? std::move(askMode)
                        : AskMode([dialogs](QString initial) { return showUserExperienceModeDialog(std::move(initial), dialogs); })),
      m_content(std::move(content)) {
    setObjectName(QStringLiteral("desktopHomePage"));
    const QString mode = normalizeUserExperienceMode(core.mainGetLocalOption(kModeKey).value_or(QString()));
    // Reuses a mode value that is already registered, so its other holders see this page's changes
    // too. It is brought up to date before this page connects to it, so setting it here does not
    // trigger a build of the page.
    if (auto shared = registry.share<ReactiveText>(kUserExperienceModeTag)) {
        m_userExperienceMode = std::move(shared);
        m_userExperienceMode->setValue(mode);
    } else {
        m_userExperienceMode = std::make_shared<ReactiveText>(mode);
        registry.put(m_userExperienceMode, kUserExperienceModeTag);
    }
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // With a dependency missing, the constructor returns after this simple layout: no body, no
    // timer and no refresh are started. Code that can run in this state must check m_content
    // before using it.
    if (!m_content.ffi || !m_content.ui || !m_content.server) {
        m_title = new QLabel(translate("Home"), this);
        m_title->setObjectName("title");
        scaleFont(m_title, 1.6, true);
        m_mode = new QLabel(this);
        m_mode->setObjectName("mode");
        column->addStretch(1);
        column->addWidget(m_title, 0, Qt::AlignHCenter);
        column->addWidget(m_mode, 0, Qt::AlignHCenter);
        column->addStretch(2);
        connect(m_userExperienceMode.get(), &ReactiveBase::changed, this, &DesktopHomePage::rebuild);
        rebuild();
        return;
    }
    // Fills in the default writer, so setRemoteSupport() can call it without testing for an empty
    // function.
    if (!m_content.writeRemoteSupport) m_content.writeRemoteSupport = setRemoteSupportEnabled(*m_content.ffi);
    // Has to come before buildContent(), which hands the registry on to the widgets it creates.
    m_registry.put(m_serviceStopped, kStopService);
    m_identity = m_content.server;
    connect(&m_identity->serverId, &ReactiveBase::changed, this, [this] {
        if (!m_identity) return;
        if (m_idField) m_idField->setText(m_identity->serverId.value());
        // The field shows the ID as the model holds it, while the callback receives it passed
        // through trimID().
        if (m_content.onOwnId) m_content.onOwnId(trimID(m_identity->serverId.value()));
    });
    connect(m_identity, &ServerModel::changed, this, &DesktopHomePage::updatePassword);
    // The mode decides which panes exist, so a change replaces the whole body rather than updating
    // single widgets.
    connect(m_userExperienceMode.get(), &ReactiveBase::changed, this, &DesktopHomePage::buildContent);
    connect(&m_settingsIconHover, &ReactiveBase::changed, this, &DesktopHomePage::paintGear);
    buildContent();
    if (m_content.ui->timers) {
        m_timer = m_content.ui->timers->make();
        m_timer->start(kRefreshMs, true, [this] {
            // A QCoro task starts running when called and goes on after its Task object is
            // dropped, so the result can be ignored here. refresh() itself turns away a tick that
            // arrives while the previous run is still waiting.
            auto refreshed = refresh();
            Q_UNUSED(refreshed);
        });
    }
    // The first run at once, as the timer's first tick comes a second later.
    QTimer::singleShot(0, this, [this] {
        auto refreshed = refresh();
        Q_UNUSED(refreshed);
    });
}

DesktopHomePage::~DesktopHomePage() {
    if (!m_content.ffi) return;
    m_registry.remove<ReactiveBool>(kStopService);
    // The mode value is removed just when the registry still holds this page's own object. If
    // another one has been registered under the tag in the meantime, it stays.
    if (m_registry.share<ReactiveText>(kUserExperienceModeTag) == m_userExperienceMode)
        m_registry.remove<ReactiveText>(kUserExperienceModeTag);
}

ConnectionPage *DesktopHomePage::connectionPage() const { return m_connectionPage; }
QCheckBox *DesktopHomePage::remoteSupportSwitch() const { return m_switch; }
HostPassword *DesktopHomePage::hostPassword() const { return m_password; }

void DesktopHomePage::rebuild() {
    // The mode label exists in the fallback layout alone; the full page shows its mode through
    // buildContent() instead.
    if (!m_mode) return;
    const bool agent = m_userExperienceMode->value() == QLatin1String("agent");
    m_mode->setText(agent ? QStringLiteral("상담원 모드") : QStringLiteral("레거시 모드"));
}

// Runs once from the constructor and again on each mode change. It replaces the body with
// everything in it, so widgets made here must not be kept across a mode change, and state that has
// to survive belongs in the page's members.
void DesktopHomePage::buildContent() {
    bridge::HarbinetImpl &ffi = *m_content.ffi;
    // Deleting the old body also takes it out of the page's layout. On the first build there is
    // none, and deleting a null pointer does nothing.
    delete m_body;
    const bool agent = m_userExperienceMode->value() == QLatin1String("agent");
    // A failed query counts as "no" for both flags, which gives the full layout with the left pane
    // and the connection page.
    const bool incomingOnly = ffi.isIncomingOnly().value_or(false);
    const bool outgoingOnly = ffi.isOutgoingOnly().value_or(false);
    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("homeBody"));
    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Set before the panes are built, as buildLeftPane() uses it as the parent of its scroll area.
    m_body = body;
    layout()->addWidget(body);

    if (!agent) {
        row->addWidget(buildLeftPane(incomingOnly, outgoingOnly));
        // A client that just receives connections ends here in legacy mode: its left pane fills
        // the body, and no connection page is made.
        if (incomingOnly) return;
        auto *divider = new QFrame(body);
        divider->setFrameShape(QFrame::VLine);
        row->addWidget(divider);
    }
    // The own ID is passed as a function and not as a value, as it may not have arrived yet when
    // the page is built. The function returns an empty string once the server model is gone.
    ConnectionPageDeps deps{.ui = *m_content.ui,
                            .core = ffi,
                            .registry = m_registry,
                            .user = m_content.login.model,
                            .ownId = [identity = QPointer<ServerModel>(m_identity)] {
                                return identity ? identity->serverId.value() : QString();
                            },
                            .connect = m_content.connect,
                            .peers = m_content.peers,
                            .tagColor = m_content.tagColor,
                            .makePeerTabs = m_content.makePeerTabs,
                            .makeStatusBar = {},
                            .outgoingOnly = outgoingOnly,
                            .windows = m_content.windows,
                            .state = m_content.state};
    deps.makeStatusBar = [this, website = m_content.website](QWidget *parent) -> QWidget * {
        return new OnlineStatusWidget(*m_content.ui,
                                      OnlineStatusDeps{m_content.ffi, m_content.helpers, m_content.state, &m_registry,
                                                       QUrl(website.toString() + QStringLiteral("/pricing")), {}, false},
                                      {}, parent);
    };
    std::function<void()> settings;
    // Agent mode has no left pane and therefore neither the ID board's settings button nor the
    // gear, so the connection page gets its own way to the settings. In legacy mode the function
    // stays empty.
    if (agent) settings = [this] {
        if (m_content.openSettings) m_content.openSettings(SettingsTabKey::general);
    };
    m_connectionPage = new ConnectionPage(std::move(deps), agent, std::move(settings), body);
    row->addWidget(m_connectionPage, 1);
}

// Assembles the pane from top to bottom. The order of assignments matters: m_leftPane must be set
// before the build helpers run, as they use it as parent, and m_cards before buildHelpCards(),
// which returns at once without it. An outgoing-only client gets no ID, password or link section,
// but a settings gear at the end.
QWidget *DesktopHomePage::buildLeftPane(bool incomingOnly, bool outgoingOnly) {
    bridge::HarbinetImpl &ffi = *m_content.ffi;
    const WindowUi &ui = *m_content.ui;
    auto *scroll = new QScrollArea(m_body);
    scroll->setObjectName(QStringLiteral("leftPane"));
    scroll->setFixedWidth(incomingOnly ? kIncomingOnlyLeftPaneWidth : kLeftPaneWidth);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *pane = new QWidget(scroll);
    m_leftPane = pane;
    auto *column = new QVBoxLayout(pane);
    if (!outgoingOnly) column->addWidget(buildPresetPasswordWarning(m_core, pane));
    column->addWidget(loadLogo(pane, kLogoInPane), 0, Qt::AlignLeft);
    auto *version = new QHBoxLayout;
    if (ffi.isCustomClient().value_or(false)) version->addWidget(loadPowered(m_core, m_content.website, 0, pane));
    // A found update has nothing to do on this platform.
    version->addWidget(new VersionLabelWithRefresh(ui, ffi, m_registry, {}, pane));
    column->addLayout(version);
    column->addWidget(buildTip(outgoingOnly));
    if (!outgoingOnly) {
        column->addWidget(buildIDBoard());
        column->addWidget(buildPasswordBoard());
        column->addWidget(buildLinkSection());
    }
    // The account section needs both the user model and the dialogs, and is left out when the
    // client disables accounts. A failed query counts as not disabled.
    if (!ffi.isDisableAccount().value_or(false) && m_content.login.model && m_content.login.dialogs)
        column->addWidget(new AccountSection(m_content.login, pane));
    auto *cards = new QWidget(pane);
    cards->setObjectName(QStringLiteral("helpCards"));
    auto *cardColumn = new QVBoxLayout(cards);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    m_cards = cards;
    column->addWidget(cards);
    buildHelpCards();
    if (m_content.pluginEntries)
        for (QWidget *entry : m_content.pluginEntries(pane)) column->addWidget(entry);
    column->addStretch(1);
    // An incoming-only client in legacy mode has no connection page to carry the status bar, so it
    // is placed in this pane. Its callback measures the window again through scheduleWindowSize().
    if (incomingOnly) {
        auto *divider = new QFrame(pane);
        divider->setFrameShape(QFrame::HLine);
        column->addWidget(divider);
        column->addWidget(new OnlineStatusWidget(ui,
                                                 OnlineStatusDeps{m_content.ffi, m_content.helpers, m_content.state, &m_registry,
                                                                  QUrl(m_content.website.toString() + QStringLiteral("/pricing")), {},
                                                                  true},
                                                 [this] { scheduleWindowSize(); },
                                                 pane));
    }
    if (outgoingOnly) {
        auto *gear = new QToolButton(pane);
        gear->setObjectName(QStringLiteral("settingsGear"));
        gear->setAutoRaise(true);
        gear->installEventFilter(this);
        m_gear = gear;
        // The hover state outlives the gear, which is made anew with each pane, so a new gear must
        // be put back to its resting look.
        m_settingsIconHover.setValue(false);
        paintGear();
        connect(gear, &QToolButton::clicked, this, [this] {
            if (m_content.openSettings) m_content.openSettings(SettingsTabKey::general);
        });
        column->addWidget(gear, 0, Qt::AlignLeft);
    }
    scroll->setWidget(pane);
    // The widgets were created without their current state. After a mode change that state is
    // already known, so it is applied now instead of with the next refresh.
    updateTip();
    updatePassword();
    return scroll;
}

QWidget *DesktopHomePage::buildTip(bool outgoingOnly) {
    const WindowUi &ui = *m_content.ui;
    auto *block = new QWidget(m_leftPane);
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    if (!outgoingOnly) {
        auto *title = plainLabel(ui.translated(QStringLiteral("Your Desktop")), block, QStringLiteral("yourDesktop"));
        scaleFont(title, 1.3, true);
        column->addWidget(title);
        auto *row = new QHBoxLayout;
        const QString label = ui.translated(QStringLiteral("Allow remote support"));
        row->addWidget(plainLabel(label, block));
        auto *spinner = new QProgressBar(block);
        // A range from 0 to 0 turns a QProgressBar into a busy indicator without a percentage.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(kSpinnerSize, kSpinnerSize);
        m_switchSpinner = spinner;
        row->addWidget(spinner);
        m_switch = new QCheckBox(block);
        m_switch->setObjectName(QStringLiteral("remoteSupportSwitch"));
        m_switch->setAccessibleName(label);
        // The clicked signal reports a user's press and not a setChecked() call, so updateTip()
        // can set the box without starting another change.
        connect(m_switch, &QCheckBox::clicked, this, [this](bool allowed) {
            auto changed = setRemoteSupport(allowed);
            Q_UNUSED(changed);
        });
        row->addWidget(m_switch);
        column->addLayout(row);
    }
    m_tip = plainLabel(QString(), block, QStringLiteral("homeTip"));
    if (outgoingOnly) m_tip->setText(ui.translated(QStringLiteral("outgoing_only_desk_tip")));
    column->addWidget(m_tip);
    return block;
}

// Brings the tip, the switch and its spinner in line with the members. Call it after changing
// m_serviceStopped, m_serviceStateLoaded or m_remoteSupportBusy, as none of them is wired to it
// here.
void DesktopHomePage::updateTip() {
    if (!m_content.ui) return;
    const bool stopped = m_serviceStopped->value();
    // Without a switch the client is outgoing-only and keeps the tip that buildTip() gave it.
    if (m_switch) {
        m_tip->setText(m_content.ui->translated(stopped ? QStringLiteral("remote_support_disabled_tip") : QStringLiteral("desk_tip")));
        // Keeps setChecked() from announcing a state the page already knows as if it were a
        // change.
        const QSignalBlocker quiet(m_switch);
        // Until the core has answered once, the switch is off and disabled, whatever
        // m_serviceStopped holds. After a first answer other than "Y" it turns on.
        m_switch->setChecked(m_serviceStateLoaded && !stopped);
        const bool fixed = m_content.helpers && m_content.helpers->isOptionFixed(kStopService);
        // Locked in three cases: the state is not known yet, a change is under way, or the option
        // is fixed and cannot be changed by the user.
        m_switch->setEnabled(m_serviceStateLoaded && !m_remoteSupportBusy && !fixed);
        m_switchSpinner->setVisible(m_remoteSupportBusy);
    }
}

QWidget *DesktopHomePage::buildIDBoard() {
    const WindowUi &ui = *m_content.ui;
    auto *board = new QWidget(m_leftPane);
    board->setObjectName(QStringLiteral("idBoard"));
    auto *column = new QVBoxLayout(board);
    column->setContentsMargins(0, 0, 0, 0);
    auto *header = new QHBoxLayout;
    header->addWidget(plainLabel(ui.translated(QStringLiteral("ID")), board));
    header->addStretch(1);
    auto *settings = new QToolButton(board);
    settings->setObjectName(QStringLiteral("idBoardSettings"));
    settings->setToolTip(ui.translated(QStringLiteral("Settings")));
    settings->setAccessibleName(settings->toolTip());
    settings->setFixedSize(kSettingsButton, kSettingsButton);
    settings->setAutoRaise(true);
    settings->setIcon(QIcon(homeIcon(HomeIcon::settings, kSettingsIcon, palette().color(QPalette::WindowText))));
    // Half the button's size as radius makes the hover background a circle: 28 / 2 gives 14
    // pixels.
    settings->setStyleSheet(QStringLiteral("QToolButton { border-radius: %1px; } QToolButton:hover { background: rgba(128, 128, 128, 0.2); }")
                                .arg(kSettingsButton / 2));
    connect(settings, &QToolButton::clicked, this, [this] {
        if (m_content.openSettings) m_content.openSettings(SettingsTabKey::general);
    });
    header->addWidget(settings);
    column->addLayout(header);
    m_idField = new QLineEdit(board);
    m_idField->setObjectName(QStringLiteral("ownId"));
    m_idField->setReadOnly(true);
    m_idField->setFrame(false);
    m_idField->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    QFont font = m_idField->font();
    font.setPixelSize(kIdPixelSize);
    m_idField->setFont(font);
    m_idField->setText(m_identity->serverId.value());
    // The filter consumes the double-click, so the field copies the whole ID instead of selecting
    // a word.
    onEvent(m_idField, QEvent::MouseButtonDblClick, [this] {
        QGuiApplication::clipboard()->setText(m_idField->text());
        toast(kCopied);
    });
    column->addWidget(m_idField);
    return board;
}

QWidget *DesktopHomePage::buildPasswordBoard() {
    HostPassword::Options options;
    // Created with default options; updatePassword() supplies the real ones at the end of
    // buildLeftPane() and after later state changes.
    m_password = new HostPassword(*m_content.ui, m_identity->serverPasswd, options, m_leftPane);
    return m_password;
}

// Builds the complete set of options anew each time, callbacks included, and hands it over in one
// call. A new option must therefore be set here and not just once at creation, or the next call
// would reset it to its default.
void DesktopHomePage::updatePassword() {
    if (!m_password || !m_identity) return;
    HostPassword::Options options;
    // The password counts as active when the service is known to run and no change is in flight.
    // While setRemoteSupport() waits, this is false even if the service is still running.
    options.active = !m_serviceStopped->value() && m_serviceStateLoaded && !m_remoteSupportBusy;
    options.oneTimePasswordInUse = showsOneTimePassword(*m_identity);
    options.onRefresh = [this] {
        // The lambda captures nothing on purpose. It is a temporary that is gone after this
        // statement, while parameters are copied into the coroutine and stay valid across its
        // waits.
        auto renewing = [](QPointer<DesktopHomePage> page, bridge::HarbinetImpl *core) -> QCoro::Task<> {
            const auto renewed = co_await core->mainUpdateTemporaryPassword();
            if (!renewed) qCWarning(lcHome).noquote() << "main_update_temporary_password failed:" << renewed.error().toString();
            // The model is read again even after a failed renewal, so the board shows what the
            // core really holds. The page is checked first, as it may have gone during the wait.
            if (page && page->m_identity) co_await page->m_identity->updatePasswordModel();
        }(QPointer<DesktopHomePage>(this), m_content.ffi);
        Q_UNUSED(renewing);
    };
    options.onCopied = [this] { toast(kCopied); };
    // With settings disabled the callback stays empty, as changing the password leads to the
    // settings' safety tab.
    if (!m_content.ffi->isDisableSettings().value_or(false)) {
        options.onChangePassword = [this] {
            if (m_content.openSettings) m_content.openSettings(SettingsTabKey::safety);
        };
    }
    m_password->setOptions(std::move(options));
}

QWidget *DesktopHomePage::buildLinkSection() {
    auto *section = new QWidget(m_leftPane);
    section->setObjectName(QStringLiteral("linkSection"));
    auto *row = new QHBoxLayout(section);
    row->setContentsMargins(0, 0, 0, 0);
    const QUrl site = m_content.website;
    row->addWidget(linkLabel(site.toString(), section, QStringLiteral("makerLink"), [this, site] { openWebAddress(site); }), 1);
    auto *copy = new QToolButton(section);
    copy->setObjectName(QStringLiteral("makerLinkCopy"));
    copy->setAutoRaise(true);
    copy->setIcon(QIcon(homeIcon(HomeIcon::copy, kSpinnerSize, palette().color(QPalette::WindowText))));
    connect(copy, &QToolButton::clicked, this, [this, site] {
        QGuiApplication::clipboard()->setText(site.toString());
        toast(kCopied);
    });
    row->addWidget(copy);
    return section;
}

// Shows at most one card, the first that applies in the order of the chain below. If screen
// recording and process trust are both missing, just the first is shown; once it is granted,
// refresh() calls this again and the second takes its place.
void DesktopHomePage::buildHelpCards() {
    if (!m_cards) return;
    bridge::HarbinetImpl &ffi = *m_content.ffi;
    // findChildren() returns its own list, so deleting the widgets does not disturb the loop. The
    // layout drops each deleted card by itself.
    for (QWidget *old : m_cards->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) delete old;
    m_cardKeys.clear();
    const bool outgoingOnly = ffi.isOutgoingOnly().value_or(false);
    const bool hideCards = ffi.mainGetBuildinOption(QStringLiteral("hide-help-cards")).value_or(QString()) == QLatin1String("Y");
    auto *column = static_cast<QVBoxLayout *>(m_cards->layout());
    // A query that fails counts as granted, so an error in the core does not ask the user for a
    // permission. refresh() judges the same answers the opposite way.
    const auto granted = [](const auto &answer) { return answer.value_or(true); };
    const auto add = [&](const QString &key, QWidget *card) {
        // The card already has m_cards as parent, so it must be deleted when hidden; otherwise it
        // would remain there as a child outside the layout.
        if (hideCards && key != kInstallDaemonTip) {
            delete card;
            return;
        }
        m_cardKeys.append(key);
        column->addWidget(card);
    };
    const QString permissions = QStringLiteral("Permissions");
    const QString configure = QStringLiteral("Configure");
    // A core error outranks the rest. Its text is used as the card's key, its translation key and
    // its content at once.
    if (!m_coreError.isEmpty()) {
        add(m_coreError, buildInstallCard({}, m_coreError, {}, {}, false));
    } else if (!outgoingOnly && !granted(ffi.mainIsCanScreenRecording(false))) {
        add(QStringLiteral("config_screen"), buildInstallCard(permissions, QStringLiteral("config_screen"), configure, [this] {
                (void)m_content.ffi->mainIsCanScreenRecording(true);
                // Asks refresh() to look for the permission from now on. The card stays until it
                // is granted, and as the rebuild happens there, the pressed button is not deleted
                // during its own click.
                m_watchScreenRecording = true;
            }, true));
    } else if (!outgoingOnly && !granted(ffi.mainIsProcessTrusted(false))) {
        add(QStringLiteral("config_acc"), buildInstallCard(permissions, QStringLiteral("config_acc"), configure, [this] {
                (void)m_content.ffi->mainIsProcessTrusted(true);
                m_watchProcessTrusted = true;
            }, true));
    } else if (!granted(ffi.mainIsCanInputMonitoring(false))) {
        // Unlike the two cards above, this one is also offered on an outgoing-only client.
        add(QStringLiteral("config_input"), buildInstallCard(permissions, QStringLiteral("config_input"), configure, [this] {
                (void)m_content.ffi->mainIsCanInputMonitoring(true);
                m_watchInputMonitoring = true;
            }, true));
    } else if (!outgoingOnly && !m_serviceStopped->value() && ffi.mainIsInstalled().value_or(false) &&
               !granted(ffi.mainIsInstalledDaemon(false))) {
        add(kInstallDaemonTip, buildInstallCard({}, kInstallDaemonTip, QStringLiteral("Install"), [this] {
                (void)m_content.ffi->mainIsInstalledDaemon(true);
            }, false));
    } else if (ffi.isIncomingOnly().value_or(false)) {
        // Reached when no card is due. The button bypasses add(), so it appears even with help
        // cards hidden and leaves no entry in m_cardKeys.
        auto *quit = new QPushButton(m_content.ui->translated(QStringLiteral("Quit")), m_cards);
        quit->setObjectName(QStringLiteral("quitButton"));
        connect(quit, &QPushButton::clicked, this, [this] {
            if (m_content.quit) m_content.quit();
            else QCoreApplication::quit();
        });
        column->addWidget(quit, 0, Qt::AlignRight);
    }
    // The left pane is built once its help cards are in place.
    if (ffi.isIncomingOnly().value_or(false)) scheduleWindowSize();
}

// Title, text and button label are translation keys, and an empty one leaves its part out. The
// core error card, for example, passes text alone and gets neither heading, button nor link.
QWidget *DesktopHomePage::buildInstallCard(const QString &title, const QString &text, const QString &button,
                                           std::function<void()> onPressed, bool helpLink) {
    const WindowUi &ui = *m_content.ui;
    auto *card = new QFrame(m_cards);
    card->setObjectName(QStringLiteral("helpCard"));
    card->setStyleSheet(QStringLiteral("#helpCard { background: #0071FF; border-radius: 10px; } #helpCard QLabel { color: white; }"));
    auto *column = new QVBoxLayout(card);
    if (!title.isEmpty()) {
        QLabel *heading = plainLabel(ui.translated(title), card, QStringLiteral("helpCardTitle"));
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        column->addWidget(heading);
    }
    if (!text.isEmpty()) column->addWidget(plainLabel(ui.translated(text), card, QStringLiteral("helpCardText")));
    if (!button.isEmpty()) {
        auto *press = new QPushButton(ui.translated(button), card);
        press->setObjectName(QStringLiteral("helpCardButton"));
        press->setFixedWidth(kCardButtonWidth);
        connect(press, &QPushButton::clicked, this, [onPressed] {
            if (onPressed) onPressed();
        });
        column->addWidget(press);
    }
    if (helpLink) {
        column->addWidget(linkLabel(ui.translated(QStringLiteral("Help")), card, QStringLiteral("helpCardLink"), [this] {
            // The address is itself a translated text, so it can differ by language and goes
            // through the check in openWebAddress().
            openWebAddress(QUrl(m_content.ui->translated(QStringLiteral("doc_mac_permission"))));
        }));
    }
    return card;
}

void DesktopHomePage::openWebAddress(const QUrl &url) {
    // Only web pages: the address comes from translations and settings, not from us.
    if (!isWebAddress(url)) {
        // Logs the scheme alone and not the whole address.
        qCWarning(lcHome).noquote() << "not a web address, not opened:" << url.scheme();
        return;
    }
    if (m_content.ui && m_content.ui->openUrl) m_content.ui->openUrl(url);
}

// Takes a translation key and translates it here, so callers must not pass text that is already
// translated.
void DesktopHomePage::toast(const QString &key) {
    if (m_content.ui) showToast(*m_content.ui, m_content.ui->translated(key));
}

// At rest the gear is grey at half opacity, and under the pointer it takes the window's text
// colour. The colour is part of the drawn icon, so each hover change needs a new one.
void DesktopHomePage::paintGear() {
    if (!m_gear) return;
    QColor grey(Qt::gray);
    grey.setAlphaF(kGearRestOpacity);
    const QColor colour = m_settingsIconHover.value() ? palette().color(QPalette::WindowText) : grey;
    m_gear->setIcon(QIcon(homeIcon(HomeIcon::settings, kSettingsIcon, colour)));
}

bool DesktopHomePage::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_gear && (event->type() == QEvent::Enter || event->type() == QEvent::Leave))
        m_settingsIconHover.setValue(event->type() == QEvent::Enter);
    return QWidget::eventFilter(watched, event);
}

void DesktopHomePage::scheduleWindowSize() {
    // Another tab sizes the window its own way; the home tab measures again when it
    // builds while shown.
    if (!isInHomePage(m_registry)) return;
    // Without a timer factory a plain Qt timer does the same job, and having the page as its
    // context it does not fire after the page is gone.
    if (!m_content.ui->timers) {
        QTimer::singleShot(kResizeAfterBuildMs, this, &DesktopHomePage::updateWindowSize);
        return;
    }
    if (!m_resizeTimer) m_resizeTimer = m_content.ui->timers->make();
    m_resizeTimer->start(kResizeAfterBuildMs, false, [this] { updateWindowSize(); });
}

// Fits the window to the pane of an incoming-only client. The size is stored in the shared state
// even when another tab is shown; the window itself is resized just on the home tab.
void DesktopHomePage::updateWindowSize() {
    if (!m_leftPane || !m_content.state) return;
    StateGlobal &state = *m_content.state;
    const QSize content = m_leftPane->sizeHint();
    // An unchanged size ends here, which keeps repeated calls from setting the window's size
    // again. Before the first measurement the comparison is with the default size.
    if (content == state.incomingOnlyHomeSize().value_or(imcomingOnlyHomeSize)) return;
    state.setIncomingOnlyHomeSize(content);
    // The home tab keeps the window at its size; another tab takes the stored size up
    // when the home tab is selected again.
    QWidget *frame = window();
    // A page without a parent is its own window, and fixing the size there would fix the page
    // itself.
    if (frame != this && isInHomePage(m_registry)) frame->setFixedSize(getIncomingOnlyHomeSize(content));
}

// One polling pass over mode, ID, core error, service state, password and permissions. Changes are
// collected in cardsDue, so the cards are rebuilt at most once at the end. After each wait the
// page is checked before a member is touched.
QCoro::Task<> DesktopHomePage::refresh() {
    // Ticks keep coming while a pass waits for the core. This flag keeps passes from overlapping,
    // so each path that leaves the page alive must reach the reset at the end.
    if (!m_content.ffi || m_refreshing) co_return;
    m_refreshing = true;
    QPointer<DesktopHomePage> self(this);
    bridge::HarbinetImpl &ffi = *m_content.ffi;
    const QString mode = normalizeUserExperienceMode(m_core.mainGetLocalOption(kModeKey).value_or(QString()));
    // Setting the value rebuilds the page's body through the changed signal, so it is set just
    // when the stored mode really differs.
    if (mode != m_userExperienceMode->value()) m_userExperienceMode->setValue(mode);
    if (m_identity) co_await m_identity->fetchID();
    if (!self) co_return;
    const auto error = co_await ffi.mainGetError();
    if (!self) co_return;
    bool cardsDue = false;
    // A failed query keeps the last known error. An error that has become empty also counts as a
    // change, so its card is removed.
    if (error && *error != m_coreError) {
        m_coreError = *error;
        cardsDue = true;
    }
    const auto stopped = co_await ffi.mainGetOption(kStopService);
    if (!self) co_return;
    // A reading that lands while the user's change is in flight is dropped, as it may predate that
    // change and flip the switch back. A hidden page skips it as well and catches up on a later
    // pass.
    if (stopped && isVisible() && !m_remoteSupportBusy) {
        const bool value = *stopped == QLatin1String("Y");
        // The first answer always counts as a change. Without that, an answer equal to the flag's
        // starting value would leave the switch disabled.
        if (!m_serviceStateLoaded || value != m_serviceStopped->value()) {
            m_serviceStateLoaded = true;
            m_serviceStopped->setValue(value);
            cardsDue = true;
            updateTip();
        }
    }
    if (m_identity) co_await m_identity->updatePasswordModel();
    if (!self) co_return;
    // Called even when nothing seemed to change, as the service state read above also decides
    // whether the password is active.
    updatePassword();
    // Here a failed query counts as not granted, so the watch goes on until the core clearly says
    // yes.
    const auto granted = [](const auto &answer) { return answer && *answer; };
    if (m_watchScreenRecording && granted(ffi.mainIsCanScreenRecording(false))) {
        m_watchScreenRecording = false;
        cardsDue = true;
    }
    if (m_watchProcessTrusted && granted(ffi.mainIsProcessTrusted(false))) {
        m_watchProcessTrusted = false;
        cardsDue = true;
    }
    if (m_watchInputMonitoring && granted(ffi.mainIsCanInputMonitoring(false))) {
        m_watchInputMonitoring = false;
        cardsDue = true;
    }
    if (cardsDue) buildHelpCards();
    m_refreshing = false;
}

// Writes the user's choice, reads back what the core stored, and takes the page's state from that.
// The busy flag is set before the first wait, which locks the switch and keeps refresh() from
// changing the service state meanwhile.
QCoro::Task<> DesktopHomePage::setRemoteSupport(bool allowed) {
    const bool fixed = m_content.helpers && m_content.helpers->isOptionFixed(kStopService);
    if (m_remoteSupportBusy || !m_serviceStateLoaded || fixed || !m_content.ffi) {
        // The click has already flipped the check box, so a refused change must put it back to the
        // real state.
        updateTip();
        co_return;
    }
    QPointer<DesktopHomePage> self(this);
    m_remoteSupportBusy = true;
    updateTip();
    updatePassword();
    bridge::HarbinetImpl &ffi = *m_content.ffi;
    std::optional<QString> failure;
    const auto written = co_await m_content.writeRemoteSupport(allowed);
    if (!self) co_return;
    if (!written) {
        failure = written.error();
    } else {
        // The stored option decides, not the requested value. If support was allowed but the core
        // still answers "Y", the switch goes back to off.
        const auto stored = co_await ffi.mainGetOption(kStopService);
        if (!self) co_return;
        if (stored) m_serviceStopped->setValue(*stored == QLatin1String("Y"));
        else failure = stored.error().toString();
    }
    // After a failure m_serviceStopped still holds the old value, so the updateTip() further down
    // returns the switch to where it was.
    if (failure) {
        qCDebug(lcHome).noquote() << "Failed to change remote support permission: " + *failure;
        toast(QStringLiteral("remote_support_change_failed"));
    }
    // The password follows the new state before the page is usable again.
    if (m_identity) co_await m_identity->updatePasswordModel();
    if (!self) co_return;
    m_remoteSupportBusy = false;
    updateTip();
    updatePassword();
    // The cards depend on the service state as well: the daemon card is offered just while the
    // service is not stopped.
    buildHelpCards();
}

void DesktopHomePage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Asked once per page object, however often the page is hidden and shown again.
    if (m_asked) return;
    m_asked = true;
    // After the first frame, as the question belongs over a drawn home page.
    QTimer::singleShot(0, this, [this] {
        if (m_content.ffi && m_content.ffi->isIncomingOnly().value_or(false)) updateWindowSize();
        auto asking = askOnFirstFrame();
        Q_UNUSED(asking);
    });
}

QCoro::Task<> DesktopHomePage::askOnFirstFrame() {
    QPointer<DesktopHomePage> self(this);
    const CoreResult<void> asked = co_await showInitialUserExperienceModeDialogIfNeeded();
    if (!asked) qCWarning(lcHome).noquote() << "start mode question failed:" << asked.error().message;
    // Runs after success, failure and also when no question was needed, so whoever waits for it is
    // not left hanging. It is skipped when the page is gone.
    if (self && onQuestionFinished) onQuestionFinished();
}

// Decides whether the start question is due. It succeeds without asking when a question is already
// open or was completed earlier, and turns an error text from askUserExperienceMode() into a
// CoreError.
QCoro::Task<CoreResult<void>> DesktopHomePage::showInitialUserExperienceModeDialogIfNeeded() {
    QPointer<DesktopHomePage> self(this);
    if (m_showing) co_return CoreResult<void>();
    if (m_core.mainGetLocalOption(kCompletedKey).value_or(QString()) == QLatin1String("1")) co_return CoreResult<void>();
    const QString stored = m_core.mainGetLocalOption(kModeKey).value_or(QString());
    const auto fixed = m_core.mainIsOptionFixed(kModeKey);
    const QString done = QStringLiteral("1");
    // A fixed mode leaves the user nothing to choose, so the question is marked as completed
    // without being shown.
    if (fixed && *fixed) co_return co_await m_core.mainSetLocalOption(kCompletedKey, done);

    m_showing = true;
    // Every way out clears the flag, also a failed write.
    const QString failure = co_await askUserExperienceMode(stored);
    if (!self) co_return CoreResult<void>();
    m_showing = false;
    if (!failure.isEmpty()) co_return std::unexpected(CoreError{failure});
    co_return CoreResult<void>();
}

// Returns an empty string both when the question was answered and when it was given up because the
// page closed or was hidden. A non-empty string is the error text. Until the completed key is
// written, a later page asks again.
QCoro::Task<QString> DesktopHomePage::askUserExperienceMode(QString stored) {
    QPointer<DesktopHomePage> self(this);
    const QString initial = normalizeUserExperienceMode(stored);
    // On a first start the default is stored before asking, so a mode of "legacy" is on record
    // even if the question is never answered.
    if (stored.isEmpty()) {
        const auto written = co_await m_core.mainSetLocalOption(kModeKey, initial);
        if (!written) co_return written.error().message;
        if (!self) co_return QString();
    }
    if (!isVisible()) co_return QString();
    m_userExperienceMode->setValue(initial);
    const UserExperienceModeAnswer answer = co_await m_askMode(initial);
    if (!self) co_return QString();
    if (!answer) co_return answer.error();
    if (!isVisible()) co_return QString();
    const std::optional<QString> &result = *answer;
    // Putting the question off keeps the initial mode and leaves the completed key unwritten, so
    // it comes up again with the next page.
    if (result == kDeferredUserExperienceMode) {
        m_userExperienceMode->setValue(initial);
        co_return QString();
    }
    // An answer without a value keeps the initial mode but, unlike a deferred one, still counts as
    // completed.
    const QString chosen = normalizeUserExperienceMode(result.value_or(initial));
    // The mode is written before the completed key. If the first write fails, the question is not
    // marked as done and can be asked again.
    for (const auto &[key, value] : {std::pair{kModeKey, chosen}, std::pair{kCompletedKey, QString::fromLatin1("1")}}) {
        const auto written = co_await m_core.mainSetLocalOption(key, value);
        if (!written) co_return written.error().message;
        if (!self) co_return QString();
    }
    // The choice is already stored at this point, so a page hidden meanwhile loses nothing; it
    // just does not apply the mode or rebuild the app now.
    if (isVisible()) {
        m_userExperienceMode->setValue(chosen);
        if (onRebuildApp) onRebuildApp();
    }
    co_return QString();
}
