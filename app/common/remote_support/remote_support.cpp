/*
 * Turns the support page's actions into requests and each outcome into a text to show, empty when
 * there is nothing to show. Verification sends two POSTs in turn: the second is built from the
 * first reply, so it goes out only after that reply was checked against this device's ID. The
 * agent link repeats one GET while no reply comes, and the release sends one GET and only logs its
 * outcome. These coroutines share no state but the AccountNetwork they are given, which can end
 * while they wait. The switch for incoming support stands apart and works on the options alone.
 */
#include "app/common/remote_support/remote_support.h"

#include "app/generated_bridge/bridge_generated.h"
#include "app/utils/json_depth.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include <map>

namespace {

Q_LOGGING_CATEGORY(lcSupport, "app.support")

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

const QString kStopService = QStringLiteral("stop-service");

// The fixed texts the support flows show, as they stand (not translated).
const QString kEnterCode = QStringLiteral("인증번호를 입력해주세요");
const QString kIdNotReady = QStringLiteral("ID가 준비되지 않았습니다");
const QString kInvalidCode = QStringLiteral("인증번호가 유효하지 않습니다");
const QString kNoCustomer = QStringLiteral("인증 실패: customer_id가 없습니다");
const QString kIdMismatch = QStringLiteral("인증 실패: ID가 일치하지 않습니다");
const QString kNoSession = QStringLiteral("인증 실패: 연결 정보를 확인할 수 없습니다");
const QString kBindRefused = QStringLiteral("인증 실패: 서버 오류");
const QString kVerifyError = QStringLiteral("인증 중 오류가 발생했습니다");
const QString kLinked = QStringLiteral("상담사 정보가 업데이트되었습니다");
const QString kLinkRefused = QStringLiteral("상담사 정보 업데이트 실패: ");
const QString kLinkTls = QStringLiteral("상담사 정보 업데이트 중 SSL 오류 발생");
const QString kLinkTimeout = QStringLiteral("상담사 정보 업데이트 중 타임아웃 발생");
const QString kLinkSocket = QStringLiteral("상담사 정보 업데이트 중 네트워크 오류 발생");
const QString kLinkOther = QStringLiteral("상담사 정보 업데이트 중 오류 발생: ");

// The pause after a failed attempt whose cause may pass (a handshake, the network).
constexpr int kPauseAfterFirstMs = 1000;
// Follows the second attempt. The third has no pause after it, so the pauses of one link add up to
// at most 3000 ms.
constexpr int kPauseAfterSecondMs = 2000;

// Removes blanks inside the text too, tabs and line ends included: "555 666 777" becomes
// "555666777".
QString withoutBlanks(QString text) {
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    return text;
}

// Without noquote, QDebug would put the text in quotation marks and escape characters in it.
void logLine(const QString &line) { qCDebug(lcSupport).noquote() << line; }

}  // namespace

// Both functions are taken by value, so the copies live in this coroutine's frame. A lambda
// coroutine reads its captures from its closure, which therefore has to last until its task is
// done.
QCoro::Task<std::expected<void, QString>> setRemoteSupportEnabled(bool enabled, ReadOptions readOptions,
                                                                   WriteOptions writeOptions) {
    const auto read = co_await readOptions();
    if (!read) co_return std::unexpected(read.error());
    // A discarded value is not an object, so the check below covers it together with valid JSON of
    // another form, such as [1]. In both cases nothing is written.
    const OrderedJson options = parseBoundedJsonOrDiscarded<OrderedJson>(read->toStdString());
    if (!options.is_object()) co_return std::unexpected(QStringLiteral("the options are not a JSON object"));
    // The map sorts the members by name, and the ordered object filled from it keeps that order,
    // so the written text does not depend on the order read. A "stop-service" already present is
    // replaced, not doubled.
    std::map<std::string, OrderedJson> members;
    for (const auto &[key, value] : options.items()) members[key] = value;
    members[kStopService.toStdString()] = enabled ? "N" : "Y";
    OrderedJson written = OrderedJson::object();
    for (auto &[key, value] : members) written[key] = std::move(value);
    co_return co_await writeOptions(QString::fromUtf8(jsonBody(written)));
}

// The writer holds a reference to the core, so the core must outlive the writer and its calls.
RemoteSupportWriter setRemoteSupportEnabled(bridge::HarbinetImpl &core) {
    return [&core](bool enabled) -> QCoro::Task<std::expected<void, QString>> {
        const auto written = co_await core.mainSetOption(kStopService, enabled ? QStringLiteral("N") : QStringLiteral("Y"));
        if (!written) co_return std::unexpected(written.error().toString());
        co_return std::expected<void, QString>();
    };
}

QString ownIdOf(const QString &field) { return withoutBlanks(field); }

// Expects the result of ownIdOf: a field of blanks alone would count as known here if they were
// not removed first. The placeholder keeps its dots through that step.
bool isKnownId(const QString &id) { return !id.isEmpty() && !id.contains(QStringLiteral("...")); }

// The texts are copies because the caller's may be gone once this has waited. The flag `alive` is
// shared, so it can still be read after the network itself has ended.
QCoro::Task<std::expected<VerifiedCode, QString>> verifyCertNo(AccountNetwork &network, QString typed, QString ownIdField,
                                                              std::function<bool()> stillAsked) {
    AccountNetwork *net = &network;
    const std::shared_ptr<bool> alive = net->alive;
    // Only the ends are trimmed, unlike the ID: " 482913 " is sent as "482913", but a blank inside
    // the code stays.
    const QString code = typed.trimmed();
    if (code.isEmpty()) co_return std::unexpected(kEnterCode);
    const QString ownId = ownIdOf(ownIdField);
    if (!isKnownId(ownId)) co_return std::unexpected(kIdNotReady);

    const QString verifyAt = supportAdminAddress() + QStringLiteral("/api/certno/verify");
    const OrderedJson asked{{"cert_code", code.toStdString()}, {"peer_id", ownId.toStdString()}};
    logLine(QStringLiteral("Velto CertNo Verify: POST %1").arg(loggedAddress(verifyAt)));
    const SupportResult verified = co_await supportRequest(
        *net, {HttpMethod::post, verifyAt, jsonBody(asked), {}, kVerifyTimeoutMs, SupportTimeout::wholeExchange});
    if (!verified) {
        logLine(QStringLiteral("Velto CertNo Verify: failed: %1").arg(verified.error().message));
        co_return std::unexpected(kVerifyError);
    }
    logLine(QStringLiteral("Velto CertNo Verify: status %1").arg(verified->status));
    // Any other status, 500 included, reads as an invalid code, and its body is not looked at. The
    // server's own message counts only with status 200.
    if (verified->status != 200) co_return std::unexpected(kInvalidCode);
    const auto reply = replyObject(*verified);
    if (!reply) {
        logLine(QStringLiteral("Velto CertNo Verify: the reply is not a JSON object"));
        co_return std::unexpected(kVerifyError);
    }
    const auto success = reply->find("success");
    // Only the JSON value true passes; the text "true" is refused. The type is tested first
    // because get<bool> throws on other types.
    if (success == reply->end() || !success->is_boolean() || !success->get<bool>()) {
        logLine(QStringLiteral("Velto CertNo Verify: refused"));
        const QString message = memberText(*reply, "message");
        co_return std::unexpected(message.isEmpty() ? kInvalidCode : message);
    }
    const QString customer = memberText(*reply, "customer_id");
    // A null velto_id counts as absent, and peer_id is judged instead. An empty velto_id is still
    // the one chosen, and then fails as a mismatch.
    const bool hasVeltoId = reply->contains("velto_id") && !reply->at("velto_id").is_null();
    const QString device = withoutBlanks(memberText(*reply, hasVeltoId ? "velto_id" : "peer_id"));
    const QString owner = withoutBlanks(memberText(*reply, "owner_velto_id"));
    const QString session = memberText(*reply, "session_id");
    const QString token = memberText(*reply, "connection_token");
    if (customer.isEmpty()) co_return std::unexpected(kNoCustomer);
    // Blanks are gone from both sides, so "555 666 777" in the reply matches "555666777". The
    // order of these three checks decides which text shows when several values are missing.
    if (device.isEmpty() || device != ownId) co_return std::unexpected(kIdMismatch);
    if (owner.isEmpty() || session.isEmpty() || token.isEmpty()) co_return std::unexpected(kNoSession);

    // With customer "a/b" and device 555666777 the path ends in "a%2Fb/555666777", so the slash
    // does not start a new segment.
    const QString bindAt = supportServiceAddress() + QStringLiteral("/api/agentnumupdate/") + supportSegment(customer) +
                           QLatin1Char('/') + supportSegment(device) + QStringLiteral("?agentid=0");
    const OrderedJson binding{{"session_id", session.toStdString()},
                              {"owner_velto_id", owner.toStdString()},
                              {"connection_token", token.toStdString()}};
    // `alive` is read first, so `stillAsked` is not called once the network has ended. An empty
    // function counts as still asked.
    if (!*alive || (stillAsked && !stillAsked())) {
        logLine(QStringLiteral("Velto CertNo: the page went before the binding, nothing bound"));
        co_return std::unexpected(kVerifyError);
    }
    logLine(QStringLiteral("Velto CertNo: binding POST %1").arg(loggedAddress(bindAt)));
    const SupportResult bound = co_await supportRequest(
        *net, {HttpMethod::post, bindAt, jsonBody(binding), {}, kVerifyTimeoutMs, SupportTimeout::wholeExchange});
    if (!bound) {
        logLine(QStringLiteral("Velto CertNo: binding failed: %1").arg(bound.error().message));
        co_return std::unexpected(kVerifyError);
    }
    logLine(QStringLiteral("Velto CertNo: binding status %1").arg(bound->status));
    if (bound->status != 200) co_return std::unexpected(kBindRefused);
    co_return VerifiedCode{customer};
}

// The address is built once, so every attempt goes to the same place. An empty result tells the
// caller to show nothing.
QCoro::Task<QString> agentNumUpdate(AccountNetwork &network, QString customer, QString device, QString agent) {
    AccountNetwork *net = &network;
    const std::shared_ptr<bool> alive = net->alive;
    UiTimers *timers = net->timers;
    const QString address = supportServiceAddress() + QStringLiteral("/api/agentnumupdate/") + supportSegment(customer) +
                            QLatin1Char('/') + supportSegment(device) + QStringLiteral("?agentid=") + supportSegment(agent);
    for (int attempt = 1; attempt <= kAgentLinkAttempts; ++attempt) {
        logLine(QStringLiteral("AgentNumUpdate: attempt %1 GET %2").arg(attempt).arg(loggedAddress(address)));
        const SupportResult reply = co_await supportRequest(
            *net, {HttpMethod::get, address, std::nullopt, {}, kAgentLinkTimeoutMs, SupportTimeout::untilStatusLine});
        // Any status ends the loop, so only failures without a usable reply are retried. A 404
        // appends its number to the refusal text.
        if (reply) {
            logLine(QStringLiteral("AgentNumUpdate: status %1 body %2").arg(reply->status).arg(QString::fromUtf8(reply->body.left(200))));
            co_return reply->status == 200 ? kLinked : kLinkRefused + QString::number(reply->status);
        }
        const SupportFailure &failure = reply.error();
        logLine(QStringLiteral("AgentNumUpdate: attempt %1 failed (%2): %3").arg(attempt).arg(failure.kindName, failure.message));
        // The network has ended, so `net` must not be used for another attempt.
        if (failure.kind == SupportFailureKind::closed) co_return QString();
        // A time-out has already used up its whole limit, so it is retried at once, as are the
        // remaining kinds.
        const bool pauses = failure.kind == SupportFailureKind::tls || failure.kind == SupportFailureKind::socket;
        if (attempt < kAgentLinkAttempts) {
            if (pauses) {
                const bool waited = co_await delay(*timers, attempt == 1 ? kPauseAfterFirstMs : kPauseAfterSecondMs);
                // The network may end during the pause. Leaving here keeps the next attempt from
                // using `net`.
                if (!waited || !*alive) co_return QString();
            }
            continue;
        }
        logLine(QStringLiteral("=== AgentNumUpdate END (all attempts failed) ==="));
        // The last attempt alone picks the text: two time-outs followed by a failed handshake show
        // the SSL text.
        switch (failure.kind) {
        case SupportFailureKind::tls: co_return kLinkTls;
        case SupportFailureKind::timeout: co_return kLinkTimeout;
        case SupportFailureKind::socket: co_return kLinkSocket;
        default: co_return kLinkOther + failure.kindName;
        }
    }
    // Reached only if kAgentLinkAttempts were below 1, since the last attempt returns in each
    // case.
    co_return QString();
}

// `net` is not touched after the wait, so no `alive` flag is needed here. A status other than 200
// is logged like any other.
QCoro::Task<> agentClose(AccountNetwork &net, QString customer, QString agent, QString ownIdField, int timeoutMs,
                         QString logPrefix) {
    const QString ownId = ownIdOf(ownIdField);
    QString address = supportServiceAddress() + QStringLiteral("/api/agentclose/") + supportSegment(customer) +
                      QLatin1Char('/') + supportSegment(agent);
    if (isKnownId(ownId)) address += QStringLiteral("?veltoid=") + supportSegment(ownId);
    logLine(QStringLiteral("%1: GET %2").arg(logPrefix, loggedAddress(address)));
    const SupportResult reply =
        co_await supportRequest(net, {HttpMethod::get, address, std::nullopt, {}, timeoutMs, SupportTimeout::wholeExchange});
    if (!reply) {
        logLine(QStringLiteral("%1 Error: %2").arg(logPrefix, reply.error().message));
        co_return;
    }
    logLine(QStringLiteral("%1: status %2 body %3").arg(logPrefix).arg(reply->status).arg(QString::fromUtf8(reply->body.left(200))));
}
