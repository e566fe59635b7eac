/*
 * Shows a small fixed-size support window with the device's own ID, an agent row and a code row,
 * and links the device to a support agent through web requests. build() makes the widgets once,
 * and rebuild() refills them from the server model and the page's fields. A repeating tick()
 * drives the rest: it fetches the ID, merges parameters from the program name, the clipboard and
 * stored options, applies them once the ID is valid, and watches the clients so that the agent is
 * released when one connects. The page can go during a wait, so the coroutines check for that
 * before they touch it again.
 */
#include "app/desktop/pages/simple_home_page.h"

#include "app/utils/id_formatter.h"
#include "app/common/views/toast.h"
#include "app/desktop/home/home_icons.h"
#include "app/generated_bridge/bridge_generated.h"
#include "app/utils/ui_timer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdlib>

namespace {

Q_LOGGING_CATEGORY(lcSimple, "app.support")

const QString kAppNameDefault = QStringLiteral("Velto");
// Keys in the core's option store. A changed text would no longer find the values written under
// the old one.
const QString kDirectServer = QStringLiteral("direct-server");
const QString kCustomId = QStringLiteral("custom-id");
const QString kCustomAgentId = QStringLiteral("custom-agentid");
const QString kCustomCertNo = QStringLiteral("custom-certno");
// A fixed text: its eight bullets say nothing about the length of the real password.
const QString kMaskedPassword = QStringLiteral("••••••••");

constexpr int kTitleBarHeight = 40;
constexpr int kBodyWidth = 350;
constexpr int kLogoSide = 80;
constexpr int kLogoRadius = 16;
constexpr int kMinimumIdDigits = 9;
constexpr int kClientListEverySeconds = 5;

const char *const kParameterKeys[] = {"id", "agentid", "certno", "certnum", "ipdirect"};

// Lets a coroutine run on with nobody waiting for it. A QCoro task starts at once and runs to its
// first wait; dropping the task object does not stop it.
void detach(QCoro::Task<> task) { Q_UNUSED(task); }

constexpr int kIconSize = 18;
const QColor kIconColour(0xc8, 0xcb, 0xd0);
const QColor kAccent(0xf2, 0x8c, 0x28);
const QColor kVerifiedColour(0x43, 0xa0, 0x47);

// The page's own small line icons, on the home icons' 24 by 24 grid; no icon font is at hand.
enum class PageIcon { person, pin, verified, send, check };

// Draws at twice the shown size: 18 * 2 = 36 pixels for 24 grid units, a scale of 1.5, so the
// grid's centre 12 lands on pixel 18.
QPixmap pageIcon(PageIcon kind, QColor colour) {
    constexpr double kGrid = 24;
    QPixmap pixmap(kIconSize * 2, kIconSize * 2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(2.0 * kIconSize / kGrid, 2.0 * kIconSize / kGrid);
    p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (kind) {
    case PageIcon::person:
        p.drawEllipse(QPointF(12, 8), 4, 4);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. 180 *
        // 16 is thus the upper half of the ellipse, y 14 to 21, and the lower half that would
        // leave the grid is not drawn.
        p.drawArc(QRectF(4, 14, 16, 14), 0, 180 * 16);
        break;
    case PageIcon::pin:
        p.drawRoundedRect(QRectF(3, 7, 18, 10), 3, 3);
        // A single point shows as a round dot because the pen is 2 wide with round caps.
        for (double x : {8.0, 12.0, 16.0}) p.drawPoint(QPointF(x, 12));
        break;
    case PageIcon::verified:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawPolyline(QPolygonF{{8, 12}, {11, 15}, {16, 9}});
        break;
    case PageIcon::send:
        p.drawPolygon(QPolygonF{{4, 4}, {21, 12}, {4, 20}, {7, 12}});
        break;
    case PageIcon::check:
        p.drawPolyline(QPolygonF{{5, 12}, {10, 17}, {19, 7}});
        break;
    }
    p.end();
    // Set after the painting: a ratio set before it would have scaled the painter a second time.
    pixmap.setDevicePixelRatio(2);
    return pixmap;
}

QPixmap homePixmap(HomeIcon kind) {
    QPixmap pixmap = homeIcon(kind, kIconSize, kIconColour);
    pixmap.setDevicePixelRatio(2);
    return pixmap;
}

void setIcon(QToolButton *button, const QPixmap &pixmap) {
    button->setIcon(QIcon(pixmap));
    button->setIconSize(QSize(kIconSize, kIconSize));
}

// The rest after a key, trimmed, up to the first character `stops` refuses.
QString valueUpTo(const QString &rest, const std::function<bool(QChar)> &keeps) {
    // With isDigit, " 12a3" is trimmed to "12a3" and gives "12". An empty rest, or one whose first
    // character is refused, gives an empty text.
    const QString trimmed = rest.trimmed();
    qsizetype end = 0;
    while (end < trimmed.size() && keeps(trimmed.at(end))) ++end;
    return trimmed.left(end);
}

bool notBlank(QChar c) { return !c.isSpace(); }
// Takes ASCII digits alone, while QChar::isDigit() would also accept the digits of other scripts.
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

QLabel *plainLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);  // branding texts come from the support service
    return label;
}

// Starts a window drag when pressed and moved on it; a double click does nothing (it
// must not maximise the window).
class DragArea : public QWidget {
public:
    // The layout makes the child a child of this area, which then owns it. The frame is asked for
    // at the moment of the drag, so it need not exist yet here.
    DragArea(QWidget *child, std::function<QWidget *()> frame) : m_frame(std::move(frame)) {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(child);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override {
        // Accepting the press keeps the moves that follow coming to this widget; other buttons
        // leave the drag unarmed.
        m_pressed = event->button() == Qt::LeftButton;
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent *event) override {
        if (!m_pressed) return;
        // Disarmed before the move starts, because the window system takes over the gesture and
        // the release may not come back here. One press therefore starts at most one drag.
        m_pressed = false;
        QWidget *frame = m_frame ? m_frame() : window();
        // A widget has no window handle before its native window is made, and then there is
        // nothing to move.
        if (frame && frame->windowHandle()) frame->windowHandle()->startSystemMove();
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent *event) override {
        m_pressed = false;
        event->accept();
    }
    void mouseDoubleClickEvent(QMouseEvent *event) override { event->accept(); }

private:
    std::function<QWidget *()> m_frame;
    bool m_pressed = false;
};

}  // namespace

// Reads `key=value` pieces out of a program's file name. "Velto-agentid=12-certno=true.exe" is
// lowered, loses ".exe" and splits into "velto", "agentid=12" and "certno=true", which gives
// agentid "12" and certno "true". The known keys are present in the result even when the name
// lacks them, with an empty text; pieces without a rule are ignored, and of two pieces with the
// same key the later one wins.
SupportParameters parseSupportName(const QString &name) {
    SupportParameters parameters;
    for (const char *key : kParameterKeys) parameters[QLatin1String(key)] = QString();
    QString text = name.toLower();
    if (text.endsWith(QLatin1String(".exe"))) text.chop(4);
    // Dashes and commas both separate pieces, so a value can hold neither of them.
    text.replace(QLatin1Char('-'), QLatin1Char(','));
    const struct {
        const char *prefix;
        const char *key;
        bool digits;
    } rules[] = {{"agentid=", "agentid", true},
                 {"id=", "id", false},
                 {"certno=", "certno", false},
                 {"certnum=", "certnum", false},
                 {"ipdirect=", "ipdirect", false}};
    for (const QString &raw : text.split(QLatin1Char(','))) {
        const QString piece = raw.trimmed();
        for (const auto &rule : rules) {
            const QLatin1String prefix(rule.prefix);
            // The prefix must stand at the start of the piece, which keeps "agentid=5" from being
            // taken by the "id=" rule whatever the order of the rules.
            if (!piece.startsWith(prefix)) continue;
            // The value ends at the first character that does not belong to it: "agentid=12 (1)",
            // as a second download may be named, still gives "12".
            parameters[QLatin1String(rule.key)] = valueUpTo(piece.mid(prefix.size()), rule.digits ? isDigit : notBlank);
            break;
        }
    }
    return parameters;
}

// The whole text has to be the code: "CertNo: 1234" gives "1234", while "certno: 1234 please"
// gives nothing.
std::optional<QString> certNoOfClipboard(const QString &text) {
    static const QRegularExpression pattern(QStringLiteral("^certno\\s*:\\s*(\\d+)$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1);
}

// Unlike the code, the agent may stand anywhere in the text. The "agentid" pattern is tried over
// the whole text first, so "agent: 5, agentid=7" gives "7".
std::optional<QString> agentIdOfClipboard(const QString &text) {
    static const QRegularExpression agentId(QStringLiteral("agentid\\s*[:=]\\s*(\\d+)"), QRegularExpression::CaseInsensitiveOption);
    // The look-behind refuses a word that merely ends in "agent", such as "useragent=5".
    static const QRegularExpression agent(QStringLiteral("(?<![A-Za-z0-9_])agent\\s*[:=]\\s*(\\d+)"),
                                          QRegularExpression::CaseInsensitiveOption);
    for (const QRegularExpression *pattern : {&agentId, &agent})
        if (const QRegularExpressionMatch match = pattern->match(text); match.hasMatch()) return match.captured(1);
    return std::nullopt;
}

// Needs at least nine characters, all of them ASCII digits: "123456789" passes, while "12345678"
// and "123 456 789" do not. tick() applies the start-up parameters only once the own ID passes
// this.
bool isValidOwnId(const QString &id) {
    if (!isKnownId(id) || id.size() < kMinimumIdDigits) return false;
    return std::all_of(id.begin(), id.end(), isDigit);
}

SimpleHomePage::SimpleHomePage(SimpleHomeDeps deps, QWidget *parent)
    : QWidget(parent), m_deps(std::move(deps)), m_server(m_deps.server) {
    setObjectName(QStringLiteral("SimpleHomePage"));
    // The widgets have to exist before the signals are connected and rebuild() runs, since
    // rebuild() writes into them without checking.
    build();
    if (m_server) connect(m_server, &ServerModel::changed, this, &SimpleHomePage::rebuild);
    if (m_server) connect(&m_server->serverId, &ReactiveBase::changed, this, &SimpleHomePage::rebuild);
    rebuild();
    // The frame is this page's window only once start-up placed the page in it.
    QMetaObject::invokeMethod(this, &SimpleHomePage::_setupFixedWindowSize, Qt::QueuedConnection);
    // Queued, so it runs from the event loop after the constructor; with `this` as its context it
    // is dropped if the page goes first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_deps.refreshCurrentUser) m_deps.refreshCurrentUser();
        },
        Qt::QueuedConnection);
    if (m_deps.ui && m_deps.ui->timers) {
        m_tick = m_deps.ui->timers->make();
        // The timer does not wait for a tick to finish, so a new one can begin while an earlier
        // one is waiting. tick() therefore sets its once-only flags before the waits they guard.
        m_tick->start(kTickMs, true, [this] { detach(tick()); });
    }
}

SimpleHomePage::~SimpleHomePage() = default;

// ---- view ----

void SimpleHomePage::build() {
    // The rules find their widgets by object name. A name changed below but not here loses its
    // look without any error.
    setStyleSheet(QStringLiteral(
        "#SimpleHomePage { background: #1f2023; }"
        "#simpleTitleBar { background: #141517; }"
        "#simpleTitleName, #simplePowered { color: #8a8d93; font-size: 11px; }"
        "#simpleTitleBar QToolButton { color: #c8cbd0; border: none; background: transparent; font-size: 14px; }"
        "#simpleClose:hover { background: #e53935; color: white; }"
        "#simpleMinimize:hover { background: #33363b; }"
        "#simpleDivider { color: #33363b; background: #33363b; }"
        "#simpleAppName { color: #f28c28; font-size: 24px; font-weight: bold; }"
        "#simpleSubtitle { color: #b0b3b8; font-size: 12px; }"
        "#simpleHeadline { color: white; font-size: 16px; font-weight: bold; }"
        "#simpleDescription { color: #b0b3b8; font-size: 12px; }"
        "#simpleCaption { color: #8a8d93; font-size: 12px; }"
        "#simpleIdBox, #simplePasswordBox { background: #2a2c30; border-radius: 8px; }"
        "#simpleIdText { color: white; font-size: 20px; font-weight: bold; }"
        // The Korean UI font draws no bullet: the mask takes one that does.
        "#simplePasswordText { color: white; font-size: 18px; font-family: \"DejaVu Sans\", \"Helvetica Neue\", sans-serif; }"
        "#simpleAgentText { color: #f2b26b; font-size: 13px; }"
        "#SimpleHomePage QToolButton#simpleCopy, #SimpleHomePage QToolButton#simpleRefreshAgent,"
        " #SimpleHomePage QToolButton#simpleSend { color: #c8cbd0; border: none; background: transparent; font-size: 16px; }"
        "#simpleCodeField { background: transparent; border: none; color: white; font-size: 16px; }"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("simpleTitleBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(kTitleBarHeight);
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 0, 0, 0);
    m_titleName = plainLabel(kAppNameDefault, bar);
    m_titleName->setObjectName(QStringLiteral("simpleTitleName"));
    barRow->addWidget(m_titleName);
    barRow->addStretch(1);
    auto *minimize = new QToolButton(bar);
    minimize->setObjectName(QStringLiteral("simpleMinimize"));
    minimize->setText(QStringLiteral("—"));
    minimize->setFixedSize(kTitleBarHeight + 6, kTitleBarHeight);
    connect(minimize, &QToolButton::clicked, this, [this] {
        if (m_deps.minimize) m_deps.minimize();
    });
    barRow->addWidget(minimize);
    m_closeButton = new QToolButton(bar);
    m_closeButton->setObjectName(QStringLiteral("simpleClose"));
    m_closeButton->setText(QStringLiteral("✕"));
    m_closeButton->setFixedSize(kTitleBarHeight + 6, kTitleBarHeight);
    // The button takes the same way out as onWindowClose(), so an applied agent is released before
    // the process ends.
    connect(m_closeButton, &QToolButton::clicked, this, [this] { detach(_handleExit()); });
    barRow->addWidget(m_closeButton);
    // The buttons keep their own clicks; the drag area gets the presses that its children leave
    // unhandled.
    column->addWidget(_buildDragArea(bar));

    auto *body = new QWidget;
    auto *bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 12, 0, 16);
    bodyColumn->setSpacing(8);
    auto *content = new QWidget(body);
    content->setFixedWidth(kBodyWidth);
    auto *inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(8);
    auto *powered = plainLabel(QStringLiteral("Powered by Velto"), content);
    powered->setObjectName(QStringLiteral("simplePowered"));
    powered->setAlignment(Qt::AlignCenter);
    inner->addWidget(powered);
    auto *divider = new QFrame(content);
    divider->setObjectName(QStringLiteral("simpleDivider"));
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    inner->addWidget(divider);
    m_logoLabel = new QLabel(content);
    m_logoLabel->setObjectName(QStringLiteral("simpleLogo"));
    m_logoLabel->setFixedSize(kLogoSide, kLogoSide);
    inner->addWidget(m_logoLabel, 0, Qt::AlignHCenter);
    m_appName = plainLabel(kAppNameDefault, content);
    m_appName->setObjectName(QStringLiteral("simpleAppName"));
    m_appName->setAlignment(Qt::AlignCenter);
    inner->addWidget(m_appName);
    auto *subtitle = plainLabel(QStringLiteral("원격 데스크톱 제어"), content);
    subtitle->setObjectName(QStringLiteral("simpleSubtitle"));
    subtitle->setAlignment(Qt::AlignCenter);
    inner->addWidget(subtitle);
    // Made empty, as are the other texts that depend on branding or state: rebuild() fills them
    // in.
    m_headline = plainLabel(QString(), content);
    m_headline->setObjectName(QStringLiteral("simpleHeadline"));
    inner->addWidget(m_headline);
    m_description = plainLabel(QString(), content);
    m_description->setObjectName(QStringLiteral("simpleDescription"));
    m_description->setWordWrap(true);
    inner->addWidget(m_description);

    const WindowUi *ui = m_deps.ui;
    // Takes the pointer by value, because the copy button's slot keeps a copy of this lambda long
    // after build() has returned. Without a window UI the English key itself is shown.
    const auto translated = [ui](const char *text) { return ui ? ui->translated(QString::fromUtf8(text)) : QString::fromUtf8(text); };
    auto *idCaption = plainLabel(translated("ID"), content);
    idCaption->setObjectName(QStringLiteral("simpleCaption"));
    inner->addWidget(idCaption);
    auto *idBox = new QWidget(content);
    idBox->setObjectName(QStringLiteral("simpleIdBox"));
    idBox->setAttribute(Qt::WA_StyledBackground);
    auto *idRow = new QHBoxLayout(idBox);
    idRow->setContentsMargins(14, 8, 8, 8);
    m_idText = plainLabel(QString(), idBox);
    m_idText->setObjectName(QStringLiteral("simpleIdText"));
    m_idText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    idRow->addWidget(m_idText, 1);
    auto *copy = new QToolButton(idBox);
    copy->setObjectName(QStringLiteral("simpleCopy"));
    setIcon(copy, homePixmap(HomeIcon::copy));
    connect(copy, &QToolButton::clicked, this, [this, translated] {
        // Copies the ID as the model holds it, not the label's text, which formatID() has arranged
        // for reading.
        if (m_deps.writeClipboard && m_server) m_deps.writeClipboard(m_server->serverId.value());
        toast(translated("Copied"));
    });
    idRow->addWidget(copy);
    inner->addWidget(idBox);

    m_agentRow = new QWidget(content);
    m_agentRow->setObjectName(QStringLiteral("simpleAgentRow"));
    auto *agentLine = new QHBoxLayout(m_agentRow);
    agentLine->setContentsMargins(0, 0, 0, 0);
    auto *person = new QLabel(m_agentRow);
    person->setPixmap(pageIcon(PageIcon::person, kAccent));
    agentLine->addWidget(person);
    m_agentText = plainLabel(QString(), m_agentRow);
    m_agentText->setObjectName(QStringLiteral("simpleAgentText"));
    agentLine->addWidget(m_agentText, 1);
    m_refreshAgent = new QToolButton(m_agentRow);
    m_refreshAgent->setObjectName(QStringLiteral("simpleRefreshAgent"));
    setIcon(m_refreshAgent, homePixmap(HomeIcon::refresh));
    m_refreshAgent->setToolTip(QStringLiteral("상담사 정보 새로고침"));
    connect(m_refreshAgent, &QToolButton::clicked, this, [this] {
        // Sends the current agent again on request. A known ID is enough here; the stricter
        // isValidOwnId() guards the requests that tick() makes by itself.
        const QString id = ownIdOf(ownIdText());
        if (!isKnownId(id)) {
            toast(QStringLiteral("ID가 준비되지 않았습니다"));
            return;
        }
        detach(_callAgentNumUpdateAPI(id));
    });
    agentLine->addWidget(m_refreshAgent);
    inner->addWidget(m_agentRow);

    m_codeRow = new QFrame(content);
    m_codeRow->setObjectName(QStringLiteral("simpleCodeRow"));
    auto *codeLine = new QHBoxLayout(m_codeRow);
    codeLine->setContentsMargins(12, 6, 6, 6);
    m_codeIcon = new QLabel(m_codeRow);
    codeLine->addWidget(m_codeIcon);
    m_codeField = new QLineEdit(m_codeRow);
    m_codeField->setObjectName(QStringLiteral("simpleCodeField"));
    // A hint for on-screen keyboards alone: it does not filter what is typed or pasted.
    m_codeField->setInputMethodHints(Qt::ImhDigitsOnly);
    // Enter and the send button start the same check, and rebuild() disables both the field and
    // the button once the code is verified.
    connect(m_codeField, &QLineEdit::returnPressed, this, [this] { detach(_verifyCertNo()); });
    codeLine->addWidget(m_codeField, 1);
    m_sendButton = new QToolButton(m_codeRow);
    m_sendButton->setObjectName(QStringLiteral("simpleSend"));
    connect(m_sendButton, &QToolButton::clicked, this, [this] { detach(_verifyCertNo()); });
    codeLine->addWidget(m_sendButton);
    inner->addWidget(m_codeRow);

    auto *passwordCaption = plainLabel(translated("Password"), content);
    passwordCaption->setObjectName(QStringLiteral("simpleCaption"));
    inner->addWidget(passwordCaption);
    auto *passwordBox = new QWidget(content);
    passwordBox->setObjectName(QStringLiteral("simplePasswordBox"));
    passwordBox->setAttribute(Qt::WA_StyledBackground);
    auto *passwordRow = new QHBoxLayout(passwordBox);
    passwordRow->setContentsMargins(14, 8, 12, 8);
    auto *masked = plainLabel(kMaskedPassword, passwordBox);
    masked->setObjectName(QStringLiteral("simplePasswordText"));
    passwordRow->addWidget(masked, 1);
    auto *lock = new QLabel(passwordBox);
    lock->setPixmap(homePixmap(HomeIcon::lockReset));
    passwordRow->addWidget(lock);
    inner->addWidget(passwordBox);
    inner->addStretch(1);

    bodyColumn->addWidget(content, 1, Qt::AlignHCenter);
    column->addWidget(_buildDragArea(body), 1);
}

// With no frame function given, the area falls back to the window it is in.
QWidget *SimpleHomePage::_buildDragArea(QWidget *child) { return new DragArea(child, m_deps.frame); }

// Accepted here so that a press which gets past the drag areas goes no further up to the frame
// around the page.
void SimpleHomePage::mousePressEvent(QMouseEvent *event) { event->accept(); }
void SimpleHomePage::mouseMoveEvent(QMouseEvent *event) { event->accept(); }
void SimpleHomePage::mouseDoubleClickEvent(QMouseEvent *event) { event->accept(); }

namespace {

// A reply can still come in while the application object goes: nothing is drawn then.
bool applicationGoing() {
    // The cast also gives null when there is no application object left. Pixmaps need a living GUI
    // application, so the drawing methods and the toast ask this first.
    return !qobject_cast<QGuiApplication *>(QCoreApplication::instance()) || QCoreApplication::closingDown();
}

}  // namespace

// Brings every changeable widget in line with the model and the page's fields. It runs on the
// model's signals and on each tick that gets its ID, so it must stay cheap and must not start the
// same work twice.
void SimpleHomePage::rebuild() {
    if (applicationGoing()) return;
    const std::optional<CustomConfig> config = m_server ? m_server->customConfig() : std::nullopt;
    const QString appName = config ? config->appName : kAppNameDefault;
    const WindowUi *ui = m_deps.ui;
    const auto translated = [ui](const QString &text) { return ui ? ui->translated(text) : text; };
    m_titleName->setText(appName);
    m_appName->setText(appName);
    // Branding texts are shown as they come; the built-in ones are keys that go through the
    // translation first.
    m_headline->setText(config ? config->title : translated(QStringLiteral("Your Desktop")));
    m_description->setText(config ? config->description : translated(QStringLiteral("desk_tip")));
    m_idText->setText(formatID(ownIdText()));
    const QString logoAddress = config ? config->logoUrl : QString();
    // A load starts only when the address changes, or each tick would request the logo again. The
    // new address is stored before the load because loadLogo() compares against it, and the old
    // picture is dropped so that it is not shown under the new branding.
    if (logoAddress != m_logoAddress) {
        m_logoAddress = logoAddress;
        m_logo = QImage();
        if (!logoAddress.isEmpty()) detach(loadLogo(logoAddress));
    }
    paintLogo();
    m_agentRow->setVisible(!m_shownAgentId.isEmpty());
    m_agentText->setText(QStringLiteral("[상담사 ") + m_shownAgentId + QLatin1Char(']'));
    m_codeRow->setVisible(m_supportCodeMode);
    // From here on m_verified alone decides the row's look: orange and open for input before the
    // check, green and locked after it.
    const QString frameColour = m_verified ? QStringLiteral("#43a047") : QStringLiteral("#f28c28");
    m_codeRow->setStyleSheet(QStringLiteral("#simpleCodeRow { border: 2px solid %1; border-radius: 8px; }").arg(frameColour));
    m_codeIcon->setPixmap(m_verified ? pageIcon(PageIcon::verified, kVerifiedColour) : pageIcon(PageIcon::pin, kAccent));
    m_codeField->setPlaceholderText(m_verified ? QStringLiteral("인증완료") : QStringLiteral("인증번호 입력"));
    m_codeField->setEnabled(!m_verified);
    setIcon(m_sendButton, m_verified ? pageIcon(PageIcon::check, kVerifiedColour) : pageIcon(PageIcon::send, kAccent));
    m_sendButton->setToolTip(m_verified ? QStringLiteral("인증완료") : QStringLiteral("인증번호 확인"));
    m_sendButton->setEnabled(!m_verified);
}

void SimpleHomePage::paintLogo() {
    if (applicationGoing()) return;
    // Sized in device pixels but drawn in logical ones: at a ratio of 2 the pixmap is 160 by 160,
    // while the coordinates below still run from 0 to 80.
    QPixmap pixmap(kLogoSide * devicePixelRatio(), kLogoSide * devicePixelRatio());
    pixmap.setDevicePixelRatio(devicePixelRatio());
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, kLogoSide, kLogoSide), kLogoRadius, kLogoRadius);
    painter.setClipPath(clip);
    if (!m_logo.isNull()) {
        // Cropped to fill the box.
        const QImage scaled = m_logo.scaled(kLogoSide, kLogoSide, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        // The overhang is shared between both sides. A 160 by 100 logo is scaled to 128 by 80 and
        // drawn at x = (80 - 128) / 2 = -24, so the clip cuts 24 off the left and the right.
        painter.drawImage(QPointF((kLogoSide - scaled.width()) / 2.0, (kLogoSide - scaled.height()) / 2.0), scaled);
    } else {
        painter.fillPath(clip, QColor(0xf2, 0x8c, 0x28));
        const std::optional<CustomConfig> config = m_server ? m_server->customConfig() : std::nullopt;
        // A logo address that did not load shows the app name's first character.
        QString letter = QStringLiteral("V");
        // The same letter stands in while the logo is still loading. Branding without a logo
        // address keeps the "V", whatever the app is called.
        if (config && !config->logoUrl.isEmpty()) letter = config->appName.isEmpty() ? QStringLiteral("V") : config->appName.left(1);
        QFont font = painter.font();
        font.setPixelSize(40);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(0, 0, kLogoSide, kLogoSide), Qt::AlignCenter, letter);
    }
    painter.end();
    m_logoLabel->setPixmap(pixmap);
}

// The address is taken by value, since the coroutine still needs it after the wait, when the
// caller's string may have gone.
QCoro::Task<> SimpleHomePage::loadLogo(QString address) {
    QPointer<SimpleHomePage> self(this);
    if (!m_deps.net) co_return;
    const SupportResult reply =
        co_await supportRequest(*m_deps.net, {HttpMethod::get, address, std::nullopt, {}, kAgentLinkTimeoutMs, SupportTimeout::wholeExchange});
    // A reply for an address that has been replaced in the meantime is dropped; otherwise a slow
    // old logo could overwrite the new one.
    if (!self || address != m_logoAddress) co_return;
    QImage image;
    // Any other status, or data that is no picture, leaves the image null, and paintLogo() then
    // draws the letter.
    if (reply && reply->status == 200) image.loadFromData(reply->body);
    if (image.isNull()) qCDebug(lcSimple).noquote() << "Velto: the logo did not load: " + loggedAddress(address);
    m_logo = image;
    paintLogo();
}

// An empty text shows nothing, so callers can pass on a reply's text without checking it.
void SimpleHomePage::toast(const QString &text) {
    if (m_deps.ui && !text.isEmpty() && !applicationGoing()) showToast(*m_deps.ui, text);
}

QString SimpleHomePage::ownIdText() const { return m_server ? m_server->serverId.value() : QString(); }

qint64 SimpleHomePage::now() const { return m_deps.nowMs ? m_deps.nowMs() : QDateTime::currentMSecsSinceEpoch(); }

void SimpleHomePage::setOption(const QString &key, const QString &value) {
    if (!m_deps.ffi) return;
    // Not waited for: the caller goes on before the write is confirmed, and a failure is not
    // reported.
    auto written = m_deps.ffi->mainSetOption(key, value);
    Q_UNUSED(written);
}

// ---- window ----

void SimpleHomePage::_setupFixedWindowSize() {
    QWidget *frame = m_deps.frame ? m_deps.frame() : window();
    if (!frame) {
        qCDebug(lcSimple) << "Velto: Failed to setup fixed window size: no window";
        return;
    }
    frame->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    _updateWindowSize(m_supportCodeMode);
}

void SimpleHomePage::_updateWindowSize(bool supportCodeMode) {
    QWidget *frame = m_deps.frame ? m_deps.frame() : window();
    if (!frame) {
        qCDebug(lcSimple) << "Velto: Failed to update window size: no window";
        return;
    }
    // An equal minimum and maximum keep the user from resizing the frame, so a change of mode has
    // to move both limits along with the size.
    const QSize size(kWidth, supportCodeMode ? kSupportCodeHeight : kHeight);
    frame->setMinimumSize(size);
    frame->setMaximumSize(size);
    frame->resize(size);
}

void SimpleHomePage::onWindowClose() { detach(_handleExit()); }

// The way out runs in a fixed order: mark the page as exiting, stop the tick, release the agent,
// end the process. The mark comes first, so a second click on the close button does nothing and a
// tick that is still waiting stops at its next check.
QCoro::Task<> SimpleHomePage::_handleExit() {
    if (m_exiting) co_return;
    m_exiting = true;
    if (m_tick) m_tick->stop();
    // Held by the chain: the process ends also when the page goes during the release.
    const std::function<void()> exitProcess = m_deps.exitProcess;
    // Only the applied agent is released: the shown one was never written.
    if (!m_appliedAgentId.isEmpty() && m_deps.net)
        co_await agentClose(*m_deps.net, _userId, m_appliedAgentId, ownIdText(), kReleaseOnExitMs,
                            QStringLiteral("Velto AgentClose (Exit)"));
    // No member is used after the wait, as the page may be gone by now.
    qCDebug(lcSimple) << "Velto: exit";
    if (exitProcess) exitProcess();
}

// ---- parameters ----

SupportParameters SimpleHomePage::_parseFilename() const {
    // Separates a variable that is not set from one that is set but empty. From the injected
    // environment, a null string means not set.
    const auto env = [this](const char *name) -> std::optional<QString> {
        if (m_deps.environment) {
            const QString value = m_deps.environment(name);
            return value.isNull() ? std::nullopt : std::optional<QString>(value);
        }
        const char *value = std::getenv(name);
        return value ? std::optional<QString>(QString::fromLocal8Bit(value)) : std::nullopt;
    };
    // The second name is asked for only when the first is not set at all. If the first is set but
    // empty, the second is skipped and the executable's name is used.
    std::optional<QString> value = env("VELTO_APPNAME");
    if (!value) value = env("HARBINET_APPNAME");
    QString name = value.value_or(QString());
    if (name.isEmpty()) {
        const QString path = m_deps.executablePath.isEmpty() ? QCoreApplication::applicationFilePath() : m_deps.executablePath;
        // Without a slash lastIndexOf() gives -1, so mid(0) keeps the whole text;
        // "/opt/velto-id=5" gives "velto-id=5".
        name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    }
    return parseSupportName(name);
}

std::optional<QString> SimpleHomePage::_readClipboardCertNo() const {
    const std::optional<QString> text = m_deps.readClipboard ? m_deps.readClipboard() : std::nullopt;
    if (!text) {
        qCDebug(lcSimple) << "Velto Clipboard Error: no clipboard";
        return std::nullopt;
    }
    // An empty clipboard is an ordinary case and is not logged, unlike one that cannot be read.
    if (text->isEmpty()) return std::nullopt;
    return certNoOfClipboard(*text);
}

std::optional<QString> SimpleHomePage::_readClipboardAgentId() const {
    const std::optional<QString> text = m_deps.readClipboard ? m_deps.readClipboard() : std::nullopt;
    if (!text) {
        qCDebug(lcSimple) << "Velto Clipboard Agent Error: no clipboard";
        return std::nullopt;
    }
    if (text->isEmpty()) return std::nullopt;
    return agentIdOfClipboard(*text);
}

// The agent that requests are sent for. The applied one comes first; the shown one fills in while
// nothing is applied, as in code mode before the verification.
QString SimpleHomePage::_effectiveAgentId() const { return m_appliedAgentId.isEmpty() ? m_shownAgentId : m_appliedAgentId; }

// ---- the tick ----

QCoro::Task<> SimpleHomePage::tick() {
    // After a wait the pointer is tested before m_exiting, because m_exiting is itself a member of
    // the page that may have gone.
    QPointer<SimpleHomePage> self(this);
    if (m_exiting || !m_server) co_return;
    co_await m_server->fetchID();
    if (!self || m_exiting || !m_server || applicationGoing()) co_return;
    rebuild();
    bridge::HarbinetImpl *ffi = m_deps.ffi;
    // Takes the core's pointer rather than the page. A missing core, a failed read and an unset
    // option all come out as an empty text.
    const auto option = [ffi](const QString &key) { return ffi ? ffi->mainGetOptionSync(key).value_or(QString()) : QString(); };

    // This block runs on each tick until the own ID is valid, so its steps have to bear repeating;
    // those that must happen once have a flag of their own.
    if (!m_parsed) {
        const QString ownId = ownIdOf(ownIdText());
        SupportParameters parameters = _parseFilename();
        // Written only when the name asks for it and the option is not "Y" yet, so a repeated tick
        // does not write it again.
        if (parameters[QStringLiteral("ipdirect")].compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 &&
            option(kDirectServer) != QLatin1String("Y") && ffi) {
            const auto written = co_await ffi->mainSetOption(kDirectServer, QStringLiteral("Y"));
            if (!self || m_exiting) co_return;
            if (!written) qCDebug(lcSimple).noquote() << "Velto: direct-server not written: " + written.error().toString();
        }
        // The clipboard is read once here. The agent found is kept in a member, so later runs of
        // the block still have it.
        if (!m_clipboardRead) {
            m_clipboardRead = true;
            // A code on the clipboard takes the place of the one in the program's name and
            // switches code mode on by itself.
            if (const auto code = _readClipboardCertNo()) {
                parameters[QStringLiteral("certnum")] = *code;
                parameters[QStringLiteral("certno")] = QStringLiteral("true");
            }
            m_clipboardAgentId = _readClipboardAgentId();
        }
        // The clipboard beats the program's name, which beats the stored option: with nothing on
        // the clipboard, "agentid=12" in the name and 7 stored, the agent is 12.
        QString merged = m_clipboardAgentId.value_or(QString());
        if (merged.isEmpty()) merged = parameters[QStringLiteral("agentid")];
        if (merged.isEmpty()) merged = option(kCustomAgentId);
        if (merged != m_shownAgentId) {
            m_shownAgentId = merged;
            rebuild();
        }
        const bool codeMode = parameters[QStringLiteral("certno")].compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        if (codeMode != m_supportCodeMode) {
            m_supportCodeMode = codeMode;
            _updateWindowSize(codeMode);
            rebuild();
        }
        const QString certNum = parameters[QStringLiteral("certnum")];
        // Filled in a single time, so that a later tick does not overwrite what the user has
        // typed. The moment is noted for the delay below.
        if (m_supportCodeMode && !certNum.isEmpty() && !m_codeAutoFilled) {
            m_codeAutoFilled = true;
            m_autoFillMs = now();
            m_codeField->setText(certNum);
            rebuild();
        }
        // Starts the check for a filled-in code as soon as the own ID is valid, or after
        // kAutoVerifyAfterMs without one. The flag allows one automatic try; after a failure the
        // user can still send the code by hand.
        if (m_codeAutoFilled && !m_autoVerifyStarted && !m_verified && !m_codeField->text().trimmed().isEmpty() &&
            ((m_autoFillMs && now() - *m_autoFillMs >= kAutoVerifyAfterMs) || isValidOwnId(ownId))) {
            m_autoVerifyStarted = true;
            detach(_verifyCertNo());
        }
        if (isValidOwnId(ownId)) {
            // Set before the waits below, so that a tick starting in the meantime does not apply
            // the parameters a second time.
            m_parsed = true;
            if (m_supportCodeMode) {
                // In code mode the user is "cert" and no agent is applied, so an exit at this
                // point releases none. A verification that succeeds later puts in the customer's
                // ID.
                _userId = QStringLiteral("cert");
                m_appliedAgentId.clear();
            } else {
                const QString id = parameters[QStringLiteral("id")];
                _userId = id.isEmpty() ? QStringLiteral("admin") : id;
                m_appliedAgentId = merged;
            }
            setOption(kCustomId, _userId);
            setOption(kCustomAgentId, m_appliedAgentId);
            setOption(kCustomCertNo, m_supportCodeMode ? QStringLiteral("true") : QStringLiteral("false"));
            co_await m_server->fetchCustomConfig(_userId);
            if (!self || m_exiting || !m_server) co_return;
            // In code mode this still holds when an agent is shown, because the shown ID counts
            // while none is applied.
            if (!_effectiveAgentId().isEmpty()) {
                co_await _callAgentNumUpdateAPI(ownId);
                if (!self || m_exiting) co_return;
            }
            rebuild();
        }
    }

    // With no agent so far, each tick looks at the stored option first and then at the clipboard,
    // up to kClipboardRetries times. This lets the user copy the agent's text after the start.
    if (m_shownAgentId.isEmpty()) {
        const QString stored = option(kCustomAgentId);
        if (!stored.isEmpty()) {
            m_shownAgentId = stored;
            rebuild();
        } else if (m_clipboardRetries < kClipboardRetries) {
            ++m_clipboardRetries;
            if (const auto found = _readClipboardAgentId(); found && !found->isEmpty()) {
                // Kept here as well, because the block above may run again and would otherwise
                // merge an empty ID and clear the row.
                m_clipboardAgentId = found;
                m_shownAgentId = *found;
                rebuild();
            }
        }
    }

    // Applies an agent that turned up after the parameters were applied: shown "12" with nothing
    // applied is stored and announced once. The applied ID is set before the wait, which makes
    // this condition false for the next tick.
    if (!m_shownAgentId.isEmpty() && !m_supportCodeMode && m_parsed && m_appliedAgentId != m_shownAgentId) {
        m_appliedAgentId = m_shownAgentId;
        setOption(kCustomAgentId, m_appliedAgentId);
        const QString ownId = ownIdOf(ownIdText());
        if (isValidOwnId(ownId)) {
            co_await _callAgentNumUpdateAPI(ownId);
            if (!self || m_exiting) co_return;
        }
        rebuild();
    }

    // The request sent on a connection needs an agent, so without one the clients are not watched.
    if (!_effectiveAgentId().isEmpty()) watchClients();
}

void SimpleHomePage::watchClients() {
    if (!m_server) return;
    const auto &clients = m_server->clients();
    // Logs the clients only in seconds of the clock that divide by five, which thins out the log.
    if (QDateTime::currentSecsSinceEpoch() % kClientListEverySeconds == 0)
        for (const auto &client : clients)
            qCDebug(lcSimple).noquote() << QStringLiteral("Velto: client %1 peer %2 authorized %3 disconnected %4")
                                               .arg(client->id)
                                               .arg(client->peerId)
                                               .arg(client->authorized)
                                               .arg(client->disconnected);
    // A client still waiting for approval, or one already gone, does not count, and an empty list
    // means not connected.
    const bool connected = std::any_of(clients.begin(), clients.end(),
                                       [](const std::shared_ptr<Client> &c) { return c->authorized && !c->disconnected; });
    // Acts on the change, not on the state. If the number of connected clients goes 0, 1, 2, 0, 1,
    // two requests are sent: the second client joins while the flag is set, and the flag is
    // cleared when the last one leaves.
    if (connected && !_isClientConnected) {
        _isClientConnected = true;
        qCDebug(lcSimple) << "Velto: Client connected! Calling agentclose API...";
        detach(_callAgentCloseAPI());
    } else if (!connected && _isClientConnected) {
        _isClientConnected = false;
        qCDebug(lcSimple) << "Velto: Client disconnected, ready for next connection";
    }
}

// ---- support requests ----

QCoro::Task<> SimpleHomePage::_verifyCertNo() {
    QPointer<SimpleHomePage> self(this);
    if (!m_deps.net || !m_server) co_return;
    // The callback holds the guarded pointer and not `this`, so it can still be called after the
    // page has gone and then answers false.
    const auto verified = co_await verifyCertNo(*m_deps.net, m_codeField->text(), ownIdText(),
                                                [self] { return !self.isNull() && !self->m_exiting; });
    if (!self || m_exiting) co_return;
    if (!verified) {
        // The row stays open after an error, so the user can correct the code and send it again.
        toast(verified.error());
        co_return;
    }
    m_verified = true;
    // "0" is not empty, so from now on _effectiveAgentId() returns it and not the shown agent.
    m_appliedAgentId = QStringLiteral("0");
    _userId = verified->customerId;
    rebuild();
    setOption(kCustomId, _userId);
    setOption(kCustomAgentId, QStringLiteral("0"));
    // The branding belongs to a user, and the user has just changed, so it is fetched anew for the
    // customer's ID.
    if (m_server) co_await m_server->fetchCustomConfig(_userId);
    if (!self) co_return;
    toast(QStringLiteral("인증이 완료되었습니다"));
    rebuild();
}

// Announces the current agent for this device and shows the text that comes back. The ID is taken
// by value because the refresh button starts this detached, and its own variable is gone by the
// time the reply comes.
QCoro::Task<> SimpleHomePage::_callAgentNumUpdateAPI(QString ownId) {
    QPointer<SimpleHomePage> self(this);
    const QString agent = _effectiveAgentId();
    if (agent.isEmpty()) {
        qCDebug(lcSimple) << "AgentNumUpdate: SKIP - agentid is empty";
        co_return;
    }
    if (!m_deps.net) co_return;
    const QString shown = co_await agentNumUpdate(*m_deps.net, _userId, ownId, agent);
    if (!self || m_exiting) co_return;
    toast(shown);
}

// Releases the agent once a client is connected. The agent's fields are kept, so the row stays
// visible and a later connection sends the request again. No page member is used after the wait,
// so the page needs no guard here.
QCoro::Task<> SimpleHomePage::_callAgentCloseAPI() {
    const QString agent = _effectiveAgentId();
    if (agent.isEmpty() || !m_deps.net) co_return;
    co_await agentClose(*m_deps.net, _userId, agent, ownIdText(), kReleaseOnConnectMs,
                        QStringLiteral("Velto AgentClose (Connected)"));
}
