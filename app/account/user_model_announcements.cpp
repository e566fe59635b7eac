// The user model's announcement requests: each one is made for the account that its
// caller believes logged in, and its reply counts only while that account and its access
// token are still the stored ones.
#include "app/account/user_model.h"

#include "app/models/account_requests.h"
#include "app/utils/json_depth.h"

namespace {

using Json = nlohmann::json;

const QString kAccessToken = QStringLiteral("access_token");
const QString kAccountChanged = QStringLiteral("Account changed");
constexpr int kOk = 200;
constexpr int kNoContent = 204;
constexpr int kUnauthorized = 401;
constexpr int kForbidden = 403;

// The answer for "nothing to show": an object with an empty notices array, so a caller reads it
// the same way as a body from the server.
AnnouncementsReply noNotices() { return {Json{{"notices", Json::array()}}}; }

QString announcementPath(qint64 id) { return QStringLiteral("/api/desktop/announcements/%1").arg(id); }

}  // namespace

// Ends in one of three ways: the server's object, an empty notice list when the account does not
// match or is refused, or an error text. The name is taken by value because the coroutine still
// reads it after its waits.
QCoro::Task<AnnouncementsResult> UserModel::desktopAnnouncements(QString userName) {
    const QPointer<UserModel> self(this);
    const QString token = option(kAccessToken);
    if (userName.isEmpty() || userName != accountName.value() || token.isEmpty()) co_return noNotices();
    const QString base = co_await accountBaseNow();
    // self is tested first, since the other two tests read members of a model that may have been
    // destroyed during the wait.
    if (!self || userName != accountName.value() || option(kAccessToken) != token) co_return noNotices();
    const QString url = base + QStringLiteral("/api/desktop/announcements");
    const auto reply = co_await directRequest(net(), HttpMethod::get, url, bearerHeaders(token, JsonBody::no), std::nullopt,
                                              kAnnouncementsTimeoutMs);
    if (!self || userName != accountName.value() || option(kAccessToken) != token) co_return noNotices();
    if (!reply) co_return std::unexpected(QStringLiteral("Announcements unavailable"));
    // A refused token counts as having no notices, not as a failure: 401 gives an empty list,
    // while 500 gives the error below.
    if (reply->statusCode == kUnauthorized || reply->statusCode == kForbidden) co_return noNotices();
    if (reply->statusCode != kOk) co_return std::unexpected(QStringLiteral("Announcements unavailable"));
    // Text that is not JSON comes back discarded, and valid JSON of another shape, such as [], is
    // refused too: callers get an object or an error.
    Json body = parseBoundedJsonOrDiscarded<Json>(reply->body.toStdString());
    if (body.is_discarded() || !body.is_object()) co_return std::unexpected(QStringLiteral("Announcements unavailable"));
    co_return AnnouncementsReply{std::move(body)};
}

// Tells the server to hide one announcement for the day the caller names; day is sent as given,
// without a check of its form. Success is exactly 204, so a 200 is reported as an error.
QCoro::Task<std::expected<void, QString>> UserModel::hideDesktopAnnouncement(QString userName, qint64 id, QString day) {
    const QString token = option(kAccessToken);
    if (userName.isEmpty() || userName != accountName.value() || token.isEmpty()) co_return std::unexpected(kAccountChanged);
    const QPointer<UserModel> self(this);
    const QString base = co_await accountBaseNow();
    if (!self) co_return std::unexpected(kAccountChanged);
    const QString url = base + announcementPath(id) + QStringLiteral("/hide-today");
    const QByteArray body = QByteArray::fromStdString(Json{{"day", day.toStdString()}}.dump());
    const auto reply =
        co_await directRequest(net(), HttpMethod::post, url, bearerHeaders(token, JsonBody::yes), body, kAnnouncementsTimeoutMs);
    if (!reply || reply->statusCode != kNoContent) co_return std::unexpected(QStringLiteral("Could not hide announcement"));
    co_return std::expected<void, QString>();
}

// Fetches one picture by its position within the announcement: id 7 and position 2 ask for
// /api/desktop/announcements/7/images/2.
QCoro::Task<AnnouncementImageResult> UserModel::desktopAnnouncementImage(QString userName, qint64 id, qint64 position) {
    const QString token = option(kAccessToken);
    if (userName.isEmpty() || userName != accountName.value() || token.isEmpty()) co_return std::unexpected(kAccountChanged);
    const QPointer<UserModel> self(this);
    const QString base = co_await accountBaseNow();
    if (!self) co_return std::unexpected(kAccountChanged);
    const QString url = base + announcementPath(id) + QStringLiteral("/images/%1").arg(position);
    // ReplyBody::bytes asks for the raw body, which is read from bodyBytes below and not from the
    // text field.
    const auto reply = co_await directRequest(net(), HttpMethod::get, url, bearerHeaders(token, JsonBody::no), std::nullopt,
                                              kAnnouncementImageTimeoutMs, ReplyBody::bytes);
    // Unlike the notice list, a changed account is an error here, as there is no empty image to
    // return.
    if (!self || !reply || reply->statusCode != kOk || userName != accountName.value() || option(kAccessToken) != token)
        co_return std::unexpected(QStringLiteral("Announcement image unavailable"));
    co_return AnnouncementImage{reply->bodyBytes};
}
