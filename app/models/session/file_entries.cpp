#include "app/models/session/file_entries.h"

#include <algorithm>
#include <limits>

namespace {

// The JavaScript date range, which is also what the peers' clocks write: 8.64e15 ms.
constexpr qint64 kMaxSeconds = 8'640'000'000'000;

std::expected<qint64, QString> integerMember(const nlohmann::json &object, const char *name) {
    const auto it = object.find(name);
    if (it == object.end()) return std::unexpected(QStringLiteral("missing \"%1\"").arg(QLatin1String(name)));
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

bool fitsInt(qint64 v) { return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max(); }

QString extension(const QString &lowerName) {
    const qsizetype dot = lowerName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? lowerName : lowerName.mid(dot + 1);
}

bool isWindowsSeparator(QChar c) { return c == QLatin1Char('\\') || c == QLatin1Char('/'); }

// The root of a Windows path ("C:\", "\\server\share\", "\" or empty) and its length.
qsizetype windowsRootLength(const QString &path) {
    if (path.size() >= 2 && path[0].isLetter() && path[1] == QLatin1Char(':'))
        return path.size() >= 3 && isWindowsSeparator(path[2]) ? 3 : 2;
    if (path.size() >= 2 && isWindowsSeparator(path[0]) && isWindowsSeparator(path[1])) {
        // \\server\share\ ...
        qsizetype i = 2;
        int parts = 0;
        while (i < path.size() && parts < 2) {
            if (isWindowsSeparator(path[i])) ++parts;
            ++i;
        }
        return i;
    }
    if (!path.isEmpty() && isWindowsSeparator(path[0])) return 1;
    return 0;
}

qsizetype rootLength(const QString &path, bool isWindows) {
    if (isWindows) return windowsRootLength(path);
    return path.startsWith(QLatin1Char('/')) ? 1 : 0;
}

bool isSeparator(QChar c, bool isWindows) { return isWindows ? isWindowsSeparator(c) : c == QLatin1Char('/'); }

QString separator(bool isWindows) { return isWindows ? QStringLiteral("\\") : QStringLiteral("/"); }

// A root written in the style's own form ("C:\", "/").
QString rootText(const QString &path, bool isWindows) {
    QString root = path.left(rootLength(path, isWindows));
    if (isWindows) root.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return root;
}

}  // namespace

std::optional<QDateTime> Entry::lastModified() const {
    if (modifiedTime > kMaxSeconds || modifiedTime < -kMaxSeconds) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(modifiedTime * 1000);
}

std::expected<Entry, QString> Entry::fromJson(const nlohmann::json &object) {
    if (!object.is_object()) return std::unexpected(QStringLiteral("an entry is not an object"));
    const auto type = integerMember(object, "entry_type");
    if (!type) return std::unexpected(type.error());
    if (!fitsInt(*type)) return std::unexpected(QStringLiteral("\"entry_type\" is out of range"));
    const auto modified = integerMember(object, "modified_time");
    if (!modified) return std::unexpected(modified.error());
    const auto name = textMember(object, "name");
    if (!name) return std::unexpected(name.error());
    const auto size = integerMember(object, "size");
    if (!size) return std::unexpected(size.error());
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
        if (!entry) return std::unexpected(entry.error());
        directory.entries.append(std::move(*entry));
    }
    return directory;
}

std::expected<FileDirectory, QString> FileDirectory::fromJsonText(const QString &text) {
    const auto parsed = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (parsed.is_discarded()) return std::unexpected(QStringLiteral("the listing is not JSON"));
    return fromJson(parsed);
}

std::expected<QList<FileDirectory>, QString> fileDirectoriesFromJsonText(const QString &text) {
    const auto parsed = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (parsed.is_discarded()) return std::unexpected(QStringLiteral("the list of listings is not JSON"));
    if (!parsed.is_array()) return std::unexpected(QStringLiteral("the list of listings is not an array"));
    QList<FileDirectory> out;
    for (const nlohmann::json &item : parsed) {
        auto directory = FileDirectory::fromJson(item);
        if (!directory) return std::unexpected(directory.error());
        out.append(std::move(*directory));
    }
    return out;
}

void FileDirectory::format(bool isWindows, std::optional<SortBy> sort) {
    for (Entry &entry : entries) entry.path = PathUtil::join(path, entry.name, isWindows);
    if (sort) entries = _sortList(std::move(entries), *sort, true);
}

void FileDirectory::changeSortStyle(SortBy sort, bool ascending) { entries = _sortList(std::move(entries), sort, ascending); }

QList<Entry> _sortList(QList<Entry> entries, SortBy sort, bool ascending) {
    struct Keyed {
        Entry entry;
        QString lower;
    };
    QList<Keyed> directories;
    QList<Keyed> files;
    for (Entry &entry : entries) {
        Keyed keyed{std::move(entry), {}};
        keyed.lower = keyed.entry.name.toLower();
        (keyed.entry.inDirectoryGroup() ? directories : files).append(std::move(keyed));
    }
    const auto byName = [](const Keyed &a, const Keyed &b) { return a.lower < b.lower; };
    const auto join = [ascending](QList<Keyed> &first, QList<Keyed> &second) {
        if (!ascending) {
            std::reverse(first.begin(), first.end());
            std::reverse(second.begin(), second.end());
        }
        QList<Entry> out;
        out.reserve(first.size() + second.size());
        for (Keyed &k : first) out.append(std::move(k.entry));
        for (Keyed &k : second) out.append(std::move(k.entry));
        return out;
    };
    switch (sort) {
    case SortBy::modified: {
        // One order, newest first; descending is the whole list reversed.
        directories.append(std::move(files));
        std::stable_sort(directories.begin(), directories.end(),
                         [](const Keyed &a, const Keyed &b) { return a.entry.modifiedTime > b.entry.modifiedTime; });
        if (!ascending) std::reverse(directories.begin(), directories.end());
        QList<Entry> out;
        out.reserve(directories.size());
        for (Keyed &k : directories) out.append(std::move(k.entry));
        return out;
    }
    case SortBy::name:
        std::stable_sort(directories.begin(), directories.end(), byName);
        std::stable_sort(files.begin(), files.end(), byName);
        return join(directories, files);
    case SortBy::type:
        std::stable_sort(directories.begin(), directories.end(), byName);
        std::stable_sort(files.begin(), files.end(),
                         [](const Keyed &a, const Keyed &b) { return extension(a.lower) < extension(b.lower); });
        return join(directories, files);
    case SortBy::size:
        std::stable_sort(directories.begin(), directories.end(), byName);
        std::stable_sort(files.begin(), files.end(), [](const Keyed &a, const Keyed &b) { return a.entry.size > b.entry.size; });
        return join(directories, files);
    }
    return join(directories, files);
}

void SelectedItems::add(const Entry &entry) {
    if (entry.isDrive() || m_items.value().contains(entry)) return;
    m_items.update([&](QList<Entry> &items) { items.append(entry); });
}

void SelectedItems::remove(const Entry &entry) {
    if (!m_items.value().contains(entry)) return;
    m_items.update([&](QList<Entry> &items) { items.removeOne(entry); });
}

bool SelectedItems::valid() const {
    return std::ranges::any_of(m_items.value(), [](const Entry &e) { return !e.isDrive(); });
}

namespace PathUtil {

QString join(const QString &first, const QString &second, bool isWindows) {
    if (first.isEmpty()) return second;
    if (second.isEmpty()) return first;
    // An absolute second part stands alone; a bare drive name ("C:") is a plain part, so
    // a drive entry listed under "/" is "/C:".
    const qsizetype root = rootLength(second, isWindows);
    if (root > 0 && (!isWindows || root > 2 || isWindowsSeparator(second[0]))) return second;
    if (isSeparator(first.back(), isWindows)) return first + second;
    return first + separator(isWindows) + second;
}

QStringList split(const QString &path, bool isWindows) {
    QStringList out;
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
    for (qsizetype i = 1; i + 1 < parts.size(); ++i) out = join(out, parts[i], isWindows);
    return out;
}

bool validName(const QString &name, bool isWindows) {
    if (name.isEmpty()) return false;
    static const QString kWindowsForbidden = QStringLiteral("<>:\"/\\|?*");
    for (const QChar c : name) {
        if (isWindows ? kWindowsForbidden.contains(c) : (c == QLatin1Char('/') || c == QChar(0))) return false;
    }
    return true;
}

bool safeComponent(const QString &name, bool isWindows) {
    if (name == QLatin1String(".") || name == QLatin1String("..")) return false;
    if (name.contains(QChar(0)) || name.contains(QLatin1Char('/'))) return false;
    if (isWindows && (name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char(':')))) return false;
    return !name.isEmpty();
}

std::optional<QStringList> relativeComponents(const QString &root, const QString &path, bool isWindows) {
    QStringList rootParts = split(root, isWindows);
    QStringList parts = split(path, isWindows);
    const Qt::CaseSensitivity cs = isWindows ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (parts.size() < rootParts.size()) return std::nullopt;
    for (qsizetype i = 0; i < rootParts.size(); ++i)
        if (QString::compare(rootParts[i], parts[i], cs) != 0) return std::nullopt;
    return parts.mid(rootParts.size());
}

std::optional<QString> getOtherSidePath(const QString &mainRoot, const QString &itemPath, bool mainIsWindows,
                                        const QString &otherRoot, bool otherIsWindows) {
    const auto components = relativeComponents(mainRoot, itemPath, mainIsWindows);
    if (!components) return std::nullopt;
    QString out = otherRoot;
    for (const QString &component : *components) {
        if (!safeComponent(component, otherIsWindows)) return std::nullopt;
        out = join(out, component, otherIsWindows);
    }
    return out;
}

}  // namespace PathUtil
