/*
 * Shows the accessible devices of a logged-in user: a searchable list of device groups and users
 * on the left, and a peers view narrowed by the same search and choice on the right. Search text
 * and choice are stored in the group model, not in the widgets; typing or tapping a row writes
 * there, and the model's change signals bring the update back. Login, network and loading changes
 * rebuild the whole body, while list, choice and search changes refresh just the rows and the
 * peers view. The account gate and the first-load indicator take the place of the content while
 * they apply.
 */
#include "app/common/views/peers/my_group_view.h"

#include "app/common/formatting.h"
#include "app/common/views/peers/peer_card.h"
#include "app/common/views/peers/peers_view.h"
#include "app/common/widgets.h"
#include "app/models/group_model.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSvgWidget>
#include <QVBoxLayout>

namespace {

constexpr int kLeftPanelWidth = 150;
constexpr int kUserCircleAlpha = 175;
// Half of this is the 10px border-radius written into the circle's style sheet, so change both
// together or the badge stops being round.
constexpr int kUserCircle = 20;
constexpr int kGroupIcon = 19;

// One row of the left list; a click goes to the view.
class AccessibleRow : public QFrame {
public:
    AccessibleRow(std::function<void()> onTap, QWidget *parent) : QFrame(parent), m_onTap(std::move(onTap)) {}

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        // The release must still lie inside the row, so a press that is dragged off it before
        // letting go chooses nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

}  // namespace

// Applies the search first and the choice second; a peer has to pass both. With the search "ann",
// a peer whose login name is "anna" passes if the model lists a user named exactly "anna", or if
// its device group contains "ann" and is a listed group.
bool myGroupFilter(const GroupModel &group, const Peer &peer) {
    const QString search = group.searchAccessibleItemNameText.value();
    if (!search.isEmpty()) {
        const auto &users = group.users.value();
        // Containing the text is not enough: the login name must also equal a listed user, so a
        // peer cannot match through a user the left list doesn't know.
        const bool byUser = peer.loginName.contains(search) &&
                            std::any_of(users.begin(), users.end(), [&](const AccessibleUser &u) { return u.name == peer.loginName; });
        const bool byGroup = peer.deviceGroupName.contains(search) && group.deviceGroups.value().contains(peer.deviceGroupName);
        if (!byUser && !byGroup) return false;
    }
    const QString chosen = group.selectedAccessibleItemName.value();
    if (chosen.isEmpty()) return true;
    // The flag decides which field the chosen name is compared with, which keeps a group and a
    // user of the same name apart.
    return group.isSelectedDeviceGroup.value() ? chosen == peer.deviceGroupName : chosen == peer.loginName;
}

MyGroupView::MyGroupView(const PeerViewsContext &context, QWidget *parent) : QWidget(parent), m_context(context) {
    setObjectName(QStringLiteral("myGroup"));
    // The layout has to exist before the rebuild at the end, because replaceBody adds the new body
    // to it.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (m_context.userName) connect(m_context.userName, &ReactiveBase::changed, this, &MyGroupView::rebuild);
    if (m_context.networkError) connect(m_context.networkError, &ReactiveBase::changed, this, &MyGroupView::rebuild);
    if (GroupModel *group = m_context.group.get()) {
        connect(&group->groupLoading, &ReactiveBase::changed, this, &MyGroupView::rebuild);
        // These values leave the body standing. A full rebuild here would replace the search field
        // while the user is typing in it.
        for (ReactiveBase *value : std::initializer_list<ReactiveBase *>{&group->deviceGroups, &group->users, &group->selectedAccessibleItemName,
                                                                        &group->isSelectedDeviceGroup, &group->searchAccessibleItemNameText})
            connect(value, &ReactiveBase::changed, this, [this] {
                rebuildList();
                if (m_peersView) m_peersView->rebuild();
            });
    }
    rebuild();
}

// Starts from an empty body and stops at the first state that applies: account gate, first load,
// then content. After an early return the old search field and peers view are gone, their
// QPointers are null, and rebuildList finds no scroll area and does nothing.
void MyGroupView::rebuild() {
    QWidget *body = replaceBody(this, m_body);
    auto *column = static_cast<QVBoxLayout *>(body->layout());
    if (QWidget *gate = accountGate(m_context, body)) {
        column->addWidget(gate, 0, Qt::AlignCenter);
        return;
    }
    GroupModel &group = *m_context.group;
    // The indicator appears just for a load with nothing to show yet; a reload with groups, users
    // or peers at hand keeps the content visible.
    if (group.groupLoading.value() && group.deviceGroups.value().isEmpty() && group.users.value().empty() && group.peers.value().empty()) {
        auto *busy = new QProgressBar(body);
        // An equal minimum and maximum of 0 makes Qt show a moving busy bar instead of a
        // percentage.
        busy->setRange(0, 0);
        column->addWidget(busy, 0, Qt::AlignCenter);
        return;
    }
    if (m_context.core)
        column->addWidget(buildErrorBanner(*m_context.core, [g = m_context.group] { g->groupLoadError.setValue(QString()); },
                                           group.groupLoadError, group.groupLoading, body));
    auto *content = new QHBoxLayout;
    auto *left = new QFrame(body);
    left->setObjectName(QStringLiteral("accessiblePanel"));
    left->setFixedWidth(kLeftPanelWidth);
    left->setFrameShape(QFrame::StyledPanel);
    auto *leftColumn = new QVBoxLayout(left);
    m_search = new QLineEdit(left);
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setFrame(false);
    m_search->setPlaceholderText(m_context.tr(QStringLiteral("Search")));
    m_search->setText(group.searchAccessibleItemNameText.value());
    // textEdited fires for user input but not for the setText above, so restoring the search after
    // a rebuild doesn't clear the choice. Typing does clear it, since the chosen row may no longer
    // be among the matches.
    connect(m_search, &QLineEdit::textEdited, this, [g = m_context.group](const QString &text) {
        g->searchAccessibleItemNameText.setValue(text);
        g->selectedAccessibleItemName.setValue(QString());
    });
    leftColumn->addWidget(m_search);
    auto *scroll = new QScrollArea(left);
    scroll->setObjectName(QStringLiteral("accessibleList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    leftColumn->addWidget(scroll, 1);
    content->addWidget(left);
    GroupModel *model = &group;
    // The filter reads the model each time it is called, so a changed search or choice needs just
    // a rebuild of the peers view, not a new filter.
    m_peersView = new PeersView(m_context, &group.peersModel(), PeerTabIndex::group,
                                [model](const Peer &peer) { return myGroupFilter(*model, peer); }, body);
    content->addWidget(m_peersView, 1);
    column->addLayout(content, 1);
    rebuildList();
}

// Reads the names back from the row widgets in creation order. The list's layout is a child object
// too, which is why the cast and the property check are there.
QStringList MyGroupView::rowNames() const {
    QStringList names;
    if (!m_list) return names;
    for (QObject *child : m_list->children())
        if (auto *row = qobject_cast<QFrame *>(child); row && row->property("rowName").isValid()) names.append(row->property("rowName").toString());
    return names;
}

void MyGroupView::tapRow(const QString &name, bool deviceGroup) {
    GroupModel &group = *m_context.group;
    group.isSelectedDeviceGroup.setValue(deviceGroup);
    // Tapping the name that is already chosen clears the choice, and an empty choice lets the
    // filter pass peers of any group or user.
    group.selectedAccessibleItemName.setValue(group.selectedAccessibleItemName.value() == name ? QString() : name);
}

// Builds a fresh list from the model and hands it to the scroll area, which is looked up by object
// name because it belongs to the current body and is absent behind the gate or the busy bar.
void MyGroupView::rebuildList() {
    auto *scroll = m_body ? m_body->findChild<QScrollArea *>(QStringLiteral("accessibleList")) : nullptr;
    if (!scroll || !m_context.group) return;
    GroupModel &group = *m_context.group;
    auto *list = new QWidget;
    m_list = list;
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // An empty search is contained in any name, so without a search the full list shows.
    const QString search = group.searchAccessibleItemNameText.value().toLower();
    const QString chosen = group.selectedAccessibleItemName.value();
    const auto addRow = [&](const QString &name, bool deviceGroup) {
        auto *row = new AccessibleRow([this, name, deviceGroup] { tapRow(name, deviceGroup); }, list);
        row->setProperty("rowName", name);
        row->setProperty("deviceGroup", deviceGroup);
        // Both kind and name must agree, otherwise a group and a user sharing a name would light
        // up together.
        const bool highlighted = group.isSelectedDeviceGroup.value() == deviceGroup && chosen == name;
        row->setProperty("highlighted", highlighted);
        row->setObjectName(QStringLiteral("accessibleRow"));
        // The selector limits the border and background to the row itself; a bare rule would also
        // reach its child labels.
        row->setStyleSheet(QStringLiteral("#accessibleRow{border-bottom:1px solid palette(mid);%1}")
                               .arg(highlighted ? QStringLiteral("background:palette(highlight);") : QString()));
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(4, 4, 4, 4);
        if (deviceGroup) {
            auto *icon = new QSvgWidget(QStringLiteral(":/assets/peers/device_group.svg"), row);
            icon->setFixedSize(kGroupIcon, kGroupIcon);
            rowLayout->addWidget(icon);
        } else {
            QLabel *circle = plainTextLabel(name.left(1).toUpper(), row);
            circle->setAlignment(Qt::AlignCenter);
            circle->setFixedSize(kUserCircle, kUserCircle);
            // The colour is written with its alpha channel, as the translucency would be lost in
            // the plain RGB form. The name "anna" gives the letter "A".
            circle->setStyleSheet(QStringLiteral("background:%1;border-radius:10px;color:white;")
                                      .arg(QColor::fromRgba(str2color(name, kUserCircleAlpha)).name(QColor::HexArgb)));
            rowLayout->addWidget(circle);
        }
        rowLayout->addWidget(plainTextLabel(name, row), 1);
        if (!deviceGroup && m_context.userName && name == m_context.userName->value()) {
            QLabel *me = plainTextLabel(m_context.tr(QStringLiteral("Me")), row);
            me->setObjectName(QStringLiteral("me"));
            rowLayout->addWidget(me);
        }
        column->addWidget(row);
    };
    for (const QString &name : group.deviceGroups.value())
        if (name.toLower().contains(search)) addRow(name, true);
    for (const AccessibleUser &user : group.users.value())
        if (user.name.toLower().contains(search)) addRow(user.name, false);
    // Takes up the spare height, so a short list stays at the top instead of spreading out.
    column->addStretch(1);
    // The scroll area deletes the widget it held before, and the old rows go with it.
    scroll->setWidget(list);
}
