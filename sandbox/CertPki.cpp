#include "CertPki.h"

#include <ctime>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "OpenSslHandles.h"
#include "Pki.h"

namespace f2fpay::sandbox {

namespace {

namespace fs = std::filesystem;

constexpr unsigned kPrivateMode = 0600;
constexpr unsigned kPublicMode = 0644;
constexpr int kRootDays = 7300;
constexpr int kIssuedDays = 730;
// 30 days, or 2592000 seconds: a certificate issued for 730 days is reused for 700 days and
// replaced at the first start after that.
constexpr long kRenewBeforeSeconds = 30L * 24 * 3600;

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("sandbox certificates: " + what);
}

TPKey NewKey(bool elliptic_curve) {
    TPKey key(elliptic_curve ? EVP_EC_gen("P-256") : EVP_RSA_gen(2048));
    if (!key) {
        Fail("key generation failed");
    }
    return key;
}

std::string PrivateKeyPem(EVP_PKEY* key) {
    TBioHandle bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        Fail("cannot write a private key");
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// A certificate's subject, most general attribute first: C=CN, O, OU, CN.
struct TSubject {
    std::string organization_unit;
    std::string common_name;
};

// Adds one extension from its textual form, such as "critical,CA:TRUE". The context names issuer
// and cert because "hash" is computed from cert's public key and "keyid:always" is copied from the
// issuer's subject key identifier; both must be set before the call.
void Extend(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    const bool added = ext != nullptr && X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores a copy, so ext is freed here on success and failure alike; freeing null
    // does nothing.
    X509_EXTENSION_free(ext);
    if (!added) {
        Fail(std::string("cannot add the certificate extension ") + value);
    }
}

// A version 3 certificate for key, signed by issuer_key with SHA-256; no issuer: self-signed.
TX509Handle Issue(const TSubject& subject, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, bool ca, int days) {
    TX509Handle cert(X509_new());
    TBignumHandle serial(BN_new());
    if (!cert || !serial || BN_rand(serial.get(), 64, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) != 1 ||
        BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
        Fail("cannot make a certificate");
    }
    X509_set_version(cert.get(), 2);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_time_adj_ex(X509_getm_notAfter(cert.get()), days, 0, nullptr);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    const std::pair<const char*, std::string> entries[] = {
        {"C", "CN"}, {"O", "f2fpay sandbox"}, {"OU", subject.organization_unit}, {"CN", subject.common_name}};
    for (const auto& [field, value] : entries) {
        X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                                   -1, -1, 0);
    }
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    Extend(cert.get(), signer, NID_subject_key_identifier, "hash");
    Extend(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    Extend(cert.get(), signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    Extend(cert.get(), signer, NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) {
        Fail("cannot sign a certificate");
    }
    return cert;
}

TX509Handle Copy(const TX509Handle& cert) {
    return TX509Handle(X509_dup(cert.get()));
}

// The certificates of path, or none when it is missing or holds none.
TCertificateList TryLoad(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) {
        return {};
    }
    try {
        return LoadCertificates(path.string());
    } catch (const std::exception&) {
        return {};
    }
}

// Null when path is no regular file. Unlike TryLoad it has no handler, so what LoadKey throws
// leaves EnsureCertPki too instead of leading to a new key.
TPKey TryLoadKey(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) {
        return nullptr;
    }
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, error);
    return LoadKey(TKeyKind::Private, path.string());
}

// Issued by the issuer, chaining to the roots, with key, and valid for at least a month more.
bool IssuedCertIsSound(const TCertificateList& chain, const EVP_PKEY* key, const TCertPki& pki) {
    if (chain.empty() || !key || !KeyMatchesCertificate(chain[0].get(), key) ||
        !ChainFailure(chain, pki.roots).empty()) {
        return false;
    }
    time_t renew_at = time(nullptr) + kRenewBeforeSeconds;
    // X509_cmp_time returns 0 for a time it cannot read, which counts as not valid long enough.
    return X509_cmp_time(X509_get0_notAfter(chain[0].get()), &renew_at) > 0;
}

// Makes two self-signed roots and the issuer under the RSA one, writes their files and fills
// pki.roots, issuer and issuer_key. The RSA root's private key goes to disk only, and the
// elliptic-curve root's key is kept nowhere, as it signs nothing but its own root.
void MakeRootsAndIssuer(TCertPki& pki) {
    const TCertPkiFiles& files = pki.files;
    TPKey root_key = NewKey(false);
    TPKey ec_root_key = NewKey(true);
    TX509Handle root = Issue({"Certification Authority", "f2fpay sandbox Root CA Class 1"}, root_key.get(), nullptr,
                             root_key.get(), true, kRootDays);
    TX509Handle ec_root = Issue({"Certification Authority", "f2fpay sandbox Root CA Class 2 EC"}, ec_root_key.get(),
                                nullptr, ec_root_key.get(), true, kRootDays);
    pki.issuer_key = NewKey(false);
    pki.issuer = Issue({"Certification Authority", "f2fpay sandbox Class 2 CA"}, pki.issuer_key.get(), root.get(),
                       root_key.get(), true, kRootDays);
    // Each write is separate: if one fails midway, the files no longer belong together, and the
    // next EnsureCertPki makes them all again.
    WriteFileAtomically(files.root_key(), PrivateKeyPem(root_key.get()), kPrivateMode);
    WriteFileAtomically(files.root_bundle(), CertificatePem(root.get()) + CertificatePem(ec_root.get()), kPublicMode);
    WriteFileAtomically(files.issuer_key(), PrivateKeyPem(pki.issuer_key.get()), kPrivateMode);
    WriteFileAtomically(files.issuer_cert(), CertificatePem(pki.issuer.get()), kPublicMode);
    pki.roots.clear();
    // The RSA root must stay first, in memory as in the bundle, since EnsureCertPki compares
    // root_key with roots[0].
    pki.roots.push_back(std::move(root));
    pki.roots.push_back(std::move(ec_root));
}

} // namespace

TCertPki EnsureCertPki(const fs::path& dir) {
    std::error_code error;
    // Only a folder created here gets mode 0700; an existing one keeps its own.
    if (!fs::exists(dir, error) && fs::create_directories(dir, error)) {
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, error);
    }
    if (!fs::is_directory(dir, error)) {
        Fail("cannot create the folder " + dir.string());
    }
    TCertPki pki;
    pki.files.dir = dir;
    const TCertPkiFiles& files = pki.files;

    pki.roots = TryLoad(files.root_bundle());
    const TPKey root_key = TryLoadKey(files.root_key());
    TCertificateList issuer = TryLoad(files.issuer_cert());
    pki.issuer_key = TryLoadKey(files.issuer_key());
    // Keys and certificates must pair up and the issuer must chain to the roots; a single failure
    // replaces roots and issuer together. root_key serves this test alone and is dropped at the
    // end.
    const bool roots_sound = !pki.roots.empty() && root_key &&
                             KeyMatchesCertificate(pki.roots[0].get(), root_key.get()) && !issuer.empty() &&
                             pki.issuer_key && KeyMatchesCertificate(issuer[0].get(), pki.issuer_key.get()) &&
                             ChainFailure(issuer, pki.roots).empty();
    if (roots_sound) {
        pki.issuer = std::move(issuer[0]);
    } else {
        MakeRootsAndIssuer(pki);
    }
    pki.root_sn = RootCertSn(pki.roots);

    const TCertificateList gateway_chain = TryLoad(files.gateway_cert());
    TPKey gateway_key = TryLoadKey(files.gateway_cert_key());
    // roots_sound is asked first because a new issuer means that whatever the old one signed has
    // to be issued again.
    if (roots_sound && IssuedCertIsSound(gateway_chain, gateway_key.get(), pki)) {
        pki.gateway = {std::move(gateway_key),
                       CertificatePem(gateway_chain[0].get()) + CertificatePem(pki.issuer.get()),
                       CertificateSn(gateway_chain[0].get())};
    } else {
        pki.gateway = IssueGatewayCert(pki);
    }

    TCertificateList app_chain = TryLoad(files.app_cert());
    TPKey app_key = TryLoadKey(files.app_private_key());
    // Key and certificate are replaced as a pair, so a renewed application certificate also brings
    // a new private key and a new SN.
    if (!roots_sound || !IssuedCertIsSound(app_chain, app_key.get(), pki)) {
        app_key = NewKey(false);
        WriteFileAtomically(files.app_private_key(), PrivateKeyPem(app_key.get()), kPrivateMode);
        app_chain.clear();
        app_chain.push_back(Issue({"Alipay", kCertDemoAppId}, app_key.get(), pki.issuer.get(), pki.issuer_key.get(),
                                  false, kIssuedDays));
        app_chain.push_back(Copy(pki.issuer));
        WriteFileAtomically(files.app_cert(), CertificatePem(app_chain[0].get()) + CertificatePem(app_chain[1].get()),
                            kPublicMode);
    }
    pki.app_cert_sn = CertificateSn(app_chain[0].get());
    // X509_get_pubkey returns a reference of its own, which app_public then owns; the private key
    // is not kept in pki.
    pki.app_public.reset(X509_get_pubkey(app_chain[0].get()));
    return pki;
}

TGatewayCert IssueGatewayCert(const TCertPki& pki, bool trusted) {
    // An untrusted certificate looks like a genuine one, issuer name included, but its issuer
    // has another key and belongs to no root of the bundle.
    TPKey stranger_key = trusted ? nullptr : NewKey(false);
    TX509Handle stranger = trusted ? nullptr
                                   : Issue({"Certification Authority", "f2fpay sandbox Class 2 CA"}, stranger_key.get(),
                                           nullptr, stranger_key.get(), true, kIssuedDays);
    X509* issuer = trusted ? pki.issuer.get() : stranger.get();
    EVP_PKEY* issuer_key = trusted ? pki.issuer_key.get() : stranger_key.get();

    TGatewayCert gateway;
    gateway.key = NewKey(false);
    const TX509Handle cert =
        Issue({"Alipay", "f2fpay sandbox gateway"}, gateway.key.get(), issuer, issuer_key, false, kIssuedDays);
    gateway.chain_pem = CertificatePem(cert.get()) + CertificatePem(issuer);
    gateway.sn = CertificateSn(cert.get());
    // An untrusted certificate lives in memory only, so the files still hold the last trusted one
    // for the next start.
    if (trusted) {
        WriteFileAtomically(pki.files.gateway_cert_key(), PrivateKeyPem(gateway.key.get()), kPrivateMode);
        WriteFileAtomically(pki.files.gateway_cert(), gateway.chain_pem, kPublicMode);
    }
    return gateway;
}

void WriteCertEnvFile(const TCertPkiFiles& files, const std::string& gateway_url, const fs::path& ca_file) {
    std::string text = "# The f2fpay sandbox's certificate-mode application: . ./sandbox-cert.env\n";
    auto line = [&text](const char* name, const std::string& value) {
        text += std::string("export ") + name + "=" + ShellQuote(value) + "\n";
    };
    // Paths are made absolute so that the file works when sourced from another folder. The private
    // key goes in as a path, not as text, so the file itself can have kPublicMode.
    line("F2FPAY_GATEWAY", gateway_url);
    line("F2FPAY_CA_FILE", fs::absolute(ca_file).string());
    line("F2FPAY_APP_ID", kCertDemoAppId);
    line("F2FPAY_PRIVATE_KEY", fs::absolute(files.app_private_key()).string());
    line("F2FPAY_APP_CERT", fs::absolute(files.app_cert()).string());
    line("F2FPAY_GATEWAY_CERT", fs::absolute(files.gateway_cert()).string());
    line("F2FPAY_ROOT_CERT", fs::absolute(files.root_bundle()).string());
    WriteFileAtomically(files.env_file(), text, kPublicMode);
}

} // namespace f2fpay::sandbox
