/*
 * Turns a plug-in's item descriptions into widgets for a page and into entries for a menu. A click
 * or tap becomes a message that goes to the core without waiting for an answer. Check boxes don't
 * change themselves: they show the option's value, taken from its model or, if that has none, from
 * the core, and refresh when the model changes. Each handler carries its own copy of the place and
 * key it acts for.
 */
#include "app/plugin/views/plugin_item.h"

#include "app/common/translation.h"
#include "app/models/native_model.h"
#include "app/models/session/model.h"
#include "app/plugin/manager.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcPluginItem, "app.plugin.item")

namespace {

constexpr int kCheckboxRowIndent = 10;
constexpr int kCheckboxTextSpace = 5;

// A label as the plug-in sent it on a button or a menu entry, where "&" would otherwise
// mark the next letter as a shortcut and vanish.
QString shownLabel(const QString &text) { return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")); }

// The plug-in's name as the window's plug-in list has it; "" when it lists no such plug-in.
QString pluginName(DependencyRegistry &registry, const QString &id) {
    const std::shared_ptr<PluginInfo> plugin = PluginManager::instance(registry).getPlugin(id);
    return plugin ? plugin->meta().name : QString();
}

// The texts are taken by value because the coroutine may suspend and outlive the caller's. `core`
// is a plain pointer and has to stay valid meanwhile.
QCoro::Task<> sendEvent(bridge::HarbinetImpl *core, QString id, QString peer, QByteArray bytes) {
    auto sent = co_await core->pluginEvent(std::move(id), std::move(peer), std::move(bytes));
    if (!sent) qCDebug(lcPluginItem).noquote() << "plugin_event failed: " + sent.error().toString();
}

// Gives the send the task form a menu entry's callback has; it finishes without waiting for the
// core.
QCoro::Task<> press(PluginItemPlace place, QString key) {
    sendPluginItemEvent(place, key, QString());
    co_return;
}

// `checked` is the state asked for, sent as "1" or "0".
QCoro::Task<> toggle(PluginItemPlace place, QString key, bool checked) {
    sendPluginItemEvent(place, key, checked ? QStringLiteral("1") : QStringLiteral("0"));
    co_return;
}

// A check box row: the box, then the translated text; a tap anywhere on it asks for the
// opposite of the shown state, and the box shows only what its option model says.
class CheckboxRow : public QWidget {
public:
    CheckboxRow(PluginItemPlace place, QString key, QString text, QWidget *parent)
        : QWidget(parent), m_place(std::move(place)), m_key(std::move(key)),
          m_option(getOptionModel(*m_place.registry, m_place.location, m_place.id, m_place.peerId, m_key)) {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(kCheckboxRowIndent, 0, 0, 0);
        row->setSpacing(kCheckboxTextSpace);
        m_box = new QCheckBox(this);
        // The row takes every click: the box must not flip itself.
        m_box->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Without focus the box can't be flipped from the keyboard either.
        m_box->setFocusPolicy(Qt::NoFocus);
        row->addWidget(m_box);
        auto *label = new QLabel(translate(text), this);
        label->setTextFormat(Qt::PlainText);
        row->addWidget(label, 1);
        setCursor(Qt::PointingHandCursor);
        // The model is shared and may outlive the row; with the row as receiver, the connection
        // ends when the row is destroyed.
        connect(m_option.get(), &OptionModel::changed, this, &CheckboxRow::refresh);
        refresh();
    }
    QCheckBox *box() const { return m_box; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        // A release outside the row cancels the tap. A checked box sends "0" and stays checked
        // until its model reports a change.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            sendPluginItemEvent(m_place, m_key, m_box->isChecked() ? QStringLiteral("0") : QStringLiteral("1"));
        QWidget::mouseReleaseEvent(event);
    }

private:
    void refresh() {
        const std::optional<QString> value = pluginOptionValue(m_place, m_key);
        // An option nobody knows hides the box until the next rebuild.
        setVisible(value.has_value());
        // Without a value the box is unchecked as well as hidden.
        m_box->setChecked(ConfigItem::isTrue(value));
    }

    // This and m_key must stay declared before m_option, whose initialiser reads both: members are
    // initialised in the order of declaration.
    PluginItemPlace m_place;
    QString m_key;
    std::shared_ptr<OptionModel> m_option;
    QCheckBox *m_box = nullptr;
};

}  // namespace

// The model's value wins, because option events update it. Otherwise the core is asked: for the
// shared option when there is no peer, else for that peer's session option. What the core answers
// isn't stored in the model, so the next call asks again.
std::optional<QString> pluginOptionValue(const PluginItemPlace &place, const QString &key) {
    const auto model = getOptionModel(*place.registry, place.location, place.id, place.peerId, key);
    if (model->value()) return model->value();
    if (!place.core) return std::nullopt;
    const auto read = place.peerId.isEmpty() ? place.core->pluginGetSharedOption(place.id, key)
                                             : place.core->pluginGetSessionOption(place.id, place.peerId, key);
    if (!read) {
        qCDebug(lcPluginItem).noquote() << QStringLiteral("Failed to get option \"%1\", %2").arg(key, read.error().toString());
        return std::nullopt;
    }
    return *read;
}

void sendPluginItemEvent(const PluginItemPlace &place, const QString &key, const QString &value) {
    if (!place.core) return;
    // The name is looked up at each send and is empty while the plug-in list doesn't have the
    // plug-in.
    const MsgFromUi message{.id = place.id,
                            .name = pluginName(*place.registry, place.id),
                            .location = place.location,
                            .key = key,
                            .value = value,
                            .action = QString()};
    // Dropping the task doesn't stop the coroutine; it runs on and logs a failure itself.
    auto sending = sendEvent(place.core, place.id, place.peerId, message.bytes());
    Q_UNUSED(sending);
}

PluginItem::PluginItem(PluginItemPlace place, std::shared_ptr<PluginModel> model, QWidget *parent)
    : QWidget(parent), m_place(std::move(place)), m_model(std::move(model)), m_column(new QVBoxLayout(this)) {
    m_column->setContentsMargins(0, 0, 0, 0);
    // Queued, so that the widgets are replaced after the model's signal has returned and not in
    // the middle of it. If the item is destroyed first, the pending call is dropped.
    connect(m_model.get(), &PluginModel::changed, this, [this] {
        QMetaObject::invokeMethod(this, &PluginItem::rebuild, Qt::QueuedConnection);
    });
    rebuild();
}

void PluginItem::rebuild() {
    // takeAt hands over the layout item, which is deleted here, but not its widget. The widget may
    // still be handling an event, so it is hidden at once and deleted later.
    while (QLayoutItem *item = m_column->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (const auto &description : m_model->items())
        if (QWidget *view = buildItem(description)) m_column->addWidget(view);
}

// Returns null for a kind that has no view, and the caller then adds nothing.
QWidget *PluginItem::buildItem(const std::shared_ptr<const UiType> &description) {
    if (dynamic_cast<const UiButton *>(description.get())) {
        auto *button = new QPushButton(shownLabel(description->text), this);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        // Copies of the place and key are captured, so the click doesn't depend on a description
        // that a reload may have replaced.
        connect(button, &QPushButton::clicked, this, [place = m_place, key = description->key] {
            sendPluginItemEvent(place, key, QString());
        });
        return button;
    }
    if (dynamic_cast<const UiCheckbox *>(description.get()))
        return new CheckboxRow(m_place, description->key, description->text, this);
    return nullptr;
}

// The entries are a snapshot: a check box has the value read here and doesn't follow its option
// while the menu is open.
MenuEntries PluginItem::menuEntries(const PluginItemPlace &place, const PluginModel &model) {
    MenuEntries out;
    for (const auto &description : model.items()) {
        if (dynamic_cast<const UiButton *>(description.get())) {
            out.push_back(buttonEntry(shownLabel(description->text), [place, key = description->key] { return press(place, key); }));
        } else if (dynamic_cast<const UiCheckbox *>(description.get())) {
            const std::optional<QString> value = pluginOptionValue(place, description->key);
            // An option without a known value gets no entry, just as its row on a page would be
            // hidden.
            if (!value) continue;
            out.push_back(checkboxEntry(shownLabel(description->text), ConfigItem::isTrue(value),
                                        [place, key = description->key](bool checked) { return toggle(place, key, checked); }));
        }
    }
    return out;
}

// Collects the entries of each plug-in at the toolbar location, in the model's order, with
// messages and options bound to the given peer. Without a registry, a hub or a model for the
// location, the menu simply gets no plug-in entries.
MenuEntries LocationItem::createLocationItem(const QString &peerId, FFI &bundle) {
    DependencyRegistry *registry = bundle.context().registry;
    if (!registry || !bundle.context().hub) return {};
    const std::shared_ptr<LocationModel> model = getLocationModel(*registry);
    if (!model) return {};
    MenuEntries out;
    for (const auto &[id, plugin] : model->plugins())
        out += PluginItem::menuEntries(
            {.registry = registry, .core = &bundle.context().hub->ffiBind(), .id = id, .peerId = peerId, .location = kLocationToolbarDisplay},
            *plugin);
    return out;
}
