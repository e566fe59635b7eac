/*
 * Builds the display tab as a column of cards, filled from the options the core holds at that
 * moment. Picking a radio, flipping a check-box row or setting the edge thickness starts a
 * coroutine that writes the option and then queues a rebuild, so the tab again shows what is
 * stored. That rebuild also makes the edge thickness and custom quality controls come and go with
 * the choice they belong to. Custom quality, frame rate and trackpad speed are written without a
 * rebuild, so their controls stay in place while they are being adjusted.
 */
#include "app/desktop/pages/desktop_setting_display.h"

#include "app/common/theme.h"
#include "app/common/views/custom_password.h"
#include "app/common/views/setting_widgets.h"
#include "app/models/options.h"
#include "app/utils/json_depth.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace {

Q_LOGGING_CATEGORY(lcDisplayTab, "app.settings.display")

using Json = nlohmann::json;

// These strings are the keys the options are stored under, and several also serve as object names.
// The mix of "_" and "-" belongs to the keys; changing one would leave the stored value unread.
const QString kViewStyle = QStringLiteral("view_style");
const QString kScrollStyle = QStringLiteral("scroll_style");
const QString kEdgeThickness = QStringLiteral("edge-scroll-edge-thickness");
const QString kImageQuality = QStringLiteral("image_quality");
const QString kCustomQuality = QStringLiteral("custom_image_quality");
const QString kCustomFps = QStringLiteral("custom-fps");
const QString kCodec = QStringLiteral("codec-preference");
const QString kTrackpadSpeed = QStringLiteral("trackpad-speed");
const QString kPrivacyModeImpl = QStringLiteral("privacy-mode-impl-key");
const QString kFileCopyPaste = QStringLiteral("enable-file-copy-paste");
// The fallbacks stand in for a value that is missing or does not parse. A stored number is kept
// even when it differs widely from them.
constexpr double kEdgeFallback = 100;
constexpr double kQualityFallback = 50;
constexpr double kFpsFallback = 30;
constexpr int kSpeedFallback = 100;
constexpr int kLabelPx = 15;
constexpr int kRowIndent = 10;
constexpr int kBoxGap = 5;

// A stored number, or the fallback when it does not read as one.
double numberOr(const QString &text, double fallback) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? value : fallback;
}

// The floating text form of a whole or fractional number: 55 as "55.0".
QString floatingText(double value) {
    QString text = QString::number(value, 'g', 15);
    // 12.5 already has its point and stays "12.5"; a text with an exponent, such as "1e+20", is
    // left alone too.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) text += QStringLiteral(".0");
    return text;
}

// Key and value are taken by value, so they live in the coroutine for as long as the write takes.
// It uses nothing of the tab, which may be gone by then. A failure is logged and the coroutine
// ends normally, so callers that await it go on to their rebuild.
QCoro::Task<> writeUserDefault(bridge::HarbinetImpl *core, QString key, QString value) {
    const auto written = co_await core->mainSetUserDefaultOption(key, value);
    if (!written) qCWarning(lcDisplayTab).noquote() << "writing" << key << "failed:" << written.error().toString();
}

// The check-box row of a default option: a tap anywhere flips it while it is active.
class OtherRow : public QWidget {
public:
    OtherRow(QCheckBox *box, QLabel *label, bool active, std::function<void(bool)> onFlip)
        : m_box(box), m_active(active), m_onFlip(std::move(onFlip)) {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(kRowIndent, 0, 0, 0);
        row->setSpacing(kBoxGap);
        // Adding the box and the label to the layout makes this row their parent, so they are
        // deleted with it.
        row->addWidget(box);
        row->addWidget(label, 1);
        box->setEnabled(active);
        // An inactive row gets no connection, and the release handler below returns early for it,
        // so m_onFlip is not called.
        if (active) connect(box, &QCheckBox::clicked, this, [this](bool on) { m_onFlip(on); });
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        QWidget::mouseReleaseEvent(event);
        // Clicks on the box itself are handled by the box; this covers the label and the space
        // around it. The release must be inside the row, so dragging off it cancels the click.
        if (!m_active || event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
        m_box->setChecked(!m_box->isChecked());
        // setChecked() does not emit clicked(), so the flip has to be reported here.
        m_onFlip(m_box->isChecked());
    }

private:
    QCheckBox *m_box;
    bool m_active;
    std::function<void(bool)> m_onFlip;
};

}  // namespace

QList<QPair<QString, QString>> otherDefaultSettings() {
    // Each pair is the label to translate and the option key. The order here is the order of the
    // rows on the card.
    static const char *const kPairs[][2] = {
        {"View Mode", "view_only"},
        {"show_monitors_tip", "show_monitors_toolbar"},
        {"Collapse toolbar", "collapse_toolbar"},
        {"Show remote cursor", "show_remote_cursor"},
        {"Follow remote cursor", "follow_remote_cursor"},
        {"Follow remote window focus", "follow_remote_window"},
        {"Zoom cursor", "zoom-cursor"},
        {"Show quality monitor", "show_quality_monitor"},
        {"Mute", "disable_audio"},
        {"Enable file copy and paste", "enable-file-copy-paste"},
        {"Disable clipboard", "disable_clipboard"},
        {"Lock after session end", "lock_after_session_end"},
        {"Privacy mode", "privacy_mode"},
        {"True color (4:4:4)", "i444"},
        {"Reverse mouse wheel", "reverse_mouse_wheel"},
        {"swap-left-right-mouse", "swap-left-right-mouse"},
        {"Show displays as individual windows", "displays_as_individual_windows"},
        {"Use all my displays for the remote session", "use_all_my_displays_for_the_remote_session"},
        {"Keep terminal sessions on disconnect", "terminal-persistent"},
    };
    QList<QPair<QString, QString>> pairs;
    for (const auto &pair : kPairs) pairs.append({QLatin1String(pair[0]), QLatin1String(pair[1])});
    return pairs;
}

_Display::_Display(const SettingsServices &services, QWidget *parent) : SettingsTab(services, parent) {
    setObjectName(QStringLiteral("display"));
    // build() is still pure virtual while the base constructor runs, so the first build has to
    // start here.
    buildNow();
}

void _Display::build(QVBoxLayout *column) {
    column->addWidget(radioCard(QStringLiteral("Default View Style"), kViewStyle,
                                {{QStringLiteral("Scale original"), QStringLiteral("original")},
                                 {QStringLiteral("Scale adaptive"), QStringLiteral("adaptive")}}));
    column->addWidget(scrollStyle());
    column->addWidget(imageQuality());
    column->addWidget(codec());
    column->addWidget(trackpadSpeed());
    // The privacy card can be null, when there is no list or fewer than two entries to choose
    // from.
    if (QWidget *privacy = privacyModeImpl()) column->addWidget(privacy);
    column->addWidget(other());
}

QWidget *_Display::radioCard(const QString &title, const QString &key, const QList<QPair<QString, QString>> &choices,
                             const QList<QWidget *> &after) {
    const SettingsServices &s = services();
    // A failed read gives an empty text, which equals none of the values offered, so no choice
    // matches it.
    const QString stored = s.core->mainGetUserDefaultOption(key).value_or(QString());
    const bool fixed = s.helpers->isOptionFixed(key);
    // A replaced column has lost the tab as its parent and is deleted a little later, so its rows
    // can outlast the tab. The handlers therefore check this pointer before they use it.
    const QPointer<_Display> self(this);
    QList<QWidget *> rows;
    for (const auto &[label, value] : choices) {
        // Stays empty for a fixed option, so these rows cannot start a write.
        std::function<void(const QString &)> onChanged;
        if (!fixed)
            onChanged = [self, key](const QString &v) {
                if (self) QCoro::connect(self->setUserDefault(key, v), self.data(), [] {});
            };
        auto *radio = new _Radio(s.ui(), stored, label, onChanged, value);
        // The name joins key and value, such as "view_style.original", which keeps radios of
        // different cards apart.
        radio->setObjectName(key + QLatin1Char('.') + value);
        rows << radio;
    }
    // Extra widgets go below the radios on the same card; this is where the thickness and custom
    // quality controls end up.
    rows << after;
    QFrame *card = _Card(s, title, rows);
    card->setObjectName(key);
    return card;
}

QCoro::Task<> _Display::setEdgeThickness(double value) {
    const QPointer<_Display> self(this);
    // Clamped to the control's range first, then rounded to a whole number, with halves going away
    // from zero: 42.5 becomes 43. It is stored as plain digits, without the ".0" that
    // floatingText() adds.
    const long whole = std::lround(std::clamp(value, double(EdgeThicknessControl::kMin), double(EdgeThicknessControl::kMax)));
    co_await writeUserDefault(services().core, kEdgeThickness, QString::number(whole));
    // The tab may have been deleted during the wait, so `self` is checked before any member is
    // used.
    if (self) rebuild();
}

QCoro::Task<> _Display::setUserDefault(QString key, QString value) {
    const QPointer<_Display> self(this);
    co_await writeUserDefault(services().core, key, value);
    // Runs after a failed write as well: the rebuild reads the option again, so the tab drops a
    // choice that was not stored.
    if (self) rebuild();
}

QWidget *_Display::scrollStyle() {
    const SettingsServices &s = services();
    QList<QWidget *> after;
    // The thickness control exists only while the stored style is "scrolledge". Picking that style
    // writes it, and the rebuild that follows comes through here again and adds the control.
    if (s.core->mainGetUserDefaultOption(kScrollStyle).value_or(QString()) == QLatin1String("scrolledge")) {
        const double thickness = numberOr(s.core->mainGetUserDefaultOption(kEdgeThickness).value_or(QString()), kEdgeFallback);
        std::function<void(double)> onChanged;
        const QPointer<_Display> self(this);
        // A drag writes once, when the thumb is let go; a step by key, wheel or click on the
        // track writes at once. Each write is awaited and rebuilds the tab.
        auto held = std::make_shared<QPointer<EdgeThicknessControl>>();
        const auto write = [self](double value) {
            if (self) QCoro::connect(self->setEdgeThickness(value), self.data(), [] {});
        };
        if (!s.helpers->isOptionFixed(kEdgeThickness))
            onChanged = [held, write](double value) {
                if (*held && (*held)->isSliderDown()) return;
                write(value);
            };
        // The handler is handed over before the control exists, so it finds the control through
        // `held`, which is filled just below. `held` contains a QPointer, so the handler does not
        // own the control.
        auto *edge = new EdgeThicknessControl(thickness, onChanged, QColor::fromRgba(MyTheme::kAccent), QColor(Qt::lightGray));
        edge->setObjectName(QStringLiteral("edgeThickness"));
        *held = edge;
        // While the thumb is down the handler above drops every change, so the release has to
        // write the final value. A non-empty onChanged also means the thickness is not fixed;
        // otherwise neither path writes.
        if (onChanged) connect(edge, &QSlider::sliderReleased, edge, [edge, write] { write(edge->value()); });
        after << edge;
    }
    return radioCard(QStringLiteral("Default Scroll Style"), kScrollStyle,
                     {{QStringLiteral("ScrollAuto"), QStringLiteral("scrollauto")},
                      {QStringLiteral("Scrollbar"), QStringLiteral("scrollbar")},
                      {QStringLiteral("ScrollEdge"), QStringLiteral("scrolledge")}},
                     after);
}

QWidget *_Display::imageQuality() {
    const SettingsServices &s = services();
    QList<QWidget *> after;
    // Picking "custom" is written first; the rebuild then reads it back and adds the quality and
    // frame rate controls under the radios.
    if (s.core->mainGetUserDefaultOption(kImageQuality).value_or(QString()) == QLatin1String("custom")) after << customImageQualitySetting();
    return radioCard(QStringLiteral("Default Image Quality"), kImageQuality,
                     {{QStringLiteral("Good image quality"), QStringLiteral("best")},
                      {QStringLiteral("Balanced"), QStringLiteral("balanced")},
                      {QStringLiteral("Optimize reaction time"), QStringLiteral("low")},
                      {QStringLiteral("Custom"), QStringLiteral("custom")}},
                     after);
}

QWidget *_Display::customImageQualitySetting() {
    const SettingsServices &s = services();
    bridge::HarbinetImpl *core = s.core;
    CustomImageQualityWidget::Options options;
    options.showFps = true;
    options.showMoreQuality = true;
    // Both numbers are stored as floating text, so "75.0" reads as 75. An option never set starts
    // at 50 for quality or 30 for the frame rate.
    options.initialQuality = numberOr(core->mainGetUserDefaultOption(kCustomQuality).value_or(QString()), kQualityFallback);
    options.initialFps = numberOr(core->mainGetUserDefaultOption(kCustomFps).value_or(QString()), kFpsFallback);
    // The writes are not awaited: they outlive the rows when the tab rebuilds meanwhile.
    if (!s.helpers->isOptionFixed(kCustomQuality))
        options.setQuality = [core](double value) {
            // A QCoro task starts running when it is called and goes on after the Task object is
            // dropped. The lambda captures the core alone, so the write needs neither this widget
            // nor the tab.
            auto writing = writeUserDefault(core, kCustomQuality, floatingText(value));
            Q_UNUSED(writing);
        };
    // Quality and frame rate are checked separately, so one can be fixed while the other still
    // writes.
    if (!s.helpers->isOptionFixed(kCustomFps))
        options.setFps = [core](double value) {
            auto writing = writeUserDefault(core, kCustomFps, floatingText(value));
            Q_UNUSED(writing);
        };
    auto *widget = new CustomImageQualityWidget(s.ui(), std::move(options));
    widget->setObjectName(QStringLiteral("customImageQuality"));
    return widget;
}

QWidget *_Display::codec() {
    const SettingsServices &s = services();
    // These four are offered whatever the core answers; H264 and H265 are added only when it
    // reports them.
    QList<QPair<QString, QString>> choices{{QStringLiteral("Auto"), QStringLiteral("auto")},
                                           {QStringLiteral("VP8"), QStringLiteral("vp8")},
                                           {QStringLiteral("VP9"), QStringLiteral("vp9")},
                                           {QStringLiteral("AV1"), QStringLiteral("av1")}};
    const std::string answer = s.core->mainSupportedHwdecodings().value_or(QString()).toStdString();
    const Json supported = parseBoundedJsonOrDiscarded<Json>(answer);
    if (supported.is_discarded() || !supported.is_object()) {
        qCDebug(lcDisplayTab).noquote() << "failed to parse supported hwdecodings, err=" +
                                               QStringLiteral("not a JSON object: %1").arg(QString::fromStdString(answer).left(80));
    } else {
        // Only a JSON true counts. With {"h264": true, "h265": 1} H264 is added and H265 is not,
        // and a missing name counts as unsupported.
        const auto has = [&](const char *name) {
            const auto it = supported.find(name);
            return it != supported.end() && it->is_boolean() && it->get<bool>();
        };
        if (has("h264")) choices.append({QStringLiteral("H264"), QStringLiteral("h264")});
        if (has("h265")) choices.append({QStringLiteral("H265"), QStringLiteral("h265")});
    }
    return radioCard(QStringLiteral("Default Codec"), kCodec, choices);
}

QWidget *_Display::trackpadSpeed() {
    const SettingsServices &s = services();
    bridge::HarbinetImpl *core = s.core;
    bool ok = false;
    const int stored = core->mainGetUserDefaultOption(kTrackpadSpeed).value_or(QString()).trimmed().toInt(&ok);
    // The fallback depends on whether the text parsed, not on the number: "0" stays 0, while "" or
    // "fast" gives 100. The value is passed to the widget in a shared holder, so it does not
    // depend on this function's locals.
    auto holder = std::make_shared<int>(ok ? stored : kSpeedFallback);
    auto *widget = new TrackpadSpeedWidget(holder, s.timers, [core](int speed) {
        // No rebuild follows, so the widget is not replaced while it is in use. As with the
        // quality values, the write goes on without the Task object.
        auto writing = writeUserDefault(core, kTrackpadSpeed, QString::number(speed));
        Q_UNUSED(writing);
    });
    widget->setObjectName(QStringLiteral("trackpadSpeed"));
    QFrame *card = _Card(s, QStringLiteral("Default trackpad speed"), {widget});
    card->setObjectName(kTrackpadSpeed);
    return card;
}

QWidget *_Display::privacyModeImpl() {
    const SettingsServices &s = services();
    const std::string answer = s.core->mainSupportedPrivacyModeImpls().value_or(QString()).toStdString();
    const Json list = parseBoundedJsonOrDiscarded<Json>(answer);
    if (list.is_discarded() || !list.is_array()) {
        qCDebug(lcDisplayTab).noquote() << "failed to parse supported privacy mode impls, err=" +
                                               QStringLiteral("not a JSON list: %1").arg(QString::fromStdString(answer).left(80));
        return nullptr;
    }
    // With fewer than two entries there is nothing to choose, and build() leaves the card out.
    if (list.size() < 2) return nullptr;
    // This option is read with mainGetOptionSync() and written with mainSetOption(), not as a user
    // default like the rest of the tab, so setUserDefault() would not fit here. With nothing
    // stored, the core's default is the one compared with the entries.
    QString current = s.core->mainGetOptionSync(kPrivacyModeImpl).value_or(QString());
    if (current.isEmpty()) current = s.core->mainDefaultPrivacyModeImpl().value_or(QString());
    const QPointer<_Display> self(this);
    QList<QWidget *> rows;
    for (const Json &entry : list) {
        // An entry that is not a key and a label is left out.
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_string()) continue;
        // The first string is the value that gets stored, the second the label. The check above
        // tests type and size before it looks at entry[0] and entry[1], because indexing a const
        // JSON array past its end is undefined.
        const QString key = QString::fromStdString(entry[0].get<std::string>());
        auto *radio = new _Radio(s.ui(), current, QString::fromStdString(entry[1].get<std::string>()),
                                 [self](const QString &k) {
                                     if (self) QCoro::connect(self->setPrivacyMode(k), self.data(), [] {});
                                 },
                                 key);
        radio->setObjectName(kPrivacyModeImpl + QLatin1Char('.') + key);
        rows << radio;
    }
    QFrame *card = _Card(s, QStringLiteral("Privacy mode"), rows);
    card->setObjectName(kPrivacyModeImpl);
    return card;
}

// Does for this option what setUserDefault() does for the others: the key is held by value during
// the wait, a failure is logged, and the rebuild shows what is stored.
QCoro::Task<> _Display::setPrivacyMode(QString key) {
    const QPointer<_Display> self(this);
    const auto written = co_await services().core->mainSetOption(kPrivacyModeImpl, key);
    if (!written) qCWarning(lcDisplayTab).noquote() << "writing" << kPrivacyModeImpl << "failed:" << written.error().toString();
    if (self) rebuild();
}

QWidget *_Display::other() {
    QList<QWidget *> rows;
    for (const auto &[label, key] : otherDefaultSettings()) rows << otherRow(label, key);
    QFrame *card = _Card(services(), QStringLiteral("Other Default Options"), rows);
    card->setObjectName(QStringLiteral("otherDefaultOptions"));
    return card;
}

QWidget *_Display::otherRow(const QString &label, const QString &key) {
    const SettingsServices &s = services();
    auto *box = new QCheckBox;
    box->setObjectName(QStringLiteral("box"));
    // Only an exact "Y" checks the box; "N", an empty value and a failed read all leave it clear.
    box->setChecked(s.core->mainGetUserDefaultOption(key).value_or(QString()) == QLatin1String("Y"));
    auto *text = new QLabel(s.tr(label));
    text->setTextFormat(Qt::PlainText);
    QFont font = text->font();
    font.setPixelSize(kLabelPx);
    text->setFont(font);
    // A fixed option still shows its stored value, but the row is built inactive.
    const bool fixed = s.helpers->isOptionFixed(key);
    const QPointer<_Display> self(this);
    const bool custom = s.helpers->isCustomClient();
    auto *row = new OtherRow(box, text, !fixed, [self, key, custom](bool on) {
        // Clearing a box writes "N" for file copy and paste, and for each option of a custom
        // client; elsewhere it writes an empty value. Clearing "view_only" thus stores "" in a
        // standard client and "N" in a custom one. Both read back as unchecked.
        const QString off = key == kFileCopyPaste || custom ? QStringLiteral("N") : QString();
        if (self) QCoro::connect(self->setUserDefault(key, on ? QStringLiteral("Y") : off), self.data(), [] {});
    });
    // The option key is the row's object name, while the box inside is called "box" in each row,
    // so a box is found through its row.
    row->setObjectName(key);
    return row;
}
