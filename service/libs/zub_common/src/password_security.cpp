/*
 * Seals secret text into a versioned base64 form for storage and opens it again. stored_secret_box
 * does the cryptography with libsodium, under a key taken from the platform UUID that ioreg
 * prints, or from a key pair when that cannot be read. sealed_box_of decides by form whether a
 * text is sealed, and open_with then sorts it into plain, opened or held sealed; the public
 * functions build on these two. Sealed text that does not open is handed back unchanged, so a
 * value sealed under another key is not lost.
 */
#include "service/libs/zub_common/src/password_security.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "service/libs/zub_common/src/config_records.h"
#include "service/libs/zub_common/src/log.h"
#include "service/libs/zub_common/src/text.h"

// POSIX leaves this declaration to the program; run_and_capture passes the environment on to its
// child.
extern char **environ;

namespace zub_common {

namespace {

constexpr std::string_view kLog = "zub_common::password_security";
constexpr const char *kIoregPath = HARBINET_IOREG_PATH;

// The same nonce for every value, so a value seals to the same text each time; the key
// differs per machine, and the box's authenticator catches a text sealed elsewhere.
constexpr std::array<unsigned char, crypto_secretbox_NONCEBYTES> kNonce = {
    0x5a, 0x75, 0x62, 0x2d, 0x73, 0x74, 0x6f, 0x72, 0x65, 0x64, 0x2d, 0x73,
    0x65, 0x63, 0x72, 0x65, 0x74, 0x2d, 0x6e, 0x6f, 0x6e, 0x63, 0x65, 0x31,
};

// For a blank followed by "AB-12" in quotes, first is 2 and the last kept position is 6, so 6 - 2
// + 1 = 5 characters remain. Once a first character is found a last one exists too, so only first
// needs the npos test.
std::string_view trim_blanks_and_quotes(std::string_view text) {
    constexpr std::string_view kStrip = " \t\r\n\"";
    const std::size_t first = text.find_first_not_of(kStrip);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kStrip) - first + 1);
}

// Returns what the program wrote to standard output. The arguments are taken by value because argv
// points into their buffers, which must last until the spawn.
Result<std::string> run_and_capture(const char *program, std::vector<std::string> arguments) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return fail(fmt::format("pipe: {}", std::strerror(errno)));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate does not carry the close-on-exec flag, so the child keeps it as standard
    // output while the original pipe ends close in the child.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program));
    for (std::string &argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // By its full path: a tool of that name planted earlier on PATH must not choose the key.
    const int spawned = ::posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
    // The parent's write end must be closed before reading: while it stays open, the read loop
    // would never see the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        // posix_spawn returns the error number instead of setting errno.
        return fail(fmt::format("{}: {}", program, std::strerror(spawned)));
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    // Waiting comes after the pipe is drained, because a child with more output than the pipe
    // holds would block and never exit. The wait also releases the ended child's process entry.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return text;
}

}  // namespace

// The first line with both the name and an equals sign wins: from "IOPlatformUUID" = "AB-12" the
// part after the sign is trimmed to AB-12.
Result<std::string> read_platform_uuid() {
    auto output = run_and_capture(kIoregPath, {"-rd1", "-c", "IOPlatformExpertDevice"});
    if (!output) return std::unexpected(output.error());
    std::string_view rest = *output;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // A last line without a newline leaves rest empty, which ends the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.find("IOPlatformUUID") == std::string_view::npos) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        return std::string(trim_blanks_and_quotes(line.substr(equals + 1)));
    }
    return fail("No matching IOPlatformUUID in `ioreg -rd1 -c IOPlatformExpertDevice` command.");
}

std::string base64_encode(const unsigned char *bytes, std::size_t size) {
    // The encoded length counts a terminating zero: 17 bytes need 24 characters, so 25 are
    // reserved and the last is cut off again.
    std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating zero
    return text;
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
    // Four characters decode to at most three bytes; the extra 3 cover an incomplete last group.
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char *end = nullptr;
    // Given an end pointer, sodium_base642bin stops at the first foreign character and still
    // reports success, so only the comparison of end turns away text with something trailing.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

// The key source is chosen anew on each call: the UUID, then `given`, then the host's current
// pair. So `given` has no effect where the UUID can be read.
Result<std::vector<unsigned char>> stored_secret_box(const std::vector<unsigned char> &input, BoxDirection direction,
                                                     const KeyPair *given) {
    // A repeated sodium_init returns 1, so only a negative result is a failure.
    if (sodium_init() < 0) return fail("crypto initialization failed");
    std::array<unsigned char, crypto_secretbox_KEYBYTES> key{};
    // On a machine whose UUID cannot be read the key follows the host's key pair; the
    // reader's error says nothing worth a log line.
    if (auto uuid = read_platform_uuid()) {
        // The key holds 32 bytes and a UUID is written with 36 characters, so its first 32
        // characters are used.
        std::memcpy(key.data(), uuid->data(), std::min(uuid->size(), key.size()));
        sodium_memzero(uuid->data(), uuid->size());
    } else if (given != nullptr) {
        std::memcpy(key.data(), given->second.data(), std::min(given->second.size(), key.size()));
    } else {
        KeyPair pair = Config::current_key_pair();
        std::memcpy(key.data(), pair.second.data(), std::min(pair.second.size(), key.size()));
        sodium_memzero(pair.first.data(), pair.first.size());
    }
    std::vector<unsigned char> output;
    // Stays -1 when the input to open is shorter than an authenticator, so that case fails like a
    // box that does not open.
    int outcome = -1;
    if (direction == BoxDirection::Seal) {
        // The authenticator adds 16 bytes: 5 bytes seal to 21, and opening those 21 gives 5 back.
        output.resize(input.size() + crypto_secretbox_MACBYTES);
        outcome = crypto_secretbox_easy(output.data(), input.data(), input.size(), kNonce.data(), key.data());
    } else if (input.size() >= crypto_secretbox_MACBYTES) {
        output.resize(input.size() - crypto_secretbox_MACBYTES);
        outcome = crypto_secretbox_open_easy(output.data(), input.data(), input.size(), kNonce.data(), key.data());
    }
    sodium_memzero(key.data(), key.size());
    if (outcome != 0) return fail(direction == BoxDirection::Seal ? "sealing failed" : "box did not open");
    return output;
}

namespace {

// Text counts as sealed only with the version prefix, valid base64 after it and a large enough
// box; the callers treat anything else as plain.
std::optional<std::vector<unsigned char>> sealed_box_of(std::string_view text) {
    if (text.size() < 3 || !text.starts_with(kStoredSecretVersion)) return std::nullopt;
    auto box = base64_decode(text.substr(kStoredSecretVersion.size()));
    // An empty value is never sealed, so a real box holds more than its authenticator.
    if (!box || box->size() <= crypto_secretbox_MACBYTES) return std::nullopt;
    return box;
}

}  // namespace

// Judges the form only: a box that would not open under this machine's key still gives true.
bool has_stored_secret_form(std::string_view text) { return sealed_box_of(text).has_value(); }

namespace {

// Plain text comes back as it is, with needs_store set unless it is empty, so that the caller can
// write it back sealed.
OpenedSecret open_with(std::string_view text, std::string_view current_version, const KeyPair *pair) {
    OpenedSecret result{std::string(text), false, !text.empty()};
    const auto sealed = sealed_box_of(text);
    if (!sealed) return result;
    auto plain = stored_secret_box(*sealed, BoxDirection::Open, pair);
    if (!plain) {
        // Sealed under the other key: writing it back, or sealing it again, would lose it.
        result.needs_store = false;
        result.held_sealed = true;
        return result;
    }
    result.text = utf8_replacing_invalid(std::string_view(reinterpret_cast<const char *>(plain->data()), plain->size()));
    sodium_memzero(plain->data(), plain->size());
    result.opened = true;
    // The box was sealed in the kStoredSecretVersion form, so a caller working with another
    // version is told to store the value again.
    result.needs_store = current_version != kStoredSecretVersion;
    return result;
}

}  // namespace

OpenedSecret open_stored_secret(std::string_view text, std::string_view current_version) {
    return open_with(text, current_version, nullptr);
}

OpenedSecret open_stored_secret_under(std::string_view text, const KeyPair &pair) {
    return open_with(text, kStoredSecretVersion, &pair);
}

// The pairs matter only where the UUID cannot be read; otherwise both steps use the same key. If
// opening or sealing fails, or the secret is empty, the input is returned, so the stored value is
// kept.
std::string reseal_stored_secret(std::string_view text, const KeyPair &from, const KeyPair &to) {
    OpenedSecret opened = open_stored_secret_under(text, from);
    if (!opened.opened || opened.text.empty()) return std::string(text);
    auto sealed = stored_secret_box(std::vector<unsigned char>(opened.text.begin(), opened.text.end()),
                                    BoxDirection::Seal, &to);
    sodium_memzero(opened.text.data(), opened.text.size());
    if (!sealed) return std::string(text);
    return fmt::format("{}{}", kStoredSecretVersion, base64_encode(sealed->data(), sealed->size()));
}

// `field` only names the value in the warning; the result is that of open_stored_secret.
OpenedSecret open_stored_field(std::string_view text, std::string_view field) {
    OpenedSecret opened = open_stored_secret(text);
    if (opened.held_sealed) log_warn(kLog, "The stored {} does not open with this machine's key; kept as stored", field);
    return opened;
}

Result<std::string> seal_stored_secret(std::string_view text, std::string_view version, std::size_t max_chars) {
    // Opening first tells sealed text from plain, so that no second seal is laid over the first.
    // Both sealed cases return before the length check, which is meant for plain characters and
    // would otherwise count the longer base64 text.
    const OpenedSecret already = open_stored_secret(text, version);
    if (already.opened) {
        log_error(kLog, "Duplicate encryption!");
        return std::string(text);
    }
    if (already.held_sealed) return std::string(text);
    if (utf8_length(text) > max_chars) return fail(fmt::format("value is longer than {} characters", max_chars));
    // Empty text and other versions are returned unsealed, but still only after the length check.
    if (version != kStoredSecretVersion || text.empty()) return std::string(text);
    auto sealed = stored_secret_box(std::vector<unsigned char>(text.begin(), text.end()), BoxDirection::Seal);
    if (!sealed) return std::unexpected(sealed.error());
    return fmt::format("{}{}", kStoredSecretVersion, base64_encode(sealed->data(), sealed->size()));
}

}  // namespace zub_common
