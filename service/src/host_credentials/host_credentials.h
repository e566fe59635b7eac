// The host-credential migration: the permanent password and every connection password of
// the registration list become credential records under the host salt. Runs once on the
// runtime of the IPC server of the empty postfix; its hashing goes to the blocking pool.
#pragma once

#include <utility>  // Boost 1.74 awaitable.hpp needs std::exchange declared first

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>

#include "service/libs/zub_common/src/error.h"

namespace rizarureved {

// `before_store` runs between the upgrade and the store of the list (tests use it to change
// the list meanwhile). Failures are logged; nothing is retried.
boost::asio::awaitable<void> migrate_host_credentials(boost::asio::thread_pool &workers,
                                                      std::function<void()> before_store = {});

}  // namespace rizarureved
