#include "app/utils/log_redaction.h"

#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <array>

namespace {

using Json = nlohmann::ordered_json;

constexpr std::array kSecretKeys{"password", "connToken", "switch_uuid"};

bool isSecretKey(QStringView key) {
    return std::ranges::any_of(kSecretKeys, [&](const char *k) { return key.compare(QLatin1String(k), Qt::CaseInsensitive) == 0; });
}

}  // namespace

QStringList redactArgs(const QStringList &args) {
    QStringList out = args;
    for (qsizetype i = 0; i + 1 < out.size(); ++i) {
        if (out[i] == QLatin1String("--password") || out[i] == QLatin1String("--switch_uuid")) out[++i] = QString::fromLatin1(kRedacted);
    }
    return out;
}

Json redactJson(const Json &value) {
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto &[key, member] : value.items())
            out[key] = isSecretKey(QString::fromStdString(key)) && !member.is_null() ? Json(kRedacted) : redactJson(member);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json &item : value) out.push_back(redactJson(item));
        return out;
    }
    if (value.is_string()) {
        const std::string &text = value.get_ref<const std::string &>();
        if (text.empty() || text.front() != '{') return value;
        const Json inner = Json::parse(text, nullptr, false);
        if (inner.is_discarded() || !inner.is_object()) return value;
        return redactJson(inner).dump();
    }
    return value;
}

QString redactLink(const QString &link) {
    QUrl url(link);
    if (!url.isValid() || !url.hasQuery()) return link;
    QUrlQuery query(url);
    QList<std::pair<QString, QString>> items = query.queryItems(QUrl::FullyDecoded);
    bool changed = false;
    for (auto &[key, value] : items) {
        if (!isSecretKey(key)) continue;
        value = QString::fromLatin1(kRedacted);
        changed = true;
    }
    if (!changed) return link;
    query.setQueryItems(items);
    url.setQuery(query);
    return url.toString();
}
