/*
 * Accepts a path when it is a regular file, can be opened and yields at least one certificate;
 * otherwise returns the text to show the operator. The certificates are only counted, not kept.
 */
#include "mqtt/ca_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace mqtt {

std::optional<std::string> check_ca_file(const std::string& path)
{
    std::error_code error;
    // The overload with an error code returns false for a missing path instead of throwing.
    if (!std::filesystem::is_regular_file(path, error))
        return "--cafile: " + path + " is not a file";
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), BIO_free);
    if (!bio)
        return "--cafile: cannot read " + path + ": " + std::strerror(errno);
    int certificates = 0;
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        X509_free(certificate);
        ++certificates;
    }
    // The loop ends on the end of the file, or on text that is no certificate.
    ERR_clear_error();
    if (certificates == 0)
        return "--cafile: " + path + " holds no PEM certificate (-----BEGIN CERTIFICATE-----)";
    return std::nullopt;
}

}  // namespace mqtt
