/*
 * Keeps a log of file actions per connection and fills it from JSON records. onFileTransferLog
 * picks one record from the event and hands its text to the handler for its kind, which reads the
 * members through a Record before it looks up or changes a table. A table exists only once
 * updateCurrentClientId was called for that connection; records for other connections are noted in
 * the debug log and dropped. Transfers update the entry with their id or add one, while the other
 * kinds append an entry each time. After a change the table's observers are told by refresh().
 */
#include "app/models/session/cm_file_model.h"

#include "app/models/session/chat_model.h"
#include "app/models/session/model.h"
#include "app/models/session/server_model.h"
#include "app/utils/json_depth.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <expected>
#include <climits>

Q_LOGGING_CATEGORY(lcCmFile, "app.cm.file")

namespace {

using Json = nlohmann::ordered_json;

// Reads the members of one record: absent and null take the default, any other type
// than the member's fails the whole record.
struct Record {
    const Json &json;
    QString error;

    const Json *member(const char *key) const {
        const auto it = json.find(key);
        return it == json.end() || it->is_null() ? nullptr : &*it;
    }
    // Keeps the first failure. The readers go on with default values after it, so `error` must be
    // checked before the values read are used.
    void fail(const char *key, const char *kind) {
        if (error.isEmpty()) error = QStringLiteral("member \"%1\" is not %2").arg(QLatin1String(key), QLatin1String(kind));
    }
    qint64 integer(const char *key) {
        const Json *v = member(key);
        if (!v) return 0;
        if (!v->is_number_integer()) {
            fail(key, "an integer");
            return 0;
        }
        // A larger unsigned value stops at INT64_MAX, since reading it as signed would turn it
        // negative.
        if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return INT64_MAX;
        return v->get<std::int64_t>();
    }
    // Clamps instead of cutting off bits: 5000000000 becomes 2147483647, where a plain cast would
    // give 705032704.
    int int32(const char *key) {
        const qint64 value = integer(key);
        return static_cast<int>(std::clamp<qint64>(value, INT_MIN, INT_MAX));
    }
    bool flag(const char *key) {
        const Json *v = member(key);
        if (!v) return false;
        if (!v->is_boolean()) {
            fail(key, "a boolean");
            return false;
        }
        return v->get<bool>();
    }
    QString text(const char *key) {
        const Json *v = member(key);
        if (!v) return {};
        if (!v->is_string()) {
            fail(key, "a text");
            return {};
        }
        return QString::fromStdString(v->get<std::string>());
    }
    // Any value: its text form read as a decimal number, 0 when it is none.
    int anyId(const char *key) const {
        // Both 7 and "7" give 7, while 7.5, true or a number past the int range give 0. `error` is
        // not touched, so an odd id does not fail the record.
        const Json *v = member(key);
        if (!v) return 0;
        const QString form = v->is_string() ? QString::fromStdString(v->get<std::string>()) : QString::fromStdString(v->dump());
        bool ok = false;
        const int id = form.toInt(&ok);
        return ok ? id : 0;
    }
};

// The JSON text of a record: an object, or for transfers also a list of them.
std::expected<Json, QString> decode(const std::string &text, bool listAllowed) {
    Json parsed = parseBoundedJsonOrDiscarded<Json>(text);
    if (parsed.is_discarded()) return std::unexpected(QStringLiteral("the log record is no JSON"));
    if (!parsed.is_object() && !(listAllowed && parsed.is_array())) return std::unexpected(QStringLiteral("the log record is no object"));
    return parsed;
}

// Reads an action or rename record whole through `read` before anything changes; a text
// that is no object, or a member of the wrong type, is logged as its error text alone.
template <class Read>
bool readAction(const std::string &text, Read read) {
    // `read` may have filled some of the caller's variables before a member fails, so a caller has
    // to leave on false without using them.
    auto parsed = decode(text, false);
    QString error = parsed ? QString() : parsed.error();
    if (parsed) {
        Record r{*parsed, {}};
        read(r);
        error = r.error;
    }
    if (!error.isEmpty()) qCDebug(lcCmFile).noquote() << error;
    return error.isEmpty();
}

// Inside the removed folder: the path begins with the folder's, is longer, and a separator follows.
bool inside(const QString &path, const QString &folder) {
    // With the folder "/a/b", "/a/b/c" is inside, but "/a/bc" and "/a/b" itself are not. The
    // length test also keeps at() within the path.
    if (!path.startsWith(folder) || path.size() <= folder.size()) return false;
    const QChar next = path.at(folder.size());
    return next == QLatin1Char('/') || next == QLatin1Char('\\');
}

}  // namespace

QString CmFileLog::display() const {
    // dealOneJob stores a skipped job as done with "skipped" in err, so it is told apart here
    // before the plain state text is taken.
    if (state == JobState::done && err == QLatin1String("skipped")) return QStringLiteral("Skipped");
    return jobStateDisplay(state, [](const QString &text) { return text; });
}

CmFileModel::CmFileModel(FfiRef bundle) : m_parent(std::move(bundle)) {}

CmFileModel::~CmFileModel() = default;

std::shared_ptr<CmJobTable> CmFileModel::jobTable(int connId) const {
    const auto it = m_jobTables.find(connId);
    return it == m_jobTables.end() ? nullptr : it->second;
}

qint64 CmFileModel::nowMs() const {
    // The bundle's clock is preferred; the fallback counts from its first use. Only differences
    // between two readings matter to the callers, so the zero point is free.
    if (m_parent && m_parent->context().nowMs) return m_parent->context().nowMs();
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

std::shared_ptr<CmJobTable> CmFileModel::loggedJobTable(int connId) const {
    auto table = jobTable(connId);
    if (!table) qCDebug(lcCmFile) << "jobTable should not be null";
    return table;
}

void CmFileModel::updateCurrentClientId(int connId) {
    // The table is made at once, so records that arrive before the queued turn already find it.
    auto &table = m_jobTables[connId];
    if (!table) table = std::make_shared<CmJobTable>();
    // With `this` as the timer's context the call is dropped when the model is destroyed first.
    // Asking again for the table already shown emits nothing.
    QTimer::singleShot(0, this, [this, connId] {
        const auto shown = jobTable(connId);
        if (!shown || shown == m_current) return;
        m_current = shown;
        emit currentJobTableChanged();
    });
}

void CmFileModel::onFileTransferLog(SessionEvent event) {
    // A string is passed on as it is and any other value as its JSON text, so a record may come
    // encoded as text or nested as an object.
    const auto text = [&](const char *key) -> std::optional<std::string> {
        const auto it = event.find(key);
        if (it == event.end() || it->is_null()) return std::nullopt;
        return it->is_string() ? it->get<std::string>() : it->dump();
    };
    // One record is handled per event: if both "transfer" and "remove" are there, only the
    // transfer is read.
    if (const auto transfer = text("transfer")) onFileTransfer(*transfer);
    else if (const auto removed = text("remove")) onFileRemove(*removed);
    else if (const auto created = text("create_dir")) onDirCreate(*created);
    else if (const auto renamed = text("rename")) onRename(*renamed);
}

void CmFileModel::onFileTransfer(const std::string &text) {
    const auto parsed = decode(text, true);
    if (!parsed) {
        qCDebug(lcCmFile).noquote() << "onFileTransferLog: " + parsed.error();
        return;
    }
    // The first transfer record that decodes sets the zero point for the sample times in all
    // entries, which are milliseconds since then.
    if (!m_stopwatchStart) m_stopwatchStart = nowMs();
    const qint64 now = nowMs() - *m_stopwatchStart;
    const auto merge = [&](const Json &one) {
        const auto failed = dealOneJob(one, now);
        if (failed) qCDebug(lcCmFile).noquote() << "onFileTransferLog: " + *failed;
        return !failed;
    };
    if (parsed->is_array()) {
        // A record that cannot be read ends the list, and those merged before it stay. One whose
        // connection has no log is no failure here, so the list goes on.
        for (const Json &one : *parsed)
            if (!merge(one)) break;
    } else {
        merge(*parsed);
    }
    m_current->refresh();
}

std::optional<QString> CmFileModel::dealOneJob(const Json &json, qint64 now) {
    if (!json.is_object()) return QStringLiteral("a transfer record is no object");
    Record r{json, {}};
    const int connId = r.int32("connId");
    const int id = r.anyId("id");
    const QString path = r.text("path");
    const bool isRemote = r.flag("isRemote");
    const qint64 totalSize = r.integer("totalSize");
    const qint64 finishedSize = r.integer("finishedSize");
    // Read for its type alone: the value is not used, but a "transferred" that is no integer fails
    // the record.
    r.integer("transferred");
    const bool done = r.flag("done");
    const bool cancel = r.flag("cancel");
    const QString errorText = r.text("error");
    // Has to come before the lookup, so that a bad record neither adds an entry nor changes one.
    if (!r.error.isEmpty()) return r.error;
    const auto table = loggedJobTable(connId);
    if (!table) return std::nullopt;
    auto it = std::find_if(table->entries.begin(), table->entries.end(), [id](const CmFileLog &e) { return e.id == id; });
    if (it == table->entries.end()) {
        append(*table, CmFileLog{});
        // append may move the list's storage and drop the oldest entries, so the iterator is taken
        // anew; the added entry is the last.
        it = table->entries.end() - 1;
        addUnread(connId);
    }
    CmFileLog &entry = *it;
    entry.id = id;
    entry.action = isRemote ? CmFileAction::remoteToLocal : CmFileAction::localToRemote;
    entry.fileName = path;
    entry.totalSize = totalSize;
    // Caps the progress at the whole: 120 of 100 bytes is stored as 100, which the next step takes
    // as done.
    entry.finishedSize = std::min(finishedSize, totalSize);
    if (entry.finishedSize > 0) entry.state = entry.finishedSize < entry.totalSize ? JobState::inProgress : JobState::done;
    // These flags override the state worked out from the sizes. done comes before cancel, and
    // cancel before an error text.
    if (done) {
        entry.state = JobState::done;
    } else if (cancel || errorText == QLatin1String("skipped")) {
        entry.state = JobState::done;
        entry.err = QStringLiteral("skipped");
    } else if (!errorText.isEmpty()) {
        entry.state = JobState::error;
        entry.err = errorText;
    }
    // The first sample, or a count that has fallen, only sets a new starting point; measuring
    // across a fall would give a negative speed.
    if (entry.lastTransferredTime == -1 || entry.finishedSize < entry.lastTransferredSize) {
        entry.lastTransferredSize = entry.finishedSize;
        entry.lastTransferredTime = now;
    } else if (now - entry.lastTransferredTime >= 1000) {
        // Bytes per second since the last sample: 3000000 more bytes in 1500 ms give 2000000.
        // Records less than a second after it change neither speed nor sample, so short gaps do
        // not make the figure jump.
        entry.speed = static_cast<double>(entry.finishedSize - entry.lastTransferredSize) * 1000.0 /
                      static_cast<double>(now - entry.lastTransferredTime);
        entry.lastTransferredSize = entry.finishedSize;
        entry.lastTransferredTime = now;
    }
    if (entry.state == JobState::done || entry.state == JobState::error) entry.speed = 0;
    table->refresh();
    return std::nullopt;
}

void CmFileModel::onFileRemove(const std::string &text) {
    int id = 0;
    int connId = 0;
    QString path;
    bool dir = false;
    if (!readAction(text, [&](Record &r) {
            id = r.int32("id");
            connId = r.int32("connId");
            path = r.text("path");
            dir = r.flag("dir");
        }))
        return;
    const auto client = m_parent ? m_parent->serverModel().clientById(connId) : nullptr;
    const auto table = loggedJobTable(connId);
    if (!table) return;
    int removed = 0;
    // The folder's own entry stands in for the removals logged inside it, so those are taken out
    // and counted.
    if (dir) {
        removed = static_cast<int>(table->entries.removeIf(
            [&](const CmFileLog &e) { return e.action == CmFileAction::remove && inside(e.fileName, path); }));
    }
    CmFileLog entry;
    entry.id = id;
    entry.fileName = path;
    entry.action = CmFileAction::remove;
    entry.state = JobState::done;
    append(*table, std::move(entry));
    if (!sidePageShows(connId) && client) {
        ReactiveInt &unread = *client->unreadChatMessageCount;
        int count = unread.value();
        // With 5 unread and 3 entries taken out, the count becomes 5 - 3 + 1 = 3. With only 2
        // unread nothing is subtracted, which keeps the count from going negative, and it also
        // ends at 3.
        if (count >= removed) count -= removed;
        unread.setValue(count + 1);
    }
    table->refresh();
}

void CmFileModel::onDirCreate(const std::string &text) {
    int id = 0;
    int connId = 0;
    QString path;
    if (!readAction(text, [&](Record &r) {
            id = r.int32("id");
            connId = r.int32("connId");
            path = r.text("path");
            // Checks the type only; the value is dropped.
            r.flag("dir");
        }))
        return;
    const auto table = loggedJobTable(connId);
    if (!table) return;
    CmFileLog entry;
    entry.id = id;
    entry.fileName = path;
    entry.action = CmFileAction::createDir;
    entry.state = JobState::done;
    append(*table, std::move(entry));
    addUnread(connId);
    table->refresh();
}

void CmFileModel::onRename(const std::string &text) {
    int connId = 0;
    QString path;
    QString newName;
    if (!readAction(text, [&](Record &r) {
            connId = r.int32("connId");
            path = r.text("path");
            newName = r.text("newName");
        }))
        return;
    const auto table = loggedJobTable(connId);
    if (!table) return;
    CmFileLog entry;
    entry.fileName = path + QStringLiteral(" -> ") + newName;
    entry.action = CmFileAction::rename;
    entry.state = JobState::done;
    append(*table, std::move(entry));
    addUnread(connId);
    table->refresh();
}

void CmFileModel::append(CmJobTable &table, CmFileLog entry) {
    table.entries.append(std::move(entry));
    // The 1001st entry pushes out one from the start and raises letGo by 1. Observers are not told
    // here, so the caller has to refresh the table.
    const qsizetype over = table.entries.size() - kMaxEntries;
    if (over <= 0) return;
    table.entries.remove(0, over);
    table.letGo += over;
}

bool CmFileModel::sidePageShows(int connId) const {
    if (!m_parent || !m_parent->chatModel().isShowCMSidePage()) return false;
    // The selected index is checked against the list before at(), as there may be no selected tab.
    // A tab belongs to a connection when its key is that number in decimal.
    const auto &state = m_parent->serverModel().tabController().state().value();
    return state.selected >= 0 && state.selected < state.tabs.size() && state.tabs.at(state.selected).key == QString::number(connId);
}

void CmFileModel::addUnread(int connId) {
    if (sidePageShows(connId)) return;
    const auto client = m_parent ? m_parent->serverModel().clientById(connId) : nullptr;
    if (client) client->unreadChatMessageCount->setValue(client->unreadChatMessageCount->value() + 1);
}
