// The wire layer: finds the core library's entries by name in the process's own symbol
// table, on first use, and keeps each found address for the window's lifetime. Owned by
// the platform layer; UI thread only.
#pragma once

#include <QString>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <unordered_map>

#include "app/generated_bridge/bridge_types.h"
#include "contract/wire_buffers.h"

namespace bridge {

// Name to address, or the lookup facility's reason for not finding it.
using SymbolLookup = std::function<std::expected<void *, QString>(const char *name)>;

// The process's own symbol table: the host loaded the core library into it already.
SymbolLookup processSymbols();

class HarbinetImplWire {
public:
    explicit HarbinetImplWire(SymbolLookup lookup);
    // A wire layer that finds nothing: every entry fails with this reason.
    static HarbinetImplWire unbound(QString reason);

    // The entry's address, looked up on the first call. A failed lookup is not kept, so
    // the next call looks again. The error names the entry.
    std::expected<void *, QString> address(const std::string &name);

    template <class Fn> std::expected<Fn *, QString> function(const std::string &name) {
        auto found = address(name);
        if (!found) return std::unexpected(found.error());
        return reinterpret_cast<Fn *>(*found);
    }

    // The core library's allocators. A count that a 32-bit field cannot hold is refused.
    Encoded<wire_uint_8_list *> newUint8List(std::size_t count);
    Encoded<wire_StringList *> newStringList(std::size_t count);
    Encoded<wire_int_32_list *> newInt32List(std::size_t count);

private:
    template <class List> Encoded<List *> allocate(const char *entry, std::size_t count);

    SymbolLookup m_lookup;
    std::unordered_map<std::string, void *> m_slots;
};

}  // namespace bridge
