// One event of the session stream, of any name, into a session bundle's dispatcher, as the
// stream hands it over: the first byte picks the kind of window the bundle lives in (the
// handlers differ by kind), the rest is the event's text. The bundle has no window, so
// everything a handler would show goes to the logging defaults; what it starts (the core's
// answers, its timers) runs before the bundle ends, and the bundle ends cleanly after it.
#include <array>
#include <nlohmann/json.hpp>

#include "app/utils/json_depth.h"
#include "fuzz/app_support.h"
#include "fuzz/session_bench.h"
#include "fuzz/targets.h"

namespace harbinet_fuzz {
namespace {

constexpr std::array kRoles{DesktopType::remote, DesktopType::fileTransfer, DesktopType::viewCamera, DesktopType::portForward,
                            DesktopType::terminal, DesktopType::main, DesktopType::cm};

}  // namespace

int session_events(const std::uint8_t *data, std::size_t size) {
    InputReader in(data, size);
    const DesktopType role = kRoles[in.byte() % kRoles.size()];
    const std::string_view text = in.rest();
    // The stream drops a text that is not a JSON object, or one nested past the bound,
    // before the dispatcher sees it.
    auto event = parseBoundedJson(text);
    if (!event || !event->is_object()) return 0;
    SessionBench bench(role);
    bench.dispatch(std::move(*event));
    return 0;
}

}  // namespace harbinet_fuzz
