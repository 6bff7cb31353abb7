// Test keys, a test certificate authority and a loopback TLS server, made at test start.
// Shared by the client tests and the client benchmark.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace f2fpay::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
// Runs a shell command with standard input from /dev/null and its output discarded; throws
// std::runtime_error when it fails.
void RunCommand(const std::string& command);
// Runs a shell command with standard input from /dev/null; returns its standard output.
std::string CommandOutput(const std::string& command);

// An RSA key pair in PEM files (PKCS#8 private key, SubjectPublicKeyInfo public key) and texts.
struct KeyPair {
    std::string private_file;
    std::string public_file;
    std::string private_pem;
    std::string public_pem;
};
KeyPair MakeRsaKeyPair(const TempDir& dir, const std::string& stem, int bits = 2048);
// A PKCS#8 PEM file of an RSA key with a 256-bit modulus: too short for any DigestInfo, so
// every signature with it fails. Built from parts, since key generation refuses such sizes.
std::string MakeTooShortRsaKey(const TempDir& dir);
// The Base64 body of a PEM text: its lines between the boundaries, joined.
std::string PemBody(const std::string& pem);

// A certificate to issue with IssueCertificatePem: the subject copied from another certificate,
// its CA-ness and its validity from now.
struct CertificatePlan {
    const X509* subject_of = nullptr;           // the certificate whose subject name it takes
    bool ca = false;                            // basicConstraints CA:TRUE and keyUsage keyCertSign
    bool key_cert_sign = false;                 // keyUsage keyCertSign though basicConstraints says CA:FALSE
    long valid_from_seconds = -3600;            // notBefore, from now
    long valid_until_seconds = 30L * 24 * 3600; // notAfter, from now
};
// A version 3 certificate for key issued by issuer (signed with issuer_key, SHA-256), as PEM.
std::string IssueCertificatePem(const CertificatePlan& plan, EVP_PKEY* key, const X509* issuer, EVP_PKEY* issuer_key);

// A test CA with server certificates: good (127.0.0.1 and localhost, signed by the CA),
// wrong_name (another host's name, signed by the CA) and untrusted (127.0.0.1, signed by
// another CA).
struct TestPki {
    std::string ca_file;
    std::string server_cert, server_key;
    std::string wrong_name_cert, wrong_name_key;
    std::string untrusted_cert, untrusted_key;
};
TestPki MakeTestPki(const TempDir& dir);

// The request as the server received it.
struct ReceivedRequest {
    std::string method;
    std::string path;
    std::string content_type;
    std::string content_length;
    std::string transfer_encoding;
    std::string body;
};

// An httplib::SSLServer on 127.0.0.1 and a free port, run in its own thread and stopped on
// destruction. Every POST to /gateway.do is recorded and answered by the handler.
class TlsServer {
public:
    struct Options {
        bool tls13_only = false; // speak TLS 1.3 and nothing else
        bool stall = false;      // hold every request without answering until the server stops
    };
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    TlsServer(const std::string& cert_file, const std::string& key_file, Handler handler, Options options);
    TlsServer(const std::string& cert_file, const std::string& key_file, Handler handler)
        : TlsServer(cert_file, key_file, std::move(handler), Options{}) {}
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    int port() const { return port_; }
    std::string Url(const std::string& host = "127.0.0.1") const;
    ReceivedRequest last_request() const;
    int request_count() const;

private:
    std::unique_ptr<httplib::SSLServer> server_;
    Handler handler_;
    Options options_;
    int port_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;
    ReceivedRequest last_;
    int count_ = 0;
};

// A Base64 text as a form body carries it: "+", "/" and "=" percent-encoded.
std::string FormEncodedBase64(const std::string& text);

// A port on 127.0.0.1 where nothing listens (bound once, then closed).
int UnusedPort();

} // namespace f2fpay::testing

namespace f2fpay::testing {

// The merchant's application key pair and the gateway's key pair, made once per test program.
struct SharedKeys {
    SharedKeys();
    TempDir dir;
    KeyPair app;
    KeyPair gateway;
};
const SharedKeys& TestKeys();

// A valid answer of the gateway: the node (a JSON object text) under its name, signed with
// the test gateway's key over the node's bytes as they stand (RSA2).
std::string SignedAnswer(std::string_view node_name, std::string_view node);

} // namespace f2fpay::testing
