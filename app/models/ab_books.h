// One address book of the logged-in account and the three kinds the account server may
// keep: `Ab` (peer by peer and tag by tag, under its profile's GUID), `LegacyAb` (one whole
// document) and `DummyAb` (the placeholder that sends nothing). Owned by the window's
// AbModel through shared pointers, so a request under way keeps its book alive; UI thread.
#pragma once

#include "app/models/account_requests.h"
#include "app/models/peer_model.h"
#include "app/models/reactive.h"
#include "app/models/turns.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

class PlatformFFI;
namespace bridge {
class HarbinetImpl;
}

using TagColors = QMap<QString, quint32>;

// The account generation the books read once the model that holds them went: a pull
// stops there, while an edit or push under way still goes and answers, since no reset
// can have come through that model.
inline constexpr int kNoBooksModel = -1;

inline const QString kPersonalAbName = QStringLiteral("My address book");
inline const QString kLegacyAbName = QStringLiteral("Legacy address book");
inline const QString kDummyAbName = QStringLiteral("dummpy");

// A profile's share rule: what this user may do in a shared book.
struct ShareRule {
    static constexpr int read = 1;
    static constexpr int readWrite = 2;
    static constexpr int fullControl = 3;
    // "Read-only", "Read/Write", "Full Control" translated; another rule as its number.
    static QString desc(int rule, const std::function<QString(const QString &)> &translate);
};

// One book as the server describes it.
struct AbProfile {
    QString guid;
    QString name;
    QString owner;
    nlohmann::ordered_json info;  // a shared book's "password" is its default shared password
    int rule = 0;
    bool operator==(const AbProfile &) const = default;
    static std::expected<AbProfile, QString> fromJson(const nlohmann::ordered_json &object);
};

struct AbTag {
    QString name;
    quint32 color = 0;
};

// What the books use of their window and of the model that holds them.
struct AbWindow {
    PlatformFFI *hub = nullptr;
    std::shared_ptr<AccountRequests> account;
    std::function<QString(const QString &)> translate = [](const QString &t) { return t; };
    std::function<void(const QString &)> toast = [](const QString &) {};
    std::function<void(const QString &)> errorToast = [](const QString &) {};  // the red toast
    // A colour for a tag name that differs from those in use (str2color2).
    std::function<quint32(const QString &, const QSet<quint32> &)> pickColor = [](const QString &, const QSet<quint32> &) {
        return 0xFF000000u;
    };
    // The accessible devices, which fill empty names of legacy-book peers.
    std::function<PeerRefs()> groupPeers = [] { return PeerRefs{}; };
    // False once the window's objects are gone: a reply that comes later is dropped.
    std::function<bool()> alive = [] { return true; };
    // The model that holds the books: its current book's name, its copy in the core and
    // its address-book tab. AbModel sets these for the books it makes.
    std::function<QString()> currentBookName = [] { return QString(); };
    // Moves on at each logout: a pull that began before one drops what it fetched.
    // kNoBooksModel once the model went.
    std::function<int()> accountGeneration = [] { return 0; };
    std::function<void()> saveBooks = [] {};
    std::function<void()> refreshBooksTab = [] {};
};

// The decoders every address-book request shares. A body that is no JSON object (or
// list) fails with the body itself when it is short, else the decoder's reason, after
// "HTTP <status>, " when the status is not 200.
std::expected<nlohmann::ordered_json, QString> jsonDecodeRespMap(const QString &body, int status);
std::expected<nlohmann::ordered_json, QString> jsonDecodeRespList(const QString &body, int status);
// A change request's reply: none on success (status 200, empty body), else the error text.
std::optional<QString> jsonDecodeActionResp(const AccountReply &reply);
// The caches' stamp of the access token: the lower-case hexadecimal SHA-256 of its UTF-8
// text, so the token itself is never stored there.
QString sha256Hex(const QString &text);
// Sets "Content-Length" to "0", for the POSTs without a body.
void setEmptyBody(QMap<QString, QString> &headers);

// The pages of the account server's lists: "pageSize" and the most pages one pull asks for.
inline constexpr int kListPageSize = 100;
inline constexpr int kMaxListPages = 500;

// Which page of a list to ask for next. The server's "total" (the first one it gives)
// names how many entries there are; the next page is asked only while that total needs
// more pages and more entries than arrived, the last page brought any, and the pull is
// under kMaxListPages: a total the pages never reach ends too.
class ListPages {
public:
    // The number of the page to ask for, from 1.
    int next() { return ++m_current; }
    // A page's reply: its "total", when it has one, and how many entries it listed.
    void arrived(std::optional<qint64> total, qint64 entries);
    // A page's reply object, whose "total" may be left out: its entries ("data" when it is
    // an array, else none), counted as arrived; an error when "total" is no integer.
    std::expected<const nlohmann::ordered_json *, QString> take(const nlohmann::ordered_json &object);
    bool more() const;
    // The pull stopped at kMaxListPages while the total asked for more.
    bool cut() const;

private:
    int m_current = 0;
    qint64 m_total = 0;
    qint64 m_entries = 0;
    bool m_empty = false;
};

class BaseAb : public std::enable_shared_from_this<BaseAb> {
public:
    explicit BaseAb(AbWindow window) : m_window(std::move(window)) {}
    virtual ~BaseAb() = default;
    BaseAb(const BaseAb &) = delete;
    BaseAb &operator=(const BaseAb &) = delete;

    Reactive<PeerRefs> peers;
    Reactive<QStringList> tags;
    Reactive<TagColors> tagColors;
    Reactive<QStringList> selectedTags;
    ReactiveText pullError;
    ReactiveText pushError;
    ReactiveBool abLoading{false};
    bool pulling = false;
    bool initialized = false;

    virtual QString name() const = 0;
    virtual bool canWrite() const = 0;
    bool isPersonal() const { return name() == kPersonalAbName || name() == kLegacyAbName; }

    // One pull of this book at a time: a second call returns at once.
    QCoro::Task<> pullAb(bool quiet);

    virtual QCoro::Task<bool> pullAbImpl(bool quiet) = 0;
    // Peers in their full JSON form; the error text, or none on success.
    virtual QCoro::Task<std::optional<QString>> addPeers(std::vector<nlohmann::ordered_json> peers) = 0;
    virtual QCoro::Task<bool> deletePeers(QStringList ids) = 0;
    virtual QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags) = 0;
    virtual QCoro::Task<bool> changeAlias(QString id, QString alias) = 0;
    virtual QCoro::Task<bool> changeNote(QString id, QString note) = 0;
    virtual QCoro::Task<bool> changeSharedPassword(QString id, QString password) = 0;
    virtual QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) = 0;
    virtual QCoro::Task<bool> addTags(QStringList tags, TagColors colors) = 0;
    virtual QCoro::Task<bool> renameTag(QString oldName, QString newName) = 0;
    virtual QCoro::Task<bool> setTagColor(QString tag, quint32 color) = 0;
    virtual QCoro::Task<bool> deleteTag(QString tag) = 0;
    // Takes names, platforms and (personal books) hashes of the recent sessions' peers.
    virtual QCoro::Task<> syncFromRecent(PeerRefs recent) = 0;

protected:
    const AbWindow &window() const { return m_window; }
    // The window went away while a request was out: stop without touching it.
    bool gone() const { return !m_window.alive(); }
    bridge::HarbinetImpl &core() const;
    QString translate(const QString &text) const { return m_window.translate(text); }
    QCoro::Task<QString> apiBase() const;
    // {"Authorization": "Bearer " + the stored access token, "Content-Type": "application/json"}.
    QMap<QString, QString> headers() const;
    // Sets pullError unless quiet; the error's text goes through translation.
    void pullFailed(const QString &error, bool quiet);
    // After a pull step: a 401 with an error shown starts the user model's recovery,
    // except during the login protection period.
    QCoro::Task<> after401(std::optional<int> status, const char *ignoredLine);
    // Gives every tag without a colour one that differs from those in use, in tag order.
    void colourUncolouredTags();
    // The account a pull, a push or an edit began for. It is that account's only while
    // it is still the one logged in: no logout and no other login since.
    struct AccountFor {
        AccountIdentity identity;
        int generation = 0;
        bool operator==(const AccountFor &) const = default;
    };
    AccountFor accountNow() const;
    // The window went, or the account the step began for did: the step sends nothing
    // more, shows nothing and keeps nothing it fetched. An account gone is logged.
    bool goneFor(const AccountFor &account, const char *step) const;
    // The same for the running pull.
    bool pullGone() const;

private:
    // Edits that went to the server, pushes waiting for their turn among them.
    struct EditState {
        int count = 0;  // moves when an edit goes and when it comes back
        int out = 0;
        std::vector<std::coroutine_handle<>> waiting;
        QObject context;
    };

protected:
    // Held by an edit from its change (or its request) until its answer, or until it
    // stops: a pull that saw edits() move may hold the state from before one.
    class EditOut {
    public:
        explicit EditOut(std::weak_ptr<EditState> state);
        EditOut(EditOut &&other) noexcept : m_state(std::move(other.m_state)) { other.m_state.reset(); }
        EditOut &operator=(EditOut &&) = delete;
        ~EditOut();

    private:
        std::weak_ptr<EditState> m_state;
    };
    [[nodiscard]] EditOut editOut() { return EditOut(m_edits); }
    int edits() const { return m_edits->count; }
    int editsOut() const { return m_edits->out; }
    // Resumes once no edit is out (at once when none is); from the event loop after the
    // last one comes back. The book must outlive the waiter (its pull keeps it alive).
    struct EditsBack {
        std::shared_ptr<EditState> state;
        bool await_ready() const { return state->out == 0; }
        void await_suspend(std::coroutine_handle<> handle) { state->waiting.push_back(handle); }
        void await_resume() const {}
    };
    EditsBack editsBack() const { return EditsBack{m_edits}; }

private:
    AbWindow m_window;
    AccountFor m_pullFor;
    std::shared_ptr<EditState> m_edits = std::make_shared<EditState>();
};

class Ab : public BaseAb {
public:
    Ab(AbWindow window, AbProfile profile, bool personal)
        : BaseAb(std::move(window)), m_profile(std::move(profile)), m_personal(personal) {}

    const AbProfile &profile() const { return m_profile; }
    bool personal() const { return m_personal; }
    void setSharedProfile(AbProfile profile) { m_profile = std::move(profile); }

    QString name() const override { return m_personal ? kPersonalAbName : m_profile.name; }
    bool canWrite() const override {
        return m_personal || m_profile.rule == ShareRule::readWrite || m_profile.rule == ShareRule::fullControl;
    }
    QCoro::Task<bool> pullAbImpl(bool quiet) override;
    QCoro::Task<std::optional<QString>> addPeers(std::vector<nlohmann::ordered_json> peers) override;
    QCoro::Task<bool> deletePeers(QStringList ids) override;
    QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags) override;
    QCoro::Task<bool> changeAlias(QString id, QString alias) override;
    QCoro::Task<bool> changeNote(QString id, QString note) override;
    QCoro::Task<bool> changeSharedPassword(QString id, QString password) override;
    QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) override;
    QCoro::Task<bool> addTags(QStringList tags, TagColors colors) override;
    QCoro::Task<bool> renameTag(QString oldName, QString newName) override;
    QCoro::Task<bool> setTagColor(QString tag, quint32 color) override;
    QCoro::Task<bool> deleteTag(QString tag) override;
    QCoro::Task<> syncFromRecent(PeerRefs recent) override;

private:
    QCoro::Task<bool> fetchPeers(PeerRefs &into, bool quiet);
    QCoro::Task<bool> fetchTags(std::vector<AbTag> &into, bool quiet);
    // One change request to path + GUID: false after an error (shown as a red toast) or
    // a failure to send (logged under the prefix).
    QCoro::Task<bool> action(AccountVerb verb, QString path, nlohmann::ordered_json body, QString logPrefix);
    QCoro::Task<bool> updatePeer(nlohmann::ordered_json change, QString logPrefix);

    AbProfile m_profile;
    bool m_personal;
};

class LegacyAb : public BaseAb {
public:
    using BaseAb::BaseAb;
    QString name() const override { return kLegacyAbName; }
    bool canWrite() const override { return true; }

    // The whole book to the server; the flags choose the toasts.
    QCoro::Task<bool> pushAb(bool toastIfFail = true, bool toastIfSucc = true);

    QCoro::Task<bool> pullAbImpl(bool quiet) override;
    QCoro::Task<std::optional<QString>> addPeers(std::vector<nlohmann::ordered_json> peers) override;
    QCoro::Task<bool> deletePeers(QStringList ids) override;
    QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags) override;
    QCoro::Task<bool> changeAlias(QString id, QString alias) override;
    QCoro::Task<bool> changeNote(QString, QString) override { co_return false; }
    QCoro::Task<bool> changeSharedPassword(QString, QString) override { co_return false; }
    QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) override;
    QCoro::Task<bool> addTags(QStringList tags, TagColors colors) override;
    QCoro::Task<bool> renameTag(QString oldName, QString newName) override;
    QCoro::Task<bool> setTagColor(QString tag, quint32 color) override;
    QCoro::Task<bool> deleteTag(QString tag) override;
    QCoro::Task<> syncFromRecent(PeerRefs recent) override;

    // A push holds the book's turn from its call until its answer, its failure or its time
    // limit, so two pushes never race and the later state is the one the server keeps. A
    // push of an account no longer logged in sends nothing when its turn comes.
    int pushesWaiting() const { return m_pushTurns.waiting(); }

private:
    void deserialize(const nlohmann::ordered_json &document);
    nlohmann::ordered_json serialize();

    Turns m_pushTurns;
};

class DummyAb : public BaseAb {
public:
    using BaseAb::BaseAb;
    QString name() const override { return kDummyAbName; }
    bool canWrite() const override { return false; }
    QCoro::Task<bool> pullAbImpl(bool) override { co_return false; }
    QCoro::Task<std::optional<QString>> addPeers(std::vector<nlohmann::ordered_json>) override { co_return kDummyAbName; }
    QCoro::Task<bool> deletePeers(QStringList) override { co_return false; }
    QCoro::Task<bool> changeTagForPeers(QStringList, QStringList) override { co_return false; }
    QCoro::Task<bool> changeAlias(QString, QString) override { co_return false; }
    QCoro::Task<bool> changeNote(QString, QString) override { co_return false; }
    QCoro::Task<bool> changeSharedPassword(QString, QString) override { co_return false; }
    QCoro::Task<bool> changePersonalHashPassword(QString, QString) override { co_return false; }
    QCoro::Task<bool> addTags(QStringList, TagColors) override { co_return false; }
    QCoro::Task<bool> renameTag(QString, QString) override { co_return false; }
    QCoro::Task<bool> setTagColor(QString, quint32) override { co_return false; }
    QCoro::Task<bool> deleteTag(QString) override { co_return false; }
    QCoro::Task<> syncFromRecent(PeerRefs) override { co_return; }
};
