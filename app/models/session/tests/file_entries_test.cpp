/*
 * Checks the value types behind the file lists, with no session or window involved. A listing is
 * read from JSON into a FileDirectory, whose format() gives its entries their full paths and can
 * sort them. SelectedItems holds the entries picked from such a list, and PathUtil carries a path
 * from one side to the other in that side's style. Entry types run through all of this: in these
 * tests 0 to 2 are directories, 3 is a drive, and 4 and 5 are files. Most tests are tables whose
 * text says why a row is there.
 */
#include "app/models/session/file_entries.h"

#include <gtest/gtest.h>

namespace {

// The argument order differs from the field order of Entry, which begins with type and modified
// time and ends with size. The path stays empty, so two entries made here with the same arguments
// are equal, which the selection tests rely on.
Entry entry(const char *name, int type, qint64 size = 0, qint64 modified = 0) {
    return Entry{type, modified, QString::fromUtf8(name), QString(), size};
}

QStringList names(const QList<Entry> &entries) {
    QStringList out;
    for (const Entry &e : entries) out << e.name;
    return out;
}

}  // namespace

// Reading is all or nothing: one entry with a member of the wrong type makes the whole listing
// unreadable, and no shortened list comes back. Unknown members do no harm. The id has to fit an
// int, so 99999999999, above 2147483647, is refused and not cut down.
TEST(FileDirectory, ReadsOnlyWholeListingsOfTheRightTypes) {
    struct Case {
        const char *why;
        const char *json;
        bool readable;
        int entries;
    };
    const Case cases[] = {
        {"an empty listing", R"({"id":0,"path":"/a","entries":[]})", true, 0},
        {"members beyond the four are ignored", R"({"id":3,"path":"/a","entries":[{"entry_type":4,"modified_time":1,"name":"x","size":2,"extra":1}],"more":true})", true, 1},
        {"no id: unreadable", R"({"path":"/a","entries":[]})", false, 0},
        {"a size given as text spoils the whole listing", R"({"id":0,"path":"/a","entries":[{"entry_type":4,"modified_time":1,"name":"x","size":"2"}]})", false, 0},
        {"a name that is a number", R"({"id":0,"path":"/a","entries":[{"entry_type":4,"modified_time":1,"name":5,"size":2}]})", false, 0},
        {"entries not an array", R"({"id":0,"path":"/a","entries":{}})", false, 0},
        {"an id beyond an int", R"({"id":99999999999,"path":"/a","entries":[]})", false, 0},
        {"not JSON", R"({"id":)", false, 0},
    };
    for (const Case &c : cases) {
        const auto read = FileDirectory::fromJsonText(QString::fromUtf8(c.json));
        EXPECT_EQ(read.has_value(), c.readable) << c.why;
        // Entries are looked at only after a successful read, since a refused listing has no value
        // to dereference.
        if (read) EXPECT_EQ(read->entries.size(), c.entries) << c.why;
    }
}

TEST(FileDirectory, FormatJoinsPathsInTheSidesStyle) {
    FileDirectory posix{0, "/home/u", {entry("b", 4), entry("a", 0)}};
    // The flag picks the separator, and the sort key reorders the entries in place. That is why
    // "a", given second but a directory, is found at index 0 with its path already joined.
    posix.format(false, SortBy::name);
    EXPECT_EQ(posix.entries[0].path, "/home/u/a");
    EXPECT_EQ(posix.entries[1].path, "/home/u/b");
    FileDirectory windows{0, "C:\\data", {entry("x", 4)}};
    windows.format(true);
    EXPECT_EQ(windows.entries[0].path, "C:\\data\\x");
    // A drive root already ends in a separator, and joining must not add a second one.
    FileDirectory root{0, "C:\\", {entry("x", 4)}};
    root.format(true);
    EXPECT_EQ(root.entries[0].path, "C:\\x");
}

TEST(SortList, OrdersEachKeyWithDirectoriesAndDrivesFirst) {
    // The values make the keys disagree: a.TXT comes first by name yet is the largest and newest
    // file, and the directory "A" is newer than the drive. Each sort can thus be told from the
    // order the list came in.
    const QList<Entry> mixed{entry("b.txt", 4, 10, 100), entry("A", 0, 0, 50), entry("a.TXT", 4, 30, 300), entry("Z:", 3, 0, 0)};
    struct Case {
        const char *why;
        QList<Entry> entries;
        SortBy sort;
        bool ascending;
        QStringList expected;
    };
    // "Ascending" is not the same direction for every key. For size it puts 30 before 10, and for
    // modified it puts 300 before 100, 50 and 0. Sorting by modified time is also the only key
    // here that mixes directories with files. By type the keys are Doc, README and zip, so y.Doc
    // leads although its name sorts last.
    const Case cases[] = {
        {"name ascending: the group of directories and drives, then files", mixed, SortBy::name, true, {"A", "Z:", "a.TXT", "b.txt"}},
        {"name descending reverses each group alone", mixed, SortBy::name, false, {"Z:", "A", "b.txt", "a.TXT"}},
        {"type: by extension, a name without a dot is its own extension",
         {entry("x.zip", 4), entry("y.Doc", 4), entry("README", 4)}, SortBy::type, true, {"y.Doc", "README", "x.zip"}},
        {"size ascending: directories by name, then the largest file", mixed, SortBy::size, true, {"A", "Z:", "a.TXT", "b.txt"}},
        {"size descending: directories Z to A, then the smallest file", mixed, SortBy::size, false, {"Z:", "A", "b.txt", "a.TXT"}},
        {"modified ascending: newest first, no groups", mixed, SortBy::modified, true, {"a.TXT", "b.txt", "A", "Z:"}},
        {"modified descending: oldest first", mixed, SortBy::modified, false, {"Z:", "A", "b.txt", "a.TXT"}},
    };
    for (const Case &c : cases) EXPECT_EQ(names(_sortList(c.entries, c.sort, c.ascending)), c.expected) << c.why;
}

// add() drops a drive silently, while selectAll() keeps it. valid() therefore asks for more than a
// non-empty selection: at least one entry must be something other than a drive.
TEST(SelectedItems, NeverAddsDrivesButSelectAllTakesThem) {
    SelectedItems selection(true);
    selection.add(entry("C:", 3));
    EXPECT_TRUE(selection.entries().isEmpty());
    EXPECT_FALSE(selection.valid());
    selection.selectAll({entry("C:", 3), entry("D:", 3)});
    EXPECT_EQ(selection.entries().size(), 2);
    EXPECT_FALSE(selection.valid()) << "only drives";
    selection.clear();
    selection.add(entry("f", 4));
    // This is a second object with equal contents, so repeats are recognised by value and not by
    // identity.
    selection.add(entry("f", 4));
    EXPECT_EQ(selection.entries().size(), 1) << "an entry already selected is not added twice";
    EXPECT_TRUE(selection.valid());
    selection.remove(entry("f", 4));
    EXPECT_TRUE(selection.entries().isEmpty());
}

// A peer's listing may name an entry twice: the selection holds it once, as it paints, so
// taking it out leaves nothing for Send or Delete to act on. Drives stay, as Select All takes them.
TEST(SelectedItems, SelectAllTakesARepeatedEntryOnce) {
    SelectedItems selection(true);
    // Five entries go in and three remain, f, C: and g, each at the place of its first occurrence.
    selection.selectAll({entry("f", 4), entry("C:", 3), entry("f", 4), entry("g", 4), entry("C:", 3)});
    ASSERT_EQ(selection.entries().size(), 3);
    EXPECT_EQ(selection.entries()[0].name, "f");
    EXPECT_EQ(selection.entries()[1].name, "C:");
    EXPECT_EQ(selection.entries()[2].name, "g");
    selection.remove(entry("f", 4));
    EXPECT_FALSE(selection.contains(entry("f", 4)));
    EXPECT_FALSE(std::ranges::any_of(selection.entries(), [](const Entry &e) { return e.name == "f"; }));
    // The drive C: is still selected after this, so the selection is not empty, yet it offers
    // nothing to act on.
    selection.remove(entry("g", 4));
    EXPECT_FALSE(selection.valid()) << "only the drive is left";
}

// A range is made once: a selection of many rows tells its listeners once, and answers
// `contains` for each of them.
TEST(SelectedItems, AReplacedRangeNotifiesOnce) {
    SelectedItems selection(true);
    int told = 0;
    QObject::connect(&selection.items(), &ReactiveBase::changed, [&told] { ++told; });
    QList<Entry> rows;
    for (int i = 0; i < 1000; ++i) rows << Entry{4, 0, QStringLiteral("f%1").arg(i), QStringLiteral("/d/f%1").arg(i), 1};
    // The list now has 1002 rows. replace() leaves out the drive, unlike selectAll(), and the
    // second f0, which gives the 1000 expected below.
    rows << entry("C:", 3) << rows[0];
    selection.replace(rows);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(selection.entries().size(), 1000) << "no drive, no repeat";
    EXPECT_TRUE(selection.contains(rows[999]));
    EXPECT_FALSE(selection.contains(entry("C:", 3)));
    selection.remove(rows[999]);
    EXPECT_FALSE(selection.contains(rows[999]));
    selection.clear();
    EXPECT_FALSE(selection.contains(rows[0]));
    // One notice came from replace(), one from remove() and one from clear(). The lookups with
    // contains() add none.
    EXPECT_EQ(told, 3);
}

// The listing read straight from its text takes and refuses exactly what the JSON tree's
// reader does, members in any order, repeated, nested or beyond the known ones included.
TEST(FileDirectory, TheTextReaderAgreesWithTheTreeReader) {
    // No row says which outcome is right, only that both readers must agree on it. Repeated
    // members are the delicate part: nlohmann::json keeps the last value, so a second "entries"
    // replaces the first, even with an object in place of an array, and the repeated id counts as
    // 2. The large numbers lie just past a type's range: 4294967296 is 2^32, which would become 0
    // if cut to 32 bits, and 18446744073709551615 is 2^64-1, beyond a qint64.
    const char *const texts[] = {
        R"({"entries":[{"size":2,"name":"x","modified_time":1,"entry_type":4}],"path":"/a","id":3})",
        R"({"id":0,"path":"/a","entries":[{"entry_type":4,"modified_time":1,"name":"x","size":2,"more":{"a":[1,{"b":2}]}}],"x":[[]]})",
        R"({"id":0,"path":"/a","entries":[{"entry_type":4,"modified_time":1,"name":"x","size":2}],"entries":[]})",
        R"({"id":0,"path":"/a","entries":[],"entries":{}})",
        R"({"id":0,"path":"/a","entries":[[1]]})",
        R"({"id":0,"path":"/a","entries":[3]})",
        R"({"id":0,"path":"/a","entries":[{"entry_type":4,"modified_time":1,"name":"x"}]})",
        R"({"id":0,"path":"/a","entries":[{"entry_type":4.0,"modified_time":1,"name":"x","size":2}]})",
        R"({"id":0,"path":"/a","entries":[{"entry_type":4,"modified_time":18446744073709551615,"name":"x","size":2}]})",
        R"({"id":0,"path":"/a","entries":[{"entry_type":4294967296,"modified_time":1,"name":"x","size":2}]})",
        R"({"id":0,"path":{"p":1},"entries":[]})",
        R"({"id":-1,"path":"/a","entries":[],"id":2})",
        R"([{"id":0,"path":"/a","entries":[]}])",
        R"("text")",
        R"({"id":0,"path":"/a","entries":[]} trailing)",
        R"({"id":0,"path":"/a","entries":[{"entry_type":4,"modified_time":1,"name":"é ü","size":2}]})",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        // With exceptions turned off, broken text gives a discarded value. That is turned into an
        // error here, because the tree reader has nothing to read in that case.
        const auto tree = nlohmann::json::parse(text, nullptr, false);
        const auto expected = tree.is_discarded() ? std::expected<FileDirectory, QString>(std::unexpected(QString())) : FileDirectory::fromJson(tree);
        const auto read = FileDirectory::fromJsonUtf8(text);
        // Only success or failure is compared, not the error text. The test must stop on a
        // mismatch, as the next line dereferences both results.
        ASSERT_EQ(read.has_value(), expected.has_value());
        if (read) EXPECT_EQ(*read, *expected);
    }
}

// The root is a component of its own and keeps its separator: "/" or "C:\". Joining the parts
// again therefore gives an absolute path, and dirname() can climb no higher than the root, so a
// loop going upwards has to stop when the path no longer changes.
TEST(PathUtil, SplitsJoinsAndNamesInBothStyles) {
    EXPECT_EQ(PathUtil::split("/home/u/x", false), (QStringList{"/", "home", "u", "x"}));
    EXPECT_EQ(PathUtil::split("C:\\data\\x", true), (QStringList{"C:\\", "data", "x"}));
    EXPECT_EQ(PathUtil::split("/", false), (QStringList{"/"}));
    EXPECT_EQ(PathUtil::dirname("/", false), "/");
    EXPECT_EQ(PathUtil::dirname("/home", false), "/");
    EXPECT_EQ(PathUtil::dirname("C:\\", true), "C:\\") << "a root stays itself";
    EXPECT_EQ(PathUtil::dirname("C:\\data\\x", true), "C:\\data");
    EXPECT_EQ(PathUtil::join("C:\\dst", "d", true), "C:\\dst\\d");
    EXPECT_EQ(PathUtil::join("/", "d", false), "/d");
    EXPECT_EQ(PathUtil::join("/", "C:", true), "/C:") << "a drive listed under the drive list";

    struct NameCase {
        const char *name;
        bool windows;
        bool posix;
    };
    // A slash and an empty name are refused in both styles. The colon, the backslash and the
    // question mark are refused only for Windows, as POSIX allows them in a name.
    const NameCase names[] = {
        {"a:b", false, true}, {"a\\b", false, true}, {"a?", false, true}, {"", false, false}, {"a/b", false, false}, {"plain", true, true},
    };
    for (const NameCase &c : names) {
        EXPECT_EQ(PathUtil::validName(QString::fromUtf8(c.name), true), c.windows) << c.name;
        EXPECT_EQ(PathUtil::validName(QString::fromUtf8(c.name), false), c.posix) << c.name;
    }
}

// The part of the item below the main root is split in the main side's style, checked piece by
// piece and joined to the other root. For example, C:\data\x\y less C:\data leaves x and y, which
// become /home/u/x/y. The pieces are judged by the rules of the destination, so a\b is refused
// towards Windows and kept towards POSIX. A refusal gives no path at all, and callers must handle
// that.
TEST(PathUtil, MapsToTheOtherSideAndRefusesWhatLeavesTheDestination) {
    struct Case {
        const char *why;
        const char *mainRoot, *item;
        bool mainWindows;
        const char *otherRoot;
        bool otherWindows;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"Windows to POSIX", "C:\\data", "C:\\data\\x\\y", true, "/home/u", false, QStringLiteral("/home/u/x/y")},
        {"POSIX to Windows", "/src", "/src/d/e", false, "C:\\dst", true, QStringLiteral("C:\\dst\\d\\e")},
        {"the root itself", "/src", "/src", false, "/dst", false, QStringLiteral("/dst")},
        {"a peer's \"..\" would climb out", "/src", "/src/../x", false, "/dst", false, std::nullopt},
        {"a colon is no name towards Windows", "/src", "/src/a:b", false, "C:\\dst", true, std::nullopt},
        {"a backslash is a separator towards Windows", "/src", "/src/a\\b", false, "C:\\dst", true, std::nullopt},
        {"a backslash is a plain character towards POSIX", "/src", "/src/a\\b", false, "/dst", false, QStringLiteral("/dst/a\\b")},
        {"not under the main root", "/src", "/elsewhere/x", false, "/dst", false, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PathUtil::getOtherSidePath(c.mainRoot, c.item, c.mainWindows, c.otherRoot, c.otherWindows), c.expected) << c.why;
    // The NUL is appended as a QChar because a C string literal would end at it, and the check
    // would then see a plain "a".
    EXPECT_FALSE(PathUtil::safeComponent(QStringLiteral("a") + QChar(0), false)) << "NUL";
    EXPECT_FALSE(PathUtil::safeComponent(".", false));
}

TEST(Entry, KindsAndDates) {
    for (int kind : {0, 1, 2}) EXPECT_TRUE(entry("d", kind).isDirectory()) << kind;
    // A drive is not a directory by isDirectory(), yet it belongs to the directory group, which is
    // what places it ahead of the files when sorting by name or size.
    EXPECT_FALSE(entry("c", 3).isDirectory());
    EXPECT_TRUE(entry("c", 3).inDirectoryGroup());
    EXPECT_TRUE(entry("f", 5).isFile());
    EXPECT_TRUE(entry("f", 4, 0, 1'700'000'000).lastModified().has_value());
    // A peer can send any 64-bit number as the time. The largest one must give no date instead of
    // wrapping round to a wrong one, so callers have to expect an empty result.
    EXPECT_FALSE(entry("f", 4, 0, std::numeric_limits<qint64>::max()).lastModified().has_value()) << "out of range, no overflow";
}
