#include "app/utils/log_redaction.h"

#include "app/utils/json_depth.h"

#include <QUrl>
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
        // A JSON text may start with blanks, and a list may hold the maps with secrets.
        const auto first = text.find_first_not_of(" \t\r\n");
        if (first == std::string::npos || (text[first] != '{' && text[first] != '[')) return value;
        const auto inner = parseBoundedJson<Json>(text);
        // Past the bound nothing shows that the text holds no secret.
        if (!inner && inner.error() != kNotJson) return Json(kRedacted);
        if (!inner || !inner->is_structured()) return value;
        return redactJson(*inner).dump();
    }
    return value;
}

// Works on the text as written, so that a link no URL parser accepts (a blank in the
// peer ID, a stray percent sign) still loses its secrets.
QString redactLink(const QString &link) {
    const qsizetype queryStart = link.indexOf(u'?');
    if (queryStart < 0) return link;
    qsizetype queryEnd = link.indexOf(u'#', queryStart);
    if (queryEnd < 0) queryEnd = link.size();
    QStringList pairs = link.mid(queryStart + 1, queryEnd - queryStart - 1).split(u'&');
    for (QString &pair : pairs) {
        const qsizetype equals = pair.indexOf(u'=');
        const QString key = QUrl::fromPercentEncoding(pair.left(equals < 0 ? pair.size() : equals).toUtf8());
        if (equals >= 0 && isSecretKey(key)) pair = pair.left(equals + 1) + QString::fromLatin1(kRedacted);
    }
    return link.left(queryStart + 1) + pairs.join(u'&') + link.mid(queryEnd);
}

QString loggedBody(const QString &body) {
    if (body.size() <= kLoggedBodyChars) return body;
    return body.left(kLoggedBodyChars) + QStringLiteral("... (%1 characters)").arg(body.size());
}
