// The application instance certificate and key: generating them, and checking a certificate against its key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zenk::orvel {

// An application instance certificate (DER) with its private key (the key file's bytes) and the certificate's
// first URI subject alternative name.
struct ApplicationIdentity {
    std::string certificate;
    std::string privateKey;
    std::string applicationUri;
};

// A new RSA key and self-signed certificate. Subject entries are "KEY=value", alternative names "TYPE:value"
// (URI, DNS or IP). Both outputs are PEM; applicationUri stays empty.
// Throws std::runtime_error "PKI: could not generate application identity".
ApplicationIdentity generateApplicationIdentity(const std::vector<std::string> &subject,
                                                const std::vector<std::string> &alternativeNames,
                                                uint16_t validityDays);

// Reads a certificate file and a private-key file and checks that they belong together.
ApplicationIdentity checkIdentityMatch(const std::string &certificatePath, const std::string &privateKeyPath);

// A string option of the certificate-creation options: at most 2048 bytes, no control characters.
std::string readPkiOption(const nlohmann::ordered_json &options, const std::string &key, bool required);

} // namespace zenk::orvel
