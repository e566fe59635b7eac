/*
 * Builds three modal dialogs for peers: choosing tags, adding peers to an address book, and
 * confirming a removal. Each entry point gives the dialog manager a builder that creates fresh
 * widgets on every call, so whatever must survive a rebuild sits in a shared state object that the
 * builder captures. Submitting sets a busy flag, starts a coroutine for the asynchronous work and
 * closes the dialog when that work succeeds. The builders and coroutines keep a plain pointer to
 * the context, which therefore has to outlive the open dialog and its running work.
 */
#include "app/common/views/peers/peer_dialogs.h"

#include "app/common/views/dialog.h"
#include "app/common/views/overlay_dialog_manager.h"
#include "app/common/views/peers/address_book_tag.h"
#include "app/common/views/peers/peer_card.h"
#include "app/common/views/peers/peer_tab_page.h"
#include "app/models/ab_model.h"
#include "app/models/peer_tab_model.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPointer>
#include <QProgressBar>
#include <QSvgWidget>
#include <QVBoxLayout>

namespace {

Q_LOGGING_CATEGORY(lcPeerDialogs, "app.peers.dialogs")

// The icon and, 10 to its right, the text as given, centred.
QWidget *iconTitle(const QString &icon, const QString &text) {
    // Created without a parent; the dialog that receives it as its title takes it over. The equal
    // stretches at both ends keep the icon and text centred together.
    auto *title = new QWidget;
    auto *row = new QHBoxLayout(title);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    auto *symbol = new QSvgWidget(icon, title);
    symbol->setFixedSize(20, 20);
    row->addWidget(symbol);
    row->addSpacing(10);
    auto *label = new QLabel(title);
    // Set before the text, so that a title containing something like "<b>" is shown literally
    // instead of being rendered as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    row->addWidget(label);
    row->addStretch(1);
    return title;
}

QProgressBar *thinProgress(QWidget *parent) {
    auto *bar = new QProgressBar(parent);
    // An equal minimum and maximum put the bar in Qt's busy mode, which moves without showing a
    // percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(3);
    return bar;
}

// A row of chips that wraps to the dialog's width.
QWidget *chipRun(const PeerViewsContext &context, const QStringList &tags, Reactive<QStringList> &chosen, QWidget *parent) {
    // The chips keep a reference to `chosen`, so it must live longer than the returned widget; the
    // tag dialog ensures this by holding it in its shared state.
    auto *run = new QWidget(parent);
    auto *column = new QVBoxLayout(run);
    column->setContentsMargins(0, 8, 0, 8);
    QHBoxLayout *row = nullptr;
    constexpr int kChipsPerRow = 5;
    for (int i = 0; i < tags.size(); ++i) {
        // A new row starts at every fifth index: seven tags give one row with indexes 0 to 4 and a
        // second with 5 and 6.
        if (i % kChipsPerRow == 0) {
            row = new QHBoxLayout;
            row->setAlignment(Qt::AlignLeft);
            column->addLayout(row);
        }
        const QString tag = tags[i];
        row->addWidget(new AddressBookTag(context, tag, chosen, [&chosen, tag] {
            chosen.update([&](QStringList &list) {
                // A click toggles the tag. Removal drops every duplicate of it, and a newly chosen
                // tag goes to the end, so the submitted list follows the order of choosing.
                if (list.contains(tag)) list.removeAll(tag);
                else list.append(tag);
            });
        }, false, run));
    }
    return run;
}

// Survives rebuilds of the tag dialog. `offered` is a snapshot of the current book's tags taken at
// opening, and `chosen` may also hold initial tags that have no chip; those are still submitted.
struct EditTagState {
    Reactive<QStringList> chosen;
    QStringList offered;
    bool busy = false;
};

}  // namespace

void editAbTagDialog(const PeerViewsContext &context, QStringList initialTags,
                     std::function<QCoro::Task<>(QStringList)> onSubmit) {
    if (!context.dialogs || !context.ab) return;
    auto state = std::make_shared<EditTagState>();
    state->chosen.setValue(std::move(initialTags));
    state->offered = context.ab->current().tags.value();
    const PeerViewsContext *ctx = &context;
    context.dialogs->show([ctx, state, onSubmit](OverlayDialogManager::SetState setState, OverlayDialogManager::Close close,
                                                 QWidget *) -> QWidget * {
        const WindowUi &ui = *ctx->ui;
        auto submit = [state, onSubmit, setState, close] {
            // OK and the dialog's own submit action share this closure, so the flag stops a second
            // submission while the first is running.
            if (state->busy) return;
            state->busy = true;
            setState();
            // The lambda captures nothing and receives all it needs as by-value parameters. Those
            // are copied into the coroutine frame, whereas captures would belong to a lambda
            // object that is gone before the coroutine resumes.
            auto run = [](std::shared_ptr<EditTagState> s, std::function<QCoro::Task<>(QStringList)> act,
                          OverlayDialogManager::Close done) -> QCoro::Task<> {
                // The list is copied as the call starts, so chips toggled during the wait do not
                // alter what is submitted.
                co_await act(s->chosen.value());
                done(std::nullopt);
            };
            auto running = run(state, onSubmit, close);
            Q_UNUSED(running);
        };
        auto cancel = [close] { close(std::nullopt); };
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(chipRun(*ctx, state->offered, state->chosen, content));
        if (state->busy) column->addWidget(thinProgress(content));
        auto *dialog = new CustomAlertDialog({.title = plainTextLabel(ctx->tr(QStringLiteral("Edit Tag"))),
                                              .content = content,
                                              .actions = {dialogButton(ui, QStringLiteral("Cancel"), cancel, {.isOutline = true}),
                                                          dialogButton(ui, QStringLiteral("OK"), submit)},
                                              .onSubmit = submit,
                                              .onCancel = cancel});
        dialog->setObjectName(QStringLiteral("editTagDialog"));
        return dialog;
    });
}

// Turns peers into JSON for an address book without their password and hash. The fields are erased
// from the generated JSON only, so the peers passed in keep theirs, and erasing an absent key does
// nothing.
std::vector<nlohmann::ordered_json> peersForBook(const std::vector<Peer> &peers) {
    std::vector<nlohmann::ordered_json> maps;
    for (const Peer &peer : peers) {
        nlohmann::ordered_json map = peer.toJson();
        map.erase("password");
        map.erase("hash");
        maps.push_back(std::move(map));
    }
    return maps;
}

namespace {

// Survives rebuilds of the add dialog. `candidates` and `selected` hold untranslated book names,
// which are what the model is given; translation happens only for display.
struct AddToAbState {
    std::vector<Peer> peers;
    QStringList candidates;
    QString selected;
    bool busy = false;
};

// The peers to the book; true when it said no error.
QCoro::Task<bool> addTo(const PeerViewsContext *ctx, std::vector<Peer> peers, QString bookName) {
    const std::optional<QString> error = co_await ctx->ab->addPeersTo(peersForBook(peers), bookName);
    if (error) {
        ctx->errorToast(*error);
        co_return false;
    }
    ctx->toast(ctx->tr(QStringLiteral("Successful")));
    co_return true;
}

}  // namespace

// With a single personal book the task lasts until the peers are added. Otherwise it does not wait
// for the dialog's outcome, and the adding runs later from the submit closure.
QCoro::Task<> addPeersToAbDialog(const PeerViewsContext &context, std::vector<Peer> peers) {
    if (!context.ab || !context.dialogs) co_return;
    const PeerViewsContext *ctx = &context;
    AbModel &ab = *context.ab;
    if (ab.addressBooks.value().size() == 1 && ab.current().isPersonal()) {
        co_await addTo(ctx, std::move(peers), ab.currentName.value());
        co_return;
    }
    QStringList candidates = ab.addressBooksCanWrite();
    // While the address book tab is showing, the current book is left out as a target. Without a
    // tab model this exclusion is skipped.
    if (context.tabModel && context.tabModel->currentTab() == PeerTabPage::kAddressBookTab) candidates.removeAll(ab.currentName.value());
    if (candidates.isEmpty()) {
        qCDebug(lcPeerDialogs) << "no address book to add peers to, should not happen";
        co_return;
    }
    auto state = std::make_shared<AddToAbState>();
    state->peers = std::move(peers);
    state->candidates = candidates;
    // With writable books A, B and C and B current, B is preselected; on the address book tab B
    // has been removed, so A is. `first()` needs the non-empty list checked above.
    state->selected = candidates.contains(ab.currentName.value()) ? ab.currentName.value() : candidates.first();
    context.dialogs->show([ctx, state](OverlayDialogManager::SetState setState, OverlayDialogManager::Close close,
                                       QWidget *) -> QWidget * {
        const WindowUi &ui = *ctx->ui;
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        auto *field = new QComboBox(content);
        field->setObjectName(QStringLiteral("book"));
        field->setEditable(true);
        // Text typed into the editable field filters or matches entries but never becomes a new
        // one.
        field->setInsertPolicy(QComboBox::NoInsert);
        // The translated name is shown and the real name travels as item data, which is read back
        // on selection.
        for (const QString &name : state->candidates) field->addItem(ctx->ab->translatedName(name), name);
        field->setCurrentIndex(int(state->candidates.indexOf(state->selected)));
        // `activated` fires for user choices only, so restoring the index above does not write to
        // the state. Storing the choice there lets the next build show it again.
        QObject::connect(field, &QComboBox::activated, field, [state, field](int index) {
            state->selected = field->itemData(index).toString();
        });
        column->addWidget(field);
        if (state->busy) column->addWidget(thinProgress(content));
        auto submit = [ctx, state, field, setState, close] {
            if (state->busy) return;
            const QString typed = field->currentText();
            // The text must equal the shown name of the last activated entry. If "Work" is
            // selected and the field reads "Wor", an error appears and the dialog stays open, not
            // busy.
            if (typed != ctx->ab->translatedName(state->selected)) {
                ctx->errorToast(QStringLiteral("illegal address book name: ") + typed);
                return;
            }
            state->busy = true;
            setState();
            auto run = [](const PeerViewsContext *c, std::shared_ptr<AddToAbState> s, OverlayDialogManager::Close done,
                          OverlayDialogManager::SetState rebuild) -> QCoro::Task<> {
                // The peers are copied rather than moved out of the state, so another attempt
                // after a failure still has them.
                const bool added = co_await addTo(c, s->peers, s->selected);
                // Cleared before the rebuild, because the builder reads it to decide on the
                // progress bar and the submit closure would otherwise refuse a retry.
                s->busy = false;
                if (added) done(std::nullopt);
                else rebuild();
            };
            auto running = run(ctx, state, close, setState);
            Q_UNUSED(running);
        };
        auto cancel = [close] { close(std::nullopt); };
        auto *dialog = new CustomAlertDialog(
            {.title = iconTitle(QStringLiteral(":/assets/peers/address_book.svg"), ctx->tr(QStringLiteral("Add to address book"))),
             .content = content,
             .actions = {dialogButton(ui, QStringLiteral("Cancel"), cancel, {.isOutline = true}),
                         dialogButton(ui, QStringLiteral("OK"), submit)},
             .onSubmit = submit,
             .onCancel = cancel});
        dialog->setObjectName(QStringLiteral("addToAbDialog"));
        return dialog;
    });
}

void deleteConfirmDialog(const PeerViewsContext &context, std::function<QCoro::Task<bool>()> onSubmit, QString title) {
    if (!context.dialogs) return;
    const PeerViewsContext *ctx = &context;
    // Shared by the builder and the running coroutine. No rebuild is requested here, so the flag
    // only blocks repeated submission and shows no progress bar.
    auto running = std::make_shared<bool>(false);
    context.dialogs->show([ctx, onSubmit, title, running](OverlayDialogManager::SetState, OverlayDialogManager::Close close,
                                                          QWidget *) -> QWidget * {
        const WindowUi &ui = *ctx->ui;
        auto submit = [onSubmit, close, running] {
            if (*running) return;
            *running = true;
            auto run = [](std::function<QCoro::Task<bool>()> act, OverlayDialogManager::Close done,
                          std::shared_ptr<bool> busy) -> QCoro::Task<> {
                const bool removed = co_await act();
                *busy = false;
                // A failed removal keeps the question open for another try.
                if (removed) done(std::nullopt);
            };
            auto started = run(onSubmit, close, running);
            Q_UNUSED(started);
        };
        auto cancel = [close] { close(std::nullopt); };
        // The question stands entirely in the title, so the content is an empty widget.
        auto *dialog = new CustomAlertDialog({.title = iconTitle(QStringLiteral(":/assets/peers/delete.svg"), title),
                                              .content = new QWidget,
                                              .actions = {dialogButton(ui, QStringLiteral("Cancel"), cancel, {.isOutline = true}),
                                                          dialogButton(ui, QStringLiteral("OK"), submit)},
                                              .onSubmit = submit,
                                              .onCancel = cancel});
        dialog->setObjectName(QStringLiteral("deleteConfirmDialog"));
        return dialog;
    });
}
