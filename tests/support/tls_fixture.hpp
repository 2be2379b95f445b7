#pragma once
// TLS for tests: a certificate authority and server certificates made on the
// spot with OpenSSL, as PEM files in a folder of their own, and an HTTPS peer
// on 127.0.0.1 that presents one of them.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_http.hpp"

namespace tarvik::testing {

struct ServerCertificate {
    std::string cert_file;  // the certificate alone
    std::string key_file;
};

class TestCertificateAuthority {
public:
    TestCertificateAuthority();
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    // The CA certificate, for SSL_CERT_FILE.
    const std::string& ca_file() const { return ca_file_; }
    // A folder holding only the CA certificate under its subject hash, for SSL_CERT_DIR.
    const std::string& ca_dir() const { return ca_dir_; }

    // A server certificate signed by this CA for the given subject
    // alternative names: IP addresses ("127.0.0.1") or DNS names.
    ServerCertificate issue(const std::vector<std::string>& names);

private:
    struct Keys;
    std::filesystem::path dir_;
    std::string ca_file_;
    std::string ca_dir_;
    std::unique_ptr<Keys> keys_;
    int issued_ = 0;
};

enum class TlsVersion { Tls12, Tls13 };

// Answers every request through `handler`; speaks exactly the one TLS version.
class FakeHttpsServer {
public:
    FakeHttpsServer(const ServerCertificate& certificate, TlsVersion version, FakeHttpServer::Handler handler);
    ~FakeHttpsServer();
    FakeHttpsServer(const FakeHttpsServer&) = delete;
    FakeHttpsServer& operator=(const FakeHttpsServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "https://127.0.0.1:PORT" followed by the path.
    std::string url(std::string_view path = "/") const;
    std::vector<FakeRequest> requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

}  // namespace tarvik::testing
