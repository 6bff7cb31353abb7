#include "Pki.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "OpenSslHandles.h"

namespace f2fpay::sandbox {

namespace {

namespace fs = std::filesystem;

constexpr unsigned kPrivateMode = 0600;
constexpr unsigned kPublicMode = 0644;
// A year each: the CA signs nothing but this sandbox's server certificate, and the server
// certificate is renewed whenever the CA is.
constexpr int kCaDays = 365;
constexpr int kServerDays = 365;
constexpr long kRenewBeforeSeconds = 30L * 24 * 3600;
// The only names the CA may vouch for, so that trusting it cannot make any other host trusted.
constexpr const char* kCaNameConstraints = "critical,permitted;IP:127.0.0.0/255.0.0.0,"
                                           "permitted;IP:::1/FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF,"
                                           "permitted;DNS:localhost";

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("sandbox keys: " + what);
}

std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string{};
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Fail("cannot read " + path.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TPKey GenerateRsaKey() {
    TPKey key(EVP_RSA_gen(2048));
    if (!key) {
        Fail("RSA key generation failed");
    }
    return key;
}

std::string PrivatePem(EVP_PKEY* key) {
    TBioHandle bio(BIO_new(BIO_s_mem()));
    // PEM_write_bio_PrivateKey writes PKCS#8 ("BEGIN PRIVATE KEY").
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        Fail("cannot write a private key");
    }
    return BioText(bio.get());
}

std::string CertPem(X509* cert) {
    TBioHandle bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) {
        Fail("cannot write a certificate");
    }
    return BioText(bio.get());
}

// Loads the private key of path when the file is there and holds an RSA key; otherwise makes
// a new key and writes it. The public half is written whenever it was made or is missing.
TPKey EnsureKeyPair(const fs::path& private_path, const fs::path* public_path) {
    TPKey key;
    if (fs::exists(private_path)) {
        key = LoadKey(TKeyKind::Private, private_path.string());
    }
    const bool made = !key;
    if (made) {
        key = GenerateRsaKey();
        WriteFileAtomically(private_path, PrivatePem(key.get()), kPrivateMode);
    } else {
        fs::permissions(private_path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    }
    if (public_path != nullptr && (made || !fs::exists(*public_path))) {
        WriteFileAtomically(*public_path, PublicPem(key.get()), kPublicMode);
    }
    return key;
}

TX509Handle LoadCert(const fs::path& path) {
    if (!fs::exists(path)) {
        return nullptr;
    }
    const std::string text = ReadFile(path);
    TBioHandle bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    return TX509Handle(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) {
        Fail(std::string("cannot make certificate extension ") + value);
    }
    const int added = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    if (added != 1) {
        Fail(std::string("cannot add certificate extension ") + value);
    }
}

void SetRandomSerial(X509* cert) {
    TBignumHandle serial(BN_new());
    if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) == nullptr) {
        Fail("cannot make a certificate serial number");
    }
}

// A version 3 certificate for key with the common name cn, signed by issuer_key; issuer
// null means self-signed.
TX509Handle MakeCert(const char* cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, int days) {
    TX509Handle cert(X509_new());
    if (!cert) {
        Fail("cannot make a certificate");
    }
    X509_set_version(cert.get(), 2);
    SetRandomSerial(cert.get());
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_time_adj_ex(X509_getm_notAfter(cert.get()), days, 0, nullptr);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("f2fpay sandbox"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (issuer == nullptr) {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        AddExtension(cert.get(), signer, NID_name_constraints, kCaNameConstraints);
    } else {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) {
        Fail("cannot sign a certificate");
    }
    return cert;
}

bool LastsAnotherMonth(X509* cert) {
    time_t renew_at = time(nullptr) + kRenewBeforeSeconds;
    return X509_cmp_time(X509_get0_notAfter(cert), &renew_at) > 0;
}

bool ServerCertIsSound(X509* cert, EVP_PKEY* key, EVP_PKEY* ca_key) {
    return cert != nullptr && X509_check_private_key(cert, key) == 1 && X509_verify(cert, ca_key) == 1 &&
           LastsAnotherMonth(cert);
}

// A CA certificate of this key that limits itself to loopback names and lasts another month.
// Older sandboxes made CAs without the limits: those are made anew.
bool CaCertIsSound(X509* cert, EVP_PKEY* key) {
    if (cert == nullptr) {
        return false;
    }
    int critical = 0;
    NAME_CONSTRAINTS* constraints =
        static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(cert, NID_name_constraints, &critical, nullptr));
    NAME_CONSTRAINTS_free(constraints);
    return X509_check_private_key(cert, key) == 1 && constraints != nullptr && critical == 1 && LastsAnotherMonth(cert);
}

// The folder of the sandbox's files: made with mode 0700 when missing; an existing one must be
// a folder of this user that nobody else may write to, since the sandbox trusts what it finds
// there (keys, certificates) and writes its private keys into it.
void EnsurePrivateFolder(const fs::path& dir) {
    std::error_code error;
    if (!fs::exists(dir, error)) {
        if (dir.has_parent_path()) {
            fs::create_directories(dir.parent_path(), error);
        }
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            Fail("cannot create the folder " + dir.string() + ": " + std::strerror(errno));
        }
    }
    struct stat info {};
    if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        Fail("cannot create the folder " + dir.string());
    }
    if (info.st_uid != geteuid()) {
        Fail("the folder " + dir.string() + " belongs to another user; give --dir a folder of your own");
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        Fail("the folder " + dir.string() +
             " may be written by other users; make it private (chmod 700) or give --dir another folder");
    }
}

} // namespace

std::string PublicPem(EVP_PKEY* key) {
    TBioHandle bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) {
        Fail("cannot write a public key");
    }
    return BioText(bio.get());
}

std::string ShellQuote(const std::string& value) {
    std::string quoted = "'";
    for (char c : value) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

void WriteFileAtomically(const fs::path& path, const std::string& text, unsigned mode) {
    // mkstemp makes a new file of a random name (O_CREAT|O_EXCL, mode 0600): nothing planted
    // under a foreseeable name, a symbolic link included, is opened or written through. The
    // rename then replaces the name itself, also when that is a link.
    std::string temporary = path.string() + ".tmp-XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        Fail("cannot create a file beside " + path.string() + ": " + std::strerror(errno));
    }
    bool ok = fchmod(fd, mode) == 0;
    std::size_t written = 0;
    while (ok && written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        written += ok ? static_cast<std::size_t>(n) : 0;
    }
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        unlink(temporary.c_str());
        Fail("cannot write " + path.string() + ": " + reason);
    }
}

TPki EnsurePki(const fs::path& dir) {
    EnsurePrivateFolder(dir);
    TPki pki;
    pki.files.dir = dir;
    const TPkiFiles& files = pki.files;

    const bool ca_key_was_there = fs::exists(files.ca_key());
    TPKey ca_key = EnsureKeyPair(files.ca_key(), nullptr);
    TX509Handle ca_cert = ca_key_was_there ? LoadCert(files.ca_cert()) : nullptr;
    const bool ca_made = !CaCertIsSound(ca_cert.get(), ca_key.get());
    if (ca_made) {
        ca_cert = MakeCert("f2fpay sandbox CA", ca_key.get(), nullptr, ca_key.get(), kCaDays);
        WriteFileAtomically(files.ca_cert(), CertPem(ca_cert.get()), kPublicMode);
    }

    TPKey server_key = EnsureKeyPair(files.server_key(), nullptr);
    TX509Handle server_cert = ca_made ? nullptr : LoadCert(files.server_cert());
    if (!ServerCertIsSound(server_cert.get(), server_key.get(), ca_key.get())) {
        server_cert = MakeCert("127.0.0.1", server_key.get(), ca_cert.get(), ca_key.get(), kServerDays);
        WriteFileAtomically(files.server_cert(), CertPem(server_cert.get()), kPublicMode);
    }

    const fs::path gateway_public = files.gateway_public_key();
    pki.gateway_private = EnsureKeyPair(files.gateway_private_key(), &gateway_public);
    const fs::path app_public = files.app_public_key();
    TPKey app_private = EnsureKeyPair(files.app_private_key(), &app_public);
    pki.app_public = LoadKey(TKeyKind::Public, app_public.string());
    if (!pki.app_public) {
        Fail("cannot read " + app_public.string());
    }
    return pki;
}

TPKey EnsureAppKeyPair(const fs::path& private_path, const fs::path& public_path) {
    EnsureKeyPair(private_path, &public_path);
    TPKey key = LoadKey(TKeyKind::Public, public_path.string());
    if (!key) {
        Fail("cannot read " + public_path.string());
    }
    return key;
}

void WriteEnvFile(const TPkiFiles& files, const std::string& gateway_url) {
    std::string text = "# The f2fpay sandbox's settings for the CLI and the window: . ./sandbox.env\n";
    auto line = [&text](const char* name, const std::string& value) {
        text += std::string("export ") + name + "=" + ShellQuote(value) + "\n";
    };
    line("F2FPAY_GATEWAY", gateway_url);
    line("F2FPAY_CA_FILE", fs::absolute(files.ca_cert()).string());
    line("F2FPAY_APP_ID", kDemoAppId);
    line("F2FPAY_PRIVATE_KEY", fs::absolute(files.app_private_key()).string());
    line("F2FPAY_PUBLIC_KEY", fs::absolute(files.gateway_public_key()).string());
    WriteFileAtomically(files.env_file(), text, kPublicMode);
}

} // namespace f2fpay::sandbox
