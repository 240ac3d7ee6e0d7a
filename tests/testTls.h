// What the transport tests share: a certificate for 127.0.0.1 made once per
// process and trusted through SSL_CERT_FILE, as the program trusts a bundle
// file, with no proxy; and owners of OpenSSL's objects.
#ifndef FLOCKSCOPE_TESTS_TEST_TLS_H_
#define FLOCKSCOPE_TESTS_TEST_TLS_H_

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace flockscope {

template <auto Free>
struct Freer {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509_free>>;
using Context = std::unique_ptr<SSL_CTX, Freer<SSL_CTX_free>>;
using Connection = std::unique_ptr<SSL, Freer<SSL_free>>;

// A self-signed certificate for IP address 127.0.0.1 and its key, made once;
// the certificate is also written to a file for SSL_CERT_FILE.
struct TestIdentity {
  Key key{EVP_EC_gen("P-256")};
  Certificate certificate{X509_new()};
  // One file per process: test processes run side by side.
  std::string file =
      testing::TempDir() + "flockscope_transport_test_" + std::to_string(getpid()) + ".pem";

  TestIdentity() {
    X509* cert = certificate.get();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("flockscope test"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    const std::pair<int, const char*> extensions[] = {
        {NID_basic_constraints, "critical,CA:TRUE"},
        {NID_key_usage, "critical,digitalSignature,keyCertSign"},
        {NID_subject_alt_name, "IP:127.0.0.1"},
    };
    for (auto [nid, value] : extensions) {
      X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
      X509_add_ext(cert, extension, -1);
      X509_EXTENSION_free(extension);
    }
    X509_sign(cert, key.get(), EVP_sha256());
    FILE* out = std::fopen(file.c_str(), "w");
    if (out != nullptr) {
      PEM_write_X509(out, cert);
      std::fclose(out);
    }
  }

  ~TestIdentity() { std::remove(file.c_str()); }
  TestIdentity(const TestIdentity&) = delete;
  TestIdentity& operator=(const TestIdentity&) = delete;

  static const TestIdentity& get() {
    static const TestIdentity identity;
    return identity;
  }
};

// Sets an environment variable, or removes it, for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The environment of a test exchange: the test certificate trusted as the
// program trusts a bundle file, no proxy.
struct TestEnvironment {
  ScopedEnv cert_file{"SSL_CERT_FILE", TestIdentity::get().file.c_str()};
  ScopedEnv proxies[4] = {{"https_proxy", nullptr},
                          {"HTTPS_PROXY", nullptr},
                          {"all_proxy", nullptr},
                          {"ALL_PROXY", nullptr}};
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_TESTS_TEST_TLS_H_
