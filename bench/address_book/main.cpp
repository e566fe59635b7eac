// The address book of the running main window: the window starts over the core stand-in
// with the local account server, demo logs in through the home page, and the login's
// pull brings demo's book into the account's model (with the tree view showing it); then
// a Refresh pulls the book again. Books of 1,000 peers, of 20,000 peers and of 30,000
// tags, and a legacy book (one whole document, its tags without stored colours) of 30,000
// tags, three runs each; beside each, the parse of the server's replies for that book
// (its pages of peers and its tag list, or the legacy document, as JSON, then as records) alone. Prints the
// medians and each book's whole run against the 1,000-peer one; exits non-zero when a
// book does not come whole.
#include "app/models/ab_model.h"
#include "app/startup/window_context.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/main_window_account.h"
#include "app/test_support/startup_harness.h"
#include "bench/support/median.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

constexpr int kRuns = 3;
constexpr const char *kPassword = "pw-bench-2718";
// Long enough for the slowest book on a loaded machine; a book that takes longer fails.
constexpr qint64 kGiveUpMs = 300'000;

struct Book {
    const char *name;
    int peers;
    int tags;
    bool legacy = false;  // the server keeps no personal book: one whole document, tags uncoloured
};

json peersOf(const Book &book) {
    json peers = json::array();
    for (int i = 0; i < book.peers; ++i)
        peers.push_back({{"id", std::to_string(100000000 + i)}, {"alias", fmt::format("desk {}", i)},
                         {"username", "user"}, {"hostname", fmt::format("host-{}", i)}, {"platform", "Mac OS"},
                         {"hash", fmt::format("hash-{}", i)}, {"tags", json::array({fmt::format("tag-{}", i % 50)})}});
    return peers;
}

json tagsOf(const Book &book) {
    json tags = json::array();
    for (int i = 0; i < book.tags; ++i) tags.push_back({{"name", fmt::format("tag-{}", i)}, {"color", 4278190080u + i}});
    return tags;
}

// The legacy book as the server stores it: tags by name only, no colours.
json legacyDocumentOf(const Book &book) {
    json tags = json::array();
    for (int i = 0; i < book.tags; ++i) tags.push_back(fmt::format("tag-{}", i));
    return {{"tags", tags}, {"peers", peersOf(book)}, {"tag_colors", "{}"}};
}

json scenarioOf(const Book &book) {
    const json users = json::array({{{"name", "demo"}, {"password", kPassword}, {"user_pkid", "9"}}});
    if (book.legacy)
        return {{"users", users},
                {"scripted", json::array({{{"method", "POST"}, {"path", "/api/ab/personal"}, {"status", 404}, {"times", -1}}})},
                {"legacy_address_books", {{"demo", legacyDocumentOf(book)}}}};
    return {{"users", users},
            {"address_books", json::array({{{"guid", "book-demo"}, {"name", "My address book"}, {"owner", "demo"},
                                            {"personal", true}, {"peers", peersOf(book)}, {"tags", tagsOf(book)}}})}};
}

// The server's replies for the book as texts: its pages of peers, then its tag list.
std::vector<std::string> repliesOf(const Book &book) {
    if (book.legacy) return {json{{"data", legacyDocumentOf(book).dump()}}.dump()};
    const json peers = peersOf(book);
    std::vector<std::string> replies;
    for (int at = 0; at == 0 || at < book.peers; at += kListPageSize) {
        json data = json::array();
        for (int i = at; i < std::min(at + kListPageSize, book.peers); ++i) data.push_back(peers[static_cast<std::size_t>(i)]);
        replies.push_back(json{{"total", book.peers}, {"data", data}}.dump());
    }
    replies.push_back(tagsOf(book).dump());
    return replies;
}

// The replies read as the book reads them, without the window: JSON, then each peer.
void parse(const std::vector<std::string> &replies) {
    std::size_t peers = 0;
    for (const std::string &text : replies) {
        const nlohmann::ordered_json value = nlohmann::ordered_json::parse(text, nullptr, false);
        if (!value.is_object()) continue;
        // The legacy reply holds its document as a text, read in turn.
        if (value["data"].is_string()) {
            const nlohmann::ordered_json document = nlohmann::ordered_json::parse(value["data"].get<std::string>(), nullptr, false);
            if (document.is_object())
                for (const auto &item : document["peers"])
                    if (Peer::fromJson(item)) ++peers;
            continue;
        }
        for (const auto &item : value["data"])
            if (Peer::fromJson(item)) ++peers;
    }
    if (peers == 0 && replies.size() > 2) std::fprintf(stderr, "address book: no peer parsed\n");
}

bool turnUntil(const std::function<bool()> &done) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > kGiveUpMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

bool whole(const AbModel &ab, const Book &book) {
    return !ab.pullBusy && ab.current().initialized && ab.currentAbPeers().size() == static_cast<std::size_t>(book.peers) &&
           ab.currentAbTags().size() == book.tags;
}

struct Figures {
    double runMs = 0;
    double refreshMs = 0;
    double parseMs = 0;
};

// One run: the window's start to the book loaded, and a Refresh after it; none when the
// book did not come whole.
std::optional<std::pair<double, double>> runOnce(const Book &book) {
    StartupHarness harness;  // chooses the core's state folder, which the account writes
    MainWindowAccount account{scenarioOf(book)};
    // The harness keeps App's debug lines for tests; the product's figures go without them.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    QElapsedTimer clock;
    clock.start();
    QWidget *root = harness.start({}).root;
    if (!root || !MainWindowAccount::logInThroughHomePage(root, QStringLiteral("demo"), QString::fromLatin1(kPassword))) {
        std::fprintf(stderr, "address book: the window did not log in\n");
        return std::nullopt;
    }
    const std::shared_ptr<AbModel> ab = harness.context()->globalFFI()->abModel();
    if (!ab || !turnUntil([&] { return whole(*ab, book); })) return std::nullopt;
    drainPosted();
    const double runMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    clock.restart();
    bool refreshed = false;
    QCoro::connect(ab->pullAb(ForcePullAb::listAndCurrent, false), root, [&refreshed] { refreshed = true; });
    if (!turnUntil([&] { return refreshed && whole(*ab, book); })) return std::nullopt;
    drainPosted();
    return std::pair{runMs, static_cast<double>(clock.nsecsElapsed()) / 1e6};
}

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    const Book books[] = {{"1,000 peers", 1000, 0}, {"20,000 peers", 20000, 0}, {"30,000 tags", 0, 30000},
                          {"legacy book of 30,000 tags", 0, 30000, true}};
    std::vector<Figures> figures;
    for (const Book &book : books) {
        std::vector<double> runs;
        std::vector<double> refreshes;
        for (int run = 0; run < kRuns; ++run) {
            const auto times = runOnce(book);
            if (!times) {
                std::fprintf(stderr, "address book: the book of %s did not load whole\n", book.name);
                return 1;
            }
            runs.push_back(times->first);
            refreshes.push_back(times->second);
        }
        const auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        const std::vector<std::string> replies = repliesOf(book);
        figures.push_back({median(runs), median(refreshes), medianMs(kRuns, [&] { parse(replies); })});
        const Figures &f = figures.back();
        std::printf("address book: %s: start to loaded median %.0f ms (%.2fx the 1,000-peer book), Refresh %.0f ms, "
                    "parse of the replies alone %.1f ms\n",
                    book.name, f.runMs, figures[0].runMs > 0 ? f.runMs / figures[0].runMs : 0.0, f.refreshMs, f.parseMs);
        std::fflush(stdout);
    }
    return 0;
}
