#include "mqtt/tls_diagnosis.h"

#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <sys/socket.h>

namespace mqtt {

namespace {

using Ctx = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

std::string verify_text(long result)
{
    // The first five codes differ in where the chain breaks but share one remedy, so they share
    // one text.
    switch (result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return "the broker's certificate is signed by a CA that is not trusted here (give its CA with --cafile)";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "the broker's certificate is not made out for this host name or address";
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "the broker's certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "the broker's certificate is not valid yet (check this machine's clock)";
    default:
        return std::string("the broker's certificate was not accepted: ") + X509_verify_cert_error_string(result);
    }
}

}  // namespace

TlsDiagnosis diagnose_tls(const std::string& host, int port, const std::string& cafile, const std::string& capath,
                          std::chrono::milliseconds timeout)
{
    Ctx ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!ctx)
        return {};
    if (SSL_CTX_load_verify_locations(ctx.get(), cafile.empty() ? nullptr : cafile.c_str(),
                                      cafile.empty() ? capath.c_str() : nullptr) != 1) {
        ERR_clear_error();
        return {false, "the CA certificates cannot be read"};
    }
    // Verification must not stop the handshake: the probe wants its verdict.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    const std::string address = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                                std::to_string(port);
    BIO* tcp = BIO_new_connect(address.c_str());
    if (tcp == nullptr || BIO_do_connect(tcp) <= 0) {
        BIO_free_all(tcp);
        ERR_clear_error();
        return {};
    }
    // The broker answered a moment ago; a handshake that stalls ends here.
    int fd = -1;
    BIO_get_fd(tcp, &fd);
    if (fd >= 0) {
        const timeval limit{static_cast<time_t>(timeout.count() / 1000),
                            static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    if (!ssl) {
        BIO_free_all(tcp);
        return {true, ""};
    }
    SSL_set_bio(ssl.get(), tcp, tcp);  // the SSL owns the BIO from here
    // The name or address the certificate must carry, as libmosquitto checks it.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
        ERR_clear_error();
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
        SSL_set_tlsext_host_name(ssl.get(), host.c_str());
    }
    const bool handshake = SSL_connect(ssl.get()) == 1;
    ERR_clear_error();
    // Verification does not stop our handshake: one that fails never met a
    // TLS server (a plain listener closes on a ClientHello, or waits).
    if (!handshake)
        return {true, "the broker did not answer TLS (is this a plain MQTT port?)"};
    const long result = SSL_get_verify_result(ssl.get());
    return {true, result == X509_V_OK ? "" : verify_text(result)};
}

}  // namespace mqtt
