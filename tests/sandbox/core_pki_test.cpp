// The sandbox's key material in its folder: made once with private keys kept to the owner,
// reused afterwards, a server certificate that a client of 127.0.0.1 and localhost trusts
// through ca.pem, and a sandbox.env that a shell can source.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "Pki.h"
#include "SignatureCodec.h"

namespace f2fpay::sandbox {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned Mode(const fs::path& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
std::unique_ptr<X509, X509Free> Cert(const fs::path& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return nullptr;
    }
    X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    return std::unique_ptr<X509, X509Free>(cert);
}

// True when the CA of ca_path vouches for the server certificate of server_path.
bool Trusted(const fs::path& ca_path, const fs::path& server_path) {
    auto ca = Cert(ca_path);
    auto server = Cert(server_path);
    if (!ca || !server) {
        return false;
    }
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, ca.get());
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, server.get(), nullptr);
    X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
    const bool verified = X509_verify_cert(ctx) == 1;
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    return verified;
}

class SandboxPki : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "f2fpay-pki-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        dir_ = root_ / "state";
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
    fs::path dir_;
};

TEST_F(SandboxPki, MakesTheFilesOnceWithPrivateKeysForTheOwnerOnly) {
    const Pki first = EnsurePki(dir_);
    const PkiFiles& files = first.files;
    EXPECT_EQ(Mode(dir_), 0700u);
    for (const fs::path& key :
         {files.ca_key(), files.server_key(), files.gateway_private_key(), files.app_private_key()}) {
        SCOPED_TRACE(key.string());
        EXPECT_EQ(Mode(key), 0600u);
        EXPECT_EQ(Read(key).rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u); // PKCS#8
    }
    for (const fs::path& open :
         {files.ca_cert(), files.server_cert(), files.gateway_public_key(), files.app_public_key()}) {
        SCOPED_TRACE(open.string());
        EXPECT_EQ(Mode(open), 0644u);
    }
    EXPECT_EQ(Read(files.gateway_public_key()).rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);

    // The gateway's answers verify with the public key a merchant is given.
    const PKey gateway_public = LoadKey(KeyKind::Public, files.gateway_public_key().string());
    ASSERT_TRUE(gateway_public);
    const std::string signature = RsaSign(first.gateway_private.get(), Digest::Sha256, "node");
    EXPECT_TRUE(RsaVerify(gateway_public.get(), Digest::Sha256, "node", signature));

    // A second start reuses everything.
    std::vector<std::string> before;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        before.push_back(entry.path().filename().string() + "\n" + Read(entry.path()));
    }
    EnsurePki(dir_);
    std::vector<std::string> after;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        after.push_back(entry.path().filename().string() + "\n" + Read(entry.path()));
    }
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(before, after);
}

TEST_F(SandboxPki, TheServerCertificateServesLoopbackAndIsRenewedWhenItNoLongerFits) {
    const PkiFiles files = EnsurePki(dir_).files;
    auto server = Cert(files.server_cert());
    ASSERT_TRUE(server);
    EXPECT_EQ(X509_check_ip_asc(server.get(), "127.0.0.1", 0), 1);
    EXPECT_EQ(X509_check_host(server.get(), "localhost", 0, 0, nullptr), 1);
    EXPECT_NE(X509_check_host(server.get(), "example.com", 0, 0, nullptr), 1);
    EXPECT_TRUE(Trusted(files.ca_cert(), files.server_cert()));

    // A certificate from elsewhere (here: the CA's own, which does not match the server key)
    // is replaced by a new one from the same CA; the CA stays.
    const std::string ca = Read(files.ca_cert());
    fs::copy_file(files.ca_cert(), files.server_cert(), fs::copy_options::overwrite_existing);
    EnsurePki(dir_);
    EXPECT_EQ(Read(files.ca_cert()), ca);
    EXPECT_NE(Read(files.server_cert()), ca);
    EXPECT_TRUE(Trusted(files.ca_cert(), files.server_cert()));

    // A new CA makes a new server certificate too.
    fs::remove(files.ca_key());
    EnsurePki(dir_);
    EXPECT_NE(Read(files.ca_cert()), ca);
    EXPECT_TRUE(Trusted(files.ca_cert(), files.server_cert()));
}

TEST_F(SandboxPki, TheEnvFileSourcesInAShellEvenWithQuotesInThePath) {
    PkiFiles files;
    files.dir = root_ / "it's here";
    fs::create_directories(files.dir);
    WriteEnvFile(files, "https://127.0.0.1:4433/gateway.do");
    const std::string command =
        "bash -c '. \"$0\" && printf \"%s|%s|%s|%s|%s\" \"$F2FPAY_GATEWAY\" "
        "\"$F2FPAY_CA_FILE\" \"$F2FPAY_APP_ID\" \"$F2FPAY_PRIVATE_KEY\" \"$F2FPAY_PUBLIC_KEY\"' " +
        std::string("\"") + files.env_file().string() + "\"";
    FILE* shell = popen(command.c_str(), "r");
    ASSERT_NE(shell, nullptr);
    char buffer[4096] = {};
    const std::size_t length = std::fread(buffer, 1, sizeof buffer - 1, shell);
    EXPECT_EQ(pclose(shell), 0);
    const std::string dir = files.dir.string();
    EXPECT_EQ(std::string(buffer, length), "https://127.0.0.1:4433/gateway.do|" + dir + "/ca.pem|" + kDemoAppId + "|" +
                                               dir + "/app_private.pem|" + dir + "/gateway_public.pem");
}

} // namespace
} // namespace f2fpay::sandbox
