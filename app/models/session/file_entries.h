// The records a session's file manager passes around: one entry of a listing, a listing
// in the JSON form the core delivers, the options of one side, a selection, the sort
// orders, and the path functions of both path styles (POSIX, and Windows for a peer that
// reports that platform; this Mac's side is always POSIX). Plain values; UI thread only.
#pragma once

#include "app/models/reactive.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

// One file-system entry. Kinds: 0 to 2 a directory (a folder dropped onto a window is 1),
// 3 a drive (a root of a Windows side's drive list), 4 and above a file.
struct Entry {
    static constexpr int kDirectory = 0;
    static constexpr int kFolder = 1;
    static constexpr int kDrive = 3;
    static constexpr int kFile = 4;
    int entryType = kFile;
    qint64 modifiedTime = 0;  // seconds since the epoch
    QString name;
    QString path;  // not in the JSON: set by FileDirectory::format
    qint64 size = 0;

    bool isDirectory() const { return entryType < kDrive; }
    bool isDrive() const { return entryType == kDrive; }
    bool isFile() const { return entryType > kDrive; }
    // Directories and drives, which sort before the files.
    bool inDirectoryGroup() const { return entryType <= kDrive; }
    // The modification time in local time; none outside the date-time range.
    std::optional<QDateTime> lastModified() const;
    bool operator==(const Entry &) const = default;

    static std::expected<Entry, QString> fromJson(const nlohmann::json &object);
};

// Two texts and numbers: a list moves its entries as bytes when it grows.
Q_DECLARE_TYPEINFO(Entry, Q_RELOCATABLE_TYPE);

// Entries equal in every field hash alike; a listing's paths tell its entries apart.
inline size_t qHash(const Entry &entry, size_t seed = 0) { return qHashMulti(seed, entry.path, entry.name); }

enum class SortBy { name, modified, type, size };

struct FileDirectory {
    int id = 0;  // above 0: the core listed it for that job
    QString path;
    QList<Entry> entries;

    // Every member must be there with its JSON type, else the whole listing is refused.
    static std::expected<FileDirectory, QString> fromJson(const nlohmann::json &object);
    static std::expected<FileDirectory, QString> fromJsonText(const QString &text);
    // The same from the UTF-8 text the core's event carries.
    static std::expected<FileDirectory, QString> fromJsonUtf8(std::string_view text);
    // Sets every entry's full path, then sorts ascending by `sort` when given.
    void format(bool isWindows, std::optional<SortBy> sort = std::nullopt);
    void changeSortStyle(SortBy sort, bool ascending = true);
    void clear() { *this = FileDirectory{}; }
    bool operator==(const FileDirectory &) const = default;
};

// A list of empty directories as the core reports it: an array of listings.
std::expected<QList<FileDirectory>, QString> fileDirectoriesFromJsonText(const QString &text);

struct DirectoryOptions {
    QString home;
    bool showHidden = false;
    bool isWindows = false;
    void clear() { *this = DirectoryOptions{}; }
    bool operator==(const DirectoryOptions &) const = default;
};

// What one side hands to the other: its current listing and options.
struct DirectoryData {
    FileDirectory directory;
    DirectoryOptions options;
};

// The entries sorted by the key; see the four orders in file_entries.cpp.
QList<Entry> _sortList(QList<Entry> entries, SortBy sort, bool ascending);

// A selection of one side, in the order it was made; every change notifies once.
class SelectedItems {
public:
    explicit SelectedItems(bool isLocal = true) : m_isLocal(isLocal) {}
    bool isLocal() const { return m_isLocal; }
    const QList<Entry> &entries() const { return m_items.value(); }
    const Reactive<QList<Entry>> &items() const { return m_items; }
    // Without a scan: a pane asks it for every row it paints.
    bool contains(const Entry &entry) const { return m_index.contains(entry); }
    // Drives and entries already selected are ignored.
    void add(const Entry &entry);
    void remove(const Entry &entry);
    void clear();
    // Everything given, drives included, each entry once.
    void selectAll(const QList<Entry> &entries);
    // The selection becomes these entries as `add` takes them one by one (no drive, no
    // repeat), told once.
    void replace(const QList<Entry> &entries);
    // Something is selected that is not a drive.
    bool valid() const;

private:
    bool m_isLocal;
    Reactive<QList<Entry>> m_items;
    QSet<Entry> m_index;
};

namespace PathUtil {
QString join(const QString &first, const QString &second, bool isWindows);
// The root first (when the path has one), then each component.
QStringList split(const QString &path, bool isWindows);
// A root stays itself.
QString dirname(const QString &path, bool isWindows);
// Not empty and free of the side's forbidden characters.
bool validName(const QString &name, bool isWindows);
// Whether a name taken from a listing may become one component of a destination path on
// a side of that style: a valid name that is not "." or "..".
bool safeComponent(const QString &name, bool isWindows);
// The path relative to a root, as components; none when the path is not under the root.
std::optional<QStringList> relativeComponents(const QString &root, const QString &path, bool isWindows);
// The same place as `itemPath` under `mainRoot`, under `otherRoot`. None when the item is
// not under the main root, or when one of its components could leave the other root or
// is not a name there (".", "..", a separator, NUL; ":" towards Windows).
std::optional<QString> getOtherSidePath(const QString &mainRoot, const QString &itemPath, bool mainIsWindows,
                                        const QString &otherRoot, bool otherIsWindows);
}  // namespace PathUtil
