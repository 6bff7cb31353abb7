#include "TestPki.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Keys.h"
#include "SignatureCodec.h"

namespace f2fpay::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "f2fpay-client-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

void RunCommand(const std::string& command) {
    const int rc = std::system(("(" + command + ") </dev/null >/dev/null 2>&1").c_str());
    if (rc != 0) {
        throw std::runtime_error("command failed: " + command);
    }
}

std::string CommandOutput(const std::string& command) {
    FILE* pipe = popen(("(" + command + ") </dev/null 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("popen failed: " + command);
    }
    std::string output;
    std::array<char, 4096> buffer;
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        output.append(buffer.data(), n);
    }
    if (pclose(pipe) != 0) {
        throw std::runtime_error("command failed: " + command);
    }
    return output;
}

KeyPair MakeRsaKeyPair(const TempDir& dir, const std::string& stem, int bits) {
    KeyPair pair{dir.File(stem + "_private.pem"), dir.File(stem + "_public.pem"), {}, {}};
    RunCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits) + " -out " +
               pair.private_file);
    RunCommand("openssl pkey -in " + pair.private_file + " -pubout -out " + pair.public_file);
    pair.private_pem = ReadFile(pair.private_file);
    pair.public_pem = ReadFile(pair.public_file);
    return pair;
}

std::string MakeTooShortRsaKey(const TempDir& dir) {
    using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
    auto make = [] { return Bn(BN_new(), BN_free); };
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    Bn p = make(), q = make(), n = make(), e = make(), d = make(), p1 = make(), q1 = make(), phi = make(), dp = make(),
       dq = make(), qinv = make();
    BN_set_word(e.get(), 65537);
    bool ok = false;
    for (int attempt = 0; attempt < 20 && !ok; ++attempt) {
        ok = BN_generate_prime_ex(p.get(), 128, 0, nullptr, nullptr, nullptr) == 1 &&
             BN_generate_prime_ex(q.get(), 128, 0, nullptr, nullptr, nullptr) == 1 && BN_cmp(p.get(), q.get()) != 0 &&
             BN_mul(n.get(), p.get(), q.get(), ctx.get()) == 1 && BN_sub(p1.get(), p.get(), BN_value_one()) == 1 &&
             BN_sub(q1.get(), q.get(), BN_value_one()) == 1 && BN_mul(phi.get(), p1.get(), q1.get(), ctx.get()) == 1 &&
             BN_mod_inverse(d.get(), e.get(), phi.get(), ctx.get()) != nullptr &&
             BN_mod(dp.get(), d.get(), p1.get(), ctx.get()) == 1 &&
             BN_mod(dq.get(), d.get(), q1.get(), ctx.get()) == 1 &&
             BN_mod_inverse(qinv.get(), q.get(), p.get(), ctx.get()) != nullptr;
    }
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    ok = ok && OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) == 1 &&
         OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) == 1 &&
         OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) == 1 &&
         OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) == 1 &&
         OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) == 1 &&
         OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()) == 1 &&
         OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()) == 1 &&
         OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get()) == 1;
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(ok ? OSSL_PARAM_BLD_to_param(build.get()) : nullptr,
                                                                   OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> pctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* raw = nullptr;
    ok = params && pctx && EVP_PKEY_fromdata_init(pctx.get()) == 1 &&
         EVP_PKEY_fromdata(pctx.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) == 1;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, EVP_PKEY_free);
    const std::string path = dir.File("too_short.pem");
    std::unique_ptr<BIO, decltype(&BIO_free)> out(ok ? BIO_new_file(path.c_str(), "w") : nullptr, BIO_free);
    if (!out || PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        throw std::runtime_error("cannot make the too short RSA key");
    }
    return path;
}

std::string IssueCertificatePem(const CertificatePlan& plan, EVP_PKEY* key, const X509* issuer, EVP_PKEY* issuer_key) {
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), BN_free);
    if (!cert || !serial || BN_rand(serial.get(), 64, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) != 1 ||
        BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
        throw std::runtime_error("cannot make a certificate");
    }
    X509_set_version(cert.get(), 2);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), plan.valid_from_seconds);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), plan.valid_until_seconds);
    X509_set_pubkey(cert.get(), key);
    X509_set_subject_name(cert.get(), X509_get_subject_name(plan.subject_of));
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
    const std::string key_usage =
        plan.ca || plan.key_cert_sign ? "critical,digitalSignature,keyCertSign" : "critical,digitalSignature";
    const std::pair<int, std::string> extensions[] = {
        {NID_basic_constraints, plan.ca ? "critical,CA:TRUE" : "critical,CA:FALSE"},
        {NID_key_usage, key_usage},
    };
    for (const auto& [nid, value] : extensions) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, const_cast<X509*>(issuer), cert.get(), nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
        const bool added = ext != nullptr && X509_add_ext(cert.get(), ext, -1) == 1;
        X509_EXTENSION_free(ext);
        if (!added) {
            throw std::runtime_error("cannot add the extension " + value);
        }
    }
    if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) {
        throw std::runtime_error("cannot sign a certificate");
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1) {
        throw std::runtime_error("cannot write a certificate");
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string PemBody(const std::string& pem) {
    std::istringstream lines(pem);
    std::string line;
    std::string body;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.starts_with("-----")) {
            body += line;
        }
    }
    return body;
}

namespace {

void MakeCa(const TempDir& dir, const std::string& stem, const std::string& name) {
    RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=" + name +
               "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -keyout " +
               dir.File(stem + ".key") + " -out " + dir.File(stem + ".pem"));
}

void MakeServerCert(const TempDir& dir, const std::string& stem, const std::string& ca_stem,
                    const std::string& alt_names, int serial) {
    const std::string ext = dir.File(stem + ".ext");
    WriteFile(ext, "subjectAltName=" + alt_names +
                       "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
    RunCommand("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=f2fpay test server' "
               "-keyout " +
               dir.File(stem + ".key") + " -out " + dir.File(stem + ".csr"));
    RunCommand("openssl x509 -req -days 2 -set_serial " + std::to_string(serial) + " -in " + dir.File(stem + ".csr") +
               " -CA " + dir.File(ca_stem + ".pem") + " -CAkey " + dir.File(ca_stem + ".key") + " -extfile " + ext +
               " -out " + dir.File(stem + ".pem"));
}

} // namespace

TestPki MakeTestPki(const TempDir& dir) {
    MakeCa(dir, "ca", "f2fpay test CA");
    MakeCa(dir, "other_ca", "f2fpay other CA");
    MakeServerCert(dir, "server", "ca", "IP:127.0.0.1,DNS:localhost", 1);
    MakeServerCert(dir, "wrong_name", "ca", "DNS:gateway.invalid", 2);
    MakeServerCert(dir, "untrusted", "other_ca", "IP:127.0.0.1,DNS:localhost", 3);
    return TestPki{
        .ca_file = dir.File("ca.pem"),
        .server_cert = dir.File("server.pem"),
        .server_key = dir.File("server.key"),
        .wrong_name_cert = dir.File("wrong_name.pem"),
        .wrong_name_key = dir.File("wrong_name.key"),
        .untrusted_cert = dir.File("untrusted.pem"),
        .untrusted_key = dir.File("untrusted.key"),
    };
}

TlsServer::TlsServer(const std::string& cert_file, const std::string& key_file, Handler handler, Options options)
    : server_(std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str())), handler_(std::move(handler)),
      options_(options) {
    if (!server_->is_valid()) {
        throw std::runtime_error("the test TLS server cannot use " + cert_file);
    }
    // Headers and body go out at once, without waiting for the client's delayed acknowledgement.
    server_->set_tcp_nodelay(true);
    if (options_.tls13_only) {
        SSL_CTX_set_min_proto_version(server_->ssl_context(), TLS1_3_VERSION);
        SSL_CTX_set_max_proto_version(server_->ssl_context(), TLS1_3_VERSION);
    }
    server_->Post("/gateway.do", [this](const httplib::Request& request, httplib::Response& response) {
        {
            std::unique_lock lock(mutex_);
            last_ = ReceivedRequest{request.method,
                                    request.path,
                                    request.get_header_value("Content-Type"),
                                    request.get_header_value("Content-Length"),
                                    request.get_header_value("Transfer-Encoding"),
                                    request.body};
            ++count_;
            if (options_.stall) {
                // Held until the server stops, and never longer than 10 s.
                released_.wait_for(lock, std::chrono::seconds(10), [this] { return stopping_; });
                return;
            }
        }
        handler_(request, response);
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ < 0) {
        throw std::runtime_error("the test TLS server cannot bind");
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only works on a running server: wait for it, at most 10 s.
    for (int i = 0; i < 1000 && !server_->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TlsServer::~TlsServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    released_.notify_all();
    for (int i = 0; i < 1000 && !server_->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    server_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string TlsServer::Url(const std::string& host) const {
    return "https://" + host + ":" + std::to_string(port_) + "/gateway.do";
}

ReceivedRequest TlsServer::last_request() const {
    std::lock_guard lock(mutex_);
    return last_;
}

int TlsServer::request_count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

std::string FormEncodedBase64(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '+') {
            out += "%2B";
        } else if (c == '/') {
            out += "%2F";
        } else if (c == '=') {
            out += "%3D";
        } else {
            out += c;
        }
    }
    return out;
}

int UnusedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace f2fpay::testing

namespace f2fpay::testing {

SharedKeys::SharedKeys() : app(MakeRsaKeyPair(dir, "app")), gateway(MakeRsaKeyPair(dir, "gateway")) {}

const SharedKeys& TestKeys() {
    static const SharedKeys keys; // removed with its folder when the program ends
    return keys;
}

std::string SignedAnswer(std::string_view node_name, std::string_view node) {
    const TPKey key = LoadKey(TKeyKind::Private, TestKeys().gateway.private_file);
    const std::string sign = Base64Encode(RsaSign(key.get(), TDigest::Sha256, node));
    return "{\"" + std::string(node_name) + "\":" + std::string(node) + ",\"sign\":\"" + sign + "\"}";
}

} // namespace f2fpay::testing
