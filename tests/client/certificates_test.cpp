// Certificate files and texts, the platform's SN and root SN, the chain check and the key match.
// The SNs expected here were computed by certs/make-certs.sh with the OpenSSL command line and
// md5sum, and written down in certs/expected_sn.txt.
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Certificates.h"
#include "Error.h"
#include "Keys.h"
#include "TestPki.h"

namespace f2fpay {
namespace {

const std::string kCertDir = F2FPAY_CERT_FIXTURES;

std::string Fixture(const std::string& name) {
    return kCertDir + "/" + name;
}

struct Expected {
    std::string issuer;
    std::string sn;
};

// certs/expected_sn.txt: name, issuer in RFC 2253 form and SN, separated by tabs.
std::map<std::string, Expected> ExpectedSns() {
    // Returns an empty map if the file cannot be opened, because getline then fails at once.
    // MatchesTheCommandLineForEachFixture notices that by checking the number of entries before it
    // looks anything up.
    std::map<std::string, Expected> expected;
    std::ifstream in(Fixture("expected_sn.txt"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // For "leaf", a tab, "C=CN", a tab and "ab12", tab1 is 4 and tab2 is 9, so the pieces are
        // substr(0, 4), substr(5, 4) and substr(10). A data line needs both tabs: npos + 1 wraps
        // to 0, so a line without any would be stored whole as name, issuer and SN alike.
        const auto tab1 = line.find('\t');
        const auto tab2 = line.find('\t', tab1 + 1);
        expected[line.substr(0, tab1)] = {line.substr(tab1 + 1, tab2 - tab1 - 1), line.substr(tab2 + 1)};
    }
    return expected;
}

// Drops the loaded list and keeps only the message. If loading succeeds, the fixed text at the end
// is returned, which equals no expected message, so the comparison in the caller fails. Exceptions
// of other types pass through to the test framework.
std::string ThrownMessage(const std::string& cert_text) {
    try {
        LoadCertificates(cert_text);
    } catch (const EAliPayError& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

TEST(CertificateSn, MatchesTheCommandLineForEachFixture) {
    const auto expected = ExpectedSns();
    // Five certificates are looped over below; the sixth entry is root_sn, the joined value that
    // the RootCertSn test reads. A fixture added to the text file has to be counted here.
    ASSERT_EQ(expected.size(), 6u);
    for (const char* name : {"root_rsa", "root_ec", "root_sha1", "intermediate", "leaf"}) {
        SCOPED_TRACE(name);
        const TCertificateList certs = LoadCertificates(Fixture(std::string(name) + ".pem"));
        ASSERT_EQ(certs.size(), 1u);
        EXPECT_EQ(IssuerRfc2253(certs[0].get()), expected.at(name).issuer);
        EXPECT_EQ(CertificateSn(certs[0].get()), expected.at(name).sn);
    }
}

TEST(CertificateSn, EscapesTheIssuerAsRfc2253Does) {
    // Written out by hand: leading and trailing spaces, ",", "+", ";", "<", ">", quotes and the
    // reverse solidus escaped; a multi-valued RDN joined by "+"; Chinese kept as UTF-8.
    const TCertificateList certs = LoadCertificates(Fixture("leaf.pem"));
    // The RDNs come out last first, so CN leads and C ends the text. The "#" has no backslash
    // because RFC 2253 escapes it only at the very start of a value, and here an escaped space
    // stands before it. Each doubled backslash in the literal is one in the issuer.
    EXPECT_EQ(IssuerRfc2253(certs[0].get()),
              "CN=\\ #Intermediate\\ ,OU=支付 测试+L=Hangzhou,O=Foo\\, Inc.\\+Bar\\;\\<x\\>\\\"q\\\"\\\\ end,C=CN");
}

TEST(RootCertSn, JoinsTheRsaRootsAndLeavesTheEllipticCurveRootOut) {
    const TCertificateList bundle = LoadCertificates(Fixture("bundle.pem"));
    ASSERT_EQ(bundle.size(), 3u);
    EXPECT_EQ(RootCertSn(bundle), ExpectedSns().at("root_sn").sn);
    // A bundle with nothing but an elliptic curve root gives an empty SN, not an exception.
    EXPECT_EQ(RootCertSn(LoadCertificates(Fixture("root_ec.pem"))), "");
}

TEST(LoadCertificates, ReadsAChainFromAFileOrAText) {
    const std::string pem = testing::ReadFile(Fixture("chain.pem"));
    const std::string leaf_sn = ExpectedSns().at("leaf").sn;
    // The same argument may be a path or the PEM text itself; both must give two certificates with
    // the leaf first.
    for (const std::string& text : {Fixture("chain.pem"), pem}) {
        const TCertificateList chain = LoadCertificates(text);
        ASSERT_EQ(chain.size(), 2u);
        EXPECT_EQ(CertificateSn(chain[0].get()), leaf_sn);
    }
}

TEST(LoadCertificates, ReadsDerBytes) {
    testing::TempDir dir;
    const std::string der = dir.File("leaf.der");
    testing::RunCommand("openssl x509 -in " + Fixture("leaf.pem") + " -outform DER -out " + der);
    const TCertificateList certs = LoadCertificates(der);
    ASSERT_EQ(certs.size(), 1u);
    EXPECT_EQ(CertificateSn(certs[0].get()), ExpectedSns().at("leaf").sn);
    // Loading DER and writing PEM again must give back the fixture byte for byte, so leaf.pem may
    // hold only the PEM block, with no readable dump in front of it.
    EXPECT_EQ(CertificatePem(certs[0].get()), testing::ReadFile(Fixture("leaf.pem")));
}

TEST(LoadCertificates, SaysWhichFileAndWhatIsWrong) {
    testing::TempDir dir;
    const std::string key_file = testing::TestKeys().app.public_file;
    const std::string damaged = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    const std::string pem = testing::ReadFile(Fixture("leaf.pem"));
    const std::string padded_file = dir.File("padded.pem");
    // The padding alone is 65,536 bytes, so the total exceeds the limit however short the
    // certificate is. The same content is tried as a file and as a text, since the two are refused
    // with different messages.
    testing::WriteFile(padded_file, pem + std::string(64 * 1024, '\n'));
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "证书为空"},
        {dir.File("missing.pem"), "找不到证书文件 " + dir.File("missing.pem")},
        {key_file, "文件 " + key_file + " 不是证书"},
        {damaged, "证书文本中没有可读的证书"},
        // More than 64 KiB is refused unread, even when it begins with a certificate.
        {pem + std::string(64 * 1024, '\n'), "证书文本大于64 KiB，不是证书"},
        {padded_file, "文件 " + padded_file + " 大于64 KiB，不是密钥或证书"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ThrownMessage(c.text), c.message);
    }
}

TEST(ChainFailure, AcceptsOnlyChainsThatEndAtARootOfTheBundle) {
    const TCertificateList bundle = LoadCertificates(Fixture("bundle.pem"));
    // The chain's own root is not in this list, so the good chain must fail against it.
    const TCertificateList ec_only = LoadCertificates(Fixture("root_ec.pem"));
    EXPECT_EQ(ChainFailure(LoadCertificates(Fixture("chain.pem")), bundle), "");
    // An intermediate given alone passes, because its issuer is itself one of the roots.
    EXPECT_EQ(ChainFailure(LoadCertificates(Fixture("intermediate.pem")), bundle), "");
    // Without its intermediate the leaf reaches no root; under another root neither does the chain.
    EXPECT_NE(ChainFailure(LoadCertificates(Fixture("leaf.pem")), bundle), "");
    EXPECT_NE(ChainFailure(LoadCertificates(Fixture("chain.pem")), ec_only), "");
    // An empty chain counts as a failure, not as a chain with nothing wrong in it.
    EXPECT_NE(ChainFailure({}, bundle), "");
}

TEST(KeyMatchesCertificate, ComparesTheCertificatesKeyWithThePrivateKey) {
    testing::TempDir dir;
    const auto& keys = testing::TestKeys();
    const std::string cert_file = dir.File("app_cert.pem");
    // Signing the request with the app's private key puts the matching public key into the
    // certificate, which is what makes the app key the match and the gateway key the mismatch
    // below.
    testing::RunCommand("openssl req -x509 -new -key " + keys.app.private_file + " -subj /CN=app -days 2 -out " +
                        cert_file);
    const TCertificateList certs = LoadCertificates(cert_file);
    const TPKey own = LoadKey(TKeyKind::Private, keys.app.private_file);
    const TPKey other = LoadKey(TKeyKind::Private, keys.gateway.private_file);
    EXPECT_TRUE(KeyMatchesCertificate(certs[0].get(), own.get()));
    EXPECT_FALSE(KeyMatchesCertificate(certs[0].get(), other.get()));
    // Without a private key the answer is false.
    EXPECT_FALSE(KeyMatchesCertificate(certs[0].get(), nullptr));
}

} // namespace
} // namespace f2fpay
