// One decoder per result type word: each checks that the core library's value has the
// result's kind and converts it into App's own value, or fails with a type error.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "app/generated_bridge/bridge_types.h"

namespace bridge {

template <class T> using Decoder = Result<T> (*)(const runtime::Value &);

Result<void> decodeUnit(const runtime::Value &value);  // no result: the value is ignored
Result<QString> decodeString(const runtime::Value &value);
Result<std::optional<QString>> decodeOptString(const runtime::Value &value);
Result<bool> decodeBool(const runtime::Value &value);
Result<std::optional<bool>> decodeOptBool(const runtime::Value &value);
Result<int32_t> decodeI32(const runtime::Value &value);
Result<std::optional<int32_t>> decodeOptI32(const runtime::Value &value);
Result<int64_t> decodeI64(const runtime::Value &value);
Result<uint64_t> decodeUsize(const runtime::Value &value);
Result<double> decodeF64(const runtime::Value &value);
Result<QStringList> decodeStringList(const runtime::Value &value);
Result<std::optional<QList<int32_t>>> decodeOptInt32List(const runtime::Value &value);
// [0, text], [1, display] or [2, display, gpuTexture]; any other tag fails with "unreachable".
Result<EventToUI> decodeEventToUI(const runtime::Value &value);

}  // namespace bridge
