/*
 * Maps the portable-service union and the privacy-mode states to tagged JSON and back through name
 * tables, where a name's position is the variant index or the enum value. Readers turn a matched
 * name back into that position, and a failure is returned with the record's name wrapped round it.
 */
#include "service/src/ipc/portable_records.h"

#include <array>
#include <string_view>

namespace ipc {
namespace {

constexpr std::array<std::string_view, 11> kPortableServiceNames = {
    "Ping", "Pong", "AuthToken", "AuthResult", "ConnCount", "Mouse", "Pointer", "Key", "RequestStart", "WillClose",
    "CmShowElevation",
};
// Only the counts are compared: two swapped names would still compile and put the wrong tag on
// both records.
static_assert(std::variant_size_v<decltype(DataPortableService::value)> == kPortableServiceNames.size());

constexpr std::array<std::string_view, 3> kPrivacyModeStateNames = {"OffSucceeded", "OffByPeer", "OffUnknown"};

}  // namespace

Json write_json(const DataPortableService &service) { return write_tagged_union(service.value, kPortableServiceNames); }

Json write_json(PrivacyModeState state) {
    // OffByPeer has the value 1 and so picks the second name; the table must keep the order of the
    // enumerators.
    return Json{{"t", kPrivacyModeStateNames[static_cast<std::size_t>(state)]}};
}

Result<DataPortableService> read_data_portable_service(const Json &value, bool held) {
    auto service = read_tagged_union<decltype(DataPortableService::value)>(value, kPortableServiceNames, held);
    if (!service) return std::unexpected(service.error().wrap("portable service"));
    return Result<DataPortableService>(std::in_place, std::move(*service));
}

Result<PrivacyModeState> read_privacy_mode_state(const Json &value, bool held) {
    auto tag = read_tagged(value, kPrivacyModeStateNames, held);
    if (!tag) return std::unexpected(tag.error().wrap("privacy mode state"));
    if (auto unit = read_unit_content(tag->content); !unit) return std::unexpected(unit.error().wrap("privacy mode state"));
    return static_cast<PrivacyModeState>(tag->variant);
}

}  // namespace ipc
