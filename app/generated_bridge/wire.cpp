/*
 * Resolves the core library's entries by name and wraps the lists its allocators return. Lookups
 * go through address(), which keeps hits in m_slots and puts the entry's name before a failure's
 * reason. The list makers share allocate(), which gets its allocator through function() and so
 * through that same cache.
 */
#include "app/generated_bridge/wire.h"

#include <dlfcn.h>
#include <limits>

namespace bridge {

SymbolLookup processSymbols() {
    return [](const char *name) -> std::expected<void *, QString> {
        // Clears an error left by an earlier call, so that the text read after dlsym belongs to
        // this lookup.
        dlerror();
        void *address = dlsym(RTLD_DEFAULT, name);
        if (address) return address;
        const char *why = dlerror();
        return std::unexpected(why ? QString::fromLocal8Bit(why) : QStringLiteral("undefined symbol: %1").arg(name));
    };
}

HarbinetImplWire::HarbinetImplWire(SymbolLookup lookup) : m_lookup(std::move(lookup)) {}

HarbinetImplWire HarbinetImplWire::unbound(QString reason) {
    return HarbinetImplWire([reason](const char *) -> std::expected<void *, QString> { return std::unexpected(reason); });
}

std::expected<void *, QString> HarbinetImplWire::address(const std::string &name) {
    if (const auto it = m_slots.find(name); it != m_slots.end()) return it->second;
    auto found = m_lookup(name.c_str());
    if (!found) return std::unexpected(QStringLiteral("%1: %2").arg(QString::fromStdString(name), found.error()));
    // A null address is refused before it reaches m_slots, so function() does not hand out a null
    // entry.
    if (!*found) return std::unexpected(QStringLiteral("%1: found at the null address").arg(QString::fromStdString(name)));
    m_slots.emplace(name, *found);
    return *found;
}

template <class List> Encoded<List *> HarbinetImplWire::allocate(const char *entry, std::size_t count) {
    // Tested before the cast: 2147483648 would turn negative as an int32_t.
    if (count > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        return std::unexpected(QStringLiteral("%1 items do not fit one argument buffer").arg(count));
    auto allocator = function<List *(int32_t)>(entry);
    if (!allocator) return std::unexpected(allocator.error());
    // Owned before it is checked, so the early return below does not drop a bare pointer.
    WireBuffer<List *> owned((*allocator)(static_cast<int32_t>(count)));
    List *list = owned.get();
    if (!list || (count && !list->ptr))
        return std::unexpected(QStringLiteral("%1 gave no buffer for %2 items").arg(QString::fromLatin1(entry)).arg(count));
    return owned;
}

Encoded<wire_uint_8_list *> HarbinetImplWire::newUint8List(std::size_t count) {
    return allocate<wire_uint_8_list>("new_uint_8_list_0", count);
}

Encoded<wire_StringList *> HarbinetImplWire::newStringList(std::size_t count) {
    return allocate<wire_StringList>("new_StringList_0", count);
}

Encoded<wire_int_32_list *> HarbinetImplWire::newInt32List(std::size_t count) {
    return allocate<wire_int_32_list>("new_int_32_list_0", count);
}

}  // namespace bridge
