// Which beacons a publisher speaks for: all of them, or only the serial
// numbers given (`--serial`, `--serials-file`), for sites that also hear
// their neighbours' beacons. Plain data; nothing here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace mqtt {

class SerialFilter {
public:
    // No list: every beacon is allowed.
    SerialFilter() = default;
    explicit SerialFilter(std::set<uint32_t> serials) : serials_(std::move(serials)), limited_(true) {}

    bool allows(uint32_t serial) const { return !limited_ || serials_.contains(serial); }
    bool limited() const { return limited_; }
    const std::set<uint32_t>& serials() const { return serials_; }

private:
    std::set<uint32_t> serials_;
    bool limited_ = false;
};

// Reads a serials file: one serial number a line, `#` starts a comment,
// blank lines are skipped. Adds them to `out`; on the first bad line returns
// a message that names the file and the line.
std::optional<std::string> read_serials_text(const std::string& text, const std::string& file_name,
                                             std::set<uint32_t>* out);

}  // namespace mqtt
