/*
 * Makes test certificates with OpenSSL and serves HTTPS with them. TestCertificateAuthority
 * creates a self-signed EC CA in its own temporary directory when constructed, writing it both as
 * one PEM file and under its subject hash. Each issue call signs a fresh key with that CA and
 * writes the pair beside it. FakeHttpsServer loads such a pair, pins one TLS version, records each
 * request and answers through the handler on a loopback port served by a background thread.
 */
#include "support/tls_fixture.hpp"

#include <arpa/inet.h>
#include <stdlib.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tarvik::testing {
namespace {

// Deleters so unique_ptr releases keys and certificates through OpenSSL's own free functions.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
    void operator()(X509* c) const { X509_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test TLS fixture: ") + what);
}

Pkey new_key() {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(key != nullptr, "key generation failed");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject both go into the context so that "hash" and "keyid:always" can be
    // computed from their keys.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "bad extension");
    // X509_add_ext stores a copy, so the original is freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Signed by `issuer_key`; self-signed when `issuer` is null.
Cert make_cert(EVP_PKEY* key, const std::string& common_name, long serial, X509* issuer, EVP_PKEY* issuer_key,
               const std::vector<std::pair<int, std::string>>& extensions) {
    Cert cert(X509_new());
    check(cert != nullptr, "out of memory");
    X509_set_version(cert.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from one hour before now until seven days after.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("tarvik tests"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    // When self-signed, the certificate is its own issuer, for both the issuer name and the
    // extension context.
    X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509* issuer_cert = issuer != nullptr ? issuer : cert.get();
    for (const auto& [nid, value] : extensions) add_extension(cert.get(), issuer_cert, nid, value);
    // Signing comes after the extensions so that the signature covers them.
    check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signing failed");
    return cert;
}

void write_cert(const std::string& path, X509* cert) {
    FILE* f = std::fopen(path.c_str(), "w");
    check(f != nullptr, "cannot write a certificate");
    // The file is closed before the check, so a failed write does not leave it open.
    const bool ok = PEM_write_X509(f, cert) == 1;
    std::fclose(f);
    check(ok, "cannot write a certificate");
}

void write_key(const std::string& path, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    check(f != nullptr, "cannot write a key");
    // Written unencrypted: no cipher and no passphrase.
    const bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(f);
    check(ok, "cannot write a key");
}

bool is_ip_address(const std::string& name) {
    // 16 bytes hold the larger form, an IPv6 address.
    unsigned char buf[16];
    return ::inet_pton(AF_INET, name.c_str(), buf) == 1 || ::inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

}  // namespace

// Defined here so the header needs no OpenSSL types.
struct TestCertificateAuthority::Keys {
    Pkey ca_key;
    Cert ca_cert;
};

TestCertificateAuthority::TestCertificateAuthority() : keys_(std::make_unique<Keys>()) {
    char dir_template[] = "/tmp/tarvik-tls-XXXXXX";
    check(::mkdtemp(dir_template) != nullptr, "mkdtemp failed");
    dir_ = dir_template;
    keys_->ca_key = new_key();
    // The CA takes serial 1; issued certificates take 2, 3 and so on.
    keys_->ca_cert = make_cert(keys_->ca_key.get(), "tarvik test CA", 1, nullptr, keys_->ca_key.get(),
                               {{NID_basic_constraints, "critical,CA:TRUE"},
                                {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                {NID_subject_key_identifier, "hash"}});
    ca_file_ = (dir_ / "ca.pem").string();
    write_cert(ca_file_, keys_->ca_cert.get());
    std::filesystem::create_directory(dir_ / "roots");
    ca_dir_ = (dir_ / "roots").string();
    // Named as the subject hash in eight hex digits plus ".0", the form OpenSSL's directory lookup
    // searches for.
    write_cert(fmt::format("{}/{:08x}.0", ca_dir_, X509_subject_name_hash(keys_->ca_cert.get())), keys_->ca_cert.get());
}

TestCertificateAuthority::~TestCertificateAuthority() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

ServerCertificate TestCertificateAuthority::issue(const std::vector<std::string>& names) {
    const int n = ++issued_;
    std::string alt;
    for (const auto& name : names) {
        if (!alt.empty()) alt += ",";
        alt += (is_ip_address(name) ? "IP:" : "DNS:") + name;
    }
    Pkey key = new_key();
    Cert cert = make_cert(key.get(), names.empty() ? "server" : names.front(), 1 + n, keys_->ca_cert.get(),
                          keys_->ca_key.get(),
                          {{NID_basic_constraints, "critical,CA:FALSE"},
                           {NID_key_usage, "critical,digitalSignature"},
                           {NID_ext_key_usage, "serverAuth"},
                           {NID_subject_key_identifier, "hash"},
                           {NID_authority_key_identifier, "keyid:always"},
                           {NID_subject_alt_name, alt}});
    ServerCertificate out{(dir_ / fmt::format("server{}.pem", n)).string(),
                          (dir_ / fmt::format("server{}.key", n)).string()};
    write_cert(out.cert_file, cert.get());
    write_key(out.key_file, key.get());
    return out;
}

struct FakeHttpsServer::Impl {
    Impl(const ServerCertificate& certificate) : server(certificate.cert_file.c_str(), certificate.key_file.c_str()) {}

    httplib::SSLServer server;
    std::thread listener;
    mutable std::mutex mutex;
    std::vector<FakeRequest> requests;
};

FakeHttpsServer::FakeHttpsServer(const ServerCertificate& certificate, TlsVersion version,
                                 FakeHttpServer::Handler handler)
    : impl_(std::make_unique<Impl>(certificate)) {
    auto& server = impl_->server;
    check(server.is_valid(), "the HTTPS server cannot use the certificate");
    // Equal minimum and maximum leave exactly one version to negotiate.
    const int v = version == TlsVersion::Tls12 ? TLS1_2_VERSION : TLS1_3_VERSION;
    SSL_CTX_set_min_proto_version(server.ssl_context(), v);
    SSL_CTX_set_max_proto_version(server.ssl_context(), v);
    // The handler is registered for POST on every path.
    server.Post(".*", [this, handler](const httplib::Request& req, httplib::Response& res) {
        FakeRequest request{.method = req.method, .target = req.target, .headers = {}, .body = req.body};
        for (const auto& [name, value] : req.headers) {
            std::string lower = name;
            // Header names are lowercased so tests can look them up in one case.
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            request.headers.emplace_back(std::move(lower), value);
        }
        {
            // The request is recorded before the handler runs, and the lock is released first, so
            // a slow handler does not block requests().
            std::lock_guard lock(impl_->mutex);
            impl_->requests.push_back(request);
        }
        const FakeReply reply = handler(request);
        res.status = reply.status;
        std::string content_type = "application/json";
        for (const auto& [name, value] : reply.headers) {
            // A content-type in the reply goes through set_content; without one the body goes out
            // as application/json.
            if (name == "content-type") {
                content_type = value;
            } else {
                res.set_header(name, value);
            }
        }
        res.set_content(reply.body, content_type);
    });
    // Listens on loopback only; the system picks a free port, and a value of 0 or less means
    // failure.
    const int port = server.bind_to_any_port("127.0.0.1");
    check(port > 0, "cannot listen");
    port_ = static_cast<std::uint16_t>(port);
    // The listener thread uses this, which stays valid because the destructor joins it before
    // impl_ is freed.
    impl_->listener = std::thread([this] { impl_->server.listen_after_bind(); });
    // stop() only reaches a server that is already running.
    while (!server.is_running()) std::this_thread::yield();
}

FakeHttpsServer::~FakeHttpsServer() {
    // stop makes listen_after_bind return, so the join can finish.
    impl_->server.stop();
    impl_->listener.join();
}

std::string FakeHttpsServer::url(std::string_view path) const {
    return fmt::format("https://127.0.0.1:{}{}", port_, path);
}

std::vector<FakeRequest> FakeHttpsServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

}  // namespace tarvik::testing
