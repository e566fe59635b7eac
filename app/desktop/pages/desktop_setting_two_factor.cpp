#include "app/desktop/pages/desktop_setting_two_factor.h"

#include "app/common/dialogs/end_of_connection_dialogs.h"
#include "app/common/dialogs/security_dialogs.h"
#include "app/desktop/pages/desktop_setting_controls.h"
#include "app/desktop/pages/safety_page.h"
#include "app/models/options.h"
#include "app/utils/ui_timer.h"

#include <QCheckBox>
#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolTip>

namespace {

const QString kTrustedDevices = QStringLiteral("enable-trusted-devices");
constexpr int kLabelPx = 15;

// Shows the widget's tooltip after a short hover, sooner than the style's own delay,
// whose later tooltip it keeps from showing a second time.
class HoverTip : public QObject {
public:
    HoverTip(QWidget *target, UiTimers *timers) : QObject(target), m_target(target), m_timer(timers ? timers->make() : nullptr) {
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched != m_target) return false;
        switch (event->type()) {
        case QEvent::Enter:
            if (m_timer)
                m_timer->start(kSecondFactorTipDelayMs, false, [this] { QToolTip::showText(QCursor::pos(), m_target->toolTip(), m_target); });
            break;
        case QEvent::Leave:
            if (m_timer) m_timer->stop();
            QToolTip::hideText();
            break;
        case QEvent::ToolTip: return true;
        default: break;
        }
        return false;
    }

private:
    QWidget *m_target;
    std::unique_ptr<UiTimer> m_timer;
};

void delayedTip(const SettingsServices &s, QWidget *target, const QString &tip) {
    target->setToolTip(s.tr(tip));
    new HoverTip(target, s.timers);
}

// A check box and its label showing one flag of the core; a change, by the box or a tap
// on the row, goes to `onChange` with the wished value, while the box keeps showing the
// flag until the tab is built again from what the core holds then.
class FlagRow : public QWidget {
public:
    FlagRow(const SettingsServices &s, const QString &label, bool flag, bool enabled, const char *boxName,
            std::function<void(bool wished)> onChange)
        : m_flag(flag), m_enabled(enabled), m_onChange(std::move(onChange)) {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        m_box = new QCheckBox(this);
        m_box->setObjectName(QLatin1String(boxName));
        m_box->setChecked(flag);
        m_box->setEnabled(enabled);
        auto *text = new QLabel(s.tr(label), this);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        QFont font = text->font();
        font.setPixelSize(kLabelPx);
        text->setFont(font);
        text->setEnabled(enabled);
        row->addWidget(m_box);
        row->addWidget(text, 1);
        connect(m_box, &QCheckBox::clicked, this, [this](bool checked) { change(checked); });
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        QWidget::mouseReleaseEvent(event);
        if (m_enabled && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) change(!m_flag);
    }

private:
    void change(bool wished) {
        if (!m_enabled) return;
        m_box->setChecked(m_flag);
        // The dialogs may rebuild the tab, and this row with it: they open after this event.
        QMetaObject::invokeMethod(this, [onChange = m_onChange, wished] { onChange(wished); }, Qt::QueuedConnection);
    }

    QCheckBox *m_box{};
    bool m_flag;
    bool m_enabled;
    std::function<void(bool)> m_onChange;
};

// Switching off asks first; switching on opens the set-up at once.
std::function<void(bool)> switcher(SecurityDialogs ctx, QString confirmTip, void (*change)(SecurityDialogs, std::function<void()>),
                                   std::function<void()> refresh) {
    return [ctx, confirmTip, change, refresh](bool wished) {
        if (!ctx.dialogs) return;
        if (wished) {
            change(ctx, refresh);
            return;
        }
        CommonConfirmDialog(*ctx.dialogs, ctx.dialogs->ui().translated(confirmTip), [ctx, change, refresh] { change(ctx, refresh); });
    };
}

QWidget *indented(QWidget *child) {
    auto *holder = new QWidget;
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(kSubRowIndent, 0, 0, 0);
    row->addWidget(child, 1);
    return holder;
}

}  // namespace

QFrame *secondFactorCard(const SettingsServices &s, bool locked, std::function<void()> rebuildTab) {
    const bool enabled = !locked;
    bridge::HarbinetImpl *core = s.core;
    const bool has2fa = core && core->mainHasValid2FaSync().value_or(false);
    const bool hasBot = core && core->mainHasValidBotSync().value_or(false);
    const SecurityDialogs ctx{core, s.dialogs, s.safety ? s.safety->nowMs : std::function<qint64()>{}};
    // The flags are read again at every build: each refresh is a build of the tab.
    const std::function<void()> refresh = rebuildTab;
    QList<QWidget *> rows;
    auto *factor = new FlagRow(s, QStringLiteral("enable-2fa-title"), has2fa, enabled, "toggle2fa",
                               switcher(ctx, QStringLiteral("cancel-2fa-confirm-tip"), &change2fa, refresh));
    factor->setObjectName(QStringLiteral("twoFactorRow"));
    rows << factor;
    if (has2fa) {
        auto *bot = new FlagRow(s, QStringLiteral("Telegram bot"), hasBot, enabled, "toggleBot",
                                switcher(ctx, QStringLiteral("cancel-bot-confirm-tip"), &changeBot, refresh));
        bot->setObjectName(QStringLiteral("botRow"));
        delayedTip(s, bot, QStringLiteral("enable-bot-tip"));
        rows << indented(bot);

        auto *trusted = new QWidget;
        trusted->setObjectName(QStringLiteral("trustedDevicesRow"));
        auto *line = new QHBoxLayout(trusted);
        line->setContentsMargins(0, 0, 0, 0);
        auto *box = new _OptionCheckBox(s, QStringLiteral("Enable trusted devices"), kTrustedDevices,
                                        {.update = [rebuildTab](bool) { rebuildTab(); }, .enabled = enabled});
        delayedTip(s, box, QStringLiteral("enable-trusted-devices-tip"));
        line->addWidget(box, 1);
        if (s.helpers && s.helpers->mainGetBoolOptionSync(kTrustedDevices)) {
            // Shown while locked too, only without an action.
            std::function<void()> open;
            if (!locked) open = [ctx] { manageTrustedDeviceDialog(ctx); };
            QPushButton *manage = _Button(s, QStringLiteral("Manage trusted devices"), open);
            manage->setObjectName(QStringLiteral("manageTrustedDevices"));
            line->addWidget(manage);
        }
        rows << indented(trusted);
    }
    QFrame *card = _Card(s, QStringLiteral("2FA"), rows);
    card->setObjectName(QStringLiteral("secondFactorCard"));
    return card;
}
