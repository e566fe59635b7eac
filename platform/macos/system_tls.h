// What the service asks of the operating system's TLS: the system's trusted root
// certificates, and its TLS client's configuration.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ssl/context.hpp>

namespace harbinet::macos {

struct SystemRoots {
    std::vector<std::vector<std::uint8_t>> certificates;  // DER
    std::vector<std::string> errors;                      // what could not be read
};

SystemRoots system_root_certificates();

// The system TLS client with its defaults: its trusted roots, the server's name checked;
// nothing is validated when accept_invalid.
std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> system_tls_context(bool accept_invalid);

}  // namespace harbinet::macos
