// The host identity's process-wide pieces beyond its store: the key-pair cache, the ID
// derivation and the background saves of new key pairs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/libs/zub_common/src/config_records.h"

namespace zub_common {

// The pair is filled once per process, or replaced by a synchronisation that brings a new
// pair, which then keeps the pair it replaced: a copy of the service settings made before
// the change still holds secrets sealed under it.
struct KeyPairCache {
    std::mutex mutex;
    std::optional<KeyPair> pair;
    std::optional<KeyPair> replaced;
};
inline KeyPairCache KEY_PAIR_CACHE;

// The ID a new device takes: the host name when the built-in setting asks for it, else a
// number from the first network interface's hardware address.
std::optional<std::string> generate_device_id();
// Bytes 3 to 6 of a six-byte hardware address, big-endian, low 29 bits, in decimal.
std::optional<std::string> device_id_from_link_address(const std::vector<unsigned char> &address);

// The key pair the stored secrets were sealed under before a synchronisation replaced it;
// none while no synchronisation did in this process.
std::optional<KeyPair> replaced_key_pair();

// Seals what the service settings store sealed (PIN, proxy password, trusted devices) again,
// from the key of `from` to that of `to`, in memory and in the file.
void reseal_service_settings(const KeyPair &from, const KeyPair &to);

// Waits until every background save of a new key pair has finished (tests and shutdown).
void wait_for_background_saves();

// The host identity's file form of `copy` written under a lock the caller holds: the ID
// sealed into `enc_id`; the password sealed unless it is a credential record, or written
// as the file held it.
enum class PasswordForm { Seal, AsStored };
Result<void> write_host_config(Config copy, PasswordForm form = PasswordForm::Seal);

}  // namespace zub_common
