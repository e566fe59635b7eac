/*
 * Turns JSON listings into entry records, gives the entries their full paths, sorts them, and
 * holds a selection of them, with path functions for both styles underneath. A listing can be read
 * from a JSON tree or directly from text by an event-driven reader, and the two apply the same
 * checks in the same order. Entries come out of parsing without a path, so FileDirectory::format
 * has to run before code relies on Entry::path. Failures travel as error texts in std::expected,
 * and one bad entry refuses its whole listing.
 */
#include "app/models/session/file_entries.h"
#include "app/utils/json_depth.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace {

// The JavaScript date range, which is also what the peers' clocks write: 8.64e15 ms.
constexpr qint64 kMaxSeconds = 8'640'000'000'000;

std::expected<qint64, QString> integerMember(const nlohmann::json &object, const char *name) {
    const auto it = object.find(name);
    if (it == object.end()) return std::unexpected(QStringLiteral("missing \"%1\"").arg(QLatin1String(name)));
    // The JSON library also counts unsigned numbers as integers, so a value above the qint64
    // maximum is caught here; the conversion below would otherwise turn it negative. A float such
    // as 1.0 is refused too.
    if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())))
        return std::unexpected(QStringLiteral("\"%1\" is not an integer").arg(QLatin1String(name)));
    return it->get<qint64>();
}

std::expected<QString, QString> textMember(const nlohmann::json &object, const char *name) {
    const auto it = object.find(name);
    if (it == object.end()) return std::unexpected(QStringLiteral("missing \"%1\"").arg(QLatin1String(name)));
    if (!it->is_string()) return std::unexpected(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(name)));
    return QString::fromStdString(it->get<std::string>());
}

// Guards the narrowing casts to int, which would otherwise silently change a large id or entry
// type.
bool fitsInt(qint64 v) { return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max(); }

QString extension(const QString &lowerName) {
    const qsizetype dot = lowerName.lastIndexOf(QLatin1Char('.'));
    // A name without a dot is returned whole and so sorts by itself; "a.tar.gz" gives "gz" and
    // ".profile" gives "profile".
    return dot < 0 ? lowerName : lowerName.mid(dot + 1);
}

bool isWindowsSeparator(QChar c) { return c == QLatin1Char('\\') || c == QLatin1Char('/'); }

// The root of a Windows path ("C:\", "\\server\share\", "\" or empty) and its length.
qsizetype windowsRootLength(const QString &path) {
    // "C:\x" has a root of 3 and "C:x" a root of 2: without the separator the root is only the
    // drive name.
    if (path.size() >= 2 && path[0].isLetter() && path[1] == QLatin1Char(':'))
        return path.size() >= 3 && isWindowsSeparator(path[2]) ? 3 : 2;
    if (path.size() >= 2 && isWindowsSeparator(path[0]) && isWindowsSeparator(path[1])) {
        // \\server\share\ ...
        qsizetype i = 2;
        int parts = 0;
        // Runs past the second separator after the leading pair. "\\server\share\dir" gives 15,
        // the last separator included; "\\server\share" ends first and gives its full length, 14.
        while (i < path.size() && parts < 2) {
            if (isWindowsSeparator(path[i])) ++parts;
            ++i;
        }
        return i;
    }
    // Must follow the test for two separators, or a share path would be cut down to a root of 1.
    if (!path.isEmpty() && isWindowsSeparator(path[0])) return 1;
    return 0;
}

qsizetype rootLength(const QString &path, bool isWindows) {
    if (isWindows) return windowsRootLength(path);
    return path.startsWith(QLatin1Char('/')) ? 1 : 0;
}

bool isSeparator(QChar c, bool isWindows) { return isWindows ? isWindowsSeparator(c) : c == QLatin1Char('/'); }

QString separator(bool isWindows) { return isWindows ? QStringLiteral("\\") : QStringLiteral("/"); }

// An absolute path stands alone when joined; a bare drive name ("C:") is a plain part, so a
// drive entry listed under "/" is "/C:".
bool standsAlone(const QString &second, bool isWindows) {
    const qsizetype root = rootLength(second, isWindows);
    // A root of 2 is either a bare drive, which starts with a letter and is joined as a part, or
    // two separators, which stand alone.
    return root > 0 && (!isWindows || root > 2 || isWindowsSeparator(second[0]));
}

// A root written in the style's own form ("C:\", "/").
QString rootText(const QString &path, bool isWindows) {
    QString root = path.left(rootLength(path, isWindows));
    if (isWindows) root.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return root;
}

}  // namespace

std::optional<QDateTime> Entry::lastModified() const {
    // The range is tested in seconds, before the multiplication by 1000, so that product cannot
    // overflow.
    if (modifiedTime > kMaxSeconds || modifiedTime < -kMaxSeconds) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(modifiedTime * 1000);
}

std::expected<Entry, QString> Entry::fromJson(const nlohmann::json &object) {
    if (!object.is_object()) return std::unexpected(QStringLiteral("an entry is not an object"));
    // The members are checked in a fixed order, which decides the error reported when several are
    // bad. ListingReader::finishEntry follows the same order and must be kept in step.
    const auto type = integerMember(object, "entry_type");
    if (!type) return std::unexpected(type.error());
    if (!fitsInt(*type)) return std::unexpected(QStringLiteral("\"entry_type\" is out of range"));
    const auto modified = integerMember(object, "modified_time");
    if (!modified) return std::unexpected(modified.error());
    const auto name = textMember(object, "name");
    if (!name) return std::unexpected(name.error());
    const auto size = integerMember(object, "size");
    if (!size) return std::unexpected(size.error());
    // The empty QString is the path, which FileDirectory::format fills in later.
    return Entry{static_cast<int>(*type), *modified, *name, QString(), *size};
}

std::expected<FileDirectory, QString> FileDirectory::fromJson(const nlohmann::json &object) {
    if (!object.is_object()) return std::unexpected(QStringLiteral("a listing is not an object"));
    const auto id = integerMember(object, "id");
    if (!id) return std::unexpected(id.error());
    if (!fitsInt(*id)) return std::unexpected(QStringLiteral("\"id\" is out of range"));
    const auto path = textMember(object, "path");
    if (!path) return std::unexpected(path.error());
    const auto entries = object.find("entries");
    if (entries == object.end()) return std::unexpected(QStringLiteral("missing \"entries\""));
    if (!entries->is_array()) return std::unexpected(QStringLiteral("\"entries\" is not an array"));
    FileDirectory directory{static_cast<int>(*id), *path, {}};
    directory.entries.reserve(static_cast<qsizetype>(entries->size()));
    for (const nlohmann::json &item : *entries) {
        auto entry = Entry::fromJson(item);
        // The first bad entry refuses the whole listing, so a caller never gets a shortened one.
        if (!entry) return std::unexpected(entry.error());
        directory.entries.append(std::move(*entry));
    }
    return directory;
}

std::expected<FileDirectory, QString> FileDirectory::fromJsonText(const QString &text) { return fromJsonUtf8(text.toStdString()); }

namespace {

// Reads a listing straight from the text, without building the JSON tree first: a peer's
// folder of 100,000 entries is read in one pass. It takes what `fromJson` takes and
// refuses what it refuses: a later member of the same name replaces an earlier one, and
// members beyond the listing's and the entries' own are skipped whatever they hold.
class ListingReader : public nlohmann::json_sax<nlohmann::json> {
public:
    // Verdicts wait until the text has been read, because a later duplicate member may still
    // replace a bad one. The checks run in the order of FileDirectory::fromJson so that both
    // report the same error. The directory is moved out, so call this once.
    std::expected<FileDirectory, QString> result() {
        if (!m_topSeen) return std::unexpected(QStringLiteral("a listing is not an object"));
        if (const auto error = memberError(m_id, "id")) return std::unexpected(*error);
        if (!fitsInt(m_idValue)) return std::unexpected(QStringLiteral("\"id\" is out of range"));
        if (const auto error = memberError(m_path, "path")) return std::unexpected(*error);
        if (m_entries == Field::missing) return std::unexpected(QStringLiteral("missing \"entries\""));
        if (m_entries == Field::wrongType) return std::unexpected(QStringLiteral("\"entries\" is not an array"));
        if (m_entryError) return std::unexpected(*m_entryError);
        m_directory.id = static_cast<int>(m_idValue);
        return std::move(m_directory);
    }

    bool null() override { return scalar(Kind::other); }
    bool boolean(bool) override { return scalar(Kind::other); }
    bool number_integer(number_integer_t value) override {
        m_integer = value;
        return scalar(Kind::integer);
    }
    bool number_unsigned(number_unsigned_t value) override {
        // A number too large for qint64 is reported as the wrong type, as integerMember does.
        if (value > static_cast<number_unsigned_t>(std::numeric_limits<qint64>::max())) return scalar(Kind::other);
        m_integer = static_cast<qint64>(value);
        return scalar(Kind::integer);
    }
    bool number_float(number_float_t, const string_t &) override { return scalar(Kind::other); }
    bool string(string_t &value) override {
        // The parser owns this string, so the pointer is used only within this callback; scalar()
        // copies the text when it needs it and then clears the pointer.
        m_text = &value;
        return scalar(Kind::text);
    }
    bool binary(binary_t &) override { return scalar(Kind::other); }
    bool key(string_t &name) override {
        // Keys inside a skipped member are ignored, or they would overwrite the key the reader is
        // working on.
        if (m_skip == 0) m_key = keyOf(name);
        return true;
    }
    bool start_object(std::size_t) override {
        // Objects and arrays share one depth counter. For an unknown member holding {"a":[1]} it
        // goes 1, 2, 1, 0, and normal reading resumes at 0.
        if (m_skip > 0) return ++m_skip, true;
        switch (m_level) {
        case Level::top:
            m_topSeen = true;
            m_level = Level::listing;
            return true;
        case Level::entries:
            m_level = Level::entry;
            // Both are reset so that a member missing from this entry is not covered by the
            // previous entry's value.
            m_entry = {};
            m_fields = {};
            return true;
        case Level::listing: markListingMember(); break;
        case Level::entry: markEntryMember(); break;
        case Level::done: break;
        }
        // Reached when an object stands where none is expected: the case above has marked a known
        // member as the wrong type, and everything inside is now passed over.
        m_skip = 1;
        return true;
    }
    bool end_object() override {
        if (m_skip > 0) return --m_skip, true;
        if (m_level == Level::entry) {
            m_level = Level::entries;
            finishEntry();
        } else if (m_level == Level::listing) {
            m_level = Level::done;
        }
        return true;
    }
    bool start_array(std::size_t) override {
        if (m_skip > 0) return ++m_skip, true;
        if (m_level == Level::listing && m_key == Key::entries) {
            // A later "entries" replaces the earlier one, and its errors.
            m_entries = Field::ok;
            m_entryError.reset();
            m_directory.entries.clear();
            m_level = Level::entries;
            return true;
        }
        if (m_level == Level::top) return ++m_skip, true;  // not an object: refused by result()
        if (m_level == Level::listing) markListingMember();
        else if (m_level == Level::entries) entryNotAnObject();
        else if (m_level == Level::entry) markEntryMember();
        // An array in the wrong place is recorded as an error where it matters, then its contents
        // are passed over.
        m_skip = 1;
        return true;
    }
    bool end_array() override {
        if (m_skip > 0) return --m_skip, true;
        if (m_level == Level::entries) m_level = Level::listing;
        return true;
    }
    // Returning false makes sax_parse fail, which fromJsonUtf8 reports as text that is not JSON.
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
    // Where the reader stands outside skipped members: top, then listing, then entries and entry
    // in turn, back to listing when the array ends, and done after the closing brace.
    enum class Level { top, listing, entries, entry, done };
    enum class Kind { integer, text, other };
    enum class Key { other, id, path, entries, entryType, modifiedTime, name, size };
    // The state belongs to the last member seen with that name, so a good duplicate clears an
    // earlier wrong type and a bad one replaces a good value.
    enum class Field { missing, ok, wrongType };
    struct EntryFields {
        Field type = Field::missing, modified = Field::missing, name = Field::missing, size = Field::missing;
    };

    static Key keyOf(const string_t &name) {
        static const std::pair<std::string_view, Key> kKeys[] = {{"id", Key::id},
                                                                 {"path", Key::path},
                                                                 {"entries", Key::entries},
                                                                 {"entry_type", Key::entryType},
                                                                 {"modified_time", Key::modifiedTime},
                                                                 {"name", Key::name},
                                                                 {"size", Key::size}};
        for (const auto &[text, key] : kKeys)
            if (name == text) return key;
        return Key::other;
    }

    static std::optional<QString> memberError(Field field, const char *name) {
        if (field == Field::missing) return QStringLiteral("missing \"%1\"").arg(QLatin1String(name));
        if (field == Field::wrongType) {
            const bool text = std::string_view(name) == "path" || std::string_view(name) == "name";
            return QString::fromLatin1(text ? "\"%1\" is not a text" : "\"%1\" is not an integer").arg(QLatin1String(name));
        }
        return std::nullopt;
    }

    static QString utf8(const string_t &text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

    // Handles every value that is not a container. The level picks which keys mean something, so a
    // "name" directly in the listing falls to the default and is ignored.
    bool scalar(Kind kind) {
        if (m_skip > 0) return true;
        switch (m_level) {
        case Level::top: break;  // refused by result()
        case Level::listing:
            switch (m_key) {
            case Key::id:
                m_id = kind == Kind::integer ? Field::ok : Field::wrongType;
                // Copied whatever the kind was, so it may be a leftover number; result() looks at
                // m_id before it uses the value. The entry's numbers below rely on the same order
                // in finishEntry.
                m_idValue = m_integer;
                break;
            case Key::path:
                m_path = kind == Kind::text ? Field::ok : Field::wrongType;
                if (kind == Kind::text) m_directory.path = utf8(*m_text);
                break;
            case Key::entries: m_entries = Field::wrongType; break;
            default: break;
            }
            break;
        case Level::entries: entryNotAnObject(); break;
        case Level::entry:
            switch (m_key) {
            case Key::entryType:
                m_fields.type = kind == Kind::integer ? Field::ok : Field::wrongType;
                m_typeValue = m_integer;
                break;
            case Key::modifiedTime:
                m_fields.modified = kind == Kind::integer ? Field::ok : Field::wrongType;
                m_entry.modifiedTime = m_integer;
                break;
            case Key::name:
                m_fields.name = kind == Kind::text ? Field::ok : Field::wrongType;
                if (kind == Kind::text) m_entry.name = utf8(*m_text);
                break;
            case Key::size:
                m_fields.size = kind == Kind::integer ? Field::ok : Field::wrongType;
                m_entry.size = m_integer;
                break;
            default: break;
            }
            break;
        case Level::done: break;
        }
        m_text = nullptr;
        return true;
    }
    // A container where the listing or an entry has a value of its own kind.
    void markListingMember() {
        if (m_key == Key::id) m_id = Field::wrongType;
        else if (m_key == Key::path) m_path = Field::wrongType;
        else if (m_key == Key::entries) m_entries = Field::wrongType;
    }
    void markEntryMember() {
        if (m_key == Key::entryType) m_fields.type = Field::wrongType;
        else if (m_key == Key::modifiedTime) m_fields.modified = Field::wrongType;
        else if (m_key == Key::name) m_fields.name = Field::wrongType;
        else if (m_key == Key::size) m_fields.size = Field::wrongType;
    }
    void entryNotAnObject() {
        // Keeps the first error, the one at which the tree-based parser would have stopped.
        if (!m_entryError) m_entryError = QStringLiteral("an entry is not an object");
    }
    void finishEntry() {
        if (m_entryError) return;  // the listing is refused already; the rest is only read through
        // The checks are chained so that the first failure wins. The type's range is tested only
        // once its field is known to be an integer.
        std::optional<QString> error = memberError(m_fields.type, "entry_type");
        if (!error && !fitsInt(m_typeValue)) error = QStringLiteral("\"entry_type\" is out of range");
        if (!error) error = memberError(m_fields.modified, "modified_time");
        if (!error) error = memberError(m_fields.name, "name");
        if (!error) error = memberError(m_fields.size, "size");
        if (error) {
            m_entryError = error;
            // The listing will be refused, so the entries gathered so far are dropped while the
            // rest is read.
            m_directory.entries.clear();
            return;
        }
        m_entry.entryType = static_cast<int>(m_typeValue);
        // The moved-from entry is not read again: start_object resets it before the next one.
        m_directory.entries.append(std::move(m_entry));
    }

    Level m_level = Level::top;
    int m_skip = 0;  // depth inside a member that is skipped
    Key m_key = Key::other;
    // Holds the number of the latest integer event until scalar() stores it under the current key.
    qint64 m_integer = 0;
    string_t *m_text = nullptr;
    bool m_topSeen = false;
    Field m_id = Field::missing, m_path = Field::missing, m_entries = Field::missing;
    qint64 m_idValue = 0;
    FileDirectory m_directory;
    Entry m_entry;
    EntryFields m_fields;
    qint64 m_typeValue = 0;
    std::optional<QString> m_entryError;
};

}  // namespace

std::expected<FileDirectory, QString> FileDirectory::fromJsonUtf8(std::string_view text) {
    ListingReader reader;
    if (!nlohmann::json::sax_parse(text, &reader)) return std::unexpected(QStringLiteral("the listing is not JSON"));
    return reader.result();
}

std::expected<QList<FileDirectory>, QString> fileDirectoriesFromJsonText(const QString &text) {
    const auto parsed = parseBoundedJsonOrDiscarded<nlohmann::json>(text.toStdString());
    if (parsed.is_discarded()) return std::unexpected(QStringLiteral("the list of listings is not JSON"));
    if (!parsed.is_array()) return std::unexpected(QStringLiteral("the list of listings is not an array"));
    QList<FileDirectory> out;
    for (const nlohmann::json &item : parsed) {
        // One refused listing refuses the whole list, with that listing's own error.
        auto directory = FileDirectory::fromJson(item);
        if (!directory) return std::unexpected(directory.error());
        out.append(std::move(*directory));
    }
    return out;
}

void FileDirectory::format(bool isWindows, std::optional<SortBy> sort) {
    // The folder's part once; each entry adds its name to it, as join would.
    const QString prefix = path.isEmpty() || isSeparator(path.back(), isWindows) ? path : path + separator(isWindows);
    for (Entry &entry : entries) {
        // In the plain case the prefix already ends as join would make it, so the separator test
        // is not repeated for each entry. An empty path, an empty name or a name that is itself
        // absolute goes through join.
        const bool plain = !path.isEmpty() && !entry.name.isEmpty() && !standsAlone(entry.name, isWindows);
        entry.path = plain ? prefix + entry.name : PathUtil::join(path, entry.name, isWindows);
    }
    if (sort) entries = _sortList(std::move(entries), *sort, true);
}

void FileDirectory::changeSortStyle(SortBy sort, bool ascending) { entries = _sortList(std::move(entries), sort, ascending); }

namespace {

// A sort key with its first sixteen code units packed, so that most comparisons look at a
// few numbers beside each other rather than at two strings somewhere in memory.
constexpr std::size_t kPackedWords = 4;  // four code units each
// The head holds 4 words of 4 code units; at is the position of the text the key was made from.
struct PackedKey {
    std::array<quint64, kPackedWords> head;
    qsizetype at;
};

quint64 packUnits(QStringView text, qsizetype from) {
    quint64 packed = 0;
    // Earlier units land in higher bits, so comparing the numbers compares the text from its
    // start. "ab" packs to 0x0061006200000000; the zeros past the end put a shorter text before a
    // longer one that begins with it.
    for (qsizetype k = from; k < from + 4; ++k) packed = (packed << 16) | (k < text.size() ? text[k].unicode() : 0u);
    return packed;
}

// Sorts the positions by their texts, by code units (ties keep their order).
void sortByText(std::vector<qsizetype> &positions, const std::vector<QString> &texts) {
    std::vector<PackedKey> keys;
    keys.reserve(positions.size());
    for (const qsizetype at : positions) {
        PackedKey key{{}, at};
        for (std::size_t word = 0; word < kPackedWords; ++word) key.head[word] = packUnits(texts[at], static_cast<qsizetype>(word * 4));
        keys.push_back(key);
    }
    std::stable_sort(keys.begin(), keys.end(), [&texts](const PackedKey &a, const PackedKey &b) {
        // Differing heads settle the order. Equal heads do not prove equal texts, as these may go
        // on past sixteen units, so the full strings decide then.
        if (a.head != b.head) return a.head < b.head;
        return texts[a.at] < texts[b.at];
    });
    for (std::size_t i = 0; i < keys.size(); ++i) positions[i] = keys[i].at;
}

}  // namespace

QList<Entry> _sortList(QList<Entry> entries, SortBy sort, bool ascending) {
    // Positions are sorted; each entry moves once, into the result.
    const qsizetype n = entries.size();
    // Moves entries out of the source list, so a position may appear only once across the two
    // vectors.
    const auto collect = [&entries](const std::vector<qsizetype> &first, const std::vector<qsizetype> &second) {
        QList<Entry> out;
        out.reserve(entries.size());
        for (const qsizetype at : first) out.append(std::move(entries[at]));
        for (const qsizetype at : second) out.append(std::move(entries[at]));
        return out;
    };
    if (sort == SortBy::modified) {
        // One order, newest first; descending is the whole list reversed.
        // Equal times keep the directory group first, each group in the listing's order.
        std::vector<qsizetype> order;
        order.reserve(static_cast<std::size_t>(n));
        for (qsizetype at = 0; at < n; ++at)
            if (entries[at].inDirectoryGroup()) order.push_back(at);
        for (qsizetype at = 0; at < n; ++at)
            if (!entries[at].inDirectoryGroup()) order.push_back(at);
        // The stable sort is what preserves the grouping built above for entries with equal times.
        std::stable_sort(order.begin(), order.end(),
                         [&entries](qsizetype a, qsizetype b) { return entries[a].modifiedTime > entries[b].modifiedTime; });
        // Reversing turns ties round as well: among equal times, files then come before
        // directories.
        if (!ascending) std::reverse(order.begin(), order.end());
        return collect(order, {});
    }
    std::vector<qsizetype> directories, files;
    // Indexed by position in the entries, not by order within a group. For a size sort the files'
    // texts stay empty, because their sort never reads them.
    std::vector<QString> texts(static_cast<std::size_t>(n));
    for (qsizetype at = 0; at < n; ++at) {
        const Entry &entry = entries[at];
        if (entry.inDirectoryGroup()) {
            directories.push_back(at);
            // Directories and drives are ordered by name for the type and size sorts too; only the
            // files follow the chosen key.
            texts[at] = entry.name.toLower();
        } else {
            files.push_back(at);
            if (sort == SortBy::name) texts[at] = entry.name.toLower();
            else if (sort == SortBy::type) texts[at] = extension(entry.name.toLower());
        }
    }
    sortByText(directories, texts);
    // Ascending by size means the largest file first, much as ascending by time means the newest
    // first.
    if (sort == SortBy::size)
        std::stable_sort(files.begin(), files.end(), [&entries](qsizetype a, qsizetype b) { return entries[a].size > entries[b].size; });
    else
        sortByText(files, texts);
    // Each group is reversed by itself, so directories stay ahead of files in both directions.
    if (!ascending) {
        std::reverse(directories.begin(), directories.end());
        std::reverse(files.begin(), files.end());
    }
    return collect(directories, files);
}

void SelectedItems::add(const Entry &entry) {
    if (entry.isDrive() || m_index.contains(entry)) return;
    // The index changes before the list, so code that reacts to the list's update finds contains()
    // already in agreement. The other changes keep this order too.
    m_index.insert(entry);
    m_items.update([&](QList<Entry> &items) { items.append(entry); });
}

void SelectedItems::remove(const Entry &entry) {
    // An entry that was not selected ends here, so the list is left alone and nothing is
    // announced.
    if (!m_index.remove(entry)) return;
    m_items.update([&](QList<Entry> &items) { items.removeOne(entry); });
}

void SelectedItems::clear() {
    // Clearing an empty selection is not a change and announces nothing.
    if (m_items.value().isEmpty()) return;
    m_index.clear();
    m_items.update([](QList<Entry> &items) { items.clear(); });
}

void SelectedItems::selectAll(const QList<Entry> &entries) {
    // A peer's listing may name an entry twice; held once, as the index holds it, a
    // `remove` takes it out of the list too and no copy acts unseen.
    QSet<Entry> index;
    index.reserve(entries.size());
    QList<Entry> items;
    items.reserve(entries.size());
    for (const Entry &entry : entries)
        if (!index.contains(entry)) {
            index.insert(entry);
            items.append(entry);
        }
    // The new index and list are complete before either member changes, so the argument may be
    // this selection's own list.
    m_index = std::move(index);
    m_items.update([&](QList<Entry> &current) { current = std::move(items); });
}

void SelectedItems::replace(const QList<Entry> &entries) {
    QSet<Entry> index;
    index.reserve(entries.size());
    QList<Entry> items;
    items.reserve(entries.size());
    for (const Entry &entry : entries) {
        // Unlike selectAll, this leaves drives out.
        if (entry.isDrive() || index.contains(entry)) continue;
        index.insert(entry);
        items.append(entry);
    }
    m_index = std::move(index);
    m_items.update([&](QList<Entry> &current) { current = std::move(items); });
}

bool SelectedItems::valid() const {
    // False for an empty selection and for one that holds nothing but drives, which selectAll can
    // produce.
    return std::ranges::any_of(m_items.value(), [](const Entry &e) { return !e.isDrive(); });
}

namespace PathUtil {

QString join(const QString &first, const QString &second, bool isWindows) {
    if (first.isEmpty()) return second;
    if (second.isEmpty()) return first;
    // An absolute second part replaces the first: joining "/a" and "/b" in POSIX style gives "/b".
    if (standsAlone(second, isWindows)) return second;
    if (isSeparator(first.back(), isWindows)) return first + second;
    return first + separator(isWindows) + second;
}

QStringList split(const QString &path, bool isWindows) {
    QStringList out;
    // The root is cut off first because its own separators must not split it: "C:\a\\b" gives
    // "C:\", "a" and "b". Empty parts are dropped, so repeated or trailing separators leave no
    // trace.
    const qsizetype root = rootLength(path, isWindows);
    if (root > 0) out << rootText(path, isWindows);
    QString part;
    for (qsizetype i = root; i < path.size(); ++i) {
        if (isSeparator(path[i], isWindows)) {
            if (!part.isEmpty()) out << part;
            part.clear();
        } else {
            part += path[i];
        }
    }
    if (!part.isEmpty()) out << part;
    return out;
}

QString dirname(const QString &path, bool isWindows) {
    const QStringList parts = split(path, isWindows);
    const bool rooted = rootLength(path, isWindows) > 0;
    if (parts.isEmpty()) return QStringLiteral(".");
    if (rooted && parts.size() == 1) return path;  // a root stays as it is written
    if (!rooted && parts.size() == 1) return QStringLiteral(".");
    QString out = parts.front();
    // Rebuilds the path without its last part: "/a/b" splits into "/", "a" and "b" and gives "/a".
    // A root in front already ends in a separator, so join adds none after it.
    for (qsizetype i = 1; i + 1 < parts.size(); ++i) out = join(out, parts[i], isWindows);
    return out;
}

bool validName(const QString &name, bool isWindows) {
    if (name.isEmpty()) return false;
    static const QString kWindowsForbidden = QStringLiteral("<>:\"/\\|?*");
    for (const QChar c : name) {
        // The POSIX side forbids only the slash and NUL, so a name such as "a:b" passes there and
        // fails for Windows.
        if (isWindows ? kWindowsForbidden.contains(c) : (c == QLatin1Char('/') || c == QChar(0))) return false;
    }
    return true;
}

bool safeComponent(const QString &name, bool isWindows) {
    if (name == QLatin1String(".") || name == QLatin1String("..")) return false;
    if (name.contains(QChar(0)) || name.contains(QLatin1Char('/'))) return false;
    // On a POSIX side "a\b" is one name, but on Windows the backslash would make it two levels,
    // and a colon can name a drive or a file stream.
    if (isWindows && (name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char(':')))) return false;
    return !name.isEmpty();
}

std::optional<QStringList> relativeComponents(const QString &root, const QString &path, bool isWindows) {
    // The root is the first part of each split, so it is compared like any other component. Whole
    // components are compared, so "/ab" is not under "/a".
    QStringList rootParts = split(root, isWindows);
    QStringList parts = split(path, isWindows);
    const Qt::CaseSensitivity cs = isWindows ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (parts.size() < rootParts.size()) return std::nullopt;
    for (qsizetype i = 0; i < rootParts.size(); ++i)
        if (QString::compare(rootParts[i], parts[i], cs) != 0) return std::nullopt;
    // With Windows rules, "C:\Data" and "c:/data/x" leave "x": case is ignored and split writes
    // the root's slashes one way. A path equal to the root leaves an empty list, which differs
    // from no result.
    return parts.mid(rootParts.size());
}

std::optional<QString> getOtherSidePath(const QString &mainRoot, const QString &itemPath, bool mainIsWindows,
                                        const QString &otherRoot, bool otherIsWindows) {
    // The item is split by the main side's rules, while each component is checked and joined by
    // the other side's. "/home/d/f" under "/home", with "C:\x" as the other root, becomes
    // "C:\x\d\f"; the main root itself maps to the other root.
    const auto components = relativeComponents(mainRoot, itemPath, mainIsWindows);
    if (!components) return std::nullopt;
    QString out = otherRoot;
    for (const QString &component : *components) {
        // A single refused component gives up the whole path; skipping it would point to a
        // different place.
        if (!safeComponent(component, otherIsWindows)) return std::nullopt;
        out = join(out, component, otherIsWindows);
    }
    return out;
}

}  // namespace PathUtil
