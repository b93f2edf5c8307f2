// The node's own TLS certificate for HTTPS: a self-signed one made in the data folder on
// first use and reused after, so that a phone can check its fingerprint once.
#pragma once

#include <filesystem>
#include <string>

#include "util/result.h"

namespace l1::api {

inline constexpr std::string_view kTlsCertificateFile = "tls-certificate.pem";
inline constexpr std::string_view kTlsKeyFile = "tls-key.pem";  // owner-only (0600)

struct TlsFiles {
  std::filesystem::path certificate;
  std::filesystem::path key;
  // SHA-256 of the certificate, as browsers show it: "AB:CD:...", 32 pairs.
  std::string fingerprint;
  bool created = false;  // made by this call
};

// The certificate and key in `folder`: the ones there when both read and belong together and
// the certificate has not expired, otherwise a new pair (an ECDSA P-256 key, a certificate
// for "localhost" valid 825 days). The key never leaves the file except into OpenSSL.
// Errors: "cannot make the TLS certificate: {}" and "cannot write {}: {}".
Result<TlsFiles, std::string> tls_files(const std::filesystem::path& folder);

}  // namespace l1::api
