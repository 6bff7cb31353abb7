// The sandbox's key material in its folder: made once with private keys kept to the owner,
// reused afterwards, a server certificate that a client of 127.0.0.1 and localhost trusts
// through ca.pem, and a sandbox.env that a shell can source.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "OpenSslHandles.h"
#include "Pki.h"
#include "ProfileFile.h"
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

TX509Handle Cert(const fs::path& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return nullptr;
    }
    X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    return TX509Handle(cert);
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

// A leaf certificate for the names of san ("DNS:example.com", "IP:10.0.0.1"), signed by the
// issuer; without an issuer, self-signed by key.
TX509Handle MakeCert(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, const char* san) {
    TX509Handle cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, signer, cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san);
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
    X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256());
    return cert;
}

void WritePem(const fs::path& path, X509* cert) {
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    PEM_write_X509(file, cert);
    std::fclose(file);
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
    const TPki first = EnsurePki(dir_);
    const TPkiFiles& files = first.files;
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
    const TPKey gateway_public = LoadKey(TKeyKind::Public, files.gateway_public_key().string());
    ASSERT_TRUE(gateway_public);
    const std::string signature = RsaSign(first.gateway_private.get(), TDigest::Sha256, "node");
    EXPECT_TRUE(RsaVerify(gateway_public.get(), TDigest::Sha256, "node", signature));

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
    const TPkiFiles files = EnsurePki(dir_).files;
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

TEST_F(SandboxPki, TheCaVouchesOnlyForLoopbackNamesAndForAYear) {
    const TPkiFiles files = EnsurePki(dir_).files;
    const TPKey ca_key = LoadKey(TKeyKind::Private, files.ca_key().string());
    auto ca = Cert(files.ca_cert());
    ASSERT_TRUE(ca && ca_key);
    int critical = 0;
    auto* constraints =
        static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(ca.get(), NID_name_constraints, &critical, nullptr));
    EXPECT_NE(constraints, nullptr);
    EXPECT_EQ(critical, 1);
    NAME_CONSTRAINTS_free(constraints);
    int days = 0;
    int seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(ca.get()), X509_get0_notAfter(ca.get())), 1);
    EXPECT_LE(days, 366);

    // Whatever its key signs, clients that trust ca.pem accept it for loopback names only.
    const TPKey leaf_key = LoadKey(TKeyKind::Private, files.server_key().string());
    const fs::path leaf = root_ / "leaf.pem";
    struct Case {
        const char* san;
        bool trusted;
    };
    for (const Case& c :
         {Case{"DNS:localhost", true}, Case{"IP:127.0.0.1", true}, Case{"IP:127.8.9.10", true}, Case{"IP:::1", true},
          Case{"DNS:example.com", false}, Case{"DNS:openapi.alipay.com", false}, Case{"IP:10.0.0.1", false},
          Case{"IP:::2", false}, Case{"DNS:localhost,DNS:example.com", false}}) {
        SCOPED_TRACE(c.san);
        WritePem(leaf, MakeCert(leaf_key.get(), ca.get(), ca_key.get(), c.san).get());
        EXPECT_EQ(Trusted(files.ca_cert(), leaf), c.trusted);
    }

    // A CA of an older sandbox, without these limits, is made anew, and the server's certificate with it.
    WritePem(files.ca_cert(), MakeCert(ca_key.get(), nullptr, nullptr, "DNS:localhost").get());
    const std::string unlimited = Read(files.ca_cert());
    EnsurePki(dir_);
    EXPECT_NE(Read(files.ca_cert()), unlimited);
    EXPECT_TRUE(Trusted(files.ca_cert(), files.server_cert()));
}

TEST_F(SandboxPki, PlantedLinksAreNeverWrittenThrough) {
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    TPkiFiles files;
    files.dir = dir_;
    std::vector<fs::path> victims;
    for (const fs::path& file :
         {files.ca_cert(), files.ca_key(), files.server_cert(), files.server_key(), files.gateway_private_key(),
          files.gateway_public_key(), files.app_private_key(), files.app_public_key(), files.env_file()}) {
        // Under the name of the temporary file that older sandboxes wrote first, and under the
        // file's own name.
        for (const std::string& name :
             {file.filename().string() + ".tmp-" + std::to_string(getpid()), file.filename().string()}) {
            const fs::path victim = root_ / ("victim-" + name);
            std::ofstream(victim) << "untouched";
            fs::create_symlink(victim, dir_ / name);
            victims.push_back(victim);
        }
    }
    WriteEnvFile(EnsurePki(dir_).files, "https://127.0.0.1:4433/gateway.do");
    for (const fs::path& victim : victims) {
        SCOPED_TRACE(victim.string());
        EXPECT_EQ(Read(victim), "untouched");
    }
    for (const fs::path& file : {files.ca_cert(), files.server_key(), files.env_file()}) {
        EXPECT_FALSE(fs::is_symlink(file)) << file;
    }
    EXPECT_TRUE(Trusted(files.ca_cert(), files.server_cert()));
}

TEST_F(SandboxPki, AFolderThatOthersMayWriteIsRefused) {
    for (const unsigned mode : {0777u, 0770u, 0702u}) {
        SCOPED_TRACE(mode);
        fs::remove_all(dir_);
        ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
        ASSERT_EQ(chmod(dir_.c_str(), mode), 0);
        try {
            EnsurePki(dir_);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("may be written by other users"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(dir_ / "ca_key.pem"));
    }
    // A folder of the owner's only, also one that others may read, is taken.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    EXPECT_NO_THROW(EnsurePki(dir_));
}

TEST_F(SandboxPki, TheEnvFileSourcesInAShellEvenWithQuotesInThePath) {
    TPkiFiles files;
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

// --write-profile reads the configuration file as the CLI reads it: the [sandbox] section replaced,
// every other line kept; a file over 1 MiB, or one others can write, refused and left as it was.
TEST_F(SandboxPki, WritesItsProfileOnlyIntoAConfigurationFileTheCliWouldRead) {
    TPkiFiles files;
    files.dir = root_ / "state";
    const fs::path folder = root_ / "config";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    const fs::path config = folder / "config";
    const std::string mine = "# mine\n[shop]\napp-id = 2021000000000020\n";
    struct Case {
        const char* name;
        std::string text;
        fs::perms mode;
        bool written;
    };
    for (const Case& c : {Case{"a profile of the user's", mine + "\n[sandbox]\napp-id = old\n",
                               fs::perms::owner_read | fs::perms::owner_write, true},
                          Case{"over 1 MiB", mine + std::string(1024 * 1024, '#') + "\n",
                               fs::perms::owner_read | fs::perms::owner_write, false},
                          Case{"others can write it", mine,
                               fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write, false}}) {
        SCOPED_TRACE(c.name);
        {
            std::ofstream out(config, std::ios::binary | std::ios::trunc);
            out << c.text;
        }
        fs::permissions(config, c.mode);
        if (c.written) {
            WriteSandboxProfile(config, files, "https://127.0.0.1:4433/gateway.do");
            const std::string written = Read(config);
            EXPECT_EQ(written.rfind(mine + "\n[sandbox]\n# written by f2fpay-sandbox --write-profile\n", 0), 0u)
                << written;
            EXPECT_EQ(written.find("app-id = old"), std::string::npos) << written;
        } else {
            EXPECT_THROW(WriteSandboxProfile(config, files, "https://127.0.0.1:4433/gateway.do"), std::runtime_error);
            EXPECT_EQ(Read(config), c.text);
        }
    }
}

} // namespace
} // namespace f2fpay::sandbox
