/*
 * Turns an FS value into JSON and back by handing its variant and one name table, indexed by
 * variant position, to the shared tagged-union codec.
 */
#include "service/src/ipc/fs_records.h"

#include <array>
#include <string_view>

namespace ipc {
namespace {

// Must follow the order of the variant's alternatives; the assert below compares only the counts.
constexpr std::array<std::string_view, 14> kFsNames = {
    "ReadEmptyDirs", "ReadDir",     "RemoveDir",  "RemoveFile", "CreateDir",   "NewWrite",    "CancelWrite",
    "WriteBlock",    "WriteDone",   "WriteError", "WriteOffset", "CheckDigest", "SendConfirm", "Rename",
};
static_assert(std::variant_size_v<decltype(FS::value)> == kFsNames.size());

}  // namespace

Json write_json(const FS &fs) { return write_tagged_union(fs.value, kFsNames); }

Result<FS> read_fs(const Json &value, bool held) {
    auto fs = read_tagged_union<decltype(FS::value)>(value, kFsNames, held);
    if (!fs) return std::unexpected(fs.error().wrap("FS"));
    return FS{std::move(*fs)};
}

}  // namespace ipc
