// A certificate authority made on the spot for the local account server, and the
// server's own certificate for 127.0.0.1 and localhost signed by it. Made fresh by each
// test and each scripts/run, so no key is ever kept in the tree.
#pragma once

#include <expected>
#include <string>

namespace account_server {

struct Certificates {
    std::string caPem;    // what a client must trust
    std::string certPem;  // the server's certificate
    std::string keyPem;   // the server's private key
};

std::expected<Certificates, std::string> makeTestCertificates();

}  // namespace account_server
