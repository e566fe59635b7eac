#include "service/src/host_credentials/host_credentials.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/libs/zub_common/src/config.h"
#include "service/libs/zub_common/src/log.h"
#include "service/libs/zub_common/src/passwords.h"
#include "service/libs/zub_common/src/registration_list.h"

namespace rizarureved {

namespace {

namespace asio = boost::asio;
using zub_common::Result;

constexpr std::string_view kLog = "rizarureved::host_credentials";

// The work as a coroutine of its own; a plain function, because a coroutine lambda's
// captures die with the lambda object while its frame lives on.
template <class T, class F>
asio::awaitable<Result<T>> call(F work) {
    co_return work();
}

// Runs `work` on a blocking worker and resumes on the caller's executor; a worker that
// ends by an exception is an error value.
template <class T, class F>
asio::awaitable<Result<T>> run_on_blocking_worker(asio::thread_pool &workers, F work) {
    // This Boost has no as_tuple token: the worker's exception is caught here, once.
    try {
        co_return co_await asio::co_spawn(workers, call<T, F>(std::move(work)), asio::use_awaitable);
    } catch (const std::exception &error) {
        co_return zub_common::fail(fmt::format("blocking worker failed: {}", error.what()));
    }
}

asio::awaitable<Result<void>> migrate(asio::thread_pool &workers, const std::function<void()> &before_store) {
    auto convert = [] { return zub_common::convert_host_password(); };
    auto converted = co_await run_on_blocking_worker<void>(workers, convert);
    if (!converted) co_return converted;
    const std::string salt = zub_common::Config::current_salt();
    if (!zub_common::Config::salt_is_persisted(salt)) co_return zub_common::fail("host salt could not be persisted");
    const std::string list = zub_common::get_registration_list();
    if (list.empty()) co_return Result<void>{};
    // Named, not a temporary inside the co_await: GCC 12 destroys such temporaries twice.
    auto upgrade = [list, salt] { return zub_common::upgrade_registration_list(list, salt); };
    auto upgraded = co_await run_on_blocking_worker<std::string>(workers, std::move(upgrade));
    if (!upgraded) co_return std::unexpected(upgraded.error());
    if (*upgraded == list) co_return Result<void>{};
    if (before_store) before_store();
    co_return zub_common::store_registration_list(list, *upgraded);
}

}  // namespace

asio::awaitable<void> migrate_host_credentials(asio::thread_pool &workers, std::function<void()> before_store) {
    const auto outcome = co_await migrate(workers, before_store);
    if (!outcome)
        zub_common::log_warn(kLog, "Credential migration deferred; previous credentials retained: {}",
                             outcome.error().message);
}

}  // namespace rizarureved
