// The CA file given for mqtts://, checked before anything starts: a file
// that holds no PEM certificate would otherwise only show as a failed TLS
// handshake, again and again, long after the operator has gone.
#pragma once

#include <optional>
#include <string>

namespace mqtt {

// Why `path` is not a readable file of PEM certificates, or nullopt.
std::optional<std::string> check_ca_file(const std::string& path);

}  // namespace mqtt
