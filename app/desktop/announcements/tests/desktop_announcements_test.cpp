// The announcements over the home: the body's links, sizes and colours, and the layer
// against the local account server through the user model: its pace, the foreground, the
// hide-today request, and a layer that ends while the server has not answered.
#include "app/desktop/announcements/desktop_announcements.h"
#include "app/test_support/account_fixture.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(NoticeBody, WebAddressesAndParagraphLinks) {
    struct Case {
        QString text;
        bool web;
    };
    const Case addresses[] = {
        {QStringLiteral("https://example.test/a"), true}, {QStringLiteral("HTTP://example.test"), true},
        {QStringLiteral("ftp://example.test"), false},    {QStringLiteral("https://user@example.test"), false},
        {QStringLiteral("https:///path"), false},         {QStringLiteral("https://a b.test"), false},
        {QStringLiteral("https://a\\b.test"), false},     {QString(), false},
    };
    for (const Case &c : addresses) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(_webUri(c.text).has_value(), c.web);
    }
    // In parentheses and before a full stop: both stay plain text.
    const QString text = QStringLiteral("See (https://example.test/x). Or https://me@evil.test now");
    const auto links = paragraphLinks(text);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(text.mid(links[0].start, links[0].length), QStringLiteral("https://example.test/x"));
}

TEST(NoticeBody, BlocksSizesColoursAndTheFallBackBody) {
    const json notice{{"id", 3},
                      {"body", "plain"},
                      {"blocks", json::array({{{"kind", "text"}, {"text", "a"}, {"font_size", 11}},
                                              {{"kind", "text"}, {"text", "b"}, {"font_size", 12}},
                                              {{"kind", "text"}, {"text", "c"}, {"font_size", 40}},
                                              {{"kind", "text"}, {"text", "d"}, {"font_size", 41}, {"color", "#12abEF"}},
                                              {{"kind", "link"}, {"url", "https://example.test/l"}},
                                              {{"kind", "link"}, {"text", "nowhere"}, {"url", "mailto:x"}},
                                              {{"kind", "image"}, {"text", "no position"}}})}};
    NoticeOperations ops;
    QStringList opened;
    bool canOpen = false;
    ops.openUrl = [&](const QUrl &url) {
        opened.append(url.toString());
        return canOpen;
    };
    NoticeBody body(notice, ops, Qt::blue, Qt::red);
    const auto paragraphs = body.findChildren<QTextBrowser *>(QStringLiteral("noticeParagraph"));
    ASSERT_EQ(paragraphs.size(), 5);  // four texts and the link without an address
    EXPECT_EQ(paragraphs[0]->font().pixelSize(), NoticeBody::kBaseSize) << "11 is ignored";
    EXPECT_EQ(paragraphs[1]->font().pixelSize(), 12);
    EXPECT_EQ(paragraphs[2]->font().pixelSize(), 40);
    EXPECT_EQ(paragraphs[3]->font().pixelSize(), NoticeBody::kBaseSize) << "41 is ignored";
    EXPECT_EQ(paragraphs[3]->document()->begin().begin().fragment().charFormat().foreground().color(), QColor(0x12, 0xab, 0xef));
    EXPECT_EQ(paragraphs[4]->toPlainText(), QStringLiteral("nowhere"));
    auto *link = body.findChild<QPushButton *>(QStringLiteral("noticeLink"));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->text(), QStringLiteral("https://example.test/l")) << "a link without text shows its address";
    link->click();
    EXPECT_EQ(body.error(), QStringLiteral("기본 브라우저에서 링크를 열 수 없습니다."));
    canOpen = true;
    link->click();
    EXPECT_TRUE(body.error().isEmpty());
    EXPECT_EQ(opened.size(), 2);

    // Blocks that make no part: the body instead.
    NoticeBody fallBack(json{{"id", 4}, {"body", "plain https://example.test"}, {"blocks", json::array({{{"kind", "video"}}})}}, ops,
                        Qt::blue, Qt::red);
    const auto shown = fallBack.findChildren<QTextBrowser *>(QStringLiteral("noticeParagraph"));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0]->toPlainText(), QStringLiteral("plain https://example.test"));
}

// A link whose address fails the check links nothing of its text; a colour with a final
// newline is no colour; a link's "&" shows as written.
TEST(NoticeBody, ABadLinkAColourWithANewlineAndAnAmpersand) {
    const json notice{{"id", 3},
                      {"blocks", json::array({{{"kind", "link"}, {"text", "see https://example.test/x"}, {"url", "ftp://x"}},
                                              {{"kind", "text"}, {"text", "a"}, {"color", "#12abEF\n"}},
                                              {{"kind", "link"}, {"text", "R&D"}, {"url", "https://example.test/rd"}}})}};
    NoticeBody body(notice, NoticeOperations{}, Qt::blue, Qt::red);
    const auto paragraphs = body.findChildren<QTextBrowser *>(QStringLiteral("noticeParagraph"));
    ASSERT_EQ(paragraphs.size(), 2);
    EXPECT_EQ(paragraphs[0]->toPlainText(), QStringLiteral("see https://example.test/x"));
    for (QTextBlock block = paragraphs[0]->document()->begin(); block.isValid(); block = block.next())
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
            EXPECT_FALSE(fragment.fragment().charFormat().isAnchor()) << "no link in the text of a bad link";
    EXPECT_NE(paragraphs[1]->document()->begin().begin().fragment().charFormat().foreground().color(), QColor(0x12, 0xab, 0xef));
    auto *link = body.findChild<QPushButton *>(QStringLiteral("noticeLink"));
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->shortcut().isEmpty()) << "no Alt+D";
    QAction shown(link->text());
    EXPECT_EQ(shown.iconText(), QStringLiteral("R&D")) << "shown with its ampersand";
}

// The answer, once it is in; the layer resumes with it before the count is read again.
QCoro::Task<AnnouncementsResult> counted(QCoro::Task<AnnouncementsResult> answer, int *answered) {
    AnnouncementsResult result = co_await std::move(answer);
    ++*answered;
    co_return result;
}

class Announcements : public AccountFixture {
protected:
    static json scenario() {
        json s = AccountFixture::defaultScenario();
        s["announcements"] = {{"today", "2026-12-27"},
                              {"notices", json::array({{{"id", "5"}, {"title", "text id"}, {"body", "never"}},
                                                       {{"id", 6}, {"title", "gone"}, {"body", "x"}, {"withdrawn", true}},
                                                       {{"id", 7}, {"title", "Maintenance"}, {"body", "Tonight"}},
                                                       {{"id", 8}, {"title", "Second"}, {"body", "Later"}}})}};
        return s;
    }
    Announcements() : AccountFixture(scenario()) {
        user = makeModel(false);
        logIn(*user, QStringLiteral("demo"), QStringLiteral("pw-demo-7731"));
    }

    AnnouncementOperations ops() {
        AnnouncementOperations o;
        UserModel *model = user.get();
        // Counted as asked and as answered, so that a test sees at once whether a refresh
        // ran, and knows when the layer has taken its answer.
        o.loader = [model, asked = &loads, answered = &answers](QString name) {
            ++*asked;
            return counted(model->desktopAnnouncements(std::move(name)), answered);
        };
        o.hider = [model](QString name, qint64 id, QString day) { return model->hideDesktopAnnouncement(std::move(name), id, std::move(day)); };
        o.imageLoader = [model](QString name, qint64 id, qint64 position) {
            return model->desktopAnnouncementImage(std::move(name), id, position);
        };
        return o;
    }
    // The layer over a home, both in a window of their own.
    std::unique_ptr<QWidget> layer(const QString &name) {
        auto frame = std::make_unique<QWidget>();
        frame->resize(800, 600);
        auto *home = new QWidget(frame.get());
        home->resize(800, 600);
        new DesktopAnnouncements(home, name, ops(), timers);
        frame->show();
        return frame;
    }
    int gets() const { return server->count("GET", "/api/desktop/announcements"); }
    static DesktopAnnouncements *of(QWidget *frame) { return frame->findChild<DesktopAnnouncements *>(QStringLiteral("DesktopAnnouncements")); }
    QString title(QWidget *frame) const {
        auto *label = frame->findChild<QLabel *>(QStringLiteral("announcementTitle"));
        return label && of(frame)->cardShown() ? label->text() : QString();
    }

    std::unique_ptr<UserModel> user;
    int loads = 0;
    int answers = 0;
};

TEST_F(Announcements, PaceForegroundAndHideToday) {
    auto frame = layer(QStringLiteral("demo"));
    DesktopAnnouncements *shown = of(frame.get());
    ASSERT_TRUE(settle([&] { return shown->cardShown(); }));
    EXPECT_EQ(title(frame.get()), QStringLiteral("Maintenance")) << "a text id and a withdrawn notice are skipped";
    // As wide as it may be, as high as its lines: no blank band above, between or below them.
    QWidget *card = frame->findChild<QWidget *>(QStringLiteral("announcementCard"));
    QWidget *content = frame->findChild<QWidget *>(QStringLiteral("announcementCardContent"));
    auto *confirmButton = frame->findChild<QPushButton *>(QStringLiteral("announcementConfirm"));
    ASSERT_TRUE(card && content && confirmButton);
    drainPosted();
    EXPECT_EQ(card->width(), DesktopAnnouncements::kCardMaxWidth);
    EXPECT_EQ(card->height(), content->sizeHint().height());
    EXPECT_LE(content->height() - 1 - confirmButton->geometry().bottom(), DesktopAnnouncements::kCardPadding + 1);
    EXPECT_LE(frame->findChild<QLabel *>(QStringLiteral("announcementTitle"))->y(), 3 * DesktopAnnouncements::kCardPadding);
    EXPECT_EQ(gets(), 1);
    EXPECT_EQ(loads, 1);
    // With a notice shown: 5 s.
    timers.advance(4'999);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(gets(), 1);
    timers.advance(1);
    EXPECT_EQ(loads, 2);
    ASSERT_TRUE(settle([&] { return gets() == 2; }));

    // Blurred: the card goes and nothing is asked; back in front: at once, the box kept.
    shown->findChild<QCheckBox *>(QStringLiteral("announcementHideToday"))->setChecked(true);
    shown->setForeground(false);
    EXPECT_FALSE(shown->cardShown());
    timers.advance(DesktopAnnouncements::kIdleRefreshMs * 2);
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(gets(), 2);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the hidden card goes
    shown->setForeground(true);
    ASSERT_TRUE(settle([&] { return gets() == 3 && shown->cardShown(); }));
    EXPECT_TRUE(shown->findChild<QCheckBox *>(QStringLiteral("announcementHideToday"))->isChecked());

    // The ticked confirmation tells the server the day; the next notice follows at once.
    shown->findChild<QPushButton *>(QStringLiteral("announcementConfirm"))->click();
    ASSERT_TRUE(settle([&] { return title(frame.get()) == QStringLiteral("Second"); }));
    const auto hides = server->requests();
    const auto hide = std::ranges::find(hides, std::string("/api/desktop/announcements/7/hide-today"), &account_server::LoggedRequest::path);
    ASSERT_NE(hide, hides.end());
    EXPECT_EQ(hide->status, 204);
    EXPECT_EQ(hide->bodyMembers, std::vector<std::string>{"day"});
    // Confirmed without the box: nothing is sent, and the refresh that follows finds none left.
    EXPECT_FALSE(shown->findChild<QCheckBox *>(QStringLiteral("announcementHideToday"))->isChecked());
    shown->findChild<QPushButton *>(QStringLiteral("announcementConfirm"))->click();
    const int before = gets();
    ASSERT_TRUE(settle([&] { return gets() == before + 1; }));
    EXPECT_FALSE(shown->cardShown());
    EXPECT_EQ(server->count("POST", "/api/desktop/announcements/8/hide-today"), 0);

    // Without a notice: 60 s, and again 60 s after that.
    ASSERT_TRUE(settle([&] { return answers == loads; })) << "the refresh has its answer";
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const int asked = loads;
        timers.advance(59'999);
        EXPECT_EQ(loads, asked);
        timers.advance(1);
        EXPECT_EQ(loads, asked + 1);
        ASSERT_TRUE(settle([&] { return gets() == before + 1 + round && answers == loads; }));
        EXPECT_FALSE(shown->cardShown());
    }
}

// The card is modal to the home: the home is disabled under it (no focus, no key, out
// of the accessibility tree's active part), Tab stays in the card, and the home is
// itself again once the notice is confirmed.
TEST_F(Announcements, TheCardHoldsTheFocusAwayFromTheHome) {
    auto frame = std::make_unique<QWidget>();
    frame->resize(800, 600);
    auto *home = new QWidget(frame.get());
    home->resize(800, 600);
    auto *field = new QLineEdit(home);
    field->setObjectName(QStringLiteral("homeField"));
    auto *layerView = new DesktopAnnouncements(home, QStringLiteral("demo"), ops(), timers);
    frame->show();
    frame->activateWindow();
    field->setFocus();
    ASSERT_TRUE(settle([&] { return layerView->cardShown(); }));
    drainPosted();
    EXPECT_FALSE(home->isEnabled());
    EXPECT_FALSE(field->hasFocus());
    auto *confirmButton = frame->findChild<QPushButton *>(QStringLiteral("announcementConfirm"));
    ASSERT_NE(confirmButton, nullptr);
    QWidget *card = frame->findChild<QWidget *>(QStringLiteral("announcementCard"));
    for (int press = 0; press < 6; ++press) {
        QWidget *focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_TRUE(card->isAncestorOf(focused)) << press;
        QTest::keyClick(focused, press % 2 ? Qt::Key_Backtab : Qt::Key_Tab);
    }
    field->setFocus();
    EXPECT_FALSE(field->hasFocus()) << "the home takes no focus under the card";
    confirmButton->click();
    ASSERT_TRUE(settle([&] { return title(frame.get()) == QStringLiteral("Second"); }));
    EXPECT_FALSE(home->isEnabled()) << "the next notice holds it too";
    frame->findChild<QPushButton *>(QStringLiteral("announcementConfirm"))->click();
    ASSERT_TRUE(settle([&] { return !layerView->cardShown(); }));
    EXPECT_TRUE(home->isEnabled());
}

TEST_F(Announcements, NobodyLoggedInAsksNothingAndALayerEndsDuringAWait) {
    const int others = timers.activeCount();  // the user model's own
    auto nobody = layer(QString());
    timers.advance(DesktopAnnouncements::kIdleRefreshMs * 3);
    EXPECT_EQ(loads, 0);
    EXPECT_EQ(gets(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(timers.activeCount(), others) << "no timer either";
    nobody.reset();

    server->script({.method = "GET", .path = "/api/desktop/announcements", .hold = true});
    auto waiting = layer(QStringLiteral("demo"));
    ASSERT_TRUE(settle([&] { return server->held("/api/desktop/announcements") == 1; }));
    waiting.reset();
    server->release("/api/desktop/announcements");
    ASSERT_TRUE(settle([&] { return server->held("/api/desktop/announcements") == 0; }));
    // The request's own deadline goes with its reply; the layer that is gone starts none.
    EXPECT_TRUE(settle([&] { return timers.activeCount() == others; }));
}

}  // namespace
