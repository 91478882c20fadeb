// Why a TLS connection to the broker fails, in words an operator can act
// on. libmosquitto only says "A TLS error occurred."; this makes one
// connection of its own with the same CA certificates and host name and
// asks OpenSSL's verification what it found (an unknown CA, a name that
// does not match, an expired certificate). Blocking, bounded by `timeout`;
// called on the session's thread after a failed attempt only.
#pragma once

#include <chrono>
#include <string>

namespace mqtt {

// `cafile` empty: `capath` (the system's certificates). The reason, e.g.
// "the broker's certificate has expired", or "" when the probe found no
// fault of the certificate (the TLS error lies elsewhere).
std::string diagnose_tls(const std::string& host, int port, const std::string& cafile, const std::string& capath,
                         std::chrono::milliseconds timeout);

}  // namespace mqtt
