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

struct TlsDiagnosis {
    bool reached = false;  // a TCP connection was made
    std::string reason;    // why TLS fails there; empty when the probe found no fault
};

// `cafile` empty: `capath` (the system's certificates). The reason is, e.g.,
// "the broker's certificate has expired", or, when the server takes the
// connection but hangs up, stalls or answers something that is not TLS, "the
// broker did not answer TLS (is this a plain MQTT port?)". Empty when the
// address cannot be reached (the caller's own error tells why) or TLS works.
TlsDiagnosis diagnose_tls(const std::string& host, int port, const std::string& cafile, const std::string& capath,
                          std::chrono::milliseconds timeout);

}  // namespace mqtt
