/*
 * Keeps the incoming connections, with a tab for each, and the machine's ID, password and options
 * in step with the core. A repeating timer runs check, which reads the connect status, lets the
 * core compare the number of clients, reloads the list through updateClientState on a mismatch and
 * refreshes the password state. Core events change single clients between the ticks. m_clients and
 * m_tabs keep the same order, so one index serves both. Coroutines that touch the model after an
 * await hold a QPointer and stop once it is gone. A separate path fetches the branding
 * configuration and may set the permanent password from it.
 */
#include "app/models/session/server_model.h"

#include "app/utils/id_formatter.h"
#include "app/common/remote_support/support_service.h"
#include "app/models/options.h"
#include "app/generated_bridge/bridge_generated.h"
#include "app/models/session/chat_model.h"
#include "app/models/session/model.h"
#include "app/utils/json_depth.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <map>

Q_LOGGING_CATEGORY(lcServer, "app.server")

namespace {

using Json = nlohmann::ordered_json;

const QString kVerificationMethod = QStringLiteral("verification-method");
const QString kTemporaryPasswordLength = QStringLiteral("temporary-password-length");
const QString kApproveMode = QStringLiteral("approve-mode");
const QString kAllowNumeric = QStringLiteral("allow-numeric-one-time-password");
const QString kStopService = QStringLiteral("stop-service");

// An absent member and one that is not text both give an empty string, so callers cannot tell them
// from a text that is empty.
QString text(const SessionEvent &event, const char *key) {
    const auto it = event.find(key);
    if (it == event.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

// The event's member "client": the JSON text of one client record.
std::expected<Client, QString> clientOfEvent(const SessionEvent &event) {
    const auto it = event.find("client");
    if (it == event.end() || !it->is_string()) return std::unexpected(QStringLiteral("the event has no client text"));
    const Json parsed = parseBoundedJsonOrDiscarded<Json>(it->get<std::string>());
    if (parsed.is_discarded()) return std::unexpected(QStringLiteral("the client text is no JSON"));
    return Client::fromJson(parsed);
}

// The overloads let logFailure take results with either error type.
QString errorText(const bridge::BridgeError &error) { return error.toString(); }
QString errorText(const CoreError &error) { return error.message; }

template <class R>
void logFailure(const R &result, const char *operation) {
    if (!result) qCDebug(lcServer).noquote() << QLatin1String(operation) << "failed:" << errorText(result.error());
}

// Fire and forget: the chain runs on its own and only logs.
void detach(QCoro::Task<> task) { Q_UNUSED(task); }

// The task is taken by value, so this coroutine's frame owns it until the answer is there. Nothing
// of the model is used, so the call may outlive it. The operation name must be a literal or live
// as long.
QCoro::Task<> sendAndLog(QCoro::Task<bridge::Result<void>> call, const char *operation) {
    const auto done = co_await std::move(call);
    logFailure(done, operation);
}

}  // namespace

ServerModel::ServerModel(FfiRef bundle) : m_parent(std::move(bundle)) {
    const SessionContext &context = m_parent->context();
    // Made before the tab controller, which is built on a reference to it.
    m_shellCore = std::make_unique<FacadeShellCore>(*context.hub);
    m_tabs = std::make_unique<DesktopTabController>(DesktopTabType::cm, *m_shellCore);
    serverId.setValue(translated(QStringLiteral("Generating ...")));
    serverPasswd.setValue(translated(QStringLiteral("Generating ...")));
    UiTimers *timers = context.timers;
    // Without timers from the context the model owns a set; addTab makes the same choice for its
    // own timer.
    if (!timers) {
        m_ownTimers = std::make_unique<QtUiTimers>();
        timers = m_ownTimers.get();
    }
    // The timer is the model's own: it and its ticks end with the model.
    m_checkTimer = timers->make();
    m_checkTimer->start(kCheckMs, true, [this] { detach(check()); });
    startOnZeroDelay();
}

ServerModel::~ServerModel() = default;

void ServerModel::startOnZeroDelay() {
    // Runs on the next turn of the event loop, after the constructor has returned. With this as
    // context the call is dropped if the model is destroyed first.
    QTimer::singleShot(0, this, [this]() {
        // The pointer is a parameter and not a capture: a coroutine copies its parameters into its
        // frame, while captures belong to the lambda object, which is gone at the first
        // suspension.
        detach([](QPointer<ServerModel> self) -> QCoro::Task<> {
            const auto synced = co_await self->core().optionSynced();
            if (!self) co_return;
            // If the options are not synced yet, this early check is left out and the repeating
            // timer makes the first one.
            if (synced && *synced) co_await self->check();
        }(QPointer<ServerModel>(this)));
    });
}

bridge::HarbinetImpl &ServerModel::core() const { return m_parent->context().hub->ffiBind(); }

QString ServerModel::translated(const QString &text) const {
    const auto &translate = m_parent ? m_parent->context().translate : std::function<QString(const QString &)>();
    return translate ? translate(text) : text;
}

// The connection window's steps are optional. While they are unset, check does not compare the
// clients with the core and the show, hide and raise calls do nothing.
void ServerModel::setCmWindow(CmWindowSteps steps) { m_cm = std::move(steps); }

QString ServerModel::verificationMethod() const {
    static const QStringList kMethods{QStringLiteral("use-temporary-password"), QStringLiteral("use-permanent-password"),
                                      QStringLiteral("use-both-passwords")};
    // A stored value that is empty or unknown reads as both passwords; the stored text itself
    // stays as it is, so updatePasswordModel still compares against what the core holds.
    return kMethods.contains(m_storedVerificationMethod) ? m_storedVerificationMethod : kMethods.last();
}

QString ServerModel::temporaryPasswordLength() const {
    static const QStringList kLengths{QStringLiteral("6"), QStringLiteral("8"), QStringLiteral("10")};
    // An empty or unlisted length, such as "12", reads as "6".
    return kLengths.contains(m_storedTemporaryPasswordLength) ? m_storedTemporaryPasswordLength : kLengths.first();
}

std::shared_ptr<Client> ServerModel::clientById(int id) const {
    const int index = indexOfClient(id);
    return index < 0 ? nullptr : m_clients.at(index);
}

int ServerModel::indexOfClient(int id) const {
    for (int i = 0; i < m_clients.size(); ++i)
        if (m_clients.at(i)->id == id) return i;
    return -1;
}

void ServerModel::cancelCmHiddenTimer() {
    if (!m_cmHiddenTimer) return;
    m_cmHiddenTimer->stop();
    m_cmHiddenTimer.reset();
}

// Like the setters below, this only writes the option. The model's own copy follows when
// updatePasswordModel next reads it back, and changed is emitted then.
QCoro::Task<> ServerModel::setVerificationMethod(QString method) {
    logFailure(co_await core().mainSetOption(kVerificationMethod, std::move(method)), "main_set_option");
}

QCoro::Task<> ServerModel::setTemporaryPasswordLength(QString length) {
    logFailure(co_await core().mainSetOption(kTemporaryPasswordLength, std::move(length)), "main_set_option");
}

QCoro::Task<> ServerModel::setApproveMode(QString mode) {
    logFailure(co_await core().mainSetOption(kApproveMode, std::move(mode)), "main_set_option");
}

QCoro::Task<> ServerModel::switchAllowNumericOneTimePassword() {
    CommonHelpers helpers(*m_shellCore, {});
    // Turns round the value last read by updatePasswordModel, not one freshly asked from the core.
    logFailure(co_await helpers.mainSetBoolOption(kAllowNumeric, !m_allowNumericOneTimePassword), "main_set_option");
}

// Reads the password and all its options first and applies them only when every answer is there,
// so a failed read leaves the model as it was. The model may be destroyed during any of the
// awaits, hence the test after each.
QCoro::Task<> ServerModel::updatePasswordModel() {
    QPointer<ServerModel> self(this);
    bridge::HarbinetImpl &ffi = core();
    const auto temporary = co_await ffi.mainGetTemporaryPassword();
    if (!self) co_return;
    const auto method = co_await ffi.mainGetOption(kVerificationMethod);
    if (!self) co_return;
    const auto length = co_await ffi.mainGetOption(kTemporaryPasswordLength);
    if (!self) co_return;
    const auto approve = co_await ffi.mainGetOption(kApproveMode);
    if (!self) co_return;
    const auto numeric = co_await ffi.mainGetOption(kAllowNumeric);
    if (!self) co_return;
    const auto stopped = co_await ffi.mainGetOption(kStopService);
    if (!self) co_return;
    if (!temporary || !method || !length || !approve || !numeric || !stopped) {
        qCDebug(lcServer) << "the password's options could not be read";
        co_return;
    }
    bool changedAny = false;
    // Stored before the password is chosen, because that choice reads m_approveMode.
    if (*approve != m_approveMode) {
        m_approveMode = *approve;
        changedAny = true;
    }
    const QString before = serverPasswd.value();
    QString shown = before;
    // A dash stands in where no temporary password applies: the service is stopped, only the
    // permanent password counts, or connections are approved by click. Otherwise an empty answer
    // leaves the shown text alone, so the starting placeholder stays until the core has a
    // password.
    if (option2bool(kStopService, *stopped) || *method == QLatin1String("use-permanent-password") ||
        m_approveMode == QLatin1String("click")) {
        shown = QStringLiteral("-");
    } else if (!temporary->isEmpty() && *temporary != shown) {
        shown = *temporary;
    }
    if (shown != before) {
        serverPasswd.setValue(shown);
        changedAny = true;
    }
    if (*method != m_storedVerificationMethod) {
        m_storedVerificationMethod = *method;
        changedAny = true;
    }
    if (*length != m_storedTemporaryPasswordLength) {
        // A new length calls for a new temporary password, but the first read does not: going from
        // empty to "6" asks for nothing, going from "6" to "8" does. The new password shows up on
        // a later pass, since this one has already read the old one.
        if (!m_storedTemporaryPasswordLength.isEmpty()) detach(sendAndLog(ffi.mainUpdateTemporaryPassword(), "main_update_temporary_password"));
        m_storedTemporaryPasswordLength = *length;
        changedAny = true;
    }
    const bool numericOn = option2bool(kAllowNumeric, *numeric);
    // The two branches together emit changed once at most, however many values differ.
    if (numericOn != m_allowNumericOneTimePassword) {
        m_allowNumericOneTimePassword = numericOn;
        emit changed();
    } else if (changedAny) {
        emit changed();
    }
}

void ServerModel::setShowElevation(bool show) {
    if (show == m_showElevation) return;
    m_showElevation = show;
    emit changed();
}

QCoro::Task<> ServerModel::startService() {
    QPointer<ServerModel> self(this);
    m_isStart = true;
    emit changed();
    // The listener is set before the service is asked to start, so that events from its first
    // moments find it in place.
    if (m_parent) m_parent->ffiModel().updateEventListener(m_parent->sessionId(), QString());
    logFailure(co_await core().mainStartService(), "main_start_service");
    if (!self) co_return;
    // The list is read even if the start failed; that failure is only logged.
    co_await updateClientState();
}

QCoro::Task<> ServerModel::fetchID() {
    QPointer<ServerModel> self(this);
    const auto id = co_await core().mainGetMyId();
    if (!self) co_return;
    if (!id) {
        logFailure(id, "main_get_my_id");
        co_return;
    }
    // serverId holds the formatted text, so it is trimmed before the comparison; compared as it
    // stands, an ID with separators would look new on each call.
    if (*id == trimID(serverId.value())) co_return;
    serverId.setValue(formatID(*id));
    emit changed();
}

// One tick of the timer. An unreadable status or a failed client check ends it early, and the
// password state then waits for the next tick.
QCoro::Task<> ServerModel::check() {
    QPointer<ServerModel> self(this);
    bridge::HarbinetImpl &ffi = core();
    const auto status = co_await ffi.mainGetConnectStatus();
    if (!self) co_return;
    if (!status) {
        logFailure(status, "main_get_connect_status");
        co_return;
    }
    const Json parsed = parseBoundedJsonOrDiscarded<Json>(status->toStdString());
    const auto num = parsed.is_object() ? parsed.find("status_num") : parsed.end();
    if (!parsed.is_object() || num == parsed.end() || !num->is_number_integer()) {
        qCDebug(lcServer).noquote() << "the connect status cannot be read:" << *status;
        co_return;
    }
    // Clamped before the cast, so 5000000000 becomes 2147483647 instead of wrapping to an
    // unrelated status.
    const int statusNum = static_cast<int>(std::clamp<std::int64_t>(num->get<std::int64_t>(), INT_MIN, INT_MAX));
    if (statusNum != m_connectStatus) {
        m_connectStatus = statusNum;
        emit changed();
    }
    if (m_cm) {
        // The core gets the model's count and answers with no value when it agrees; a value means
        // the lists differ and the whole list is read again.
        const auto answer = co_await ffi.cmCheckClientsLength(static_cast<uint64_t>(m_clients.size()));
        if (!self) co_return;
        if (!answer) {
            logFailure(answer, "cm_check_clients_length");
            co_return;
        }
        if (!answer->has_value()) {
            if (!m_clients.isEmpty()) {
                m_emptyClientChecks = 0;
                if (!m_hideCm) showCmWindow();
            } else {
                hideCmWindow();
                // The old count is compared, so the close step runs on the check after
                // kEmptyChecksBeforeClose empty ones. It runs once, since the counter then moves
                // past the limit; a check that finds clients sets it back to 0.
                const int before = m_emptyClientChecks++;
                if (before == kEmptyChecksBeforeClose && m_cm->close) m_cm->close();
            }
        } else {
            qCDebug(lcServer) << "clients not match!";
            co_await updateClientState();
            if (!self) co_return;
        }
    }
    co_await updatePasswordModel();
}

// Rebuilds the clients and their tabs from the core's full list. The old list is touched only
// after the answer has proved to be a JSON list, so a failed read keeps what is shown.
QCoro::Task<> ServerModel::updateClientState() {
    QPointer<ServerModel> self(this);
    const auto state = co_await core().cmGetClientsState();
    if (!self) co_return;
    const QString text = state ? *state : QString();
    const Json list = parseBoundedJsonOrDiscarded<Json>(text.toStdString());
    if (!state || !list.is_array()) {
        const QString error = state ? QStringLiteral("not a JSON list") : state.error().toString();
        qCDebug(lcServer).noquote() << QStringLiteral("Failed to decode clientsJson: '%1', error %2").arg(text, error);
        co_return;
    }
    const qsizetype oldLength = m_clients.size();
    // A connection still listed keeps its card, and with it the card's connected time.
    std::map<QString, std::shared_ptr<QWidget>> pages;
    // The map shares ownership of the pages; without it, clearing the tabs below could destroy the
    // cards that are to be used again. The keys are connection IDs as text, the same form addTab
    // gives a tab.
    for (const TabInfo &tab : m_tabs->state().value().tabs)
        if (tab.page) pages.emplace(tab.key, tab.page);
    m_clients.clear();
    m_tabs->clear();
    for (const Json &element : list) {
        auto client = Client::fromJson(element);
        if (!client) {
            qCDebug(lcServer).noquote()
                << QStringLiteral("Failed to decode clientJson '%1', error %2").arg(QString::fromStdString(element.dump()), client.error());
            // One bad record is left out and the rest still load, in the core's order. It gets
            // neither a client nor a tab, so the indexes stay in step.
            continue;
        }
        auto shared = std::make_shared<Client>(std::move(*client));
        m_clients.append(shared);
        // A connection that was not listed before finds no page and gets a new card from addTab.
        const auto kept = pages.find(QString::number(shared->id));
        addTab(shared, kept == pages.end() ? nullptr : kept->second);
    }
    if (m_cm) {
        if (m_clients.isEmpty()) hideCmWindow();
        else if (!m_hideCm) showCmWindow();
    }
    if (m_clients.size() != oldLength) emit changed();
}

// Takes in a connection the core reports, authorized or still waiting. An unlisted one is
// appended; a listed one that is now authorized is only marked, so others holding the record see
// it; a listed one still waiting is a repeat and is ignored.
void ServerModel::addConnection(SessionEvent event) {
    auto read = clientOfEvent(event);
    if (!read) {
        qCDebug(lcServer).noquote() << "Failed to call loginRequest,error:" + read.error();
        return;
    }
    auto client = std::make_shared<Client>(std::move(*read));
    const int listed = indexOfClient(client->id);
    if (client->authorized) {
        if (listed < 0) {
            m_clients.append(client);
            // Called only when the connection is both authorized and new to the list; it runs
            // detached and does not hold up the tab.
            detach(callAgentCloseOnConnect());
        } else {
            m_clients.at(listed)->authorized = true;
        }
    } else {
        if (listed >= 0) return;
        m_clients.append(client);
    }
    addTab(client);
    // A peer that comes back replaces its disconnected entry. The same index removes client and
    // tab, and the loop has to stop there: the removal shifts the later entries and ends the life
    // of the reference to this one.
    for (int i = 0; i < m_clients.size(); ++i) {
        const auto &other = m_clients.at(i);
        if (other->disconnected && other->peerId == client->peerId) {
            m_clients.removeAt(i);
            m_tabs->remove(i);
            break;
        }
    }
    if (m_cm && !m_hideCm) showCmWindow();
    emit changed();
}

// Adds or selects the client's tab and, for an authorized client, starts the delay after which the
// window is minimized. The kept page is the card of an earlier tab for the same connection, handed
// to the builder for reuse.
void ServerModel::addTab(const std::shared_ptr<Client> &client, std::shared_ptr<QWidget> kept) {
    TabInfo tab;
    tab.key = QString::number(client->id);
    tab.label = client->name;
    tab.closable = false;
    // A listed connection's tab is only selected: a card made for it would go at once, yet
    // its header's first-frame step would still take the conversation and the title.
    const auto &tabs = m_tabs->state().value().tabs;
    const bool listed = std::ranges::any_of(tabs, [&](const TabInfo &t) { return t.key == tab.key; });
    if (m_cardBuilder && !listed) {
        QWidget *card = m_cardBuilder(client, kept.get());
        // If the builder returns the kept card, its existing ownership is passed on; wrapping it
        // with makeTabPage again would give one widget two owners. A null card leaves the tab
        // without a page.
        if (kept && card == kept.get()) tab.page = std::move(kept);
        else if (card) tab.page = makeTabPage(card);
    }
    m_tabs->add(std::move(tab));
    if (m_cm) {
        QTimer::singleShot(0, this, [this] {
            // The conditions are tested when the deferred call runs, since the window steps or the
            // hide setting may have changed since it was queued.
            if (m_cm && !m_hideCm && m_cm->onTop) m_cm->onTop();
        });
    }
    if (client->authorized) {
        UiTimers *timers = m_parent->context().timers ? m_parent->context().timers : m_ownTimers.get();
        // An earlier timer that has not fired is set aside and not destroyed, so its own minimize
        // still happens. After two quick connections the first timer is in the list and the second
        // in the member.
        if (m_cmHiddenTimer) m_replacedHiddenTimers.push_back(std::move(m_cmHiddenTimer));
        m_cmHiddenTimer = timers->make();
        UiTimer *made = m_cmHiddenTimer.get();
        // The raw pointer only serves to recognise which timer fired: the newest is found in the
        // member, an older one in the list of replaced timers.
        made->start(kHiddenMs, false, [this, made] {
            if (!m_hideCm && m_cm && m_cm->minimize) m_cm->minimize();
            // The fired timer goes after its own call, on the next turn.
            std::unique_ptr<UiTimer> fired;
            if (m_cmHiddenTimer.get() == made) fired = std::move(m_cmHiddenTimer);
            for (auto it = m_replacedHiddenTimers.begin(); it != m_replacedHiddenTimers.end(); ++it)
                if (it->get() == made) {
                    fired = std::move(*it);
                    m_replacedHiddenTimers.erase(it);
                    break;
                }
            // The empty lambda owns the timer, so the timer is destroyed when the queued call is
            // released. A timer that cancelCmHiddenTimer has already taken away is found in
            // neither place, and nothing is queued.
            if (fired) QTimer::singleShot(0, this, [gone = std::shared_ptr<UiTimer>(std::move(fired))] {});
        });
    }
    if (m_parent) m_parent->chatModel().updateConnIdOfKey(MessageKey{client->peerId, client->id});
}

void ServerModel::onClientRemove(SessionEvent event) {
    bool ok = false;
    const QString idText = text(event, "id");
    const int id = idText.toInt(&ok);
    // A missing ID reads as empty text and fails here too, as toInt accepts no empty string.
    if (!ok) {
        qCDebug(lcServer).noquote() << "onClientRemove failed,error:" + QStringLiteral("the id \"%1\" is no number").arg(idText);
        return;
    }
    const bool close = text(event, "close") == QLatin1String("true");
    const int index = indexOfClient(id);
    if (index >= 0) {
        // With close set to "true" client and tab go at once. Otherwise the entry stays, marked as
        // disconnected, until the list is reloaded or cleared, or addConnection sees the same peer
        // again.
        if (close) removeAt(index);
        else m_clients.at(index)->disconnected = true;
    }
    if (m_cm && m_clients.isEmpty()) hideCmWindow();
    emit changed();
}

// Removes both by one index. Dropping only one of them would make every later index point at
// another connection.
void ServerModel::removeAt(int index) {
    m_clients.removeAt(index);
    m_tabs->remove(index);
}

void ServerModel::updateVoiceCallState(SessionEvent event) {
    auto read = clientOfEvent(event);
    if (!read) {
        qCDebug(lcServer).noquote() << "updateVoiceCallState failed: " + read.error();
        return;
    }
    if (const auto listed = clientById(read->id)) {
        // Only the two call flags are copied into the listed record. Replacing the record would
        // cut off a card that shares the old one.
        listed->inVoiceCall = read->inVoiceCall;
        listed->incomingVoiceCall = read->incomingVoiceCall;
        if (read->incomingVoiceCall) {
            QTimer::singleShot(0, this, [this] {
                if (m_cm && m_cm->onTop) m_cm->onTop();
            });
        }
    }
    emit changed();
}

void ServerModel::sendLoginResponse(const std::shared_ptr<Client> &client, bool res) {
    if (!client) return;
    detach(sendAndLog(core().cmLoginRes(client->id, res), "cm_login_res"));
    client->authorized = true;
    emit changed();
}

void ServerModel::jumpTo(int connectionId) { m_tabs->jumpTo(indexOfClient(connectionId)); }

QCoro::Task<> ServerModel::closeAll() {
    QPointer<ServerModel> self(this);
    std::vector<QCoro::Task<bridge::Result<void>>> closing;
    // All the requests are made before the first is awaited, so one slow connection does not hold
    // back the asking of the others.
    for (const auto &client : m_clients) closing.push_back(core().cmCloseConnection(client->id));
    // The loop uses only locals, so the model may go while it runs; the test comes after it. A
    // close that failed is logged and the list is emptied all the same.
    for (auto &one : closing) logFailure(co_await std::move(one), "cm_close_connection");
    if (!self) co_return;
    m_clients.clear();
    m_tabs->clear();
    emit changed();
}

void ServerModel::bringToFront() {
    if (m_cm && m_cm->onTop) m_cm->onTop();
}

QCoro::Task<> ServerModel::resizeWindow(int width, int height) {
    if (!m_cm) co_return;
    // The window is shown before it is resized, and also when no resize step was given.
    showCmWindow();
    if (m_cm->resize) co_await m_cm->resize(width, height);
}

void ServerModel::showCmWindow() {
    if (m_cm && m_cm->show) m_cm->show();
}

void ServerModel::hideCmWindow() {
    if (m_cm && m_cm->hide) m_cm->hide();
}

// Tells the support server that a client has connected, but only when the core has an agent ID
// stored. The outcome changes nothing in the model: failures and the answer's status are only
// logged.
QCoro::Task<> ServerModel::callAgentCloseOnConnect() {
    QPointer<ServerModel> self(this);
    bridge::HarbinetImpl &ffi = core();
    const QString agentId = ffi.mainGetOptionSync(QStringLiteral("custom-agentid")).value_or(QString());
    const QString customId = ffi.mainGetOptionSync(QStringLiteral("custom-id")).value_or(QString());
    if (agentId.isEmpty()) {
        qCDebug(lcServer) << "ServerModel: Not portable mode (no agentid), skip API call";
        co_return;
    }
    QString id = serverId.value();
    // The ID is kept in its display form, so its spaces are taken out before it goes into the
    // address.
    id.remove(QRegularExpression(QStringLiteral("\\s")));
    QString query;
    // A text with "..." is taken for the placeholder the constructor sets before an ID is known,
    // and the query is then left out.
    if (!id.isEmpty() && !id.contains(QStringLiteral("...")))
        query = QStringLiteral("?veltoid=") + QString::fromLatin1(QUrl::toPercentEncoding(id));
    // Each part is encoded on its own, so an ID such as "a/b" becomes "a%2Fb" and stays one path
    // segment. An empty custom ID is replaced by "admin".
    const QString address = m_supportServer + QStringLiteral("/api/agentclose/") +
                            QString::fromLatin1(QUrl::toPercentEncoding(customId.isEmpty() ? QStringLiteral("admin") : customId)) +
                            QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(agentId)) + query;
    qCDebug(lcServer).noquote() << "ServerModel: Client connected in portable mode! Calling agentclose API: " + address;
    if (!m_secureGet) {
        qCDebug(lcServer).noquote() << "ServerModel: agentclose API error: " + QStringLiteral("no HTTP client in this window");
        co_return;
    }
    const auto answer = co_await m_secureGet(address);
    if (!self) co_return;
    if (!answer) {
        qCDebug(lcServer).noquote() << "ServerModel: agentclose API error: " + answer.error();
        co_return;
    }
    // The body is the server's to size: only its length goes to the log.
    qCDebug(lcServer).noquote() << QStringLiteral("ServerModel: agentclose response: %1 - %2 characters")
                                       .arg(answer->status)
                                       .arg(answer->body.size());
}

// Reads the texts of the reply's "data" object. An absent or null member leaves its field empty,
// while one of another type refuses the whole configuration, so a half-read one is never returned.
std::expected<CustomConfig, QString> CustomConfig::fromJson(const nlohmann::json &reply) {
    if (!reply.is_object()) return std::unexpected(QStringLiteral("the reply is not a JSON object"));
    const auto data = reply.find("data");
    if (data == reply.end() || !data->is_object()) return std::unexpected(QStringLiteral("the reply has no data object"));
    CustomConfig config;
    // Pairs each JSON key with the field it fills, so that one loop gives them all the same
    // checks; a new text field needs only a new row.
    const struct {
        const char *key;
        QString CustomConfig::*member;
    } members[] = {{"app_name", &CustomConfig::appName},
                   {"logo_url", &CustomConfig::logoUrl},
                   {"password", &CustomConfig::password},
                   {"title", &CustomConfig::title},
                   {"description", &CustomConfig::description}};
    for (const auto &m : members) {
        const auto it = data->find(m.key);
        if (it == data->end() || it->is_null()) continue;
        if (!it->is_string()) return std::unexpected(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(m.key)));
        config.*m.member = QString::fromStdString(it->get<std::string>());
    }
    return config;
}

void ServerModel::setSupportNetwork(AccountNetwork *net) {
    m_supportNet = net;
    // The network's alive flag is kept beside the pointer, so _securePost can tell that the
    // network has gone without touching the object itself.
    m_supportNetAlive = net ? net->alive : nullptr;
}

QCoro::Task<std::expected<SecurePostReply, QString>> ServerModel::_securePost(QString body, HttpHeaders headers) {
    if (!m_supportNet || !m_supportNetAlive || !*m_supportNetAlive)
        co_return std::unexpected(QStringLiteral("no network in this window"));
    // The body is already JSON text: it goes out as it is, in UTF-8.
    SupportRequest request{HttpMethod::post, supportServiceAddress() + QStringLiteral("/api/custom_app_config"),
                           body.toUtf8(), std::move(headers), kBrandingTimeoutMs, SupportTimeout::untilStatusLine};
    const SupportResult reply = co_await supportRequest(*m_supportNet, std::move(request));
    if (!reply) co_return std::unexpected(reply.error().message);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Naming the type QString makes the decoding happen here; decode returns a lazy value, and
    // with auto the error test below would run before any byte was read. The stateless flag makes
    // a sequence cut off at the end count as an error.
    QString text = decoder.decode(reply->body);
    if (decoder.hasError()) co_return std::unexpected(QStringLiteral("the reply is not UTF-8"));
    co_return SecurePostReply{reply->status, std::move(text)};
}

// Fetches the branding for a customer and applies it in steps: the status must be 200, the body an
// object, its code 1 and its data readable. A failure at any step is logged and keeps the earlier
// configuration. A call made while another fetch runs returns at once, and its customer ID is not
// remembered.
QCoro::Task<> ServerModel::fetchCustomConfig(QString customerId) {
    if (m_fetching) co_return;
    QPointer<ServerModel> self(this);
    m_fetching = true;
    // Announced twice, here and at the end, so that views can follow the fetching state.
    emit changed();
    nlohmann::ordered_json body{{"username", customerId.toStdString()}};
    const auto reply = co_await _securePost(QString::fromUtf8(jsonBody(body)),
                                            HttpHeaders{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}});
    if (!self) co_return;
    if (!reply) {
        qCDebug(lcServer).noquote() << "ServerModel: Failed to fetch custom config: " + reply.error();
    } else if (reply->status != 200) {
        qCDebug(lcServer).noquote() << QStringLiteral("ServerModel: custom config status %1, nothing applied").arg(reply->status);
    } else {
        const nlohmann::json decoded = parseBoundedJsonOrDiscarded<nlohmann::json>(reply->body.toStdString());
        const auto code = decoded.is_object() ? decoded.find("code") : decoded.end();
        if (!decoded.is_object()) {
            qCDebug(lcServer).noquote() << "ServerModel: Failed to fetch custom config: " + QStringLiteral("the reply is not a JSON object");
        } else if (code == decoded.end() || !code->is_number() || *code != 1) {
            qCDebug(lcServer) << "ServerModel: custom config code is not 1, nothing applied";
        } else if (auto config = CustomConfig::fromJson(decoded); !config) {
            qCDebug(lcServer).noquote() << "ServerModel: Failed to fetch custom config: " + config.error();
        } else {
            m_customConfig = std::move(*config);
            qCDebug(lcServer).noquote() << "ServerModel: Custom config applied for " + m_customConfig->appName;
            if (!m_customConfig->password.isEmpty()) {
                // The configuration is already in place and stays even if the password is refused.
                // The password is passed by value, so the coroutine works on its own copy while it
                // waits.
                const bool stored = co_await setPermanentPassword(m_customConfig->password);
                if (!self) co_return;
                qCDebug(lcServer).noquote() << "ServerModel: permanent password from the custom config "
                                            << (stored ? "stored" : "refused");
            }
            emit changed();
        }
    }
    // The failure branches fall through to here as well, so the next fetch can start. Only a
    // destroyed model leaves earlier.
    m_fetching = false;
    emit changed();
}

// Sets the password, then asks the core to check the same password, and reports success only if
// that check answers "true". A failed call, an unreadable answer or a model destroyed meanwhile
// gives false.
QCoro::Task<bool> ServerModel::setPermanentPassword(QString password) {
    QPointer<ServerModel> self(this);
    const auto set = co_await core().mainGetCommon(QStringLiteral("credential-permanent:set:") + password);
    if (!self || !set) co_return false;
    const Json answer = parseBoundedJsonOrDiscarded<Json>(set->toStdString());
    if (!answer.is_object()) co_return false;
    // An absent or null "error" member means the core accepted the request; any other value there
    // is a refusal.
    if (const auto error = answer.find("error"); error != answer.end() && !error->is_null()) co_return false;
    const auto checked = co_await core().mainGetCommon(QStringLiteral("credential-permanent:check:") + password);
    if (!self || !checked) co_return false;
    co_return *checked == QLatin1String("true");
}
