/*
 * Opens a connection to a target through an HTTP, HTTPS or SOCKS5 proxy and returns it as a framed
 * stream. parse_proxy_url turns proxy text into a Proxy; Proxy::connect then opens TCP to the
 * proxy, runs the SOCKS5 handshake or a CONNECT exchange (inside TLS for HTTPS), and hands over
 * the stream with any tunnel bytes that were read along with the reply. These exchanges run under
 * a Deadline that closes the socket, so its expiry is checked before their result is used. For
 * HTTPS, the TLS stack and certificate choice that worked go into TlsCaches and steer later
 * connections.
 */
#include "service/libs/zub_common/src/proxy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <sodium.h>

#include "service/libs/zub_common/src/log.h"
#include "service/libs/zub_common/src/tls.h"

namespace zub_common {
namespace {

using boost::system::error_code;
using TlsStream = asio::ssl::stream<tcp::socket>;

constexpr std::string_view kLog = "zub_common::proxy";
// Limits the bytes of the reply head alone; tunnel data that arrives in the same read is not
// counted.
constexpr std::size_t kMaxResponseHeader = 4096;
constexpr std::size_t kMaxResponseFields = 16;
constexpr std::size_t kIoBuffer = 8192;
// Used when a socks5 URL names no port; default_port knows nothing of that scheme.
constexpr std::uint16_t kSocks5DefaultPort = 1080;

std::unexpected<ProxyError> fail(ProxyError::Kind kind, std::string detail = {}) {
    return std::unexpected(ProxyError{kind, std::move(detail)});
}

// The parts of a URL this module looks at, read as the WHATWG URL syntax reads them.
struct Url {
    std::string scheme;
    std::string username;
    // Absent for "user@host" but present and empty for "user:@host"; parse_proxy_url makes
    // credentials only when it is present.
    std::optional<std::string> password;
    std::optional<std::string> host;     // IPv6 hosts keep their brackets
    std::optional<std::uint16_t> port;   // absent when it is the scheme's default
    // Goes into error details. Where the URL has an authority part, this text is rebuilt without
    // the user name and password.
    std::string serialized;
};

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// Special schemes follow stricter rules below: they need a host, accept backslashes as slashes,
// and have their host lower-cased.
bool is_special(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

// User information is kept percent-encoded, as the URL syntax writes it.
std::string encode_userinfo(std::string_view text) {
    // '%' is not in the set, so an escape already present is not encoded twice: "%40" stays "%40",
    // while a raw "@" becomes "%40".
    static constexpr std::string_view kEncoded = " \"#<>?`{}/:;=@[\\]^|";
    std::string out;
    for (const unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F || kEncoded.find(static_cast<char>(c)) != std::string_view::npos)
            out += fmt::format("%{:02X}", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

// Returns the host in the form the URL keeps, or the reason it is refused. A bracketed host must
// hold a valid IPv6 address and keeps its brackets; a host of a non-special scheme such as socks5
// keeps its case and may be empty, which parse_url then records as no host.
std::expected<std::string, std::string> parse_host(std::string_view host, bool special) {
    if (host.starts_with('[')) {
        if (!host.ends_with(']')) return std::unexpected("invalid IPv6 address");
        error_code ec;
        asio::ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), ec);
        if (ec) return std::unexpected("invalid IPv6 address");
        return std::string(host);
    }
    static constexpr std::string_view kForbidden = " #/:<>?@[\\]^|";
    for (const unsigned char c : host) {
        if (c <= 0x20 || c == 0x7F || kForbidden.find(static_cast<char>(c)) != std::string_view::npos ||
            (special && c == '%'))
            return std::unexpected("invalid domain character");
        // No conversion of international names is done here, so raw non-ASCII bytes are refused
        // for special schemes.
        if (special && c >= 0x80) return std::unexpected("invalid international domain name");
    }
    if (!special) return std::string(host);
    if (host.empty()) return std::unexpected("empty host");
    std::string lower(host);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string_view last = std::string_view(lower).substr(lower.rfind('.') == std::string::npos
                                                                     ? 0
                                                                     : lower.rfind('.') + 1);
    if (!last.empty() && std::ranges::all_of(last, [](unsigned char c) { return std::isdigit(c); })) {
        error_code ec;
        asio::ip::make_address_v4(lower, ec);
        if (ec) return std::unexpected("invalid IPv4 address");
    }
    return lower;
}

// Splits the text from left to right: scheme, user information, host, port, and the remaining
// path. It first trims spaces and control characters at both ends. The result is text only;
// nothing is resolved here.
std::expected<Url, std::string> parse_url(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])) ||
        !std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), [](unsigned char c) {
            return std::isalnum(c) || c == '+' || c == '-' || c == '.';
        }))
        return std::unexpected("relative URL without a base");
    Url url;
    url.scheme = std::string(text.substr(0, colon));
    std::ranges::transform(url.scheme, url.scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string_view rest = text.substr(colon + 1);
    const bool special = is_special(url.scheme);
    if (special) {
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    } else if (rest.starts_with("//")) {
        rest.remove_prefix(2);
    } else {
        url.serialized = url.scheme + ":" + std::string(rest);  // an opaque path: no host
        return url;
    }
    const auto end = rest.find_first_of(special ? "/?#\\" : "/?#");
    std::string_view authority = rest.substr(0, end);
    const std::string_view path = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    // The last '@' ends the user information, so a password may itself contain one; the first ':'
    // within it divides name from password, so a password may contain that too.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        const auto split = userinfo.find(':');
        url.username = encode_userinfo(userinfo.substr(0, split));
        if (split != std::string_view::npos) url.password = encode_userinfo(userinfo.substr(split + 1));
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    // The search for the port starts after the closing bracket, since the colons inside an IPv6
    // address are not port separators. In "[::1]:1080" the bracket is at index 4, the colon found
    // is at 5, and the host stays "[::1]".
    const auto close = authority.starts_with('[') ? authority.find(']') : 0;
    if (close == std::string_view::npos) return std::unexpected("invalid IPv6 address");
    if (const auto port_colon = authority.find(':', close); port_colon != std::string_view::npos) {
        host = authority.substr(0, port_colon);
        port = authority.substr(port_colon + 1);
    }
    // A colon with nothing after it, as in "proxy:", counts as no port.
    if (!port.empty()) {
        unsigned value = 0;
        const auto [stop, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The number must use up the whole text and fit in 16 bits: "80a" and "70000" are both
        // refused.
        if (ec != std::errc{} || stop != port.data() + port.size() || value > 65535)
            return std::unexpected("invalid port number");
        if (default_port(url.scheme) != value) url.port = static_cast<std::uint16_t>(value);
    }
    auto parsed_host = parse_host(host, special);
    if (!parsed_host) return std::unexpected(parsed_host.error());
    if (!parsed_host->empty()) url.host = *parsed_host;
    url.serialized = url.scheme + "://" + *parsed_host + (url.port ? fmt::format(":{}", *url.port) : "") +
                     std::string(path.empty() && special ? "/" : path);
    return url;
}

// Keeps two failures apart: text that is no URL gives UrlParseScheme, and a URL without a host
// gives UrlBadScheme. parse_proxy_url makes its second try only after the first kind.
std::expected<Url, ProxyError> parse_with_host(std::string_view text) {
    auto url = parse_url(text);
    if (!url) return fail(ProxyError::Kind::UrlParseScheme, url.error());
    if (!url->host) return fail(ProxyError::Kind::UrlBadScheme, url->serialized);
    return std::move(*url);
}

// Address parsing and name resolution take the bare IPv6 text, so "[::1]" becomes "::1"; other
// hosts pass through unchanged.
std::string strip_brackets(std::string_view host) {
    if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
    return std::string(host);
}

// host_port of an HTTP(S) proxy: a bracketed IPv6 host is not cut at its first colon.
std::pair<std::string, std::optional<std::uint16_t>> split_host_port(std::string_view host_port) {
    // An opening bracket that is never closed leaves no port to find, and the whole text is
    // returned as the host.
    const auto close = host_port.starts_with('[') ? host_port.find(']') : 0;
    const auto colon = close == std::string_view::npos ? std::string_view::npos : host_port.find(':', close);
    if (colon == std::string_view::npos) return {strip_brackets(host_port), std::nullopt};
    const std::string_view port = host_port.substr(colon + 1);
    std::uint16_t value = 0;
    const auto [stop, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    std::optional<std::uint16_t> parsed;
    // A port that is empty, out of range or followed by other characters comes back as absent,
    // while the host is still returned; Proxy::connect then uses the default port.
    if (!port.empty() && ec == std::errc{} && stop == port.data() + port.size()) parsed = value;
    return {strip_brackets(host_port.substr(0, colon)), parsed};
}

std::string base64(std::string_view text) {
    // The length libsodium gives includes a terminating NUL, which is cut off again below: "a:b"
    // needs 5 bytes and yields the 4 characters "YTpi".
    std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char *>(text.data()), text.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

bool is_token(unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Bytes from 0x80 up are allowed; control characters other than tab are not.
bool is_field_text(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

// Reads one line ending at '\n' (the CR is optional, as HTTP parsers allow).
std::optional<std::string_view> take_line(std::string_view &text) {
    const auto nl = text.find('\n');
    // Without a newline the text is left untouched, which lets the caller tell a missing line from
    // an empty one.
    if (nl == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

// The status of an HTTP/1.x response head with at most kMaxResponseFields fields.
std::expected<int, ProxyError> parse_response_status(std::string_view text) {
    while (text.starts_with("\r\n") || text.starts_with('\n')) text.remove_prefix(text.front() == '\n' ? 1 : 2);
    auto status_line = take_line(text);
    if (!status_line || status_line->empty()) return fail(ProxyError::Kind::NoHttpCode);
    std::string_view line = *status_line;
    // Nine characters are needed for the version and the space after it: in "HTTP/1.1 200 OK"
    // index 7 is the minor version digit and index 8 the space. Any minor digit is accepted.
    if (!line.starts_with("HTTP/1.") || line.size() < 9 || !std::isdigit(static_cast<unsigned char>(line[7])) ||
        line[8] != ' ')
        return fail(ProxyError::Kind::HttpParseError, "invalid HTTP version");
    line.remove_prefix(9);
    if (line.size() < 3 ||
        !std::all_of(line.begin(), line.begin() + 3, [](unsigned char c) { return std::isdigit(c); }))
        return fail(ProxyError::Kind::HttpParseError, "invalid status");
    // The three characters are known to be digits by now, so "407" gives 400 + 0 + 7.
    const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    line.remove_prefix(3);
    // The code must end after three digits: "200" alone and "200 OK" pass, "2000" does not. The
    // reason text may be missing.
    if (!line.empty() && line.front() != ' ') return fail(ProxyError::Kind::HttpParseError, "invalid status");
    if (!std::ranges::all_of(line, [](unsigned char c) { return is_field_text(c); }))
        return fail(ProxyError::Kind::HttpParseError, "invalid token");
    std::size_t fields = 0;
    for (;;) {
        auto field = take_line(text);
        if (!field) return fail(ProxyError::Kind::HttpParseError, "invalid new line");
        // Only an empty line completes the head, so a head that breaks off earlier is an error
        // even when its status line was good.
        if (field->empty()) return code;
        // The count goes up before the test, so 16 fields pass and the seventeenth is refused.
        if (++fields > kMaxResponseFields) return fail(ProxyError::Kind::HttpParseError, "too many headers");
        const auto colon = field->find(':');
        if (colon == 0 || colon == std::string_view::npos ||
            !std::all_of(field->begin(), field->begin() + static_cast<std::ptrdiff_t>(colon),
                         [](unsigned char c) { return is_token(c); }))
            return fail(ProxyError::Kind::HttpParseError, "invalid header name");
        if (!std::all_of(field->begin() + static_cast<std::ptrdiff_t>(colon) + 1, field->end(),
                         [](unsigned char c) { return is_field_text(c); }))
            return fail(ProxyError::Kind::HttpParseError, "invalid header value");
    }
}

// A TLS peer that drops the connection without the closing TLS message gives stream_truncated; it
// is treated like an ordinary end of stream.
bool is_end_of_stream(const error_code &ec) {
    return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

Error io_error(const Error &error) {
    // A time-out keeps its own text; everything else that failed on the wire is I/O.
    if (error.message == kDeadlineElapsed) return error;
    return ProxyError{ProxyError::Kind::IoError, error.message}.error();
}

// Writes the CONNECT request and reads the reply head; what followed the head is
// handed back, since it is already tunnel data.
template <class Stream>
asio::awaitable<Result<ByteBuffer>> http_connect(Stream &stream, const std::string &request) {
    error_code ec;
    co_await asio::async_write(stream, asio::buffer(request), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(io_error(Error{ec.message()}));
    // `response` holds the complete lines of the head so far, and `pending` holds bytes read but
    // not yet taken as lines. Moving one line at a time finds the exact end of the head even when
    // a single read brings tunnel data with it.
    std::string response;
    std::string pending;
    std::array<char, kIoBuffer> chunk{};
    for (;;) {
        const auto nl = pending.find('\n');
        if (nl == std::string::npos) {
            // A line that never ends must not grow without bound either.
            if (response.size() + pending.size() > kMaxResponseHeader)
                co_return std::unexpected(ProxyError{ProxyError::Kind::MaximumResponseHeaderLengthExceeded,
                                                     std::to_string(response.size() + pending.size())}
                                              .error());
            const std::size_t n = co_await stream.async_read_some(asio::buffer(chunk),
                                                                  asio::redirect_error(asio::use_awaitable, ec));
            // A read of no bytes without an error is also taken as the end, so the loop cannot
            // spin on it.
            if (is_end_of_stream(ec) || (!ec && n == 0))
                co_return std::unexpected(ProxyError{ProxyError::Kind::EndOfFile, {}}.error());
            if (ec) co_return std::unexpected(io_error(Error{ec.message()}));
            pending.append(chunk.data(), n);
            continue;
        }
        response.append(pending, 0, nl + 1);
        pending.erase(0, nl + 1);
        // Checked after each whole line, as a single read can bring in up to 8192 bytes, more than
        // the head may have. A head of exactly 4096 bytes still passes.
        if (response.size() > kMaxResponseHeader)
            co_return std::unexpected(
                ProxyError{ProxyError::Kind::MaximumResponseHeaderLengthExceeded, std::to_string(response.size())}
                    .error());
        // The empty line that ends the head is itself a line, so the test can succeed only once
        // that line has been moved over; until then the loop takes the next line or reads more.
        if (!response.ends_with("\r\n\r\n")) continue;
        const auto code = parse_response_status(response);
        if (!code) co_return std::unexpected(code.error().error());
        // Only 200 opens the tunnel; other success codes such as 204 are refused too, with the
        // code as the error's detail.
        if (*code != 200)
            co_return std::unexpected(ProxyError{ProxyError::Kind::HttpCode200, std::to_string(*code)}.error());
        ByteBuffer rest;
        // Dropping these bytes would lose the start of whatever the target sent first.
        rest.append(std::span(reinterpret_cast<const std::uint8_t *>(pending.data()), pending.size()));
        co_return rest;
    }
}

Error socks_error(std::string detail) { return ProxyError{ProxyError::Kind::IoError, std::move(detail)}.error(); }

std::string_view socks_reply_text(std::uint8_t code) {
    switch (code) {
    case 1: return "General SOCKS server failure";
    case 2: return "Connection not allowed by ruleset";
    case 3: return "Network unreachable";
    case 4: return "Host unreachable";
    case 5: return "Connection refused";
    case 6: return "TTL expired";
    case 7: return "Command not supported";
    case 8: return "Address type not supported";
    default: return "Unknown SOCKS reply";
    }
}

// Sends all of `out`, then waits until `in` is completely filled; either may be empty to skip that
// half. Reading exact sizes matters because SOCKS5 replies have no end mark, and a byte read too
// many would belong to the tunnel.
asio::awaitable<Result<void>> exchange(tcp::socket &socket, const Bytes &out, std::span<std::uint8_t> in) {
    error_code ec;
    if (!out.empty()) {
        co_await asio::async_write(socket, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return std::unexpected(io_error(Error{ec.message()}));
    }
    if (!in.empty()) {
        co_await asio::async_read(socket, asio::buffer(in.data(), in.size()),
                                  asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return std::unexpected(io_error(Error{ec.message()}));
    }
    co_return Result<void>{};
}

// The client side of RFC 1928 with the CONNECT command, and RFC 1929 when credentials
// are given. A host name goes to the proxy unresolved.
asio::awaitable<Result<void>> socks5_handshake(tcp::socket &socket, const std::string &host, std::uint16_t port,
                                               const std::optional<ProxyCredentials> &credentials) {
    constexpr std::uint8_t kVersion = 5, kNoAuth = 0, kPassword = 2, kNoMethod = 0xFF;
    Bytes choice(2);
    // One method is offered: password when there are credentials, otherwise none. A proxy that
    // answers "no authentication" to a password offer is still accepted, and the credentials are
    // then not sent.
    const Bytes greeting{kVersion, 1, credentials ? kPassword : kNoAuth};
    if (auto r = co_await exchange(socket, greeting, choice); !r) co_return r;
    if (choice[0] != kVersion) co_return std::unexpected(socks_error("Invalid response version"));
    if (choice[1] == kNoMethod) co_return std::unexpected(socks_error("No acceptable auth methods"));
    if (choice[1] == kPassword && credentials) {
        const auto &[user, password] = *credentials;
        // Each length travels in a single byte, so both values must be 1 to 255 bytes long; a
        // longer one would be cut short by the cast below.
        if (user.empty() || user.size() > 255 || password.empty() || password.size() > 255)
            co_return std::unexpected(socks_error("Invalid auth values"));
        // The leading 1 is the version of the password exchange, which has its own numbering apart
        // from SOCKS version 5.
        Bytes auth{1, static_cast<std::uint8_t>(user.size())};
        auth.insert(auth.end(), user.begin(), user.end());
        auth.push_back(static_cast<std::uint8_t>(password.size()));
        auth.insert(auth.end(), password.begin(), password.end());
        Bytes status(2);
        if (auto r = co_await exchange(socket, auth, status); !r) co_return r;
        if (status[1] != 0)
            co_return std::unexpected(socks_error(fmt::format("Password auth failure, code: {}", status[1])));
    } else if (choice[1] != kNoAuth) {
        // Also reached when the proxy asks for a password that was neither offered nor available.
        co_return std::unexpected(socks_error("Unknown auth method"));
    }
    // Version, the CONNECT command and a reserved zero; the address type, the address and the port
    // follow.
    Bytes request{kVersion, 1, 0};
    error_code ec;
    // A failed parse is not an error here: `ec` only decides whether the target goes out as raw
    // address bytes or as a name.
    const auto address = asio::ip::make_address(host, ec);
    if (!ec && address.is_v4()) {
        request.push_back(1);
        const auto bytes = address.to_v4().to_bytes();
        request.insert(request.end(), bytes.begin(), bytes.end());
    } else if (!ec) {
        request.push_back(4);
        const auto bytes = address.to_v6().to_bytes();
        request.insert(request.end(), bytes.begin(), bytes.end());
    } else {
        // A name is sent behind a one-byte length, hence the limit of 255.
        if (host.empty() || host.size() > 255) co_return std::unexpected(socks_error("Invalid target address"));
        request.push_back(3);
        request.push_back(static_cast<std::uint8_t>(host.size()));
        request.insert(request.end(), host.begin(), host.end());
    }
    // The port goes high byte first: 443 is sent as 1 and 187.
    request.push_back(static_cast<std::uint8_t>(port >> 8));
    request.push_back(static_cast<std::uint8_t>(port & 0xFF));
    // The fifth byte is read early because for a name it is the length, without which the size of
    // the rest is unknown.
    Bytes reply(5);  // through the first byte of the bound address
    if (auto r = co_await exchange(socket, request, reply); !r) co_return r;
    if (reply[0] != kVersion) co_return std::unexpected(socks_error("Invalid response version"));
    if (reply[1] != 0) co_return std::unexpected(socks_error(std::string(socks_reply_text(reply[1]))));
    std::size_t rest = 0;
    switch (reply[3]) {
    // One address byte has already been read and two port bytes follow: IPv4 leaves 4 - 1 + 2 = 5
    // bytes, IPv6 leaves 17. For a name the byte read was the length, so the whole name and the
    // port remain.
    case 1: rest = 4 - 1 + 2; break;
    case 4: rest = 16 - 1 + 2; break;
    case 3: rest = std::size_t{reply[4]} + 2; break;
    default: co_return std::unexpected(socks_error("Address type not supported"));
    }
    // The bound address is not used, but it has to be read off the socket, or its bytes would
    // appear at the start of the tunnel.
    Bytes bound(rest);
    const Bytes nothing;
    co_return co_await exchange(socket, nothing, bound);
}

// Adds the proxy error form to connect_socket's failures, leaving a time-out's text as it is.
asio::awaitable<Result<tcp::socket>> open_to_proxy(const tcp::endpoint &proxy, std::optional<tcp::endpoint> local,
                                                   std::uint64_t ms_timeout) {
    auto socket = co_await connect_socket(proxy, local, ms_timeout);
    if (!socket) co_return std::unexpected(io_error(socket.error()));
    co_return std::move(*socket);
}

// One TLS attempt from a fresh TCP connection; the time-out covers TLS and CONNECT.
// Where an HTTPS proxy attempt goes and what it sends there.
struct HttpsProxyAttempt {
    tcp::endpoint proxy_address;
    std::string proxy_host;  // the TLS server name
    std::optional<tcp::endpoint> local;
    std::uint64_t ms_timeout;
    std::string request;
    // Says only whether `request` carries credentials, so that tls_attempt need not look inside
    // it.
    bool with_credentials;
};

asio::awaitable<Result<FramedStream>> tls_attempt(TlsType type, bool accept, const HttpsProxyAttempt &to) {
    // Comes before the TCP connect, so a refused attempt costs no network traffic.
    if (accept && to.with_credentials)  // an unverified peer may be anyone: keep the password from it
        co_return std::unexpected(
            Error{"proxy credentials are not sent over a TLS connection whose certificate was not verified"});
    auto context = type == TlsType::NativeTls ? make_native_config(accept) : make_client_config(accept);
    if (!context) co_return std::unexpected(context.error());
    auto socket = co_await open_to_proxy(to.proxy_address, to.local, to.ms_timeout);
    if (!socket) co_return std::unexpected(socket.error());
    auto tls = std::make_unique<TlsStream>(std::move(*socket), **context);
    // Must come before the handshake, since it sets up the name and the verification used there;
    // verification is on exactly when `accept` is false.
    if (auto prepared = prepare_tls_session(tls->native_handle(), to.proxy_host, !accept); !prepared)
        co_return std::unexpected(prepared.error());
    error_code ec;
    Result<ByteBuffer> tunnel;
    {
        // The deadline holds a reference to the socket inside `tls`, and this block ends it before
        // the stream is handed on. The TCP connect above has its own ms_timeout, so a whole
        // attempt can take about twice that long.
        Deadline deadline(co_await asio::this_coro::executor, std::chrono::milliseconds(to.ms_timeout),
                          [&socket = tls->next_layer()] {
                              error_code ignored;
                              socket.close(ignored);
                          });
        co_await tls->async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
        // Expiry closes the socket, which makes the handshake fail with some other error; testing
        // the deadline first reports the time-out instead of that side effect.
        if (deadline.expired()) co_return std::unexpected(Error{std::string(kDeadlineElapsed)});
        if (ec) {
            const auto handshake_kind =
                type == TlsType::NativeTls ? ProxyError::Kind::NativeTlsError : ProxyError::Kind::IoError;
            co_return std::unexpected(ProxyError{handshake_kind, ec.message()}.error());
        }
        tunnel = co_await http_connect(*tls, to.request);
        // Tested even when CONNECT seems to have worked, since an expired deadline has closed the
        // socket underneath it.
        if (deadline.expired()) co_return std::unexpected(Error{std::string(kDeadlineElapsed)});
    }
    if (!tunnel) co_return std::unexpected(tunnel.error());
    const auto local_endpoint = tls->next_layer().local_endpoint(ec);
    if (ec) co_return std::unexpected(io_error(Error{ec.message()}));
    co_return FramedStream(std::move(tls), *context, local_endpoint, std::move(*tunnel));
}


}  // namespace

std::string ProxyError::message() const {
    switch (kind) {
    case Kind::IoError: return fmt::format("IO Error: {}", detail);
    case Kind::TargetParseError: return fmt::format("Target parse error: {}", detail);
    case Kind::HttpParseError: return fmt::format("HTTP parse error: {}", detail);
    case Kind::MaximumResponseHeaderLengthExceeded:
        return fmt::format("The maximum response header length is exceeded: {}", detail);
    case Kind::EndOfFile: return "The end of file is reached";
    case Kind::UrlBadScheme: return fmt::format("The url is error: {}", detail);
    case Kind::UrlParseScheme: return fmt::format("The url parse error: {}", detail);
    case Kind::NoHttpCode: return "No HTTP code was found in the response";
    case Kind::HttpCode200: return fmt::format("The HTTP code is not equal 200: {}", detail);
    case Kind::AddressResolutionFailed: return fmt::format("The proxy address resolution failed: {}", detail);
    case Kind::NativeTlsError: return fmt::format("The native tls error: {}", detail);
    }
    // Reached only if `kind` holds a value outside the cases above, as each of them returns.
    return detail;
}

// Turns proxy text into a Proxy ready to connect. A socks5 host name is resolved here, once, with
// a blocking lookup, so call this where blocking is acceptable; an HTTP or HTTPS host is kept as
// text and resolved at each connect.
std::expected<Proxy, ProxyError> parse_proxy_url(std::string_view text, std::uint64_t ms_timeout) {
    auto url = parse_with_host(text);
    if (!url && url.error().kind == ProxyError::Kind::UrlParseScheme)
        url = parse_with_host("socks5://" + std::string(text));  // an address without a scheme
    if (!url) return std::unexpected(url.error());
    Proxy proxy;
    proxy.ms_timeout = ms_timeout;
    if (url->scheme == "http" || url->scheme == "https") {
        proxy.kind = url->scheme == "http" ? ProxyKind::Http : ProxyKind::Https;
        // The port appears only when it differs from the scheme's default; connect fills in 80 or
        // 443 when it is missing.
        proxy.host_port = *url->host + (url->port ? fmt::format(":{}", *url->port) : "");
    } else if (url->scheme == "socks5") {
        proxy.kind = ProxyKind::Socks5;
        const std::uint16_t port = url->port.value_or(kSocks5DefaultPort);
        const std::string host = strip_brackets(*url->host);
        error_code ec;
        const auto address = asio::ip::make_address(host, ec);
        if (!ec) {
            proxy.socks_address = tcp::endpoint(address, port);
        } else {
            // The lookup is synchronous, so this context never has to run; it only gives the
            // resolver something to belong to.
            asio::io_context resolving;
            tcp::resolver resolver(resolving);
            const auto results = resolver.resolve(host, std::to_string(port), ec);
            if (ec) return fail(ProxyError::Kind::IoError, ec.message());
            if (results.empty()) return fail(ProxyError::Kind::UrlParseScheme, "empty host");
            proxy.socks_address = results.begin()->endpoint();
        }
    } else {
        return fail(ProxyError::Kind::UrlBadScheme, url->scheme);
    }
    // A user name without a password gives no credentials, so the proxy is then used without
    // authentication.
    if (url->password) proxy.credentials = ProxyCredentials{url->username, *url->password};
    return proxy;
}

std::expected<Proxy, ProxyError> proxy_from_socks5_server(const Socks5Server &record,
                                                          std::optional<std::uint64_t> timeout) {
    auto parsed = parse_proxy_url(record.proxy, timeout.value_or(kDefaultProxyTimeoutMs));
    // The record's own name and password replace those in the URL, but only when both are filled
    // in; otherwise whatever the URL carried stays.
    if (parsed && !record.username.empty() && !record.password.empty())
        parsed->credentials = ProxyCredentials{record.username, record.password};
    return parsed;
}

// Builds the full CONNECT request, with the target in both the request line and the Host field.
// The target must split into host and port, and the host must be an IP address or pass is_dns_name
// before it is written into the header lines.
Result<std::string> http_connect_request(std::string_view target, const std::optional<ProxyCredentials> &credentials) {
    const auto parts = split_target(target);
    if (!parts) return std::unexpected(ProxyError{ProxyError::Kind::TargetParseError, std::string(target)}.error());
    const auto &[host, port] = *parts;
    error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    std::string authority;
    if (!ec)
        authority = endpoint_text(tcp::endpoint(address, port));
    else if (is_dns_name(host))
        authority = fmt::format("{}:{}", host, port);
    else
        return std::unexpected(ProxyError{ProxyError::Kind::TargetParseError, std::string(target)}.error());
    std::string request = fmt::format("CONNECT {0} HTTP/1.1\r\nHost: {0}\r\n", authority);
    if (credentials)
        request += fmt::format("Proxy-Authorization: Basic {}\r\n",
                               base64(credentials->username + ":" + credentials->password));
    // The empty line ends the request; the proxy would wait for more fields without it.
    request += "\r\n";
    return request;
}

// Connects to the proxy and asks it for `target`, in one of three ways chosen by `kind`. SOCKS5
// and HTTP make a single attempt; HTTPS may make up to three, each over a new TCP connection.
// `local`, when given, is the local endpoint passed to each TCP connect.
asio::awaitable<Result<FramedStream>> Proxy::connect(std::string target, std::optional<tcp::endpoint> local) const {
    const auto executor = co_await asio::this_coro::executor;
    log_trace(kLog, "Connect to proxy server");
    tcp::endpoint proxy_address = socks_address;
    const auto proxy_parts = split_host_port(host_port);
    const std::string &proxy_host = proxy_parts.first;
    const std::optional<std::uint16_t> proxy_port = proxy_parts.second;
    // A SOCKS5 proxy already has its address from parsing; the others are looked up now, and the
    // first address found is the one used.
    if (kind != ProxyKind::Socks5) {
        log_trace(kLog, "Resolving socket address");
        tcp::resolver resolver(executor);
        error_code ec;
        const std::uint16_t port = proxy_port.value_or(kind == ProxyKind::Http ? 80 : 443);
        const auto results = co_await resolver.async_resolve(proxy_host, std::to_string(port),
                                                             asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return std::unexpected(ProxyError{ProxyError::Kind::IoError, ec.message()}.error());
        if (results.empty())
            co_return std::unexpected(ProxyError{ProxyError::Kind::AddressResolutionFailed, host_port}.error());
        proxy_address = results.begin()->endpoint();
    }
    // The handler keeps a reference, so the socket must outlive the Deadline it is given to and
    // must not be moved before that Deadline ends.
    const auto close_on_expiry = [](tcp::socket &socket) {
        return [&socket] {
            error_code ignored;
            socket.close(ignored);
        };
    };

    if (kind == ProxyKind::Socks5) {
        const auto parts = split_target(target);
        if (!parts) co_return std::unexpected(ProxyError{ProxyError::Kind::TargetParseError, target}.error());
        auto socket = co_await open_to_proxy(proxy_address, local, ms_timeout);
        if (!socket) co_return std::unexpected(socket.error());
        log_trace(kLog, "Connect to remote socket5 proxy server: {}", endpoint_text(proxy_address));
        Result<void> handshake;
        {
            Deadline deadline(executor, std::chrono::milliseconds(ms_timeout), close_on_expiry(*socket));
            handshake = co_await socks5_handshake(*socket, parts->first, parts->second, credentials);
            if (deadline.expired()) co_return std::unexpected(Error{std::string(kDeadlineElapsed)});
        }
        if (!handshake) co_return std::unexpected(handshake.error());
        error_code ec;
        const auto local_endpoint = socket->local_endpoint(ec);
        if (ec) co_return std::unexpected(io_error(Error{ec.message()}));
        // No leftover bytes are passed on: the handshake reads exact sizes, so the tunnel's first
        // byte is still in the socket.
        co_return FramedStream(std::move(*socket), local_endpoint);
    }

    // Built before any connection is opened, so a bad target fails without contacting the proxy
    // beyond the name lookup.
    const auto request = http_connect_request(target, credentials);
    if (!request) co_return std::unexpected(request.error());

    if (kind == ProxyKind::Http) {
        auto socket = co_await open_to_proxy(proxy_address, local, ms_timeout);
        if (!socket) co_return std::unexpected(socket.error());
        log_trace(kLog, "Connect to remote http proxy server: {}", endpoint_text(proxy_address));
        Result<ByteBuffer> tunnel;
        {
            Deadline deadline(executor, std::chrono::milliseconds(ms_timeout), close_on_expiry(*socket));
            tunnel = co_await http_connect(*socket, *request);
            if (deadline.expired()) co_return std::unexpected(Error{std::string(kDeadlineElapsed)});
        }
        if (!tunnel) co_return std::unexpected(tunnel.error());
        error_code ec;
        const auto local_endpoint = socket->local_endpoint(ec);
        if (ec) co_return std::unexpected(io_error(Error{ec.message()}));
        co_return FramedStream(std::move(*socket), local_endpoint, std::move(*tunnel));
    }

    log_trace(kLog, "Connect to remote https proxy server: {}", endpoint_text(proxy_address));
    const HttpsProxyAttempt to{proxy_address, proxy_host, local, ms_timeout, *request, credentials.has_value()};
    const std::string key_url = "https://" + host_port + (proxy_port ? "" : ":443");
    // Without shared caches a temporary set is used, and what this call learns is forgotten when
    // it ends.
    const auto caches = tls_caches ? tls_caches : std::make_shared<TlsCaches>();
    const auto cached = caches->tls_type(key_url);
    const bool from_cache = cached.has_value();
    // Has three states: true, false, or empty for a proxy not yet decided. Comparing with true
    // treats empty as false, so an undecided proxy is first tried with verification on.
    AcceptInvalid accept = caches->accept_invalid_cert(key_url);
    // The loop below may change `accept`; the system TLS attempt has to start from the value as it
    // was before.
    const AcceptInvalid starting_accept = accept;
    // A proxy remembered as needing the system TLS goes straight to it, and a failure there is
    // final.
    if (cached == TlsType::NativeTls) {
        auto stream = co_await tls_attempt(TlsType::NativeTls, accept == true, to);
        if (stream) caches->upsert(key_url, TlsType::NativeTls, accept == true);
        co_return stream;
    }
    // Runs at most twice: an undecided `accept` becomes true after the first failure, and from
    // then on every path returns. With credentials, tls_attempt refuses the second round before
    // connecting, so the flow moves on from there.
    for (;;) {
        auto stream = co_await tls_attempt(TlsType::BuiltinTls, accept == true, to);
        if (stream) {
            caches->upsert(key_url, TlsType::BuiltinTls, accept == true);
            co_return stream;
        }
        if (!accept.has_value()) {  // undecided
            log_warn(kLog,
                     "HTTPS proxy {} failed over the built-in TLS stack: {}; trying it again with invalid "
                     "certificates accepted",
                     host_port, stream.error().message);
            accept = true;
            continue;
        }
        // When the cache had already settled on a TLS stack, the other one is not tried.
        if (from_cache) {
            log_error(kLog, "Failed to connect to HTTPS proxy server: {}", stream.error().message);
            co_return stream;
        }
        log_warn(kLog, "HTTPS proxy {} failed over the built-in TLS stack: {}; trying the system TLS next", host_port,
                 stream.error().message);
        // An undecided proxy gets this attempt with verification on, even though the round before
        // it ran with `accept` set to true.
        auto native = co_await tls_attempt(TlsType::NativeTls, starting_accept == true, to);
        if (native) caches->upsert(key_url, TlsType::NativeTls, starting_accept == true);
        co_return native;
    }
}

}  // namespace zub_common
