/*
 * Builds the About tab of the settings: the version details, the licence notices, the source links
 * and two modal licence dialogs. _About loads three values from the core one after another in a
 * coroutine, records the outcome in m_load and m_metadata, and rebuilds; build() then draws a
 * progress bar or a retry row above a fresh VeltoAbout panel. A generation counter makes a newer
 * load outdate an older one still waiting. Links go through _openExternal, which on failure walks
 * up the parents to the enclosing _About and shows the address in its snack bar. The links and
 * dialogs hold the SettingsServices by reference or pointer, so it must outlive them.
 */
#include "app/desktop/pages/desktop_setting_about.h"

#include "app/common/theme.h"
#include "app/common/views/dialog.h"
#include "app/common/views/toast.h"
#include "app/desktop/pages/wrap_layout.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(lcAbout, "app.settings.about")

const QString kUnknown = QStringLiteral("확인할 수 없음");
const QString kLoadFailed = QStringLiteral("버전 정보를 불러오지 못했습니다.");
const QString kLicenseFailed = QStringLiteral("라이선스 원문을 불러오지 못했습니다.");
// Ends in a space because _openExternal appends the address directly. The space is part of the
// text handed to tr, so trimming it changes the text looked up as well.
const QString kBrowserFailed = QStringLiteral("브라우저를 열지 못했습니다. ");

constexpr int kContentMaxWidth = 640;
constexpr int kBottomPadding = 9;
constexpr int kLargeTitlePx = 22;
constexpr int kMediumTitlePx = 17;
constexpr int kBodyPx = 14;
constexpr int kLinkIconSize = 20;
constexpr int kButtonGap = 8;
constexpr int kDialogWidth = 760;
// Used for two things: the room left free on each side of the licence dialog, and the gap to the
// right of the licence text. Changing it moves both.
constexpr int kDialogEdge = 16;
// The share of the host's height the licence dialog takes: a host 500 high gives a dialog 400
// high.
constexpr double kDialogHeightShare = 0.8;
constexpr int kDialogRadius = 8;
constexpr int kLineHeightPercent = 150;

// The two notices the panel shows under "오픈소스 라이선스", line by line; the first is
// two empty lines and the last line of the rights holders' notice is empty.
const QStringList kLicenseNotice{QString(), QString()};
// Joined with line feeds into one label, so the empty last entry leaves a blank line under the
// second sentence.
const QStringList kRightsNotice{QStringLiteral("Copyright © Velto 제작사. 이 프로그램의 권리는 Velto 제작사에 있습니다."),
                                QStringLiteral("Copyright © Harbinet 프로젝트 제작자. Harbinet에서 온 부분의 권리는 그 제작자에게 있습니다."),
                                QString()};
const QString kBlankNotice = QStringLiteral(" ");
const QString kSourceNotice = QStringLiteral(
    "공개 저장소에는 개발 중인 코드가 포함됩니다. 이 실행 파일과 정확히 대응하는 소스 버전은 아직 확인되지 않았습니다. 소스 제공 "
    "상태와 빌드 방법은 저장소의 안내를 확인하십시오.");

// The libraries App is built from and their licences.
struct Component {
    // Both fields are read through QLatin1String, so they must stay plain ASCII or Latin-1; UTF-8
    // text here would show as wrong characters.
    const char *name;
    const char *license;
};
constexpr Component kComponents[] = {
    {"Qt 6", "LGPL-3.0-only"},         {"QCoro", "MIT"},   {"nlohmann/json", "MIT"},
    {"zlib", "Zlib"},                  {"zxcvbn-c", "MIT"}, {"libqrencode", "LGPL-2.1-or-later"},
    {"libvterm", "MIT"},
};

// Makes a wrapping label at a pixel size. The format is fixed to plain text because labels also
// carry values from the core and addresses; with Qt's automatic detection, anything that looks
// like markup would be rendered instead of shown as it is. A selectable label can be copied from
// by mouse or keyboard.
QLabel *text(const QString &value, int px, bool bold = false, bool selectable = false, QWidget *parent = nullptr) {
    auto *label = new QLabel(value, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(px);
    font.setBold(bold);
    label->setFont(font);
    if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

QFrame *divider(QWidget *parent = nullptr) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QIcon standardIcon(QStyle::StandardPixmap which) { return QApplication::style()->standardIcon(which); }

// The icons the style has not, drawn at twice their shown size in the colour given: a box
// with an arrow out of its corner (open in a new place), and the angle brackets of code.
QIcon openInNewIcon(const QColor &colour) {
    // The canvas is 40 pixels for an icon shown at 20 (kLinkIconSize), so the points below are in
    // doubled units and the pen of 4 appears as a stroke of 2.
    constexpr int kSize = 40;
    QPixmap picture(kSize, kSize);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // An open outline, not a closed square: it starts at (18, 8) on the top edge, runs left, down
    // and right, and stops at (32, 22), leaving the top right corner free for the arrow.
    painter.drawPolyline(QPolygonF({QPointF(18, 8), QPointF(8, 8), QPointF(8, 32), QPointF(32, 32), QPointF(32, 22)}));
    painter.drawLine(QPointF(20, 20), QPointF(33, 7));
    painter.drawPolyline(QPolygonF({QPointF(23, 7), QPointF(33, 7), QPointF(33, 17)}));
    return QIcon(picture);
}

QIcon codeIcon(const QColor &colour) {
    constexpr int kSize = 40;
    QPixmap picture(kSize, kSize);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF({QPointF(14, 10), QPointF(4, 20), QPointF(14, 30)}));
    painter.drawPolyline(QPolygonF({QPointF(26, 10), QPointF(36, 20), QPointF(26, 30)}));
    return QIcon(picture);
}

// A flat button with an icon, as a text button looks.
QPushButton *textButton(const QString &label, const QIcon &icon, std::function<void()> onPressed, QWidget *parent = nullptr) {
    auto *button = new QPushButton(icon, label, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // The connection keeps its own copy of the callback and uses the button as context, so both go
    // with the button. Whatever the callback captures has to live at least as long.
    QObject::connect(button, &QPushButton::clicked, button, [onPressed] { onPressed(); });
    return button;
}

// Where the view around a widget shows its snack bar, if it is an About view.
_About *aboutOf(QWidget *widget) {
    // Starts at the widget itself, so an _About passed in finds itself. A widget whose parents
    // lead elsewhere, such as one in a dialog outside the tab, gives null.
    for (QWidget *w = widget; w; w = w->parentWidget())
        if (auto *about = dynamic_cast<_About *>(w)) return about;
    return nullptr;
}

// The licence text dialog's body: the spinner while the asset loads, then the text, or
// the failure with a retry.
class AgplBody : public QWidget {
public:
    // Creates the spinner, the text and the failure panel as siblings in one column; start() and
    // read() then decide which one is visible. A retry therefore reuses the same widgets instead
    // of building new ones.
    AgplBody(const SettingsServices &services, QString asset, QWidget *parent = nullptr)
        : QWidget(parent), m_asset(std::move(asset)) {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        m_spinner = new QProgressBar(this);
        m_spinner->setObjectName(QStringLiteral("licenseSpinner"));
        // An equal minimum and maximum puts the bar in its busy mode, as the read reports no
        // progress.
        m_spinner->setRange(0, 0);
        m_spinner->setTextVisible(false);
        m_spinner->setMaximumWidth(200);
        column->addWidget(m_spinner, 1, Qt::AlignCenter);
        m_text = new QPlainTextEdit(this);
        m_text->setObjectName(QStringLiteral("licenseText"));
        m_text->setReadOnly(true);
        m_text->setFrameShape(QFrame::NoFrame);
        m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        m_text->document()->setDocumentMargin(0);
        QFont font = m_text->font();
        font.setPixelSize(kBodyPx);
        m_text->setFont(font);
        auto *textRow = new QHBoxLayout;
        textRow->setContentsMargins(0, 0, kDialogEdge, 0);
        textRow->addWidget(m_text);
        column->addLayout(textRow, 1);
        m_failure = new QWidget(this);
        m_failure->setObjectName(QStringLiteral("licenseFailure"));
        auto *failure = new QVBoxLayout(m_failure);
        failure->addStretch(1);
        failure->addWidget(text(services.tr(kLicenseFailed), kBodyPx, false, false, m_failure), 0, Qt::AlignHCenter);
        // Capturing this is enough, as the button is a descendant of the body and cannot outlive
        // it.
        QPushButton *retry = textButton(services.tr(QStringLiteral("다시 시도")), standardIcon(QStyle::SP_BrowserReload), [this] { start(); },
                                        m_failure);
        retry->setObjectName(QStringLiteral("licenseRetry"));
        failure->addWidget(retry, 0, Qt::AlignHCenter);
        failure->addStretch(1);
        column->addWidget(m_failure, 1);
        // Has to come last: start() shows or hides all three widgets, so each must exist by now.
        start();
    }
    // Asks about visibility relative to this body, so the answer is true once the text is shown
    // here, even if the dialog around it is not on screen.
    bool loaded() const { return m_text->isVisibleTo(this); }

private:
    // Shows the spinner, then reads the asset once the dialog is placed.
    void start() {
        // Hiding the failure panel also takes the retry button away, so it cannot be clicked again
        // while a read is pending.
        m_spinner->show();
        m_text->hide();
        m_failure->hide();
        // A zero timer puts the read behind the events already queued, so the constructor returns
        // before the file is touched. With this as context, the read is dropped if the body is
        // destroyed first. The read itself blocks the UI thread.
        QTimer::singleShot(0, this, [this] { read(); });
    }
    void read() {
        QFile file(m_asset);
        const bool opened = file.open(QIODevice::ReadOnly);
        const QByteArray bytes = opened ? file.readAll() : QByteArray();
        m_spinner->hide();
        // A file that opens but holds nothing counts as a failure too, so the user gets the retry
        // and not an empty page.
        if (!opened || bytes.isEmpty()) {
            qCWarning(lcAbout).noquote() << "the licence text" << m_asset << "could not be read:" << file.errorString();
            m_failure->show();
            return;
        }
        m_text->setPlainText(QString::fromUtf8(bytes));
        // The body's line height of one and a half lines.
        QTextCursor all(m_text->document());
        all.select(QTextCursor::Document);
        QTextBlockFormat spaced;
        spaced.setLineHeight(kLineHeightPercent, QTextBlockFormat::ProportionalHeight);
        all.mergeBlockFormat(spaced);
        // Shown after the content is set, so the spinner gives way to the finished text.
        m_text->show();
    }

    QString m_asset;
    QProgressBar *m_spinner{};
    QPlainTextEdit *m_text{};
    QWidget *m_failure{};
};

}  // namespace

// Whitespace alone counts as missing, but a real value is returned untrimmed: "  " becomes the
// unknown text, while " 1.2" stays " 1.2". The panel relies on this while the load runs or after
// it failed, when the values it gets are empty.
QString _valueOrUnknown(const QString &value) { return value.trimmed().isEmpty() ? kUnknown : value; }

// Tries the launcher and reports only a failure. A missing launcher counts as one, so the user
// still gets the address to copy.
void _openExternal(QWidget *context, const SettingsServices &services, const QString &address) {
    // Guards against the launcher running code that destroys the context; the pointer is checked
    // again before the widget is used.
    const QPointer<QWidget> shown(context);
    const bool opened = services.launchUrl && services.launchUrl(QUrl(address));
    // Nothing is reported if the context is gone or no longer visible, for example because another
    // tab was chosen meanwhile.
    if (opened || !shown || !shown->isVisible()) return;
    if (_About *about = aboutOf(shown)) about->showSnackBar(services.tr(kBrowserFailed) + address, address);
}

// Lays out the whole panel from values fixed at construction. It has no setters: new values mean a
// new panel, which _About creates in build().
VeltoAbout::VeltoAbout(const SettingsServices &services, QString version, QString buildDate, QString fingerprint, QWidget *parent)
    : QWidget(parent), m_services(services) {
    setObjectName(QStringLiteral("veltoAbout"));
    const auto tr = [&services](const QString &t) { return services.tr(t); };
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The column has no spacing of its own, so the gap above each entry is exactly the number
    // passed here; 0 sets it flush against the one before. The object name is optional.
    const auto add = [&](QWidget *w, int above, const char *name = nullptr) {
        if (above > 0) column->addSpacing(above);
        if (name) w->setObjectName(QLatin1String(name));
        column->addWidget(w);
    };
    add(text(tr(QStringLiteral("Velto 정보")), kLargeTitlePx, true), 0, "aboutTitle");
    add(text(QStringLiteral("Velto ") + _valueOrUnknown(version), kMediumTitlePx, true, true), 16, "aboutVersion");
    add(text(tr(QStringLiteral("빌드 날짜: ")) + _valueOrUnknown(buildDate), kBodyPx, false, true), 8, "aboutBuildDate");
    add(text(tr(QStringLiteral("지문")), kBodyPx, true), 12, "aboutFingerprintLabel");
    add(text(_valueOrUnknown(fingerprint), kBodyPx, false, true), 0, "aboutFingerprint");
    add(divider(), 16);
    // The gap below the divider is added by hand because the heading that follows is added with 0
    // above it.
    column->addSpacing(16);
    add(text(tr(QStringLiteral("오픈소스 라이선스")), kMediumTitlePx, true), 0);
    add(text(kLicenseNotice.join(QLatin1Char('\n')), kBodyPx, false, true), 8, "licenseNotice");
    add(text(kRightsNotice.join(QLatin1Char('\n')), kBodyPx, false, true), 12, "rightsNotice");
    add(text(kBlankNotice, kBodyPx, false, true), 12, "blankNotice");

    auto *buttons = new QWidget;
    auto *row = new WrapLayout(buttons, kButtonGap);
    row->setContentsMargins(0, 0, 0, 0);
    const WindowUi &ui = services.ui();
    QPushButton *source = dialogButton(ui, QStringLiteral("소스 코드"), [this] { _openExternal(this, m_services, QLatin1String(kVeltoSourceRepository)); },
                                       {.icon = codeIcon(QColor::fromRgba(MyTheme::kAccent)), .isOutline = true}, buttons);
    source->setObjectName(QStringLiteral("sourceCode"));
    row->addWidget(source);
    // The asset is left to the default argument in the function's declaration.
    QPushButton *agpl = dialogButton(ui, QStringLiteral("AGPL-3.0 원문"), [this] { _AgplDialog(m_services); },
                                     {.icon = standardIcon(QStyle::SP_FileIcon), .isOutline = true}, buttons);
    agpl->setObjectName(QStringLiteral("agplText"));
    row->addWidget(agpl);
    // The version is copied into the callback, so the dialog shows the same one as this panel.
    // Clicked before the load is done, it shows the unknown text.
    QPushButton *components = textButton(tr(QStringLiteral("구성 요소 라이선스")), standardIcon(QStyle::SP_DirOpenIcon),
                                         [this, version] { showComponentLicenses(m_services, version); }, buttons);
    components->setObjectName(QStringLiteral("componentLicenses"));
    row->addWidget(components);
    add(buttons, 16);

    add(divider(), 16);
    column->addSpacing(16);
    add(text(tr(QStringLiteral("소스 제공 안내")), kMediumTitlePx, true), 0);
    add(text(tr(kSourceNotice), kBodyPx, false, true), 8, "sourceNotice");
    column->addSpacing(12);
    column->addWidget(_SourceLink(services, tr(QStringLiteral("Velto · VeltoMini 소스")), QLatin1String(kVeltoSourceRepository)));
    column->addWidget(_SourceLink(services, tr(QStringLiteral("빌드·실행 및 소스 제공 안내")), QLatin1String(kVeltoReadme)));
    // The upstream project's own name: the translation would give it this product's name.
    column->addWidget(_SourceLink(services, QStringLiteral("원본 Harbinet 프로젝트"), QLatin1String(kHarbinetSourceRepository)));
    add(text(tr(QStringLiteral("관련 프로젝트")), kMediumTitlePx, true), 12);
    column->addWidget(_SourceLink(services, tr(QStringLiteral("Velto API Server")), QLatin1String(kVeltoApiServerRepository)));
    add(text(tr(QStringLiteral("API 서버 저장소는 이 클라이언트의 대응 소스를 대신하지 않습니다.")), kBodyPx), 0);
    QPushButton *privacy = textButton(tr(QStringLiteral("개인정보 보호정책")), securityIcon(palette().color(QPalette::ButtonText)),
                                      [this] { _openExternal(this, m_services, QLatin1String(kVeltoPrivacyPolicy)); });
    privacy->setObjectName(QStringLiteral("privacyPolicy"));
    column->addSpacing(16);
    column->addWidget(privacy, 0, Qt::AlignLeft);
}

// Builds a row with a bold label, the full address as selectable text and an open button. The
// label is shown as passed, so callers translate it first or, for a name that must not change,
// leave it. The address is also set as a property, so it can be read from the row itself.
QWidget *_SourceLink(const SettingsServices &services, const QString &label, const QString &address, QWidget *parent) {
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("sourceLink"));
    row->setProperty("address", address);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 8, 0, 8);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(text(label, kBodyPx, true, false, row));
    texts->addWidget(text(address, kBodyPx, false, true, row));
    layout->addLayout(texts, 1);
    auto *open = new QToolButton(row);
    open->setObjectName(QStringLiteral("openLink"));
    open->setIcon(openInNewIcon(row->palette().color(QPalette::ButtonText)));
    open->setIconSize(QSize(kLinkIconSize, kLinkIconSize));
    open->setAutoRaise(true);
    open->setToolTip(label + services.tr(QStringLiteral(" 열기")));
    // A pointer, not a copy: the services must outlive the row.
    const SettingsServices *owner = &services;
    // Passes the button as the context, since _openExternal starts from it to find the _About
    // above the row and show a failure there.
    QObject::connect(open, &QToolButton::clicked, open, [open, owner, address] { _openExternal(open, *owner, address); });
    layout->addWidget(open, 0, Qt::AlignVCenter);
    return row;
}

// Shows the licence text in a modal dialog sized to the host; without a dialog manager it does
// nothing. The builder copies the asset path but refers to the services, which must outlive it.
void _AgplDialog(const SettingsServices &services, QString asset) {
    if (!services.dialogs) return;
    services.dialogs->showModalRoute(
        [&services, asset](OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *host) -> QWidget * {
            auto *dialog = new QFrame;
            dialog->setObjectName(QStringLiteral("agplDialog"));
            dialog->setAutoFillBackground(true);
            // Selected by object name because the divider and the text view inside are QFrames
            // too; a bare QFrame rule would round and repaint them as well.
            dialog->setStyleSheet(QStringLiteral("QFrame#agplDialog { border-radius: %1px; background: palette(window); }").arg(kDialogRadius));
            // Without a host the room is taken as 792 by 760, which gives the full width of 760
            // and a height of 608.
            const QSize room = host ? host->size() : QSize(kDialogWidth + 2 * kDialogEdge, kDialogWidth);
            // Leaves 16 free on each side up to the full width: a host 600 wide gives 568, one
            // 1000 wide gives 760. The lower bound of 1 keeps the size positive in a tiny host,
            // where 20 - 32 would be negative.
            dialog->setFixedSize(std::clamp(room.width() - 2 * kDialogEdge, 1, kDialogWidth),
                                 std::max(1, static_cast<int>(room.height() * kDialogHeightShare)));
            auto *column = new QVBoxLayout(dialog);
            auto *titleRow = new QHBoxLayout;
            titleRow->addWidget(text(QStringLiteral("GNU AGPL v3.0"), kLargeTitlePx, true, false, dialog), 1);
            auto *closeButton = new QToolButton(dialog);
            closeButton->setObjectName(QStringLiteral("agplClose"));
            closeButton->setIcon(standardIcon(QStyle::SP_TitleBarCloseButton));
            closeButton->setAutoRaise(true);
            closeButton->setToolTip(services.tr(QStringLiteral("닫기")));
            QObject::connect(closeButton, &QToolButton::clicked, closeButton, [close] { close(std::nullopt); });
            titleRow->addWidget(closeButton);
            column->addLayout(titleRow);
            column->addWidget(divider(dialog));
            // Takes all height left under the title and the divider. Its constructor already
            // schedules the read, so nothing else has to start it.
            column->addWidget(new AgplBody(services, asset, dialog), 1);
            return dialog;
        },
        QStringLiteral("agplDialog"));
}

// Lists the built-in component table under the version. The data is compiled in, so unlike the
// licence text dialog it needs no loading or failure state.
void showComponentLicenses(const SettingsServices &services, const QString &version) {
    if (!services.dialogs) return;
    services.dialogs->showModalRoute(
        [&services, version](OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
            const WindowUi &ui = services.ui();
            auto *content = new QWidget;
            auto *column = new QVBoxLayout(content);
            column->setContentsMargins(0, 0, 0, 0);
            column->addWidget(text(services.tr(QStringLiteral("구성 요소 라이선스")), kLargeTitlePx, true, false, content));
            QLabel *app = text(QStringLiteral("Velto ") + _valueOrUnknown(version), kMediumTitlePx, false, true, content);
            app->setObjectName(QStringLiteral("componentsVersion"));
            column->addWidget(app);
            column->addWidget(divider(content));
            for (const Component &c : kComponents) {
                // Gives one line per entry, such as "Qt 6 · LGPL-3.0-only".
                QLabel *line = text(QLatin1String(c.name) + QStringLiteral(" · ") + QLatin1String(c.license), kBodyPx, false, true, content);
                line->setObjectName(QStringLiteral("component"));
                column->addWidget(line);
            }
            // One handler for the button, submit and cancel, so each way out closes the dialog
            // with no result.
            const auto done = [close] { close(std::nullopt); };
            auto *dialog = new CustomAlertDialog({.content = content, .actions = {dialogButton(ui, QStringLiteral("Close"), done)},
                                                  .onSubmit = done, .onCancel = done});
            dialog->setObjectName(QStringLiteral("componentLicensesDialog"));
            return dialog;
        },
        QStringLiteral("componentLicenses"));
}

// The load is started before the first build, so that build already finds m_load set to running
// and draws the progress bar.
_About::_About(const SettingsServices &services, QWidget *parent) : SettingsTab(services, parent) {
    setObjectName(QStringLiteral("about"));
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    startLoad();
    buildNow();
}

// Resets the state and starts a load, but does not redraw: the caller builds or rebuilds
// afterwards. Clearing the metadata keeps old values from standing under the progress bar.
void _About::startLoad() {
    m_load = Load::running;
    m_metadata.clear();
    // Raising the generation first makes every earlier load stale, so a late answer from one
    // cannot overwrite this one.
    QCoro::connect(_loadMetadata(++m_generation), this, [] {});
}

// Collects the answers in a local map and publishes them together, so a load that fails halfway
// leaves the metadata empty, not partly filled. The generation is the one current when this load
// began.
QCoro::Task<> _About::_loadMetadata(int generation) {
    const QPointer<_About> self(this);
    bridge::HarbinetImpl *core = services().core;
    if (!core) co_return;
    QMap<QString, QString> answer;
    // The three values in turn; the first failure ends the load.
    std::optional<QString> failure;
    auto version = co_await core->mainGetVersion();
    // The tab may have been destroyed, or a retry started, while this was suspended. The test is
    // repeated after each wait, before any member is used, and checks the pointer first because
    // the generation is read through it.
    if (!self || self->m_generation != generation) co_return;
    if (version) answer.insert(QStringLiteral("version"), *version);
    else failure = version.error().toString();
    // After a failed version request the build date and the fingerprint are not asked for; the
    // first error is the one logged.
    if (!failure) {
        auto buildDate = co_await self->services().core->mainGetBuildDate();
        if (!self || self->m_generation != generation) co_return;
        if (buildDate) answer.insert(QStringLiteral("buildDate"), *buildDate);
        else failure = buildDate.error().toString();
    }
    if (!failure) {
        auto fingerprint = co_await self->services().core->mainGetFingerprint();
        if (!self || self->m_generation != generation) co_return;
        if (fingerprint) answer.insert(QStringLiteral("fingerprint"), *fingerprint);
        else failure = fingerprint.error().toString();
    }
    if (failure) {
        qCWarning(lcAbout).noquote() << "the version details could not be read:" << *failure;
        self->m_load = Load::failed;
    } else {
        self->m_load = Load::done;
        self->m_metadata = std::move(answer);
    }
    // Redraws for both outcomes: the values on success, the retry row on failure.
    self->rebuild();
}

// Draws what m_load and m_metadata hold at this moment. The panel is added in every state, under
// the progress bar or the retry row if there is one, so the notices and links stay usable while
// the details load or after they fail.
void _About::build(QVBoxLayout *column) {
    const SettingsServices &services = this->services();
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("aboutContent"));
    box->setMaximumWidth(kContentMaxWidth);
    auto *inner = new QVBoxLayout(box);
    inner->setContentsMargins(0, 0, 0, 0);
    if (m_load == Load::running) {
        auto *progress = new QProgressBar(box);
        progress->setObjectName(QStringLiteral("aboutProgress"));
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setMaximumHeight(4);
        inner->addWidget(progress);
    } else if (m_load == Load::failed) {
        auto *failed = new QWidget(box);
        failed->setObjectName(QStringLiteral("aboutLoadFailed"));
        auto *row = new QHBoxLayout(failed);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(text(services.tr(kLoadFailed), kBodyPx, false, false, failed));
        auto *retry = new QToolButton(failed);
        retry->setObjectName(QStringLiteral("aboutRetry"));
        retry->setIcon(standardIcon(QStyle::SP_BrowserReload));
        retry->setAutoRaise(true);
        retry->setToolTip(services.tr(QStringLiteral("다시 시도")));
        // The order matters: startLoad() sets the running state that rebuild() then draws. The
        // other way round, the retry row would be drawn again.
        connect(retry, &QToolButton::clicked, this, [this] {
            startLoad();
            rebuild();
        });
        row->addWidget(retry);
        row->addStretch(1);
        inner->addWidget(failed);
    }
    // A key that is not in the map gives an empty string, which the panel turns into the unknown
    // text.
    inner->addWidget(new VeltoAbout(services, m_metadata.value(QStringLiteral("version")), m_metadata.value(QStringLiteral("buildDate")),
                                    m_metadata.value(QStringLiteral("fingerprint")), box));
    // At most 640 wide, at the left; the rest of the width stays free.
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(box, 1);
    row->addStretch(0);
    column->addLayout(row);
    // With the tab's own margin, 24 free below the content.
    column->addSpacing(kBottomPadding);
}

// The snack bar belongs to no layout, so it has to be placed again on each resize. The base class
// goes first, so the viewport already has its new geometry.
void _About::resizeEvent(QResizeEvent *event) {
    SettingsTab::resizeEvent(event);
    placeSnackBar();
}

void _About::placeSnackBar() {
    if (!m_snackBar) return;
    const QRect area = viewport()->geometry();
    const int height = m_snackBar->sizeHint().height();
    // QRect::bottom() is the last row inside the area, hence the + 1. With a viewport 400 high
    // from 0, bottom() is 399, and a bar 48 high goes to 352 and ends on row 399.
    m_snackBar->setGeometry(area.left(), area.bottom() + 1 - height, area.width(), height);
    m_snackBar->raise();
}

// Shows one bar at a time, replacing the one before. No timer is set here: the bar stays until it
// is dismissed, replaced or destroyed with the tab.
void _About::showSnackBar(const QString &message, const QString &address) {
    if (m_snackBar) {
        // Hidden at once because deleteLater() waits for the event loop, and both bars would
        // otherwise be visible until then.
        m_snackBar->hide();
        m_snackBar->deleteLater();
    }
    // A child of the scroll area, not of its content, so it stays in place while the page scrolls
    // and shares the coordinates of viewport()->geometry().
    auto *bar = new QFrame(this);
    m_snackBar = bar;
    bar->setObjectName(QStringLiteral("snackBar"));
    bar->setAutoFillBackground(true);
    bar->setStyleSheet(QStringLiteral("QFrame#snackBar { background: #323232; } QFrame#snackBar QLabel { color: white; }"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 8, 8, 8);
    QLabel *label = text(message, kBodyPx, false, false, bar);
    label->setObjectName(QStringLiteral("snackBarText"));
    row->addWidget(label, 1);
    auto *copy = new QPushButton(services().tr(QStringLiteral("주소 복사")), bar);
    copy->setObjectName(QStringLiteral("copyAddress"));
    copy->setFlat(true);
    // Copies the bare address, not the message around it.
    connect(copy, &QPushButton::clicked, bar, [address] { QGuiApplication::clipboard()->setText(address); });
    row->addWidget(copy);
    auto *dismiss = new QToolButton(bar);
    dismiss->setObjectName(QStringLiteral("dismissSnackBar"));
    dismiss->setIcon(standardIcon(QStyle::SP_TitleBarCloseButton));
    dismiss->setAutoRaise(true);
    dismiss->setToolTip(services().tr(QStringLiteral("닫기")));
    const QPointer<QFrame> shown(bar);
    connect(dismiss, &QToolButton::clicked, bar, [shown] {
        if (!shown) return;
        shown->hide();
        shown->deleteLater();
    });
    row->addWidget(dismiss);
    bar->show();
    // Placed once the row is filled, because the height comes from the bar's size hint.
    placeSnackBar();
}
