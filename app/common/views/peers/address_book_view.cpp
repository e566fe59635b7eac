/*
 * Builds the address book page from the model's reactive values: a tags panel on the left and a
 * peer list filtered by the selected tags. Changes to the account, the book list or the current
 * book's tags rebuild the whole body, while a change of selection or filter mode refreshes just
 * the peer list. Each rebuild first moves its subscriptions to the book that is current then. The
 * panel's menu opens dialogs for adding tags and IDs, whose typed input lives in a shared state
 * object, so it survives the dialog being built again.
 */
#include "app/common/views/peers/address_book_view.h"

#include "app/common/formatter/id_text_editing_controller.h"
#include "app/common/formatting.h"
#include "app/models/options.h"
#include "app/common/views/dialog.h"
#include "app/common/views/overlay_dialog_manager.h"
#include "app/common/views/peers/address_book_chooser.h"
#include "app/common/views/peers/address_book_tag.h"
#include "app/common/views/peers/peer_card.h"
#include "app/common/views/peers/peer_dialogs.h"
#include "app/common/views/peers/peers_view.h"
#include "app/common/views/window_ui.h"
#include "app/common/widgets.h"
#include "app/models/ab_model.h"
#include "app/models/native_model.h"
#include "app/models/shell_core.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSvgWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kLeftPanelWidth = 200;
constexpr int kChipsPerRow = 3;
constexpr int kNoteMaxLength = 300;
constexpr int kPermissionIcon = 12;

// Used both to store the chosen book's name and to ask whether the option is fixed, in which case
// the chooser is disabled.
const QString kCurrentAbNameOption = QStringLiteral("current-ab-name");

// The icon shows no text of its own: the description is in the tooltip and, as plain text, in the
// "text" property.
QWidget *permissionItem(const QString &icon, const QString &text, QWidget *parent) {
    auto *item = new QSvgWidget(icon, parent);
    item->setFixedSize(kPermissionIcon, kPermissionIcon);
    item->setToolTip(plainTextToolTip(text));
    item->setProperty("text", text);
    return item;
}

// Input of the add-tag dialog, kept outside its widgets because setState() has the content built
// anew and the new field is filled from here.
struct AddTagState {
    bool busy = false;
    QString text;
};

// State of the add-ID dialog across its rebuilds. The tags and the shared flag are taken from the
// current book when the dialog opens; chosen is reactive because the tag chips watch it to redraw
// themselves.
struct AddIdState {
    bool busy = false;
    bool passwordVisible = false;
    QString id, alias, password, note, error;
    QStringList tags;
    Reactive<QStringList> chosen;
    bool shared = false;
};

}  // namespace

// Decides whether a peer passes the tag filter; an empty selection lets each peer through. The
// untagged entry acts as an alternative to the real tags in both modes: with untagged and "work"
// selected, a peer without tags passes and so does one tagged "work". With untagged alone, a
// tagged peer fails.
bool hitTag(const QStringList &selected, const QStringList &peerTags, bool intersection) {
    if (selected.isEmpty()) return true;
    QStringList real = selected;
    real.removeAll(kUntagged);
    if (selected.contains(kUntagged)) {
        if (peerTags.isEmpty()) return true;
        if (real.isEmpty()) return false;
    }
    // For selected a and b and a peer tagged just a, intersection gives false and union gives
    // true. The untagged key has been removed from real by now; otherwise intersection would
    // demand it among the peer's tags.
    if (intersection) return std::all_of(real.begin(), real.end(), [&](const QString &t) { return peerTags.contains(t); });
    return std::any_of(real.begin(), real.end(), [&](const QString &t) { return peerTags.contains(t); });
}

// Runs of spaces, commas and semicolons count as one separator, and empty parts are dropped: "a,
// b;;c" gives a, b and c, and ";" gives an empty list.
QStringList splitTagText(const QString &text) {
    static const QRegularExpression kSeparators(QStringLiteral("[\\s,;]+"));
    return text.trimmed().split(kSeparators, Qt::SkipEmptyParts);
}

AddressBookView::AddressBookView(const PeerViewsContext &context, QWidget *parent) : QWidget(parent), m_context(context) {
    setObjectName(QStringLiteral("addressBook"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (m_context.userName) connect(m_context.userName, &ReactiveBase::changed, this, &AddressBookView::rebuild);
    if (m_context.networkError) connect(m_context.networkError, &ReactiveBase::changed, this, &AddressBookView::rebuild);
    connect(&m_context.shared->hideAbTagsPanel, &ReactiveBase::changed, this, &AddressBookView::rebuild);
    // These values decide which widgets exist or what they hold, so a change rebuilds the body.
    // The filter mode just alters which peers pass, so the peer list alone is refreshed and the
    // panel stays as it is.
    if (AbModel *ab = m_context.ab.get()) {
        for (ReactiveBase *value : std::initializer_list<ReactiveBase *>{&ab->addressBooks, &ab->currentName, &ab->legacyMode, &ab->sortTags})
            connect(value, &ReactiveBase::changed, this, &AddressBookView::rebuild);
        connect(&ab->filterByIntersection, &ReactiveBase::changed, this, [this] {
            if (m_peersView) m_peersView->rebuild();
        });
    }
    rebuild();
}

void AddressBookView::watchCurrentBook() {
    // The watched values belong to one book, and this runs on each rebuild. Without dropping the
    // earlier connections, a book left behind would go on causing rebuilds, and the current one
    // would gain another set of connections each time.
    for (const auto &connection : m_bookConnections) disconnect(connection);
    m_bookConnections.clear();
    if (!m_context.ab) return;
    BaseAb &book = m_context.ab->current();
    for (ReactiveBase *value : std::initializer_list<ReactiveBase *>{&book.tags, &book.abLoading, &book.tagColors})
        m_bookConnections.push_back(connect(value, &ReactiveBase::changed, this, &AddressBookView::rebuild));
    // A changed selection needs no full rebuild: the chips listen to it themselves, and the peer
    // list applies its filter again.
    m_bookConnections.push_back(connect(&book.selectedTags, &ReactiveBase::changed, this, [this] {
        if (m_peersView) m_peersView->rebuild();
    }));
}

void AddressBookView::rebuild() {
    // Comes before the account gate, so the book is watched even while the gate is what the page
    // shows.
    watchCurrentBook();
    QWidget *body = replaceBody(this, m_body);
    // The cast relies on replaceBody() returning a body laid out by a QVBoxLayout.
    auto *column = static_cast<QVBoxLayout *>(body->layout());
    // The gate stands in for the page and ends the rebuild here. What follows dereferences the
    // model, so the gate has to be returned whenever there is none.
    if (QWidget *gate = accountGate(m_context, body)) {
        column->addWidget(gate, 0, Qt::AlignCenter);
        return;
    }
    AbModel &ab = *m_context.ab;
    BaseAb &book = ab.current();
    // The moving bar appears when there is nothing to show yet; reloading a book that has entries
    // leaves its list in view without the bar. A range of 0 to 0 is Qt's busy indicator.
    if (book.abLoading.value() && ab.currentAbEmpty()) {
        auto *bar = new QProgressBar(body);
        bar->setRange(0, 0);
        bar->setFixedHeight(3);
        bar->setTextVisible(false);
        column->addWidget(bar);
    }
    if (m_context.core) {
        // The banners' close handlers hold the book itself, so they clear the error on the book it
        // came from, even if another one has become current.
        std::shared_ptr<BaseAb> held = ab.book(ab.currentName.value());
        column->addWidget(buildErrorBanner(*m_context.core, [held] { if (held) held->pullError.setValue(QString()); },
                                           book.pullError, book.abLoading, body));
        column->addWidget(buildErrorBanner(*m_context.core, [held] { if (held) held->pushError.setValue(QString()); },
                                           book.pushError, book.abLoading, body));
    }
    auto *content = new QHBoxLayout;
    if (!m_context.shared->hideAbTagsPanel.value()) content->addWidget(buildLeftPanel(body));
    AbModel *model = &ab;
    // The filter asks the model for the current book and mode on each call instead of copying
    // them, which is why refreshing the existing view is enough after either changes.
    m_peersView = new PeersView(m_context, &ab.peersModel(), PeerTabIndex::ab, [model](const Peer &peer) {
        return hitTag(model->current().selectedTags.value(), peer.tags, model->filterByIntersection.value());
    }, body);
    content->addWidget(m_peersView, 1);
    column->addLayout(content, 1);
}

QWidget *AddressBookView::buildLeftPanel(QWidget *parent) {
    auto *panel = new QFrame(parent);
    panel->setObjectName(QStringLiteral("tagsPanel"));
    panel->setFixedWidth(kLeftPanelWidth);
    panel->setFrameShape(QFrame::StyledPanel);
    auto *column = new QVBoxLayout(panel);
    AbModel &ab = *m_context.ab;
    // The chooser needs a current name that is in the list, so it is left out in legacy mode and
    // while the current name isn't among the books.
    if (!ab.legacyMode.value() && ab.addressBookNames().contains(ab.currentName.value())) column->addWidget(buildChooser(panel));
    auto *header = new QHBoxLayout;
    header->addWidget(plainTextLabel(m_context.tr(QStringLiteral("Tags")), panel), 1);
    QToolButton *more = buildMore(true, panel);
    more->setObjectName(QStringLiteral("tagMenuButton"));
    // The pointer's place is stored on the button at the press and read back at the release, so
    // the menu opens where the press began even if the pointer has moved since.
    connect(more, &QToolButton::pressed, this, [more] { more->setProperty("menuAt", QCursor::pos()); });
    connect(more, &QToolButton::released, this, [this, more] {
        // The menu is built on each opening, so its entries and check marks follow the current
        // book and options; closing it deletes it.
        QMenu *menu = buildTagMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(more->property("menuAt").toPoint());
    });
    header->addWidget(more);
    column->addLayout(header);
    column->addWidget(buildTags(panel), 1);
    if (!ab.legacyMode.value()) column->addWidget(buildPermission(panel));
    return panel;
}

QWidget *AddressBookView::buildChooser(QWidget *parent) {
    AbModel &ab = *m_context.ab;
    auto *chooser = new AddressBookChooser(ab.addressBookNames(), ab.currentName.value(),
                                           [model = &ab](const QString &name) { return model->translatedName(name); },
                                           m_context.tr(QStringLiteral("Search")), [this](const QString &name) {
        // Runs after the chooser's list has closed. The switch is started without waiting for its
        // end, and the name is then written as a local option.
        auto choosing = m_context.ab->setCurrentName(name);
        Q_UNUSED(choosing);
        if (m_context.ui && m_context.ui->setLocalUiOption) m_context.ui->setLocalUiOption(kCurrentAbNameOption, name);
    }, parent);
    chooser->setEnabled(!(m_context.helpers && m_context.helpers->isOptionFixed(kCurrentAbNameOption)));
    return chooser;
}

QWidget *AddressBookView::buildTags(QWidget *parent) {
    AbModel &ab = *m_context.ab;
    BaseAb &book = ab.current();
    QStringList tags = book.tags.value();
    // The sort works on a local copy, so the book's own tag order is untouched. The untagged entry
    // is prepended afterwards, which keeps it first in both cases.
    if (ab.sortTags.value()) std::sort(tags.begin(), tags.end());
    tags.prepend(kUntagged);
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *holder = new QWidget;
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QHBoxLayout *row = nullptr;
    std::shared_ptr<BaseAb> held = ab.book(ab.currentName.value());
    for (int i = 0; i < tags.size(); ++i) {
        // A new row starts at each third chip: seven tags plus the untagged entry make eight
        // chips, in rows of 3, 3 and 2.
        if (i % kChipsPerRow == 0) {
            row = new QHBoxLayout;
            row->setSpacing(0);
            row->setAlignment(Qt::AlignLeft);
            column->addLayout(row);
        }
        const QString tag = tags[i];
        // A tap toggles the tag in the selection of the book that the chip was built for. Write
        // access is passed as the chip's menu flag, so in a read-only book the chips still filter
        // but offer no editing.
        row->addWidget(new AddressBookTag(m_context, tag, book.selectedTags, [held, tag] {
            if (!held) return;
            held->selectedTags.update([&](QStringList &selected) {
                if (selected.contains(tag)) selected.removeAll(tag);
                else selected.append(tag);
            });
        }, book.canWrite(), holder));
    }
    column->addStretch(1);
    scroll->setWidget(holder);
    return scroll;
}

QWidget *AddressBookView::buildPermission(QWidget *parent) {
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("permission"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    BaseAb &book = m_context.ab->current();
    const auto translate = [this](const QString &t) { return m_context.tr(t); };
    if (book.isPersonal()) {
        layout->addWidget(permissionItem(QStringLiteral(":/assets/peers/cloud_off.svg"), m_context.tr(QStringLiteral("Personal")), row));
    } else if (auto *shared = dynamic_cast<Ab *>(&book)) {
        static const QString kRuleIcons[] = {QStringLiteral(":/assets/peers/eye.svg"), QStringLiteral(":/assets/peers/edit.svg"),
                                             QStringLiteral(":/assets/peers/shield.svg")};
        // The rule minus one is the index into the icons: 1 gives the eye, 2 the edit icon and 3
        // the shield. The range test guards that index, and a rule outside it is shown as a text
        // label instead.
        const int rule = shared->profile().rule;
        const QString text = ShareRule::desc(rule, translate);
        if (rule >= ShareRule::read && rule <= ShareRule::fullControl) layout->addWidget(permissionItem(kRuleIcons[rule - 1], text, row));
        else layout->addWidget(plainTextLabel(text, row));
        // The owner icon appears beside the rule just for a book that names an owner; its tooltip
        // reads "Owner: " and the name.
        if (!shared->profile().owner.isEmpty())
            layout->addWidget(permissionItem(QStringLiteral(":/assets/peers/person.svg"),
                                             m_context.tr(QStringLiteral("Owner")) + QStringLiteral(": ") + shared->profile().owner, row));
    }
    return row;
}

// The key is taken by value because the coroutine can outlive the caller's string. The value is
// worked out before the first suspension, and nothing after the wait touches the view.
QCoro::Task<> AddressBookView::setSwitch(QString key, bool on) {
    const QString value = m_context.localSwitchValue(on);
    if (m_context.core) co_await m_context.core->mainSetLocalOption(key, value);
}

// Write access brings the entries that add IDs and tags and the sync switch; legacy mode brings
// the sort switch, and a writable book outside it the web console link. Without a model the menu
// comes back empty rather than null.
QMenu *AddressBookView::buildTagMenu(QWidget *parent) {
    auto *menu = new QMenu(parent);
    if (!m_context.ab) return menu;
    AbModel &ab = *m_context.ab;
    const bool canWrite = ab.current().canWrite();
    const bool legacy = ab.legacyMode.value();
    if (canWrite) {
        menu->addAction(m_context.tr(QStringLiteral("Add ID")), this, &AddressBookView::addIdToCurrentAb);
        menu->addAction(m_context.tr(QStringLiteral("Add Tag")), this, &AddressBookView::abAddTag);
    }
    // The book is looked up when the entry is triggered, not when the menu is built, so the
    // selection cleared is that of the book current at that moment.
    menu->addAction(m_context.tr(QStringLiteral("Unselect all tags")), this, [this] {
        if (std::shared_ptr<BaseAb> book = m_context.ab->book(m_context.ab->currentName.value())) book->selectedTags.setValue({});
    });
    // An option counts as on just for the exact value "Y"; an unset one, or a missing core, reads
    // as off.
    const auto localFlag = [this](const QString &key) {
        return m_context.core && m_context.core->mainGetLocalOption(key).value_or(QString()) == QLatin1String("Y");
    };
    // Adds a checkable entry bound to a local option, greyed out where the option is fixed. The
    // option write is asynchronous, so the after callback sets the live model value at once, and
    // the page reacts to that value rather than to the stored option.
    const auto addSwitch = [&](const QString &text, const QString &key, std::function<void(bool)> after) {
        QAction *entry = menu->addAction(m_context.tr(text));
        entry->setCheckable(true);
        entry->setChecked(localFlag(key));
        entry->setEnabled(!(m_context.helpers && m_context.helpers->isOptionFixed(key)));
        entry->setData(key);
        // QAction emits triggered on activation and not on setChecked(), so showing the stored
        // state can't cause a write.
        connect(entry, &QAction::triggered, this, [this, key, after](bool on) {
            auto writing = setSwitch(key, on);
            Q_UNUSED(writing);
            if (after) after(on);
        });
    };
    if (legacy) addSwitch(QStringLiteral("Sort tags"), kSortAbTagsOption, [this](bool on) { m_context.ab->sortTags.setValue(on); });
    // Doesn't go through addSwitch() because both the check mark and the change belong to the
    // model: shouldSyncAb() gives the state and setShouldAsync() takes the new one.
    if (canWrite) {
        QAction *sync = menu->addAction(m_context.tr(QStringLiteral("Sync with recent sessions")));
        sync->setCheckable(true);
        sync->setChecked(ab.shouldSyncAb());
        sync->setEnabled(!(m_context.helpers && m_context.helpers->isOptionFixed(kSyncAbOption)));
        sync->setData(kSyncAbOption);
        connect(sync, &QAction::triggered, this, [ab = m_context.ab](bool on) {
            auto setting = ab->setShouldAsync(on);
            Q_UNUSED(setting);
        });
    }
    addSwitch(QStringLiteral("Filter by intersection"), kFilterAbByIntersectionOption,
              [this](bool on) { m_context.ab->filterByIntersection.setValue(on); });
    if (!legacy && canWrite) {
        menu->addSeparator();
        menu->addAction(m_context.tr(QStringLiteral("ab_web_console_tip")), this, [this] {
            // The lambda captures nothing and takes the view as a parameter: parameters are kept
            // in the coroutine's frame, while captures would vanish with the lambda object once
            // this handler returns.
            auto opening = [](QPointer<AddressBookView> self) -> QCoro::Task<> {
                if (!self || !self->m_context.hub) co_return;
                const auto server = co_await self->m_context.hub->ffiBind().mainGetApiServer();
                // The view may have been destroyed during the wait, so the guarded pointer is
                // tested again before its members are used. Without a server value there is
                // nothing to open.
                if (!self || !server) co_return;
                const QUrl url(*server);
                // Only a web address is handed to the system's opener.
                const bool web = url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
                if (web && self->m_context.ui && self->m_context.ui->openUrl) self->m_context.ui->openUrl(url);
            };
            auto started = opening(QPointer<AddressBookView>(this));
            Q_UNUSED(started);
        });
    }
    return menu;
}

void AddressBookView::abAddTag() {
    if (!m_context.dialogs || !m_context.ab) return;
    // The dialog works from the context and not from the view, so the view may go away while it is
    // open; the context has to last as long as the dialog.
    const PeerViewsContext *ctx = &m_context;
    auto state = std::make_shared<AddTagState>();
    m_context.dialogs->show([ctx, state](OverlayDialogManager::SetState setState, OverlayDialogManager::Close close,
                                         QWidget *) -> QWidget * {
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(plainTextLabel(ctx->tr(QStringLiteral("whitelist_sep")), content));
        auto *field = new QPlainTextEdit(content);
        field->setObjectName(QStringLiteral("tagText"));
        field->setPlainText(state->text);
        // Each edit is copied into the state at once, so a rebuild started elsewhere in the dialog
        // finds the latest text.
        QObject::connect(field, &QPlainTextEdit::textChanged, field, [state, field] { state->text = field->toPlainText(); });
        field->setFocus();
        column->addWidget(field);
        if (state->busy) {
            auto *bar = new QProgressBar(content);
            bar->setRange(0, 0);
            column->addWidget(bar);
        }
        auto submit = [ctx, state, setState, close] {
            state->busy = true;
            const QString text = state->text.trimmed();
            // Text of nothing but white space closes the dialog without adding anything, as Cancel
            // does.
            if (text.isEmpty()) {
                close(std::nullopt);
                return;
            }
            const QStringList tags = splitTagText(text);
            // Both the fixed key and its translation are refused, since a real tag with either
            // name would look like, or be taken for, the untagged entry. One such name rejects the
            // whole input: the dialog stays open with its text, and none of the tags is added.
            for (const QString &refused : {kUntagged, ctx->tr(kUntagged)}) {
                if (!tags.contains(refused)) continue;
                ctx->errorToast(QStringLiteral("Tag name cannot be \"") + refused + QLatin1Char('"'));
                state->busy = false;
                setState();
                return;
            }
            // The model and the names go in as parameters, so they stay alive in the coroutine's
            // frame after the dialog has closed. The dialog doesn't wait for the result.
            auto adding = [](std::shared_ptr<AbModel> ab, QStringList names) -> QCoro::Task<> { co_await ab->addTags(names); };
            auto started = adding(ctx->ab, tags);
            Q_UNUSED(started);
            close(std::nullopt);
        };
        auto cancel = [close] { close(std::nullopt); };
        // The same submit closure serves the OK button and the dialog's own submit event, so both
        // follow the same checks.
        auto *dialog = new CustomAlertDialog({.title = plainTextLabel(ctx->tr(QStringLiteral("Add Tag"))),
                                              .content = content,
                                              .actions = {dialogButton(*ctx->ui, QStringLiteral("Cancel"), cancel, {.isOutline = true}),
                                                          dialogButton(*ctx->ui, QStringLiteral("OK"), submit)},
                                              .onSubmit = submit,
                                              .onCancel = cancel});
        dialog->setObjectName(QStringLiteral("addTagDialog"));
        return dialog;
    });
}

void AddressBookView::addIdToCurrentAb() {
    if (!m_context.dialogs || !m_context.ab) return;
    const PeerViewsContext *ctx = &m_context;
    auto state = std::make_shared<AddIdState>();
    // Taken once at opening, so the rows offered stay the same through the dialog's rebuilds even
    // if the book changes meanwhile.
    state->tags = m_context.ab->current().tags.value();
    state->shared = !m_context.ab->current().isPersonal();
    m_context.dialogs->show([ctx, state](OverlayDialogManager::SetState setState, OverlayDialogManager::Close close,
                                         QWidget *) -> QWidget * {
        auto *content = new QWidget;
        auto *form = new QFormLayout(content);
        form->setContentsMargins(0, 0, 0, 0);
        auto *id = new QLineEdit(content);
        id->setObjectName(QStringLiteral("id"));
        auto *idController = new IDTextEditingController(id);
        idController->setId(state->id);
        // Connected after setId() has filled the field, so restoring the text doesn't write it
        // back into the state. What is stored is the text as displayed; submit strips its spaces.
        QObject::connect(id, &QLineEdit::textChanged, id, [state, id] { state->id = id->text(); });
        auto *idColumn = new QWidget(content);
        auto *idLayout = new QVBoxLayout(idColumn);
        idLayout->setContentsMargins(0, 0, 0, 0);
        idLayout->addWidget(id);
        // The message sits in the same column as the ID field, directly below it, and is there
        // just for a rebuild that follows a failed submit.
        if (!state->error.isEmpty()) {
            QLabel *error = plainTextLabel(state->error, idColumn);
            error->setObjectName(QStringLiteral("error"));
            error->setWordWrap(true);
            error->setStyleSheet(QStringLiteral("color:red;"));
            idLayout->addWidget(error);
        }
        auto *idLabel = new QLabel(QStringLiteral("<span style='color:red'>*</span> ID"), content);
        form->addRow(idLabel, idColumn);
        // Makes a line edit bound to one string of the state: it starts with the stored text and
        // writes each change back through the pointer. The pointer leads into the state object,
        // which therefore has to live as long as the field.
        const auto line = [&](const QString &name, QString *value, bool hidden) {
            auto *field = new QLineEdit(content);
            field->setObjectName(name);
            field->setText(*value);
            if (hidden && !state->passwordVisible) field->setEchoMode(QLineEdit::Password);
            QObject::connect(field, &QLineEdit::textChanged, field, [value](const QString &text) { *value = text; });
            return field;
        };
        form->addRow(ctx->tr(QStringLiteral("Alias")), line(QStringLiteral("alias"), &state->alias, false));
        // Just a shared book gets the password row; for a personal one, the submit step passes an
        // empty password.
        if (state->shared) {
            auto *passwordRow = new QWidget(content);
            auto *passwordLayout = new QHBoxLayout(passwordRow);
            passwordLayout->setContentsMargins(0, 0, 0, 0);
            passwordLayout->addWidget(line(QStringLiteral("password"), &state->password, true));
            auto *eye = new QToolButton(passwordRow);
            eye->setObjectName(QStringLiteral("eye"));
            eye->setIcon(QIcon(QStringLiteral(":/assets/peers/eye.svg")));
            // Toggling rebuilds the form, and line() then picks the echo mode from the new flag;
            // the typed values come back from the state.
            QObject::connect(eye, &QToolButton::clicked, eye, [state, setState] {
                state->passwordVisible = !state->passwordVisible;
                setState();
            });
            passwordLayout->addWidget(eye);
            form->addRow(ctx->tr(QStringLiteral("Password")), passwordRow);
        }
        auto *note = new QPlainTextEdit(content);
        note->setObjectName(QStringLiteral("note"));
        note->setPlainText(state->note);
        note->setMaximumHeight(60);
        QObject::connect(note, &QPlainTextEdit::textChanged, note, [state, note] {
            // Cutting the text sets it again, which emits textChanged and runs this handler once
            // more. For 350 characters the nested run sees 300, stores them and cuts nothing, so
            // the recursion ends there.
            if (note->toPlainText().size() > kNoteMaxLength) note->setPlainText(note->toPlainText().left(kNoteMaxLength));
            state->note = note->toPlainText();
        });
        form->addRow(ctx->tr(QStringLiteral("Note")), note);
        if (!state->tags.isEmpty()) {
            auto *chips = new QWidget(content);
            auto *chipRow = new QHBoxLayout(chips);
            chipRow->setContentsMargins(0, 0, 0, 0);
            // These chips toggle the dialog's own choice and leave the book's filter selection
            // alone. The false argument gives them no rename, colour or delete menu.
            for (const QString &tag : state->tags)
                chipRow->addWidget(new AddressBookTag(*ctx, tag, state->chosen, [state, tag] {
                    state->chosen.update([&](QStringList &list) {
                        if (list.contains(tag)) list.removeAll(tag);
                        else list.append(tag);
                    });
                }, false, chips));
            form->addRow(ctx->tr(QStringLiteral("Tags")), chips);
        }
        if (state->shared) form->addRow(plainTextLabel(ctx->tr(QStringLiteral("share_warning_tip")), content));
        if (state->busy) {
            auto *bar = new QProgressBar(content);
            bar->setRange(0, 0);
            form->addRow(bar);
        }
        auto submit = [ctx, state, setState, close] {
            // A second OK or Enter while the request is running is ignored, so one ID isn't sent
            // twice.
            if (state->busy) return;
            state->error.clear();
            // Spaces within the ID are removed as well as those at its ends: "123 456 789" becomes
            // "123456789". The duplicate check and the request both use this form, and an ID with
            // nothing left closes the dialog.
            const QString peerId = QString(state->id).remove(QLatin1Char(' '));
            if (peerId.isEmpty()) {
                close(std::nullopt);
                return;
            }
            // Checked before the request, so a known ID costs no round trip; the form stays open
            // with its values and the message.
            if (ctx->ab->idContainByCurrent(peerId)) {
                state->error = ctx->tr(QStringLiteral("ID already exists"));
                setState();
                return;
            }
            // The flag is set before the rebuild, so the progress bar is in the form while the
            // request runs.
            state->busy = true;
            setState();
            // What the coroutine needs is handed over as parameters, because captures would be
            // gone with the lambda object when submit returns. The shared state stays alive until
            // the request is over.
            auto adding = [](const PeerViewsContext *c, std::shared_ptr<AddIdState> s, QString peer,
                             OverlayDialogManager::SetState rebuild, OverlayDialogManager::Close done) -> QCoro::Task<> {
                const QString password = s->shared ? s->password : QString();
                const QString alias = s->alias.trimmed();
                const QStringList chosen = s->chosen.value();
                // The result is an error text, or nothing on success. Success closes the dialog;
                // an error clears the busy flag first, so that the rebuilt form drops the bar,
                // shows the message and accepts another submit.
                const std::optional<QString> error = co_await c->ab->addIdToCurrent(peer, alias, password, chosen, s->note);
                if (!error) {
                    done(std::nullopt);
                    co_return;
                }
                s->busy = false;
                s->error = *error;
                rebuild();
            };
            auto started = adding(ctx, state, peerId, setState, close);
            Q_UNUSED(started);
        };
        auto cancel = [close] { close(std::nullopt); };
        auto *dialog = new CustomAlertDialog({.title = plainTextLabel(ctx->tr(QStringLiteral("Add ID"))),
                                              .content = content,
                                              .actions = {dialogButton(*ctx->ui, QStringLiteral("Cancel"), cancel, {.isOutline = true}),
                                                          dialogButton(*ctx->ui, QStringLiteral("OK"), submit)},
                                              .onSubmit = submit,
                                              .onCancel = cancel});
        dialog->setObjectName(QStringLiteral("addIdDialog"));
        return dialog;
    });
}
