// The sandbox's certificate-mode material: a root bundle whose root SN leaves the elliptic-curve
// root out, certificates that chain to it, private keys kept to the owner, files reused on the
// next start and made anew when they no longer belong together.
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "CertPki.h"

namespace f2fpay::sandbox {
namespace {

namespace fs = std::filesystem;

unsigned ModeOf(const fs::path& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

class CertPkiFolder : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("f2fpay-certpki-" + std::to_string(::getpid()));
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(CertPkiFolder, MakesABundleAndCertificatesThatChainToIt) {
    const TCertPki pki = EnsureCertPki(dir);
    const TCertificateList bundle = LoadCertificates(pki.files.root_bundle().string());
    ASSERT_EQ(bundle.size(), 2u);
    EXPECT_EQ(X509_get_signature_nid(bundle[1].get()), NID_ecdsa_with_SHA256);
    EXPECT_EQ(pki.root_sn, CertificateSn(bundle[0].get())); // the EC root is left out
    for (const fs::path& file : {pki.files.gateway_cert(), pki.files.app_cert()}) {
        SCOPED_TRACE(file.string());
        const TCertificateList chain = LoadCertificates(file.string());
        EXPECT_EQ(chain.size(), 2u);
        EXPECT_EQ(ChainFailure(chain, bundle), "");
    }
    EXPECT_EQ(pki.gateway.sn, CertificateSn(LoadCertificates(pki.files.gateway_cert().string())[0].get()));
    EXPECT_EQ(pki.app_cert_sn, CertificateSn(LoadCertificates(pki.files.app_cert().string())[0].get()));
    const TPKey app_key = LoadKey(TKeyKind::Private, pki.files.app_private_key().string());
    EXPECT_TRUE(KeyMatchesCertificate(LoadCertificates(pki.files.app_cert().string())[0].get(), app_key.get()));
    for (const fs::path& file :
         {pki.files.root_key(), pki.files.issuer_key(), pki.files.gateway_cert_key(), pki.files.app_private_key()}) {
        EXPECT_EQ(ModeOf(file), 0600u) << file;
    }
}

TEST_F(CertPkiFolder, ReusesItsFilesAndRemakesWhatNoLongerBelongsTogether) {
    const TCertPki first = EnsureCertPki(dir);
    const TCertPki again = EnsureCertPki(dir);
    EXPECT_EQ(again.root_sn, first.root_sn);
    EXPECT_EQ(again.gateway.sn, first.gateway.sn);
    EXPECT_EQ(again.app_cert_sn, first.app_cert_sn);

    // A gateway certificate whose key file is gone is issued anew; the rest stays.
    fs::remove(first.files.gateway_cert_key());
    const TCertPki new_gateway = EnsureCertPki(dir);
    EXPECT_NE(new_gateway.gateway.sn, first.gateway.sn);
    EXPECT_EQ(new_gateway.root_sn, first.root_sn);
    EXPECT_EQ(new_gateway.app_cert_sn, first.app_cert_sn);

    // Without the root key the bundle is made anew, and everything it issued with it.
    fs::remove(first.files.root_key());
    const TCertPki remade = EnsureCertPki(dir);
    EXPECT_NE(remade.root_sn, first.root_sn);
    EXPECT_NE(remade.app_cert_sn, first.app_cert_sn);
    EXPECT_EQ(ChainFailure(LoadCertificates(remade.files.app_cert().string()), remade.roots), "");
}

TEST_F(CertPkiFolder, AnUntrustedGatewayCertificateIsNeitherTrustedNorWritten) {
    const TCertPki pki = EnsureCertPki(dir);
    const TGatewayCert untrusted = IssueGatewayCert(pki, false);
    EXPECT_NE(ChainFailure(ParseCertificates(untrusted.chain_pem), pki.roots), "");
    EXPECT_EQ(CertificateSn(ParseCertificates(untrusted.chain_pem)[0].get()), untrusted.sn);
    EXPECT_EQ(CertificateSn(LoadCertificates(pki.files.gateway_cert().string())[0].get()), pki.gateway.sn);
}

} // namespace
} // namespace f2fpay::sandbox
