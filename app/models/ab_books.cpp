/*
 * Pulls address books from the account server into observable lists and sends edits back. Ab sends
 * an edit as a small request of its own, while LegacyAb changes its lists first and then posts the
 * whole book as one document. BaseAb::pullAb wraps either kind's pullAbImpl with the loading state
 * and remembers the account the pull began for. Code that resumes with a reply first asks pullGone
 * or goneFor, since the window may have closed or the login changed meanwhile. EditOut counts the
 * edits under way, which lets a pull notice that it overlapped one and run again.
 */
#include "app/models/ab_books.h"

#include "app/models/native_model.h"
#include "app/utils/json_depth.h"

#include <QCryptographicHash>
#include <QHash>
#include <QLoggingCategory>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(lcAb, "app.ab")

using Json = nlohmann::ordered_json;

constexpr int kStatusOk = 200;
constexpr int kStatusUnauthorized = 401;
// A reply body up to this length is quoted whole in a decoding error.
constexpr qsizetype kShortBody = 128;

QString httpStatus(int status) { return QStringLiteral("HTTP ") + QString::number(status); }

// A string is taken without its quotes, and another value as its JSON text: the number 5 gives 5,
// an object gives its braces and members.
QString textOfValue(const Json &value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump());
}

std::string utf8(const QString &text) { return text.toStdString(); }

// A raised error of a request step: its text, and the status of the reply when one came.
struct StepError {
    QString text;
    std::optional<int> status;
};

// The status shapes the error text but does not fail the decoding: a 500 reply with a well-formed
// object comes back as a value, so callers test the status themselves. With status 502 and the
// body "bad gateway" the error reads "HTTP 502, bad gateway"; with status 200 it is the body
// alone.
std::expected<Json, QString> decodeAs(const QString &body, int status, bool wantList) {
    auto value = parseBoundedJson<Json>(body.toStdString());
    if (value && (wantList ? value->is_array() : value->is_object())) return std::move(*value);
    QString detail;
    // A body of 1 to 127 characters explains itself best and is quoted. An empty or longer one is
    // described by what went wrong instead: not JSON, refused by the bounded parser, or the wrong
    // kind of value.
    if (!body.isEmpty() && body.size() < kShortBody) detail = body;
    else if (!value) detail = value.error() == kNotJson ? QStringLiteral("the reply is not JSON") : QStringLiteral("the reply is ") + value.error();
    else detail = wantList ? QStringLiteral("the reply is not a list") : QStringLiteral("the reply is not an object");
    if (status == kStatusOk) return std::unexpected(detail);
    return std::unexpected(httpStatus(status) + QStringLiteral(", ") + detail);
}

// A list kept in arrival order where an entry with the key of an earlier one replaces it
// in place: the key's position is looked up, so a book of many thousand entries costs no
// more per entry than a small one.
template <class T, class Key>
class KeyedList {
public:
    // Keeps a reference to the list, which must outlive this object. While it is in use, entries
    // must not be removed, reordered or given another key from outside, or m_positions would point
    // at the wrong places.
    KeyedList(std::vector<T> &list, Key key) : m_list(list), m_key(std::move(key)) {
        // Of entries already sharing a key the first is the one replaced, as a search finds it.
        for (std::size_t at = m_list.size(); at-- > 0;) m_positions.insert(m_key(m_list[at]), at);
    }
    // With entries a and b listed, putting a new a gives the new a followed by b, so the order of
    // first arrival stands. The key is taken before the item is moved from.
    void put(T item) {
        const QString key = m_key(item);
        const auto at = m_positions.constFind(key);
        if (at != m_positions.cend()) {
            m_list[*at] = std::move(item);
            return;
        }
        // The size before push_back is the index the new entry is about to get, so these two lines
        // must keep their order.
        m_positions.insert(key, m_list.size());
        m_list.push_back(std::move(item));
    }

private:
    std::vector<T> &m_list;
    Key m_key;
    QHash<QString, std::size_t> m_positions;
};

QSet<quint32> coloursOf(const TagColors &colors) { return QSet<quint32>(colors.cbegin(), colors.cend()); }

// A legacy book's merge: hash and names from the newer record where it has them, the
// alias only where the stored one is empty.
void mergePeer(Peer &stored, const Peer &from) {
    for (const auto &[mine, theirs] : {std::pair{&stored.hash, &from.hash}, std::pair{&stored.username, &from.username},
                                       std::pair{&stored.hostname, &from.hostname}, std::pair{&stored.platform, &from.platform}})
        if (!theirs->isEmpty()) *mine = *theirs;
    if (stored.alias.isEmpty()) stored.alias = from.alias;
}

}  // namespace

// A rule other than the three named ones is shown as its bare number, without translation.
QString ShareRule::desc(int rule, const std::function<QString(const QString &)> &translate) {
    switch (rule) {
    case read: return translate(QStringLiteral("Read-only"));
    case readWrite: return translate(QStringLiteral("Read/Write"));
    case fullControl: return translate(QStringLiteral("Full Control"));
    default: return QString::number(rule);
    }
}

// A missing or null text or rule keeps the profile's default, while one of the wrong type fails
// the whole profile. The "note" member has no field to go to; its null pointer means that its type
// is checked and its text dropped.
std::expected<AbProfile, QString> AbProfile::fromJson(const Json &object) {
    AbProfile p;
    for (const auto &[key, field] : {std::pair{"guid", &p.guid}, std::pair{"name", &p.name}, std::pair{"owner", &p.owner},
                                     std::pair{"note", static_cast<QString *>(nullptr)}}) {
        const auto it = object.find(key);
        if (it == object.end() || it->is_null()) continue;
        if (!it->is_string()) return std::unexpected(QStringLiteral("profile: \"%1\" is not a text").arg(QLatin1String(key)));
        if (field) *field = QString::fromStdString(it->get<std::string>());
    }
    // Taken as it stands, whatever its JSON type, so readers of info have to check what they find.
    if (const auto it = object.find("info"); it != object.end()) p.info = *it;
    if (const auto it = object.find("rule"); it != object.end() && !it->is_null()) {
        if (!it->is_number_integer()) return std::unexpected(QStringLiteral("profile: \"rule\" is not an integer"));
        p.rule = it->get<int>();
    }
    return p;
}

std::expected<Json, QString> jsonDecodeRespMap(const QString &body, int status) { return decodeAs(body, status, false); }
std::expected<Json, QString> jsonDecodeRespList(const QString &body, int status) { return decodeAs(body, status, true); }

// Returns nothing for success, which means status 200 with an empty body; other replies yield a
// text to show. Status 404 with an empty body gives "HTTP 404", status 500 with the body oops
// gives "HTTP 500, oops", and status 200 with an object that has no error gives the body itself.
std::optional<QString> jsonDecodeActionResp(const AccountReply &reply) {
    if (reply.status == kStatusOk && reply.body.isEmpty()) return std::nullopt;
    QString text;
    const Json value = parseBoundedJsonOrDiscarded<Json>(reply.body.toStdString());
    if (value.is_object()) {
        const auto error = value.find("error");
        if (error != value.end() && !error->is_null()) text = textOfValue(*error);
    }
    // An error member that is an empty string also lands here, so the status and body speak in its
    // place.
    if (text.isEmpty()) {
        if (reply.status != kStatusOk) text = httpStatus(reply.status);
        if (!reply.body.isEmpty()) text += (text.isEmpty() ? QString() : QStringLiteral(", ")) + reply.body;
    }
    if (text.isEmpty()) text = QStringLiteral("unknown error");
    return text;
}

// Hashes the UTF-8 bytes of the text and returns 64 lower-case hexadecimal digits.
QString sha256Hex(const QString &text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// For posts sent with std::nullopt as their body, as the requests for peers and tags are: the
// header states the zero length explicitly.
void setEmptyBody(QMap<QString, QString> &headers) { headers.insert(QStringLiteral("Content-Length"), QStringLiteral("0")); }

// The first total other than zero stays for the whole listing, so a server that changes it between
// pages cannot move the goal. The empty flag, in contrast, describes just the latest page.
void ListPages::arrived(std::optional<qint64> total, qint64 entries) {
    if (total && m_total == 0) m_total = *total;
    m_entries += entries;
    m_empty = entries == 0;
}

// The returned pointer leads into `object`, so the caller must keep that alive while reading the
// entries. Data that is absent or no array counts as an empty page and returns null, which makes
// more() stop. A total of the wrong type fails before any counter has changed.
std::expected<const Json *, QString> ListPages::take(const Json &object) {
    std::optional<qint64> total;
    if (const auto t = object.find("total"); t != object.end()) {
        if (!t->is_number_integer()) return std::unexpected(QStringLiteral("\"total\" is not an integer"));
        total = t->get<qint64>();
    }
    const auto data = object.find("data");
    const Json *entries = data != object.end() && data->is_array() ? &*data : nullptr;
    arrived(total, entries ? static_cast<qint64>(entries->size()) : 0);
    return entries;
}

// Another page is wanted while both the pages asked for and the entries received fall short of the
// total. If pages held 100 and the total were 250, page 2 would ask for more (200 < 250) and page
// 3 would not (300). An empty page ends the listing too, otherwise a total set too high would be
// chased up to kMaxListPages. The product is computed in 64 bits.
bool ListPages::more() const {
    const bool totalNeedsMore = static_cast<qint64>(m_current) * kListPageSize < m_total && m_entries < m_total;
    return totalNeedsMore && !m_empty && m_current < kMaxListPages;
}

// Tells a listing stopped by the page limit, with entries still outstanding, from one that came to
// its ordinary end.
bool ListPages::cut() const { return m_current >= kMaxListPages && !m_empty && m_entries < m_total; }

bridge::HarbinetImpl &BaseAb::core() const { return m_window.hub->ffiBind(); }

// With no account in the window the identity is a default one, so being logged out compares as an
// identity of its own.
BaseAb::AccountFor BaseAb::accountNow() const {
    return {m_window.account ? identityOf(*m_window.account) : AccountIdentity{}, m_window.accountGeneration()};
}

// The check for edits, made after a wait and before the window or the lists are touched again.
// gone() has to come first, because accountNow() and the log line below read through the window.
bool BaseAb::goneFor(const AccountFor &account, const char *step) const {
    if (gone()) return true;
    const AccountFor now = accountNow();
    // The identity must be the same, and so must the generation, unless the present one is
    // kNoBooksModel, in which case the identity alone decides.
    if (now.identity == account.identity && (now.generation == account.generation || now.generation == kNoBooksModel))
        return false;
    qCDebug(lcAb).noquote() << QLatin1String(step) + QStringLiteral(" of \"") + name() +
                                   QStringLiteral("\": dropped, the account it began for is no longer logged in");
    return true;
}

// Stricter than goneFor: the whole AccountFor must equal the one pullAb stored, without the
// allowance for kNoBooksModel.
bool BaseAb::pullGone() const { return gone() || accountNow() != m_pullFor; }

// The weak reference means that an edit still out does not keep the book's state alive. `out` is
// the number of edits under way, while `count` rises at the start and again at the end of an edit.
// A pull that noted 4 thus sees 5 once an edit was sent and 6 once it is back, and a difference
// either way tells it that it was overlapped.
BaseAb::EditOut::EditOut(std::weak_ptr<EditState> state) : m_state(std::move(state)) {
    if (const auto s = m_state.lock()) {
        ++s->count;
        ++s->out;
    }
}

BaseAb::EditOut::~EditOut() {
    const auto s = m_state.lock();
    if (!s) return;
    ++s->count;
    // The last edit to come back wakes the waiters. The list is emptied as it is taken, so a
    // waiter is not resumed twice.
    if (--s->out > 0) return;
    // Never inside the frame of the edit that ends: a pull waiting for it resumes from
    // the event loop, as long as the book does.
    for (const std::coroutine_handle<> waiter : std::exchange(s->waiting, {}))
        QTimer::singleShot(0, &s->context, [waiter] { waiter.resume(); });
}

// Asks the core anew for each request. This is a suspension point, so callers check the account
// again before they use the result.
QCoro::Task<QString> BaseAb::apiBase() const {
    const auto base = co_await core().mainGetApiServer();
    co_return base.value_or(QString());
}

QMap<QString, QString> BaseAb::headers() const { return bearerHeaders(core()); }

// A quiet pull leaves pullError alone, including an error that an earlier pull put there.
void BaseAb::pullFailed(const QString &error, bool quiet) {
    if (!quiet) pullError.setValue(translate(QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") + translate(error));
}

// Recovery needs a visible pull error as well as status 401, so it must be called after
// pullFailed. An unset status, from a request that got no reply, differs from 401 and ends here as
// well. gone() is tested first, since the other conditions read the window's objects.
QCoro::Task<> BaseAb::after401(std::optional<int> status, const char *ignoredLine) {
    if (gone() || pullError.value().isEmpty() || status != kStatusUnauthorized || !m_window.account) co_return;
    if (m_window.account->isWithinLoginProtection()) {
        qCDebug(lcAb).noquote() << ignoredLine;
        co_return;
    }
    co_await m_window.account->recoverUnauthorized();
}

// Tags that have a colour keep it; the rest get one from pickColor, which is told the colours
// already in use, those given earlier in this pass included. The map is written back once at the
// end, so watchers do not see it half filled.
void BaseAb::colourUncolouredTags() {
    TagColors colors = tagColors.value();
    // The colours in use grow with each pick, so a book of many tags without colours is
    // coloured in one pass rather than a look over every colour per tag.
    QSet<quint32> used = coloursOf(colors);
    for (const QString &tag : tags.value()) {
        if (colors.contains(tag)) continue;
        const quint32 color = m_window.pickColor(tag, used);
        colors.insert(tag, color);
        used.insert(color);
    }
    tagColors.setValue(std::move(colors));
}

QCoro::Task<> BaseAb::pullAb(bool quiet) {
    // A second call during a pull returns at once, without waiting for the first or queueing
    // another.
    if (pulling) co_return;
    const auto keep = shared_from_this();  // the model may drop the book while it pulls
    pulling = true;
    if (!quiet) {
        abLoading.setValue(true);
        pullError.setValue(QString());
    }
    // Stays false until the pull has succeeded, so after a failed one the book may show entries
    // and still count as not initialized.
    initialized = false;
    // Has to be set before pullAbImpl starts, because pullGone compares the present account with
    // it after the waits.
    m_pullFor = accountNow();
    qCDebug(lcAb).noquote() << "pull ab \"" + name() + "\"";
    const bool pulled = co_await pullAbImpl(quiet);
    // A pull of an account that is no longer the logged-in one counts for nothing.
    initialized = pulled && !pullGone();
    if (pulled && !initialized && !gone())
        qCDebug(lcAb).noquote() << "pull ab \"" + name() + "\": dropped, the account it began for is no longer logged in";
    abLoading.setValue(false);
    pulling = false;
}

// ---- Ab: a book kept peer by peer on the server

QCoro::Task<bool> Ab::fetchPeers(PeerRefs &into, bool quiet) {
    // Fills `into` page by page until more() says no, a reply has no total, or a step fails. Pages
    // read before a failure stay in `into`, and pullAbImpl shows them; the false result is what
    // marks the pull as incomplete.
    const QUrl url(co_await apiBase() + QStringLiteral("/api/ab/peers"));
    if (pullGone()) co_return false;
    ListPages pages;
    // One index spans the pages, so a peer that moved to a later page while the listing ran still
    // appears once.
    KeyedList listed(into, [](const PeerRef &p) { return p->id; });
    // Holds the status of the latest reply. If a later page gets no reply at all, the earlier
    // page's status is what after401 sees.
    std::optional<int> status;
    std::optional<StepError> failure;
    do {
        QUrl page = url;
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("current"), QString::number(pages.next()));
        query.addQueryItem(QStringLiteral("pageSize"), QString::number(kListPageSize));
        query.addQueryItem(QStringLiteral("ab"), m_profile.guid);
        page.setQuery(query);
        QMap<QString, QString> h = headers();
        setEmptyBody(h);
        const auto reply = co_await window().account->send(AccountVerb::post, page.toString(), h, std::nullopt);
        if (pullGone()) co_return false;
        if (!reply) {
            failure = StepError{reply.error(), std::nullopt};
            break;
        }
        status = reply->status;
        const auto object = jsonDecodeRespMap(reply->body, reply->status);
        if (!object) {
            failure = StepError{object.error(), status};
            break;
        }
        // Looked at before the status, so the server's own words win over a bare "HTTP 403".
        if (const auto error = object->find("error"); error != object->end()) {
            failure = StepError{textOfValue(*error), status};
            break;
        }
        if (reply->status != kStatusOk) {
            failure = StepError{httpStatus(reply->status), status};
            break;
        }
        const auto totalIt = object->find("total");
        if (totalIt == object->end()) break;  // a reply without a total lists nothing more
        if (!totalIt->is_number_integer()) {
            failure = StepError{QStringLiteral("\"total\" is not an integer"), status};
            break;
        }
        const auto data = object->find("data");
        const bool hasData = data != object->end() && data->is_array();
        // Counts the entries as sent, repeated ids included, because the server's total is
        // compared with this number and not with the length of the merged list.
        pages.arrived(totalIt->get<qint64>(), hasData ? static_cast<qint64>(data->size()) : 0);
        if (hasData) {
            for (const Json &item : *data) {
                auto peer = item.is_object() ? Peer::fromJson(item) : std::unexpected(QStringLiteral("a peer is not an object"));
                if (!peer) {
                    failure = StepError{peer.error(), status};
                    break;
                }
                listed.put(std::make_shared<Peer>(std::move(*peer)));  // the later listing wins, at the first place
            }
            // The break in the loop above left the loop over the items and not the one over the
            // pages.
            if (failure) break;
        }
    } while (pages.more());
    // Reaching the page limit is logged but is no failure: the peers read so far make up the book
    // and the pull counts as successful.
    if (pages.cut()) qCWarning(lcAb).noquote() << QStringLiteral("pull ab peers: stopped after %1 pages").arg(kMaxListPages);
    if (failure) {
        qCDebug(lcAb).noquote() << "pull ab peers: " + failure->text;
        pullFailed(failure->text, quiet);
    }
    // Comes after pullFailed because after401 acts only when pullError holds a text.
    co_await after401(status, "Ab.pullAbImpl: 401 ignored (within login protection period)");
    co_return !failure;
}

QCoro::Task<bool> Ab::fetchTags(std::vector<AbTag> &into, bool quiet) {
    // Unlike the peers, the tags come in a single reply whose body is the list itself, not an
    // object with data and a total.
    QUrl url(co_await apiBase() + QStringLiteral("/api/ab/tags/") + m_profile.guid);
    if (pullGone()) co_return false;
    // A null string removes the query altogether, so none that came with the server's address goes
    // out with this request.
    url.setQuery(QString());
    QMap<QString, QString> h = headers();
    setEmptyBody(h);
    const auto reply = co_await window().account->send(AccountVerb::post, url.toString(), h, std::nullopt);
    if (pullGone()) co_return false;
    std::optional<int> status;
    std::optional<QString> failure;
    // Keyed by name: a tag listed twice keeps its first place and takes the later colour.
    KeyedList listed(into, [](const AbTag &t) { return t.name; });
    if (!reply) {
        failure = reply.error();
    } else {
        status = reply->status;
        const auto list = jsonDecodeRespList(reply->body, reply->status);
        // The body is judged first. A reply that is no list gives an error already carrying its
        // status, and a well-formed list under another status than 200 is refused by the next
        // test.
        if (!list) failure = list.error();
        else if (reply->status != kStatusOk) failure = httpStatus(reply->status);
        else {
            for (const Json &item : *list) {
                if (!item.is_object()) {
                    failure = QStringLiteral("a tag is not an object");
                    break;
                }
                AbTag tag;
                const auto name = item.find("name");
                // A missing or null name leaves the tag's name empty, while a name of another type
                // ends the reading and fails the pull.
                if (name != item.end() && !name->is_null() && !name->is_string()) {
                    failure = QStringLiteral("a tag's \"name\" is not a text");
                    break;
                }
                if (name != item.end() && name->is_string()) tag.name = QString::fromStdString(name->get<std::string>());
                // A tag without an integer colour is drawn black until it gets one.
                const auto color = item.find("color");
                tag.color = color != item.end() && color->is_number_integer() ? color->get<quint32>() : 0xFF000000u;
                listed.put(std::move(tag));
            }
        }
    }
    if (failure) {
        qCDebug(lcAb).noquote() << "pull ab tags: " + *failure;
        pullFailed(*failure, quiet);
    }
    co_await after401(status, "Ab._fetchTags: 401 ignored (within login protection period)");
    co_return !failure;
}

QCoro::Task<bool> Ab::pullAbImpl(bool quiet) {
    // An edit sent or answered while the pages came may be missing from them: what they
    // brought is then dropped, and the book pulled once more after every edit out has
    // come back. That pass is kept even when further edits overlap it (each asks for its
    // own pull), so edits that keep coming cost one more pass, not a pass per edit.
    for (bool again = false;; again = true) {
        // Taken before the first request of this pass. An edit already under way shows up too if
        // it ends meanwhile, since its end raises the count again.
        const int editsBefore = edits();
        // True asks for another pass. If the count went from 4 to 6, the first pass answers true
        // and the second false, so the loop runs twice at most.
        const auto overlapped = [&] {
            if (edits() == editsBefore) return false;
            if (again) qCDebug(lcAb) << "pull ab: kept the second pass, which edits overlapped too";
            return !again;
        };
        PeerRefs fetched;
        // A failure here does not stop the pull: what arrived is shown, the tags are still asked
        // for, and the two results are joined at the end.
        const bool peersOk = co_await fetchPeers(fetched, quiet);
        // The window, and the core that the tags' request would ask, may have ended meanwhile.
        if (pullGone()) co_return false;
        if (overlapped()) {
            co_await editsBack();
            if (pullGone()) co_return false;
            continue;
        }
        // Shown before the tags are requested, so the peers do not wait for the second reply. If
        // an edit overlaps the tags' request, the next pass replaces them.
        peers.setValue(std::move(fetched));
        std::vector<AbTag> fetchedTags;
        const bool tagsOk = co_await fetchTags(fetchedTags, quiet);
        if (pullGone()) co_return false;
        if (overlapped()) {
            co_await editsBack();
            if (pullGone()) co_return false;
            continue;
        }
        // The names keep the server's order in a list of their own; the colours are looked up by
        // name.
        QStringList names;
        TagColors colors;
        for (const AbTag &t : fetchedTags) {
            names.append(t.name);
            colors.insert(t.name, t.color);
        }
        tags.setValue(std::move(names));
        tagColors.setValue(std::move(colors));
        co_return peersOk && tagsOk;
    }
}

// The common path of Ab's single edits. The guid is appended directly, so `path` must end with a
// slash. Nothing here changes peers or tags, so an edit shows once the book is pulled again. A
// request without a reply is just logged, whereas an error the server answers with is shown as a
// toast. The arguments are taken by value because the coroutine uses them after its caller may
// have moved on.
QCoro::Task<bool> Ab::action(AccountVerb verb, QString path, Json body, QString logPrefix) {
    const auto keep = shared_from_this();
    const AccountFor account = accountNow();
    const QString url = co_await apiBase() + path + m_profile.guid;
    if (goneFor(account, "ab edit")) co_return false;
    // Counted from just before the request goes out until this coroutine ends, so an edit dropped
    // by the check above does not disturb a running pull.
    const EditOut edit = editOut();
    const auto reply = co_await window().account->send(verb, url, headers(), QString::fromStdString(body.dump()));
    if (goneFor(account, "ab edit's reply")) co_return false;
    if (!reply) {
        qCDebug(lcAb).noquote() << logPrefix + reply.error();
        co_return false;
    }
    if (const auto error = jsonDecodeActionResp(*reply)) {
        window().errorToast(*error);
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> Ab::updatePeer(Json change, QString logPrefix) {
    co_return co_await action(AccountVerb::put, QStringLiteral("/api/ab/peer/update/"), std::move(change), std::move(logPrefix));
}

// Sends one request per record and returns nothing on success or the first error's text. If the
// second of three is refused, the first stays on the server and the third is not sent.
QCoro::Task<std::optional<QString>> Ab::addPeers(std::vector<Json> list) {
    const auto keep = shared_from_this();
    const AccountFor account = accountNow();
    const auto stopped = [this] { return gone() ? QStringLiteral("the window closed") : QStringLiteral("the account changed"); };
    for (Json peer : list) {
        const auto idMember = peer.find("id");
        const QString id = idMember != peer.end() && idMember->is_string() ? QString::fromStdString(idMember->get<std::string>()) : QString();
        // A peer the book already lists is skipped, not updated.
        if (std::ranges::any_of(peers.value(), [&](const PeerRef &p) { return p->id == id; })) continue;
        // The personal book keeps the remembered hash, a shared book the shared password.
        peer.erase(m_personal ? "password" : "hash");
        const QString url = co_await apiBase() + QStringLiteral("/api/ab/peer/add/") + m_profile.guid;
        if (goneFor(account, "add ab peers")) co_return stopped();
        const EditOut edit = editOut();
        const auto reply = co_await window().account->send(AccountVerb::post, url, headers(), QString::fromStdString(peer.dump()));
        if (goneFor(account, "add ab peers' reply")) co_return stopped();
        if (!reply) co_return reply.error();
        if (auto error = jsonDecodeActionResp(*reply)) co_return error;
    }
    co_return std::nullopt;
}

QCoro::Task<bool> Ab::deletePeers(QStringList ids) {
    Json body = Json::array();
    for (const QString &id : ids) body.push_back(utf8(id));
    co_return co_await action(AccountVerb::delete_, QStringLiteral("/api/ab/peer/"), body, QStringLiteral("deletePeers err: "));
}

// The new tags replace a peer's tags as a whole. Peers are changed one request at a time, so a
// refusal halfway leaves the earlier ones changed.
QCoro::Task<bool> Ab::changeTagForPeers(QStringList ids, QStringList newTags) {
    const auto keep = shared_from_this();
    Json tagList = Json::array();
    for (const QString &t : newTags) tagList.push_back(utf8(t));
    for (const QString &id : ids) {
        Json change{{"id", utf8(id)}, {"tags", tagList}};
        if (!co_await updatePeer(std::move(change), QStringLiteral("changeTagForPeers err: "))) co_return false;
    }
    co_return true;
}

QCoro::Task<bool> Ab::changeAlias(QString id, QString alias) {
    Json change{{"id", utf8(id)}, {"alias", utf8(alias)}};
    co_return co_await updatePeer(std::move(change), QStringLiteral("changeAlias err: "));
}

QCoro::Task<bool> Ab::changeNote(QString id, QString note) {
    Json change{{"id", utf8(id)}, {"note", utf8(note)}};
    co_return co_await updatePeer(std::move(change), QStringLiteral("changeNote err: "));
}

QCoro::Task<bool> Ab::changeSharedPassword(QString id, QString password) {
    // A personal book holds no shared password, so this answers false without a request.
    if (m_personal) co_return false;
    Json change{{"id", utf8(id)}, {"password", utf8(password)}};
    co_return co_await updatePeer(std::move(change), QStringLiteral("changeSharedPassword err: "));
}

QCoro::Task<bool> Ab::changePersonalHashPassword(QString id, QString hash) {
    if (!m_personal) co_return false;
    // A peer that is not in the book needs no update, which counts as success.
    if (!std::ranges::any_of(peers.value(), [&](const PeerRef &p) { return p->id == id; })) co_return true;
    Json change{{"id", utf8(id)}, {"hash", utf8(hash)}};
    co_return co_await updatePeer(std::move(change), QStringLiteral("changeSharedPassword err: "));
}

QCoro::Task<bool> Ab::addTags(QStringList newTags, TagColors colors) {
    const auto keep = shared_from_this();
    for (const QString &tag : newTags) {
        // A colour handed in wins; otherwise one is picked with the colours of the known tags as
        // those in use.
        const quint32 color = colors.contains(tag) ? colors.value(tag) : window().pickColor(tag, coloursOf(tagColors.value()));
        Json body{{"name", utf8(tag)}, {"color", color}};
        if (!co_await action(AccountVerb::post, QStringLiteral("/api/ab/tag/add/"), std::move(body), QStringLiteral("addTags err: ")))
            co_return false;
    }
    co_return true;
}

QCoro::Task<bool> Ab::renameTag(QString oldName, QString newName) {
    // Checked against the local list before anything is sent. Renaming a listed tag to its own
    // name is refused here as well.
    if (tags.value().contains(newName)) {
        window().errorToast(QStringLiteral("Tag ") + newName + QStringLiteral(" already exists"));
        co_return false;
    }
    Json body{{"old", utf8(oldName)}, {"new", utf8(newName)}};
    co_return co_await action(AccountVerb::put, QStringLiteral("/api/ab/tag/rename/"), std::move(body), QStringLiteral("renameTag err: "));
}

QCoro::Task<bool> Ab::setTagColor(QString tag, quint32 color) {
    Json body{{"name", utf8(tag)}, {"color", color}};
    co_return co_await action(AccountVerb::put, QStringLiteral("/api/ab/tag/update/"), std::move(body), QStringLiteral("setTagColor err: "));
}

QCoro::Task<bool> Ab::deleteTag(QString tag) {
    Json body = Json::array();
    body.push_back(utf8(tag));
    co_return co_await action(AccountVerb::delete_, QStringLiteral("/api/ab/tag/"), std::move(body), QStringLiteral("deleteTag err: "));
}

// ---- LegacyAb: one whole document

QCoro::Task<bool> LegacyAb::pullAbImpl(bool quiet) {
    // Two layers: the outer optional is empty until the loop accepts an answer, and the inner
    // result tells whether that answer is a reply or a request that failed.
    std::optional<AccountReplyResult> reply;
    for (bool again = false; !reply; again = true) {
        const QString url = co_await apiBase() + QStringLiteral("/api/ab");
        if (pullGone()) co_return false;
        QMap<QString, QString> h = headers();
        h.insert(QStringLiteral("Accept-Encoding"), QStringLiteral("gzip"));
        // The book as the server had it when this request left: older than an edit made or
        // pushed meanwhile, which it must not undo (the edit's push sends the whole book).
        // That reply is left aside and the book pulled again once the pushes are through;
        // if edits overlap that pull too, their pushes send the book as it is here.
        const int editsBefore = edits();
        // A push that was already out when the request left changes the count only when it ends,
        // so the comparison of counts alone could miss it.
        const bool pushOut = editsOut() > 0;
        auto answer = co_await window().account->send(AccountVerb::get, url, h, std::nullopt);
        if (pullGone()) co_return false;
        // A request that failed is accepted despite overlapping edits, since it brings no book
        // that could undo them.
        if (answer && (pushOut || edits() != editsBefore)) {
            if (again) {
                qCDebug(lcAb) << "pull legacy ab: kept the book edited while the pull was out";
                co_return true;
            }
            qCDebug(lcAb) << "pull legacy ab: the book was edited while the pull was out, it is pulled again after the pushes";
            co_await editsBack();
            if (pullGone()) co_return false;
            continue;
        }
        reply = std::move(answer);
    }
    const AccountReplyResult &got = *reply;
    std::optional<int> status;
    std::optional<QString> failure;
    // Set once a data member has been dealt with, even a null one that leaves the lists as they
    // are. A body of null empties the lists and still returns false.
    bool pulled = false;
    if (!got) {
        failure = got.error();
    } else if (status = got->status; got->body.toLower() == QLatin1String("null")) {
        tags.setValue({});
        tagColors.setValue({});
        peers.setValue({});
    } else if (!got->body.isEmpty()) {
        const auto object = jsonDecodeRespMap(got->body, got->status);
        if (!object) failure = object.error();
        else if (const auto error = object->find("error"); error != object->end()) failure = textOfValue(*error);
        else if (const auto data = object->find("data"); data != object->end()) {
            // The book is JSON text inside a JSON string and is decoded a second time here. Data
            // of another type becomes a null document, which is not the same as a discarded one
            // and so is no failure.
            const Json document = data->is_string() ? parseBoundedJsonOrDiscarded<Json>(data->get<std::string>()) : Json();
            if (document.is_discarded()) failure = QStringLiteral("the book is not JSON");
            else {
                if (!document.is_null()) deserialize(document);
                pulled = true;
            }
        }
    }
    if (failure) {
        qCDebug(lcAb).noquote() << "pull legacy ab: " + *failure;
        pullFailed(*failure, quiet);
    }
    co_await after401(status, "LegacyAb: 401 ignored (within login protection period)");
    co_return pulled;
}

// Reads the document into local lists and publishes them at the end. An unreadable peer is logged
// and left out, where Ab would fail the pull.
void LegacyAb::deserialize(const Json &document) {
    // Whether a peer is online is carried over by id from the records about to be replaced;
    // otherwise a pull would reset the state on display.
    QSet<QString> wasOnline;
    for (const PeerRef &p : peers.value())
        if (p->online) wasOnline.insert(p->id);
    QStringList newTags;
    if (const auto t = document.find("tags"); t != document.end() && t->is_array())
        for (const Json &tag : *t) newTags.append(tag.is_string() ? QString::fromStdString(tag.get<std::string>()) : QString::fromStdString(tag.dump()));
    PeerRefs newPeers;
    if (const auto list = document.find("peers"); list != document.end() && list->is_array()) {
        for (const Json &item : *list) {
            if (!item.is_object()) continue;
            auto peer = Peer::fromJson(item);
            if (!peer) {
                qCDebug(lcAb).noquote() << "legacy ab peer: " + peer.error();
                continue;
            }
            auto ref = std::make_shared<Peer>(std::move(*peer));
            ref->online = wasOnline.contains(ref->id);
            newPeers.push_back(std::move(ref));
        }
    }
    TagColors colors;
    // The colours are again JSON text within the document, such as {"work": 4278190080}, which is
    // 0xFF000000. Entries that are not integers are passed over, and their tags get a colour
    // below.
    if (const auto c = document.find("tag_colors"); c != document.end() && c->is_string()) {
        const Json map = parseBoundedJsonOrDiscarded<Json>(c->get<std::string>());
        if (map.is_object())
            for (const auto &[tag, color] : map.items())
                if (color.is_number_integer()) colors.insert(QString::fromStdString(tag), color.get<quint32>());
    }
    tags.setValue(std::move(newTags));
    peers.setValue(std::move(newPeers));
    tagColors.setValue(std::move(colors));
    // Must follow the assignments above, because it reads tags and tagColors to find the tags
    // without a colour.
    colourUncolouredTags();
}

// Builds the form deserialize reads back, with the colours as text. Tags without a colour get
// theirs first, so this can change tagColors, and the document carries a colour for each listed
// tag.
Json LegacyAb::serialize() {
    colourUncolouredTags();
    Json list = Json::array();
    for (const PeerRef &p : peers.value()) list.push_back(p->toCustomJson(true));
    // Keyed by a sorted map: an ordered object looks every key up one by one, which a
    // book of 30,000 tags would pay for each tag.
    nlohmann::json colors = nlohmann::json::object();
    for (auto it = tagColors.value().begin(); it != tagColors.value().end(); ++it) colors[utf8(it.key())] = it.value();
    Json tagList = Json::array();
    for (const QString &t : tags.value()) tagList.push_back(utf8(t));
    return Json{{"tags", tagList}, {"peers", list}, {"tag_colors", colors.dump()}};
}

// Sends the whole book; LegacyAb's edits end here after changing the lists. A failure does not
// take the local change back: it sets pushError and returns false. The next push sends the book as
// it then stands, earlier unsent changes included.
QCoro::Task<bool> LegacyAb::pushAb(bool toastIfFail, bool toastIfSucc) {
    const auto keep = shared_from_this();
    qCDebug(lcAb).noquote() << QStringLiteral("pushAb: toastIfFail:%1, toastIfSucc:%2")
                                   .arg(toastIfFail ? QStringLiteral("true") : QStringLiteral("false"),
                                        toastIfSucc ? QStringLiteral("true") : QStringLiteral("false"));
    if (!window().account || window().account->userName().isEmpty()) co_return false;
    // The book goes under the account it was edited in or not at all: a push queued behind
    // a slow one across a logout and another login would hand this book to that account.
    const AccountFor account = accountNow();
    // Taken before waiting for a turn, so a queued push already counts as an edit under way and a
    // pull will not overwrite the change it is about to send.
    const EditOut edit = editOut();
    // The book is read once this push has its turn, so it sends every edit made until then.
    // The turn goes with this call, also when the request fails or runs out of time.
    const Turns::Turn turn = co_await m_pushTurns.take();
    if (goneFor(account, "push legacy ab")) co_return false;
    pushError.setValue(QString());
    // Some edits, such as changeAlias, write through the shared peer records without a call on the
    // list itself; this tells those watching the list.
    peers.refresh();
    Json body = Json::object();
    // The document goes in as text under "data", the nesting that pullAbImpl undoes.
    body["data"] = serialize().dump();
    const QString url = co_await apiBase() + QStringLiteral("/api/ab");
    if (goneFor(account, "push legacy ab")) co_return false;
    const auto reply = co_await window().account->send(AccountVerb::post, url, headers(), QString::fromStdString(body.dump()));
    if (goneFor(account, "push legacy ab's reply")) co_return false;
    std::optional<QString> failure;
    // Success is status 200 with an empty body, the word null, or an object without an error
    // member. This is wider than jsonDecodeActionResp, which takes just the empty body.
    if (!reply) failure = reply.error();
    else if (!(reply->status == kStatusOk && (reply->body.isEmpty() || reply->body.toLower() == QLatin1String("null")))) {
        const auto object = jsonDecodeRespMap(reply->body, reply->status);
        if (!object) failure = object.error();
        else if (const auto error = object->find("error"); error != object->end()) failure = textOfValue(*error);
        else if (reply->status != kStatusOk) failure = httpStatus(reply->status);
    }
    if (failure) {
        pushError.setValue(translate(QStringLiteral("push_ab_failed_tip")) + QStringLiteral(": ") + translate(*failure));
        if (toastIfFail) window().errorToast(pushError.value());
        co_return false;
    }
    if (toastIfSucc) window().toast(translate(QStringLiteral("Successful")));
    co_return true;
}

// Merges the records into the book and pushes once for the whole batch. On an error text the peers
// are still in the local book; what failed is the push.
QCoro::Task<std::optional<QString>> LegacyAb::addPeers(std::vector<Json> list) {
    const auto keep = shared_from_this();
    // Copies the list but not the peers in it: merging below changes the very records on display,
    // before setValue runs.
    PeerRefs all = peers.value();
    const PeerRefs group = window().groupPeers();
    for (Json object : list) {
        object.erase("password");
        auto read = Peer::fromJson(object);
        if (!read) continue;
        // Searches the growing list, so a record repeated within one batch merges into its first
        // occurrence.
        const auto it = std::ranges::find_if(all, [&](const PeerRef &p) { return p->id == read->id; });
        if (it == all.end()) {
            all.push_back(std::make_shared<Peer>(std::move(*read)));
            continue;
        }
        Peer &stored = **it;
        mergePeer(stored, *read);
        const auto fromGroup = std::ranges::find_if(group, [&](const PeerRef &p) { return p->id == stored.id; });
        // The group's data just fills gaps, unlike mergePeer, where the newer value wins. A stored
        // hostname "desk" stays, and an empty one takes the group's.
        if (fromGroup != group.end()) {
            for (const auto &[mine, theirs] : {std::pair{&stored.username, &(*fromGroup)->username},
                                               std::pair{&stored.hostname, &(*fromGroup)->hostname},
                                               std::pair{&stored.platform, &(*fromGroup)->platform}})
                if (mine->isEmpty()) *mine = *theirs;
        }
    }
    peers.setValue(std::move(all));
    if (co_await pushAb()) co_return std::nullopt;
    co_return QStringLiteral("Failed to push to server");
}

// The local list changes at once and the push follows, so the peers disappear without waiting for
// the server. The set keeps the cost per peer constant when many ids are deleted.
QCoro::Task<bool> LegacyAb::deletePeers(QStringList ids) {
    const QSet<QString> deleted(ids.cbegin(), ids.cend());
    PeerRefs kept;
    for (const PeerRef &p : peers.value())
        if (!deleted.contains(p->id)) kept.push_back(p);
    peers.setValue(std::move(kept));
    co_return co_await pushAb();
}

// Replaces the tags of the peers named; ids that are not in the book have no effect. The push's
// own refresh makes the silent change visible.
QCoro::Task<bool> LegacyAb::changeTagForPeers(QStringList ids, QStringList newTags) {
    const QSet<QString> changed(ids.cbegin(), ids.cend());
    peers.updateSilently([&](PeerRefs &list) {
        for (const PeerRef &p : list)
            if (changed.contains(p->id)) p->tags = newTags;
    });
    co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::changeAlias(QString id, QString alias) {
    // The iterator points into the live list, so it is used up before the co_await, during which a
    // pull may replace that list.
    const auto it = std::ranges::find_if(peers.value(), [&](const PeerRef &p) { return p->id == id; });
    if (it == peers.value().end()) co_return false;
    (*it)->alias = alias;
    co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::changePersonalHashPassword(QString id, QString hash) {
    const auto it = std::ranges::find_if(peers.value(), [&](const PeerRef &p) { return p->id == id; });
    // An absent peer or an unchanged hash leaves nothing to store, and answering true here spares
    // a push of the whole book.
    if (it == peers.value().end() || (*it)->hash == hash) co_return true;
    (*it)->hash = hash;
    // No toast either way for this edit; a failure still shows in pushError.
    co_return co_await pushAb(false, false);
}

QCoro::Task<bool> LegacyAb::addTags(QStringList newTags, TagColors) {
    QStringList all = tags.value();
    for (const QString &t : newTags)
        if (!all.contains(t)) all.append(t);
    tags.setValue(std::move(all));
    // Runs after the new names are in the list, since it gives colours to the tags it finds there.
    colourUncolouredTags();
    co_return co_await pushAb();
}

// The name lives in three places, the tag list, the tags of the peers and the colour map, and all
// three have to change before the push reads them.
QCoro::Task<bool> LegacyAb::renameTag(QString oldName, QString newName) {
    if (tags.value().contains(newName)) {
        window().errorToast(QStringLiteral("Tag ") + newName + QStringLiteral(" already exists"));
        co_return false;
    }
    tags.update([&](QStringList &all) {
        for (QString &t : all)
            if (t == oldName) t = newName;
    });
    peers.updateSilently([&](PeerRefs &list) {
        for (const PeerRef &p : list)
            for (QString &t : p->tags)
                if (t == oldName) t = newName;
    });
    if (tagColors.value().contains(oldName)) {
        // take() removes the old entry and returns its colour, so the tag keeps its colour under
        // the new name. Otherwise the push would pick a fresh one for it.
        tagColors.update([&](TagColors &c) { c.insert(newName, c.take(oldName)); });
    }
    co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::setTagColor(QString tag, quint32 color) {
    // A colour for an unknown tag is not stored, so the map gains no entry without a tag; the push
    // goes out regardless.
    if (tags.value().contains(tag)) tagColors.update([&](TagColors &c) { c.insert(tag, color); });
    co_return co_await pushAb();
}

// Removes the tag from the current selection as well as from the book, so no selection remains on
// a tag that is gone. Dropping the colour keeps it out of the document, which sends the whole
// colour map.
QCoro::Task<bool> LegacyAb::deleteTag(QString tag) {
    selectedTags.update([&](QStringList &s) { s.removeAll(tag); });
    tags.update([&](QStringList &t) { t.removeAll(tag); });
    tagColors.update([&](TagColors &c) { c.remove(tag); });
    peers.updateSilently([&](PeerRefs &list) {
        for (const PeerRef &p : list) p->tags.removeAll(tag);
    });
    co_return co_await pushAb();
}

// Updates peers the book already lists from the recent ones and adds none. A request carries just
// the members that differ, so a peer without differences costs nothing.
QCoro::Task<> Ab::syncFromRecent(PeerRefs recent) {
    const auto keep = shared_from_this();
    const AccountFor account = accountNow();
    bool synced = false;
    bool hashChanged = false;
    // A copy of the list, because a pull may replace peers while a request is out. The records
    // themselves are shared, so the changes below show before the server has answered.
    const PeerRefs stored = peers.value();
    for (const PeerRef &mine : stored) {
        const auto it = std::ranges::find_if(recent, [&](const PeerRef &r) { return r->id == mine->id; });
        if (it == recent.end()) continue;
        const Peer &theirs = **it;
        Json change = Json::object();
        if (mine->sameServer != true) {
            for (const auto &[key, field, value] : {std::tuple{"username", &mine->username, &theirs.username},
                                                    std::tuple{"hostname", &mine->hostname, &theirs.hostname},
                                                    std::tuple{"platform", &mine->platform, &theirs.platform}}) {
                // An empty recent value does not blank a stored one: a recent hostname "" leaves
                // "desk" alone, while "lab" replaces it and is sent.
                if (value->isEmpty() || *value == *field) continue;
                *field = *value;
                change[key] = utf8(*value);
            }
        }
        // The remembered hash belongs to the personal book alone, and it is synced even where
        // sameServer kept the names from being compared.
        if (m_personal && !theirs.hash.isEmpty() && theirs.hash != mine->hash) {
            mine->hash = theirs.hash;
            change["hash"] = utf8(theirs.hash);
            hashChanged = true;
        }
        if (change.empty()) continue;
        // Added after the test for emptiness; set earlier, the id would make each change look
        // non-empty and send a request for it.
        change["id"] = utf8(mine->id);
        const QString url = co_await apiBase() + QStringLiteral("/api/ab/peer/update/") + m_profile.guid;
        if (goneFor(account, "sync ab from recent")) co_return;
        const EditOut edit = editOut();
        const auto reply = co_await window().account->send(AccountVerb::put, url, headers(), QString::fromStdString(change.dump()));
        if (goneFor(account, "sync ab from recent's reply")) co_return;
        // No reply ends the whole sync, whereas a refusal of one peer is logged and the next peer
        // is tried.
        if (!reply) {
            qCDebug(lcAb).noquote() << "syncFromRecent err: " + reply.error();
            break;
        }
        if (const auto error = jsonDecodeActionResp(*reply)) qCDebug(lcAb).noquote() << "syncOnePeer errMsg: " + *error;
        else synced = true;
    }
    if (synced && window().currentBookName() == m_profile.name) peers.refresh();
    // Tied to the local hashes having changed, not to the server having taken them.
    if (hashChanged) window().saveBooks();
}

// Unlike Ab, a legacy book also takes in recent peers it does not list yet. Everything is gathered
// into one push at the end, and none is made when nothing differed.
QCoro::Task<> LegacyAb::syncFromRecent(PeerRefs recent) {
    const auto keep = shared_from_this();
    bool changed = false;
    PeerRefs all = peers.value();
    for (const PeerRef &r : recent) {
        const auto it = std::ranges::find_if(all, [&](const PeerRef &p) { return p->id == r->id; });
        if (it == all.end()) {
            // A record of the book's own, so that later edits to the book do not write into the
            // recent list.
            all.push_back(std::make_shared<Peer>(Peer::copy(*r)));
            changed = true;
            continue;
        }
        // Copied by value before the merge, which changes the stored record in place; the five
        // fields compared below are the ones mergePeer can touch.
        const Peer before = **it;
        mergePeer(**it, *r);
        const Peer &after = **it;
        if (before.hash != after.hash || before.username != after.username || before.platform != after.platform ||
            before.hostname != after.hostname || before.alias != after.alias)
            changed = true;
    }
    if (!changed) co_return;
    peers.setValue(std::move(all));
    co_await pushAb(false, false);
    // The push may outlast the window, so the window is touched only if it is still there.
    if (!gone()) window().refreshBooksTab();
}
