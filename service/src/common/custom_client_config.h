// The signed custom client configuration ("custom.txt" in the bundle's resources): it may
// rename the application and supply default, fixed, built-in and hard option values. Applied
// once on the main thread at start-up, before any configuration file is used.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace rizarureved {

// The verifying key the build was made with (standard Base64 of an Ed25519 public key).
extern const std::string_view kCustomConfigPublicKey;

void load_custom_client_config();

// Decodes, verifies and applies the file's content; every failure is logged and applies nothing.
void parse_custom_client_config(std::string_view text, std::string_view public_key = kCustomConfigPublicKey);

// Puts one section's text entries into the default (fixed false) or override maps of their scope.
void route_custom_settings(const nlohmann::json &section, bool fixed);

}  // namespace rizarureved
