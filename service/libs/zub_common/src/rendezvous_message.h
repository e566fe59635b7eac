// The protocol-buffer envelope exchanged with the ID server: encoding, decoding and
// the one request the service builds. Plain functions, usable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "service/libs/zub_common/src/rendezvous.pb.h"
#include "service/libs/zub_common/src/error.h"

namespace zub_common {

using rendezvous::NatProbeRequest;
using rendezvous::NatProbeResponse;
using rendezvous::NatType;
using rendezvous::RendezvousEnvelope;
using rendezvous::ServerListUpdate;

// The held member's key and length, its fields, then any unknown fields.
Result<std::vector<std::uint8_t>> encode_envelope(const RendezvousEnvelope &envelope);

// Decodes one whole frame. When a frame carries several members the last one read is
// held, built afresh rather than merged into an earlier copy of the same member.
Result<RendezvousEnvelope> parse_envelope(std::span<const std::uint8_t> frame);

// Makes the request the held member, dropping whatever member was held before.
void set_nat_probe_request(RendezvousEnvelope &envelope, NatProbeRequest request);

// The name logs print for a stored NAT type ("UNKNOWN_NAT", "ASYMMETRIC", "SYMMETRIC").
std::string nat_type_name(std::int32_t value);

}  // namespace zub_common
