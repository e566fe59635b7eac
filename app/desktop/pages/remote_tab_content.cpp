/*
 * Keeps one remote tab in step with its session and builds that tab's context menu.
 * RemoteTabContent lays out its widgets once, then a single rebuild fills them again from the
 * registry on each tick and on changes of the observed values. Rebuild either falls back to icon
 * and label through showBasic or computes the duration, countdown, tooltips and recording state.
 * The two share the window's map of start times: rebuild enters a start when details first appear,
 * and showBasic erases it. The menu reads the session once while it is built, and its actions run
 * later on copies and guarded pointers.
 */
#include "app/desktop/pages/remote_tab_content.h"

#include "app/common/dialogs/dialog_parts.h"
#include "app/common/dialogs/end_of_connection_dialogs.h"
#include "app/common/dialogs/session_window_dialogs.h"
#include "app/models/shared_state/shared_state.h"
#include "app/desktop/pages/remote_page.h"
#include "app/generated_bridge/bridge_generated.h"
#include "app/models/session/model.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace {

constexpr int kSecondsPerMinute = 60;
constexpr qint64 kMsPerSecond = 1000;
constexpr qint64 kMsPerMinute = 60 * kMsPerSecond;
constexpr qint64 kMsPerHour = 60 * kMsPerMinute;
constexpr int kFingerprintLineLength = 40;
constexpr int kConnectionIconSize = 18;
constexpr int kConnectionIconGap = 5;
constexpr int kRecordingGap = 4;
constexpr int kBadgeGap = 4;
// Both the widest the label and status column may grow and the width at which the status text is
// elided.
constexpr int kColumnMaxWidth = 200;
constexpr int kStatusFontPixels = 9;
constexpr double kStatusLetterSpacing = -0.2;
constexpr int kStatusAlpha = 170;
constexpr int kTimerOffSize = 11;
constexpr QRgb kCountdownColor = 0xFFFF4F9A;
constexpr QRgb kRecordingColor = 0xFFFF3B30;
constexpr QRgb kBadgeColor = 0xFFFF0000;
constexpr QRgb kMenuAccent = 0xFF2C8CFF;
constexpr int kMenuPaddingLeft = 8;
constexpr int kMenuPaddingRight = 5;
constexpr int kMenuItemHeight = 20;
constexpr int kMenuDividerHeight = 12;

// Toolbar option toggled from the tab menu.
const QString kHideToolbarOption = QStringLiteral("hide-toolbar");

// Pads but does not cut: 5 becomes "05" and 100 stays "100", which lets hours and minutes outgrow
// two digits.
QString twoDigits(qint64 value) { return QString::number(value).rightJustified(2, QLatin1Char('0')); }

// Qt reads a tooltip that looks like markup as rich text: peers' texts are escaped.
QString plainToolTip(const QString &text) {
    // Escaping comes before the line breaks are put in; the other way round the br tags themselves
    // would be escaped and shown as text. The pre style keeps Qt from wrapping the lines.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped().replace(QLatin1Char('\n'), "<br>") +
           QStringLiteral("</p>");
}

// Draws a crossed-out dial in the countdown's colour. The pixmap has 22 by 22 real pixels with a
// device ratio of 2, so the painter works in 11 by 11 units and the mark stays sharp on dense
// screens.
QPixmap timerOffMark() {
    const qreal ratio = 2;
    QPixmap mark(QSize(kTimerOffSize, kTimerOffSize) * ratio);
    mark.setDevicePixelRatio(ratio);
    // A new pixmap holds undefined pixels, so it is cleared before anything is painted on it.
    mark.fill(Qt::transparent);
    QPainter painter(&mark);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(kCountdownColor), 1.4));
    // The circle spans 1.5 to 9.5 in both directions, which leaves room inside the 11 units for
    // half of the 1.4 pen width.
    const QRectF dial(1.5, 1.5, kTimerOffSize - 3, kTimerOffSize - 3);
    painter.drawEllipse(dial);
    painter.drawLine(QPointF(1, 1), QPointF(kTimerOffSize - 1, kTimerOffSize - 1));
    return mark;
}

bool permitted(const std::map<QString, bool> &permissions, const char *name) {
    const auto it = permissions.find(QString::fromLatin1(name));
    return it == permissions.end() || it->second;  // a missing entry counts as granted
}

}  // namespace

QString formatAutoDisconnectCountdown(int seconds) {
    // -1 is the estimate's "not known"; formatted it would read as 00:59.
    if (seconds < 0) return QStringLiteral("--:--");
    // Minutes are not carried into hours: 3725 / 60 gives 62 and the remainder is 5.
    return twoDigits(seconds / kSecondsPerMinute) + QLatin1Char(':') + twoDigits(seconds % kSecondsPerMinute);
}

// Each unit is the total in that unit less what the larger unit already covers. For 11045000 ms: 3
// hours, 184 - 3 * 60 = 4 minutes, 11045 - 184 * 60 = 5 seconds, so "03:04:05".
QString formatConnectionDuration(qint64 elapsedMs) {
    // The start may lie after the current time if the clock was set back; such a span counts as
    // zero instead of giving negative parts.
    const qint64 d = std::max<qint64>(0, elapsedMs);
    const qint64 hours = d / kMsPerHour;
    // The constant's 60 stands for minutes per hour on this line.
    const qint64 minutes = d / kMsPerMinute - hours * kSecondsPerMinute;
    const qint64 seconds = d / kMsPerSecond - (d / kMsPerMinute) * kSecondsPerMinute;
    return twoDigits(hours) + QLatin1Char(':') + twoDigits(minutes) + QLatin1Char(':') + twoDigits(seconds);
}

QString fingerprintTooltipText(const QString &fingerprint) {
    if (fingerprint.isEmpty()) return QStringLiteral("N/A");
    if (fingerprint.size() <= kFingerprintLineLength) return fingerprint;
    // There is one break at most: 64 characters give lines of 40 and 24, while 100 give 40 and 60.
    return fingerprint.left(kFingerprintLineLength) + QLatin1Char('\n') + fingerprint.mid(kFingerprintLineLength);
}

// The English sentence is the translation key, so its wording must match the translation entries.
// The stream type is appended untranslated, and an empty one adds no brackets.
QString getConnectionText(bool secure, bool direct, const QString &streamType,
                          const std::function<QString(const QString &)> &translate) {
    const char *key = secure ? (direct ? "Direct and encrypted connection" : "Relayed and encrypted connection")
                             : (direct ? "Direct and unencrypted connection" : "Relayed and unencrypted connection");
    const QString text = translate(QString::fromLatin1(key));
    const QString stream = streamType == QLatin1String("Relay") ? QStringLiteral("TCP") : streamType;
    return stream.isEmpty() ? text : text + QStringLiteral(" (") + stream + QLatin1Char(')');
}

BlinkingRecordingIndicator::BlinkingRecordingIndicator(const QString &toolTip, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("recordingIndicator"));
    setFixedSize(kSize, kSize);
    setToolTip(toolTip);
    // Forwards then backwards, without end.
    m_animation.setDuration(2 * kPeriodMs);
    m_animation.setLoopCount(-1);
    // The start, middle and end values exist to keep the animated value moving, because
    // valueChanged is emitted only when the value differs. The handler ignores the value itself
    // and computes the opacity from the time. Equal start and end values let the loops join
    // without a jump.
    m_animation.setStartValue(kLowestOpacity);
    m_animation.setKeyValueAt(0.5, 1.0);
    m_animation.setEndValue(kLowestOpacity);
    QEasingCurve easeInOut(QEasingCurve::BezierSpline);
    easeInOut.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    // Linear, since the handler does the easing for each half from the elapsed time.
    m_animation.setEasingCurve(QEasingCurve::Linear);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this, easeInOut](const QVariant &) {
        // The curve applies to each half: the opacity eases in and out both ways.
        const double t = double(m_animation.currentTime() % (2 * kPeriodMs)) / kPeriodMs;
        // Folds the cycle: t runs from 0 to 2, and past 1 it is mirrored. At 900 ms t is 1.5 and
        // half is 0.5; the curve gives 0.5 there, so the opacity is 0.15 + 0.85 * 0.5 = 0.575. The
        // modulo above is needed because currentTime counts on through the loops.
        const double half = t <= 1 ? t : 2 - t;
        m_opacity = kLowestOpacity + (1.0 - kLowestOpacity) * easeInOut.valueForProgress(half);
        update();
    });
}

void BlinkingRecordingIndicator::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(kRecordingColor));
    painter.drawEllipse(rect());
}

// The animation runs only while the dot is shown.
void BlinkingRecordingIndicator::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // A stopped animation starts again from time 0, so a dot that reappears fades in from the
    // lowest opacity. Starting one that already runs does nothing.
    m_animation.start();
}

void BlinkingRecordingIndicator::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    m_animation.stop();
}

// A radius of half the size turns the square label into a circle: 16 pixels get a radius of 8. The
// count is held by plain pointer and not owned, so it must outlive the badge's use of it.
UnreadBadge::UnreadBadge(const ReactiveInt *count, int size, int fontSize, QWidget *parent)
    : QLabel(parent), m_count(count) {
    setObjectName(QStringLiteral("unreadBadge"));
    setFixedSize(size, size);
    setAlignment(Qt::AlignCenter);
    setTextFormat(Qt::PlainText);
    setStyleSheet(QStringLiteral("background: %1; color: white; border-radius: %2px; font-size: %3px;")
                      .arg(QColor::fromRgba(kBadgeColor).name())
                      .arg(size / 2)
                      .arg(fontSize));
    if (m_count) connect(m_count, &ReactiveBase::changed, this, &UnreadBadge::rebuild);
    rebuild();
}

void UnreadBadge::rebuild() {
    const int count = m_count ? m_count->value() : 0;
    setText(QString::number(count));
    // A hidden widget takes no place in a layout, so a count of zero leaves no gap for the badge
    // itself.
    setVisible(count >= 1);
}

QWidget *unreadMessageCountBuilder(const ReactiveInt *count, int size, int fontSize) {
    return new UnreadBadge(count, size, fontSize);
}

// The row holds the icon, connection icon, recording dot, a column with the label above the status
// line, and the badge. The given icon and label are reparented and so belong to this widget from
// here on. The icon may be null, the label may not. The shared struct is kept by reference and
// must outlive the tab.
RemoteTabContent::RemoteTabContent(RemoteTabShared &shared, QString peerId, QWidget *icon, QWidget *label,
                                   QWidget *parent)
    : QWidget(parent), m_shared(shared), m_peerId(std::move(peerId)) {
    setObjectName(QStringLiteral("remoteTabContent"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->setAlignment(Qt::AlignCenter);
    if (icon) {
        icon->setParent(this);
        row->addWidget(icon);
    }
    m_connectionIcon = new QLabel(this);
    m_connectionIcon->setObjectName(QStringLiteral("connectionIcon"));
    m_connectionIcon->setFixedSize(kConnectionIconSize, kConnectionIconSize);
    m_connectionIcon->setScaledContents(true);
    row->addWidget(m_connectionIcon);
    row->addSpacing(kConnectionIconGap);
    m_recording = new BlinkingRecordingIndicator(m_shared.translate(QStringLiteral("Recording")), this);
    row->addWidget(m_recording);
    row->addSpacing(kRecordingGap);

    m_column = new QWidget(this);
    m_column->setMaximumWidth(kColumnMaxWidth);
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    label->setParent(m_column);
    column->addWidget(label, 0, Qt::AlignLeft);
    auto *status = new QWidget(m_column);
    status->setObjectName(QStringLiteral("statusLine"));
    auto *line = new QHBoxLayout(status);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    QFont small = font();
    small.setPixelSize(kStatusFontPixels);
    small.setLetterSpacing(QFont::AbsoluteSpacing, kStatusLetterSpacing);
    // The mark and the countdown take the same place at the head of the status line; rebuild shows
    // one and hides the other.
    m_timerOff = new QLabel(status);
    m_timerOff->setObjectName(QStringLiteral("timerOff"));
    m_timerOff->setPixmap(timerOffMark());
    m_countdown = new QLabel(status);
    m_countdown->setObjectName(QStringLiteral("countdown"));
    m_countdown->setTextFormat(Qt::PlainText);
    QFont semiBold = small;
    semiBold.setWeight(QFont::DemiBold);
    m_countdown->setFont(semiBold);
    m_countdown->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(kCountdownColor).name()));
    m_rest = new QLabel(status);
    m_rest->setObjectName(QStringLiteral("statusRest"));
    m_rest->setTextFormat(Qt::PlainText);
    m_rest->setFont(small);
    QColor onSurface = palette().color(QPalette::WindowText);
    onSurface.setAlpha(kStatusAlpha);
    // HexArgb keeps the alpha, which the default name() would drop. Black text with alpha 170
    // becomes "#aa000000".
    m_rest->setStyleSheet(QStringLiteral("color: %1;").arg(onSurface.name(QColor::HexArgb)));
    line->addWidget(m_timerOff);
    line->addWidget(m_countdown);
    line->addWidget(m_rest, 1);
    column->addWidget(status, 0, Qt::AlignLeft);
    row->addWidget(m_column);

    const auto *unread = UnreadChatCountState::find(m_shared.registry, m_peerId).value_or(nullptr);
    m_badge = unreadMessageCountBuilder(unread);
    m_badge->setParent(this);
    row->addSpacing(kBadgeGap);
    row->addWidget(m_badge);

    // The tick rebuilds every tab each second; the observables read here rebuild it at once.
    connect(&m_shared.secondTick, &ReactiveBase::changed, this, &RemoteTabContent::rebuild);
    // Only values registered by now can be connected. Rebuild looks the states up afresh each
    // time, so a connection type or fingerprint registered later still shows from the next tick
    // on.
    if (auto type = ConnectionTypeState::find(m_shared.registry, m_peerId)) {
        for (const ReactiveText *part : {&(*type)->secure(), &(*type)->direct(), &(*type)->streamType()})
            connect(part, &ReactiveBase::changed, this, &RemoteTabContent::rebuild);
    }
    if (auto fingerprint = FingerprintState::find(m_shared.registry, m_peerId))
        connect(*fingerprint, &ReactiveBase::changed, this, &RemoteTabContent::rebuild);
    if (FFI *ffi = bundle()) {
        FfiModel &model = ffi->ffiModel();
        for (const ReactiveBase *value : std::initializer_list<const ReactiveBase *>{
                 &model.peerInfo().isSet, &model.autoDisconnectKnown(), &model.autoDisconnectEnabled(),
                 &model.autoDisconnectSeconds()})
            connect(value, &ReactiveBase::changed, this, &RemoteTabContent::rebuild);
        connect(&ffi->recordingModel(), &RecordingModel::changed, this, &RemoteTabContent::rebuild);
    }
    // Sets the first state; without it the empty parts would stand there until the next tick or
    // change.
    rebuild();
}

// Looked up on each call and not stored, because the session can come after the tab or go before
// it. The result may be null.
FFI *RemoteTabContent::bundle() const { return findSession(m_shared.registry, m_peerId); }

// isVisibleTo asks whether a part would show if the tab itself were shown, so the answer does not
// depend on the window being open. The drawn mark has no text, so a fixed word stands for it. The
// rest of the line is returned as elided.
QString RemoteTabContent::statusText() const {
    if (!m_details) return {};
    return (m_timerOff->isVisibleTo(this) ? QStringLiteral("[timer-off]") : m_countdown->text()) + m_rest->text();
}

bool RemoteTabContent::showsRecording() const { return m_recording->isVisibleTo(this); }

void RemoteTabContent::showBasic() {
    // Forgetting the start makes the duration begin at 00:00:00 again when the session next shows
    // details. The map belongs to the window, so the entry would otherwise outlast this widget.
    m_shared.connectedSince.erase(m_peerId);
    m_details = false;
    // The list spells out its type because the three members have different pointer types, from
    // which the compiler could not deduce one.
    for (QWidget *part : std::initializer_list<QWidget *>{m_connectionIcon, m_recording, m_badge})
        part->setVisible(false);
    // Found by the object name given in the constructor and used without a null check, so a rename
    // there must be repeated here and in rebuild.
    m_column->findChild<QWidget *>(QStringLiteral("statusLine"))->setVisible(false);
    m_statusToolTip.clear();
    m_connectionToolTip.clear();
    m_column->setToolTip({});
    m_connectionIcon->setToolTip({});
}

// Three gates come first: a valid connection type, a remote page with a registered session, and
// peer information that has arrived. Failing one of them drops the tab back to the basic look,
// even if it showed details before.
void RemoteTabContent::rebuild() {
    const auto type = ConnectionTypeState::find(m_shared.registry, m_peerId);
    if (!type || !(*type)->isValid()) return showBasic();
    // Camera pages are remote pages too.
    const bool isRemotePage = dynamic_cast<RemotePage *>(m_shared.controller.pageByKey(m_peerId)) != nullptr;
    FFI *ffi = isRemotePage ? bundle() : nullptr;
    if (!ffi) return showBasic();
    FfiModel &model = ffi->ffiModel();
    const PeerInfo &peerInfo = model.peerInfo();
    if (!peerInfo.isSet.value()) return showBasic();

    const qint64 now = m_shared.nowMs();
    // try_emplace stores the current time only if the peer has no entry, so the first detailed
    // rebuild fixes the start and later ones read it. With a start of 1000 and a current time of
    // 66000 the tab shows "00:01:05".
    const qint64 start = m_shared.connectedSince.try_emplace(m_peerId, now).first->second;
    const QString duration = formatConnectionDuration(now - start);
    const QString localIp = peerInfo.localIp.trimmed();

    const bool known = model.autoDisconnectKnown().value();
    const bool enabled = model.autoDisconnectEnabled().value();
    const QString remaining =
        known ? formatAutoDisconnectCountdown(model.estimatedAutoDisconnectRemainingSeconds()) : QStringLiteral("--:--");
    const QString countdown = QStringLiteral("종료 ") + remaining;
    // Heads the tooltip with one of three states: setting not known yet, on with the time left, or
    // off. These texts are fixed Korean strings and do not pass through translate.
    const QString firstLine = !known    ? QStringLiteral("자동 종료 상태 확인 중")
                              : enabled ? QStringLiteral("자동 종료까지 ") + remaining
                                        : QStringLiteral("피원격자 자동 종료 설정이 꺼져 있음");
    // An unknown setting does not count as off: the countdown then stays visible with "--:--" in
    // place of a time.
    const bool timerOff = known && !enabled;

    const ConnectionType &connection = **type;
    const auto fingerprintState = FingerprintState::find(m_shared.registry, m_peerId);
    const QString fingerprint = fingerprintState ? (*fingerprintState)->value() : QString();
    // An empty direct value means a direct connection. The tooltip is kept here as plain text for
    // connectionToolTip(); only the widget receives the escaped form.
    m_connectionToolTip =
        getConnectionText(connection.secure().value() == QLatin1String("secure"), connection.direct().value().isEmpty(),
                          connection.streamType().value(), m_shared.translate) +
        QLatin1Char('\n') + m_shared.translate(QStringLiteral("Fingerprint")) + QStringLiteral(":\n") +
        fingerprintTooltipText(fingerprint);
    m_connectionIcon->setToolTip(plainToolTip(m_connectionToolTip));
    // The two values joined make the file name, so "secure" with an empty direct value loads
    // ":/assets/secure.svg". Changing either text means renaming the assets.
    const QString asset = QStringLiteral(":/assets/") + connection.secure().value() + connection.direct().value() + ".svg";
    m_connectionIcon->setPixmap(QIcon(asset).pixmap(kConnectionIconSize, kConnectionIconSize));

    // The session is asked only when the local model reports no recording, and no answer counts as
    // not recording.
    const bool recording =
        ffi->recordingModel().recording() ||
        ffi->context().hub->ffiBind().sessionGetIsRecording(ffi->sessionId()).value_or(false);

    m_timerOff->setVisible(timerOff);
    m_countdown->setVisible(!timerOff);
    m_countdown->setText(countdown);
    const QString rest = QStringLiteral("  ") + (localIp.isEmpty() ? QStringLiteral("IP: -") : localIp) +
                         QStringLiteral(" · ") + duration;
    // Eliding may cut off the duration at the end; the tooltip built next keeps the address and
    // duration in full.
    m_rest->setText(m_rest->fontMetrics().elidedText(rest, Qt::ElideRight, kColumnMaxWidth));
    m_statusToolTip = firstLine + QLatin1Char('\n') + m_shared.translate(QStringLiteral("Local IP")) +
                      QStringLiteral(": ") + (localIp.isEmpty() ? QStringLiteral("-") : localIp) + QLatin1Char('\n') +
                      m_shared.translate(QStringLiteral("Connection duration")) + QStringLiteral(": ") + duration;
    m_column->findChild<QWidget *>(QStringLiteral("statusLine"))->setToolTip(plainToolTip(m_statusToolTip));

    // Set in a camera window too, so showsDetails() is true there although the status line stays
    // hidden.
    m_details = true;
    m_connectionIcon->setVisible(true);
    m_recording->setVisible(recording && m_shared.sessionDetails);
    m_column->findChild<QWidget *>(QStringLiteral("statusLine"))->setVisible(m_shared.sessionDetails);
    // Keeps statusToolTip() in line with the screen: a status line that is not shown reports no
    // tooltip.
    if (!m_shared.sessionDetails) m_statusToolTip.clear();
    if (auto *badge = dynamic_cast<UnreadBadge *>(m_badge)) {
        const auto unread = UnreadChatCountState::find(m_shared.registry, m_peerId);
        // showBasic hides the badge without touching the count, so the badge's own handler would
        // not bring it back. Its visibility is therefore set again here.
        badge->setVisible(unread && (*unread)->value() >= 1);
    }
}

void onCopyFingerprint(const QString &fingerprint, const RemoteTabMenuDeps &deps,
                       const std::function<QString(const QString &)> &translate) {
    if (fingerprint.isEmpty()) {
        if (deps.showToast) deps.showToast(translate(QStringLiteral("no fingerprints")));
        return;
    }
    // The hooks are optional, and calling an empty std::function throws, so each is tested first.
    if (deps.dialogWindow && deps.dialogWindow->setClipboardText) deps.dialogWindow->setClipboardText(fingerprint);
    if (deps.showToast) deps.showToast(fingerprint + QLatin1Char('\n') + translate(QStringLiteral("Copied")));
}

// Entries are chosen from the permissions, platform and tab count at the time of the call, so a
// menu is meant to be built anew for each opening. It is not shown here and does not delete itself
// on close: the parent owns it, or the caller if there is no parent.
QMenu *buildRemoteTabMenu(RemoteTabShared &shared, const RemoteTabMenuDeps &deps, const QString &peerId,
                          QWidget *parent) {
    auto *page = dynamic_cast<RemotePage *>(shared.controller.pageByKey(peerId));
    FFI *ffi = page ? findSession(shared.registry, peerId) : nullptr;
    // The dialog window is required as well, since it supplies the facade that the session calls
    // go through.
    if (!ffi || !ffi->ffiModel().peerInfo().isSet.value() || !deps.dialogWindow) return nullptr;
    bridge::HarbinetImpl *core = deps.dialogWindow->facade;
    const QUuid sessionId = ffi->sessionId();
    const PeerInfo &peerInfo = ffi->ffiModel().peerInfo();
    const auto &permissions = ffi->ffiModel().permissions();
    const auto &translate = shared.translate;

    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("remoteTabMenu"));
    // Each arg call fills the lowest marker left, so the calls must follow the marker numbers:
    // right padding before left, giving "0 5px 0 8px".
    menu->setStyleSheet(QStringLiteral("QMenu::item { padding: 0 %1px 0 %2px; min-height: %3px; }"
                                       "QMenu::item:selected { background: %4; color: white; }"
                                       "QMenu::separator { height: %5px; }")
                            .arg(kMenuPaddingRight)
                            .arg(kMenuPaddingLeft)
                            .arg(kMenuItemHeight)
                            .arg(QColor::fromRgba(kMenuAccent).name())
                            .arg(kMenuDividerHeight));
    // Some actions close the menu only after awaiting a task, and by then it may have been
    // destroyed; the guard turns that close into nothing.
    QPointer<QMenu> guard(menu);
    auto closeMenu = [guard] {
        if (guard) guard->close();
    };
    // The wording is fixed when the menu is built, while the click flips whatever value the flag
    // has at that moment.
    const QString toggle = page->toolbarState().hide.value() ? QStringLiteral("Show Toolbar") : QStringLiteral("Hide Toolbar");
    QObject::connect(menu->addAction(translate(toggle)), &QAction::triggered, menu,
                     [core, tab = QPointer<RemotePage>(page), sessionId, closeMenu] {
                         startCall(core->sessionToggleOption(sessionId, kHideToolbarOption), "session_toggle_option");
                         // The page may have closed since the menu was built, hence the guarded
                         // pointer. The flag flips without regard to the result of the call above.
                         if (tab) tab->toolbarState().hide.setValue(!tab->toolbarState().hide.value());
                         closeMenu();
                     });
    // Offered only if another tab would stay behind in this window.
    if (shared.controller.length() > 1) {
        // Comma-separated fields in fixed order, such as "3,123,uuid,RemoteDesktop" for window 3
        // and peer 123. The last three are filled by one arg call, so a percent marker inside a
        // peer ID is not replaced in turn.
        const QString text = QStringLiteral("%1,%2,%3,%4")
                                 .arg(deps.windowId)
                                 .arg(peerId, sessionId.toString(QUuid::WithoutBraces),
                                      deps.camera ? QStringLiteral("ViewCamera") : QStringLiteral("RemoteDesktop"));
        // The two hooks are copied into the action, as the deps reference may be gone by the time
        // of the click.
        QObject::connect(menu->addAction(translate(QStringLiteral("Move tab to new window"))), &QAction::triggered, menu,
                         [move = deps.moveTabToNewWindow, prepare = deps.prepareForWindowTransfer, peerId, text, closeMenu] {
                             if (!move) return closeMenu();
                             // The lease goes back before the main window is asked to move the tab.
                             if (prepare) prepare(peerId);
                             // The coroutine takes the task and the closing step as parameters,
                             // which are copied into its frame. Captures would live in the
                             // temporary lambda and dangle after the first suspension. The menu
                             // closes once the move has finished.
                             [](auto moving, auto close) -> QCoro::Task<> {
                                 co_await std::move(moving);
                                 close();
                             }(move(text), closeMenu);
                         });
    }
    const QString platform = peerInfo.platform;
    // The platform must match one of these names exactly, including case; anything else gets no
    // restart entry.
    const bool restartable = platform == QLatin1String("Linux") || platform == QLatin1String("Windows") ||
                             platform == QLatin1String("Mac OS");
    if (permitted(permissions, "restart") && restartable && !deps.camera) {
        SessionDialogWindow *window = deps.dialogWindow;
        QObject::connect(menu->addAction(translate(QStringLiteral("Restart remote device"))), &QAction::triggered, menu,
                         [window, ffi = QPointer<FFI>(ffi), peerId, sessionId, closeMenu] {
                             // Closes the menu before the dialog opens, so that the popup is not
                             // still up over it; the other actions close it last.
                             closeMenu();
                             // The session can end while the menu is open. The peer details are
                             // read after this check, so the dialog gets the values current at the
                             // click.
                             if (!ffi) return;
                             const DialogPeerInfo info{ffi->ffiModel().peerInfo().version,
                                                       ffi->ffiModel().peerInfo().username,
                                                       ffi->ffiModel().peerInfo().hostname};
                             auto shown = showRestartRemoteDevice(*window, info, peerId, sessionId, overlayManager(*ffi));
                             Q_UNUSED(shown);
                         });
    }
    // Input entries need the keyboard permission and a session that is not view-only. Ctrl + Alt +
    // Del has a further condition on the platform or the peer's flag.
    if (permitted(permissions, "keyboard") && !ffi->ffiModel().viewOnly() && !deps.camera) {
        QObject::connect(menu->addAction(translate(QStringLiteral("Insert Lock"))), &QAction::triggered, menu,
                         [core, sessionId, closeMenu] {
                             startCall(core->sessionLockScreen(sessionId), "session_lock_screen");
                             closeMenu();
                         });
        if (platform == QLatin1String("Linux") || peerInfo.sasEnabled) {
            QObject::connect(menu->addAction(translate(QStringLiteral("Insert Ctrl + Alt + Del"))), &QAction::triggered,
                             menu, [core, sessionId, closeMenu] {
                                 startCall(core->sessionCtrlAltDel(sessionId), "session_ctrl_alt_del");
                                 closeMenu();
                             });
        }
    }
    menu->addSeparator();
    QObject::connect(menu->addAction(translate(QStringLiteral("Copy Fingerprint"))), &QAction::triggered, menu,
                     [&shared, deps, peerId, closeMenu] {
                         // Read at the click, so a fingerprint that arrived while the menu was
                         // open is copied. The shared struct is captured by reference and must
                         // outlive the menu. An unregistered state gives an empty text, which
                         // leads to the "no fingerprints" toast.
                         const auto fingerprint = FingerprintState::find(shared.registry, peerId);
                         onCopyFingerprint(fingerprint ? (*fingerprint)->value() : QString(), deps, shared.translate);
                         closeMenu();
                     });
    QObject::connect(menu->addAction(translate(QStringLiteral("Close"))), &QAction::triggered, menu,
                     [close = deps.closeTab, peerId, closeMenu] {
                         if (!close) return closeMenu();
                         // Passes the task and the closing step as parameters for the same reason
                         // as the move action. Closing the tab may take the menu's parent with it,
                         // in which case the guarded close does nothing.
                         [](auto closing, auto done) -> QCoro::Task<> {
                             co_await std::move(closing);
                             done();
                         }(close(peerId), closeMenu);
                     });
    return menu;
}
