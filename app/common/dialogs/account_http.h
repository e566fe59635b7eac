// The account server calls the session dialogs make: the audit-note update, the
// device-registration check, and the HTTP service under them. The bearer token travels
// only over https: an http address is used as https, any other is refused. Every request
// has a time limit and the reply size cap of the account client (http_service.h). One
// per window, owned by its start-up; UI thread only.
#pragma once

#include "app/account/account_address.h"
#include "app/models/account_requests.h"
#include "app/models/device_register_service.h"
#include "app/utils/ui_timer.h"

#include <QByteArray>
#include <QMap>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

struct HttpResponse {
    int status = 0;
    QByteArray body{};
};

class AccountHttp {
public:
    // A request that has no whole answer by then fails: a stalled server must not hold a
    // dialog that waits for it (the password dialog waits for the registration check).
    static constexpr int kRequestTimeoutMs = 15'000;

    // accessToken: the local option "access_token"; timers: the window's, which must
    // outlive this client.
    AccountHttp(std::function<QString()> accessToken, UiTimers &timers);
    // Requests still in flight are aborted: their callers resume with an error.
    ~AccountHttp();
    AccountHttp(const AccountHttp &) = delete;
    AccountHttp &operator=(const AccountHttp &) = delete;

    // The certificates the window trusts (tests add their own authority).
    void setSslConfiguration(QSslConfiguration configuration) { m_ssl = std::move(configuration); }

    // The bearer header of the current token, with the JSON content type for a JSON body.
    HttpHeaders getHttpHeaders(JsonBody body = JsonBody::no) const;

    // The whole address with the query, the bearer token and a JSON content type.
    QCoro::Task<std::expected<HttpResponse, QString>> get(QString address, QUrlQuery query);
    QCoro::Task<std::expected<HttpResponse, QString>> put(QString address, QString path, QByteArray body,
                                                          HttpHeaders headers);
    QCoro::Task<std::expected<HttpResponse, QString>> post(QString address, QString path, QByteArray body,
                                                           HttpHeaders headers);
    // The whole address as given, made https.
    QCoro::Task<std::expected<HttpResponse, QString>> request(QByteArray verb, QString address, QByteArray body,
                                                              HttpHeaders headers);

private:
    QCoro::Task<std::expected<HttpResponse, QString>> send(QByteArray verb, QString address, QString path,
                                                           QByteArray body, HttpHeaders headers);
    QCoro::Task<std::expected<HttpResponse, QString>> sendTo(QByteArray verb, QUrl url, QByteArray body, HttpHeaders headers);

    std::function<QString()> m_accessToken;
    UiTimers &m_timers;
    QSslConfiguration m_ssl = QSslConfiguration::defaultConfiguration();
    struct LaterDelete {
        void operator()(QObject *object) const { object->deleteLater(); }
    };
    std::unique_ptr<QNetworkAccessManager, LaterDelete> m_network{new QNetworkAccessManager};
};

// The window's HTTP service as the device-registration client's requests: only `send`
// is used; nobody is logged in as far as it knows.
class AccountHttpRequests final : public AccountRequests {
public:
    explicit AccountHttpRequests(AccountHttp &http) : m_http(http) {}
    QCoro::Task<AccountReplyResult> send(AccountVerb verb, QString url, HttpHeaders headers, std::optional<QString> body) override;
    QString userName() const override { return {}; }
    QString userPkid() const override { return {}; }
    QString networkError() const override { return {}; }
    bool isWithinLoginProtection() const override { return false; }
    QCoro::Task<bool> recoverUnauthorized() override { co_return false; }
    std::expected<nlohmann::ordered_json, QString> readDevice(const nlohmann::json &) const override {
        return std::unexpected(QStringLiteral("not read here"));
    }
    std::expected<AccessibleUser, QString> readUser(const nlohmann::json &) const override {
        return std::unexpected(QStringLiteral("not read here"));
    }
    std::expected<QString, QString> readDeviceGroup(const nlohmann::json &) const override {
        return std::unexpected(QStringLiteral("not read here"));
    }

private:
    AccountHttp &m_http;
};

// PUT {guid, note} to the audit address; the outcome is only logged, by the GUID and the
// note's length.
QCoro::Task<> updateAuditNoteByGuid(AccountHttp &http, QString apiServer, QString guid, QString note);
