// How views that read the account server keep replies of an earlier account or view
// state out (AccountRequestScope), and repeat a read once after the session recovered
// from a refused token (readAccountApi). UI thread only.
#pragma once

#include "app/account/timer_wait.h"
#include "app/utils/ui_timer.h"

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <memory>

class AccountRequestScope {
public:
    // Whether any of the three changed; a change starts a new generation.
    bool update(const QString &accountName, const QString &accountPkid, int loginSerial);
    bool accepts(int generation, const QString &accountName, const QString &accountPkid, int loginSerial) const;
    int generation() const { return m_generation; }

private:
    QString m_name;
    QString m_pkid;
    int m_serial = 0;
    int m_generation = 0;
};

inline constexpr int kAccountReadTimeoutMs = 15'000;

template <class R>
using AccountRead = std::expected<R, QString>;

// The read's result, or a failure once `timeoutMs` has passed without one.
template <class R>
QCoro::Task<AccountRead<R>> readWithin(UiTimers &timers, int timeoutMs, QCoro::Task<AccountRead<R>> read) {
    const auto outcome = std::make_shared<SharedOutcome<AccountRead<R>>>();
    const Deadline deadline(timers, timeoutMs, [outcome, timeoutMs] {
        outcome->set(std::unexpected(QStringLiteral("no answer within %1 ms").arg(timeoutMs)));
    });
    // The read runs on by itself; whichever comes first is the answer.
    [](QCoro::Task<AccountRead<R>> pending, std::shared_ptr<SharedOutcome<AccountRead<R>>> out) -> QCoro::Task<> {
        out->set(co_await std::move(pending));
    }(std::move(read), outcome);
    co_return co_await *outcome;
}

template <class R>
struct AccountApiRead {
    QString initialToken;
    std::function<QCoro::Task<AccountRead<R>>(QString token)> read;
    std::function<bool()> isCurrent;
    std::function<bool(const R &)> isUnauthorized;
    std::function<QString()> currentToken;
    std::function<QCoro::Task<>()> recover;
};

// Reads once; when that read is refused as unauthorized and the caller still wants it,
// lets the session recover (unless another request already renewed the token) and
// reads once more with the token stored then. Never a third read.
template <class R>
QCoro::Task<AccountRead<R>> readAccountApi(UiTimers &timers, AccountApiRead<R> a) {
    AccountRead<R> first = co_await readWithin<R>(timers, kAccountReadTimeoutMs, a.read(a.initialToken));
    if (!first || !a.isCurrent() || !a.isUnauthorized(*first)) co_return first;
    if (a.currentToken() == a.initialToken) co_await a.recover();
    if (!a.isCurrent()) co_return first;
    const QString token = a.currentToken();
    if (token.isEmpty() || token == a.initialToken) co_return first;
    co_return co_await readWithin<R>(timers, kAccountReadTimeoutMs, a.read(token));
}
