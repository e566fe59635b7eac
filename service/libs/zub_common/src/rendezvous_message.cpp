/*
 * Turns envelopes into bytes and back with the protobuf library, and corrects one effect of its
 * decoding. parse_envelope lets the library decode the frame first, then walks the same bytes to
 * count how often the held member occurs. Only a repeated member is decoded again, from its last
 * occurrence. The walk copies nothing: its spans point into the caller's frame, which must stay
 * alive until parsing ends.
 */
#include "service/libs/zub_common/src/rendezvous_message.h"

#include <fmt/core.h>
#include <optional>

namespace zub_common {
namespace {

// A top-level field of an encoded envelope, found by walking the wire format.
struct FieldSpan {
    std::uint32_t number = 0;
    std::span<const std::uint8_t> payload;
};

// Takes seven bits per byte, lowest group first, and advances `in` past them: 0xAC 0x02 gives 44 +
// (2 << 7) = 300. Input that ends early, or a tenth byte that still has its top bit set, gives
// nullopt with those bytes already consumed.
std::optional<std::uint64_t> read_varint(std::span<const std::uint8_t> &in) {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
        const std::uint8_t byte = in.front();
        in = in.subspan(1);
        value |= std::uint64_t(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
}

// The length-delimited top-level fields in frame order; nullopt when the frame uses a
// form this walk does not follow (groups), in which case the library's result stands.
std::optional<std::vector<FieldSpan>> delimited_fields(std::span<const std::uint8_t> in) {
    std::vector<FieldSpan> fields;
    while (!in.empty()) {
        const auto tag = read_varint(in);
        if (!tag) return std::nullopt;
        // The low three bits are the wire type, the rest the field number: tag 0x12 is field 2,
        // type 2.
        const auto number = static_cast<std::uint32_t>(*tag >> 3);
        switch (*tag & 7) {
        case 0:
            // The value is dropped; reading it only moves the walk to the next tag.
            if (!read_varint(in)) return std::nullopt;
            break;
        case 1:
            if (in.size() < 8) return std::nullopt;
            in = in.subspan(8);
            break;
        case 5:
            if (in.size() < 4) return std::nullopt;
            in = in.subspan(4);
            break;
        case 2: {
            const auto length = read_varint(in);
            // Must come before first() and subspan(), whose behaviour is undefined for a length
            // beyond the span.
            if (!length || *length > in.size()) return std::nullopt;
            fields.push_back({number, in.first(*length)});
            in = in.subspan(*length);
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return fields;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_envelope(const RendezvousEnvelope &envelope) {
    std::vector<std::uint8_t> out(envelope.ByteSizeLong());
    // The buffer has exactly the size computed above; an envelope with no fields gives an empty
    // vector.
    if (!envelope.SerializeToArray(out.data(), static_cast<int>(out.size())))
        return std::unexpected(Error{"rendezvous envelope cannot be encoded"});
    return out;
}

Result<RendezvousEnvelope> parse_envelope(std::span<const std::uint8_t> frame) {
    RendezvousEnvelope envelope;
    if (!envelope.ParseFromArray(frame.data(), static_cast<int>(frame.size())))
        return std::unexpected(Error{fmt::format("rendezvous envelope of {} bytes does not decode", frame.size())});
    if (envelope.member_case() == RendezvousEnvelope::MEMBER_NOT_SET) return envelope;

    // The library merges a member that arrives twice; the server's protocol replaces it.
    const auto held = static_cast<std::uint32_t>(envelope.member_case());
    const auto fields = delimited_fields(frame);
    if (!fields) return envelope;
    const FieldSpan *last = nullptr;
    int seen = 0;
    for (const FieldSpan &field : *fields) {
        if (field.number != held) continue;
        last = &field;
        ++seen;
    }
    // With a single occurrence the library had nothing to merge, so its result is already right.
    if (seen < 2) return envelope;
    const google::protobuf::FieldDescriptor *descriptor = RendezvousEnvelope::descriptor()->FindFieldByNumber(held);
    // Gives the held member in place; it accepts message fields only, so the member must be one.
    google::protobuf::Message *member =
        envelope.GetReflection()->MutableMessage(&envelope, descriptor);
    // ParseFromArray clears the member before reading. If the first copy set only field 1 and the
    // last only field 2, the merged result had both, and now just field 2 remains.
    if (!member->ParseFromArray(last->payload.data(), static_cast<int>(last->payload.size())))
        return std::unexpected(Error{fmt::format("rendezvous envelope member {} does not decode", held)});
    return envelope;
}

void set_nat_probe_request(RendezvousEnvelope &envelope, NatProbeRequest request) {
    *envelope.mutable_nat_probe_request() = std::move(request);
}

std::string nat_type_name(std::int32_t value) {
    // NatType_Name gives an empty string for a number outside the enum, so such a value is shown
    // as its digits.
    if (!rendezvous::NatType_IsValid(value)) return fmt::format("{}", value);
    return rendezvous::NatType_Name(static_cast<NatType>(value));
}

}  // namespace zub_common
