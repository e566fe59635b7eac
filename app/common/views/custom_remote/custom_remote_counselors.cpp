// The account's agents list: fetched on every refresh, it greets counsellors that connect
// and is the source of the direct remotes the view may connect to.
#include "app/common/views/custom_remote/custom_remote.h"
#include "app/common/views/custom_remote/custom_remote_json.h"

#include <QPointer>
#include <QUrl>

using custom_remote::memberInteger;
using nlohmann::json;

namespace {

// The list of a reply whose "code" is 1: "agents", else "data"; none at all is an empty
// list, a member that is no list is an error.
std::expected<std::vector<json>, QString> agentsOf(const json &reply) {
    // A null "agents" is treated like a missing one, so "data" gets its turn in both cases.
    auto list = reply.find("agents");
    if (list == reply.end() || list->is_null()) list = reply.find("data");
    std::vector<json> records;
    if (list == reply.end() || list->is_null()) return records;
    if (!list->is_array()) return std::unexpected(QStringLiteral("the agents list is no list"));
    for (const json &element : *list) {
        // An element that is no object is wrapped so that later code can rely on objects: the text
        // "A" becomes an agent_name of "A", and the number 7 becomes "7".
        if (element.is_object()) records.push_back(element);
        else records.push_back(json{{"agent_name", element.is_string() ? element.get<std::string>() : element.dump()}});
    }
    return records;
}

}  // namespace

// Loads the agents list, greets newcomers by comparing it with the previous list, then stores it
// and schedules the automatic connection from it. A failed or malformed reply leaves the previous
// list in place. Calls made while a fetch is running return at once.
QCoro::Task<> CustomRemoteView::_fetchCounselors() {
    if (_isFetchingCounselors) co_return;
    QPointer<CustomRemoteView> self(this);
    _isFetchingCounselors = true;
    const QString user = userName();
    const QString path = QStringLiteral("/api/") + supportSegment(user) + QStringLiteral("/agents");
    qCDebug(lcCustomRemote).noquote() << "Fetch Agents " + path;
    SupportResult result = co_await m_services.request({HttpMethod::get, m_services.serviceAddress + path, std::nullopt,
                                                        bearerHeaders(true), kRequestTimeoutMs});
    if (!self) co_return;
    if (!result) {
        qCDebug(lcCustomRemote).noquote() << "Fetch Agents Error: " + result.error().message;
    } else if (userName().isEmpty() || userName() != user) {
        // Another account's list.
    } else if (result->status == 401) {
        qCDebug(lcCustomRemote) << "Fetch Agents status 401";
        co_await _handleUnauthorized();
        if (!self) co_return;
    } else {
        qCDebug(lcCustomRemote).noquote() << "Fetch Agents status " + QString::number(result->status);
        const std::optional<json> parsed = result->status == 200 ? replyObject(*result) : std::nullopt;
        const json reply = parsed.value_or(json());
        const auto code = reply.is_object() ? reply.find("code") : json::const_iterator();
        if (result->status == 200 && !parsed) {
            qCDebug(lcCustomRemote) << "Fetch Agents Error: the reply is no JSON object";
        } else if (parsed && code != reply.end() && code->is_number() && code->get<double>() == 1) {
            auto records = agentsOf(reply);
            if (!records) {
                qCDebug(lcCustomRemote).noquote() << "Fetch Agents Error: " + records.error();
            } else {
                for (const json &record : *records) {
                    // With no previous list there is nothing to compare with; without this test
                    // the first fetch would greet everyone already connected.
                    if (memberText(record, "velto_id").isEmpty() || _counselors.empty()) continue;
                    const qint64 number = memberInteger(record, "agent_num").value_or(0);
                    // The old entry must also have had a velto_id, so an agent listed earlier
                    // without one is greeted once it appears. Records without agent_num all count
                    // as number 0 and so match one another.
                    const bool known = std::ranges::any_of(_counselors, [&](const json &old) {
                        return memberInteger(old, "agent_num").value_or(0) == number && !memberText(old, "velto_id").isEmpty();
                    });
                    if (known) continue;
                    const QString name = memberText(record, "agent_name");
                    toast((name.isEmpty() ? QStringLiteral("상담사") : name) + QStringLiteral("님이 접속하셨습니다!"));
                }
                // Has to be looked up before the records are moved into _counselors on the next
                // line, after which the local list must not be read.
                const QString readyId = _findReadyDirectRemoteId(*records);
                _counselors = std::move(*records);
                rebuildLater();
                if (!readyId.isEmpty()) _rememberDirectRemoteId(readyId);
                // Runs after the assignment so that the schedule is based on the new list.
                _scheduleDirectRemoteAutoConnect(_counselors);
            }
        }
    }
    _isFetchingCounselors = false;
}
