/*
 * Checks a remote user's credentials with the account server and reduces every outcome to one
 * small JSON object. verify and verifySecondFactor each build a body and an address, then hand
 * both to the static send, whose direct post yields a status and text for readVerificationReply.
 * That reader tests in a fixed order: status, JSON shape, server error, verification-only mark,
 * challenge, success. The client keeps nothing between the two steps, so the tfa_key of a
 * challenge has to come back as an argument.
 */
#include "app/account/remote_user_verification.h"
#include "app/utils/json_depth.h"

#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(lcVerify, "app.account.verify")

using Json = nlohmann::json;

constexpr int kOk = 200;

QString textOf(const Json &object, const char *key) {
    // A missing or null member reads as empty text, and a value that is no string is written out
    // as JSON: an error of 42 gives "42".
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    return QString::fromStdString(it->is_string() ? it->get<std::string>() : it->dump());
}

// Only the boolean true counts; 1 or "true" reads as false, so a loosely typed verification_only
// is not accepted.
bool isTrue(const Json &object, const char *key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

bool codeIs(const Json &object, int code) {
    const auto it = object.find("code");
    // Compared as a double, so 1 and 1.0 both match, while the text "1" does not.
    return it != object.end() && it->is_number() && it->get<double>() == code;
}

QString baseWithoutSlashes(QString base) {
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base;
}

}  // namespace

Json verificationFailure(const QString &message) { return {{"success", false}, {"message", message.toStdString()}}; }

Json readVerificationReply(int status, const QString &body, const QString &userName, bool allowChallenge) {
    if (status != kOk) return verificationFailure(QStringLiteral("서버 오류: %1").arg(status));
    const Json reply = parseBoundedJsonOrDiscarded<Json>(body.toStdString());
    if (reply.is_discarded() || !reply.is_object()) return verificationFailure(QStringLiteral("서버 응답을 해석할 수 없습니다."));
    const auto error = reply.find("error");
    // Any non-null error fails the check, even an empty one, whose text then comes from message or
    // the fixed sentence. Standing before the verification_only test, it lets the server's own
    // reason through: {"code":0,"message":"locked"} gives "locked" without the mark.
    if ((error != reply.end() && !error->is_null()) || codeIs(reply, 0)) {
        QString text = textOf(reply, "error");
        if (text.isEmpty()) text = textOf(reply, "message");
        if (text.isEmpty()) text = QStringLiteral("계정 확인에 실패했습니다.");
        return verificationFailure(text);
    }
    // A reply that could log the user in here is never used.
    const bool carriesTokens = reply.contains("access_token") || reply.contains("refresh_token") ||
                               reply.contains("accessToken") || reply.contains("refreshToken");
    if (!isTrue(reply, "verification_only") || carriesTokens)
        return verificationFailure(QStringLiteral("원격자 등록 확인을 위해 서버 업데이트가 필요합니다."));
    // After a second-factor post allowChallenge is false, so a repeated tfa_required skips this
    // branch, is turned down by the success test below and ends as a plain failure, even with code
    // 1.
    if (allowChallenge && isTrue(reply, "tfa_required")) {
        const auto key = reply.find("tfa_key");
        // The type test must precede get, which throws for anything but a string.
        if (key == reply.end() || !key->is_string() || key->get<std::string>().empty())
            return verificationFailure(QStringLiteral("2차 인증 키가 없습니다."));
        Json methods = Json::array();
        if (const auto list = reply.find("tfa_methods"); list != reply.end() && list->is_array())
            for (const Json &method : *list)
                if (method.is_object()) methods.push_back(method);
        const auto message = reply.find("tfa_message");
        return {{"success", false},
                {"tfa_required", true},
                {"tfa_key", *key},
                {"tfa_message", message == reply.end() || message->is_null() ? Json(nullptr) : Json(textOf(reply, "tfa_message").toStdString())},
                {"tfa_methods", methods}};
    }
    if (codeIs(reply, 1) && !isTrue(reply, "tfa_required")) {
        QString name;
        // The name falls back in steps: data.name, data.username, then the name the caller gave.
        if (const auto data = reply.find("data"); data != reply.end() && data->is_object()) {
            name = textOf(*data, "name");
            if (name.isEmpty()) name = textOf(*data, "username");
        }
        if (name.isEmpty()) name = userName;
        return {{"success", true}, {"name", name.toStdString()}};
    }
    return verificationFailure(QStringLiteral("계정 확인에 실패했습니다."));
}

QCoro::Task<Json> RemoteUserVerificationClient::verify(QString hostName, QString password, QString remoteId, QString userName) {
    // The ordered type keeps members as inserted; plain Json would sort them by key.
    nlohmann::ordered_json body;
    body["username"] = userName.toStdString();
    body["password"] = password.toStdString();
    body["remote_id"] = remoteId.toStdString();
    body["remote_hostname"] = hostName.toStdString();
    body["memo"] = "Remote user registration";
    QString url = baseWithoutSlashes(m_base) + QStringLiteral("/api/verify_remote_user");
    QByteArray bytes = QByteArray::fromStdString(body.dump());
    // This is no coroutine: m_base is read before it returns, and send takes its values by copy or
    // move. The waiting task therefore needs `m_net` alive, but not the client.
    return send(m_net, std::move(url), std::move(bytes), std::move(userName), true);
}

QCoro::Task<Json> RemoteUserVerificationClient::verifySecondFactor(QString code, QString tfaKey, QString userName) {
    nlohmann::ordered_json body;
    body["tfa_key"] = tfaKey.toStdString();
    body["tfa_code"] = code.toStdString();
    QString url = baseWithoutSlashes(m_base) + QStringLiteral("/api/verify_remote_user/2fa");
    QByteArray bytes = QByteArray::fromStdString(body.dump());
    return send(m_net, std::move(url), std::move(bytes), std::move(userName), false);
}

QCoro::Task<Json> RemoteUserVerificationClient::send(AccountNetwork &net, QString url, QByteArray body, QString userName,
                                                     bool allowChallenge) {
    // The body holds the remote user's password: only the address is logged.
    qCDebug(lcVerify).noquote() << "RemoteUserVerificationClient: POST " + url;
    const HttpHeaders headers = jsonHeaders();
    const auto reply = co_await directRequest(net, HttpMethod::post, url, headers, body, kTimeoutMs);
    // The cause, a passed timeout for example, goes to the debug log only; the caller gets one
    // fixed sentence.
    if (!reply) {
        qCDebug(lcVerify).noquote() << "RemoteUserVerificationClient: request failed - " + reply.error();
        co_return verificationFailure(QStringLiteral("원격자 계정 확인 중 오류가 발생했습니다. 다시 시도해 주세요."));
    }
    co_return readVerificationReply(reply->statusCode, reply->body, userName, allowChallenge);
}
