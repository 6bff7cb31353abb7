// f2fpay check against the real sandbox, with the settings of its sandbox.env and
// sandbox-cert.env: every check passing in public key mode and in certificate mode, and each
// kind of wrong setting failing with its own line and exit status.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>

#include "Certificates.h"
#include "CliTestKit.h"
#include "Keys.h"
#include "SandboxProcess.h"

namespace f2fpay::testing {
namespace {

using namespace std::chrono_literals;

// The NAME='VALUE' lines of a sandbox env file, as `. sandbox.env` sets them.
std::map<std::string, std::string> ReadEnvFile(const std::string& path) {
    std::map<std::string, std::string> env;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto equals = line.find("='");
        if (line.starts_with("export ") && equals != std::string::npos && line.back() == '\'') {
            env[line.substr(7, equals - 7)] = line.substr(equals + 2, line.size() - equals - 3);
        }
    }
    return env;
}

std::string FileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The key of a PEM file as a bare PKCS#1 body, as the platform's key tool hands it out.
std::string BarePkcs1Body(const std::string& private_key_file) {
    const TPKey key = LoadKey(TKeyKind::Private, private_key_file);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PrivateKey_traditional(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    std::istringstream pem(std::string(data, static_cast<std::size_t>(length)));
    std::string body, line;
    while (std::getline(pem, line)) {
        if (!line.starts_with("-----")) {
            body += line;
        }
    }
    return body;
}

// A loopback port that refuses connections while this object lives: bound, never listening.
class ClosedPort {
public:
    ClosedPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~ClosedPort() { close(fd_); }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

// One line the output must hold: it starts with the tag and the check's name, and holds the piece.
struct Expected {
    std::string start;
    std::string piece;
};

class CliCheckTest : public CliTest {
protected:
    static void SetUpTestSuite() { sandbox_ = new SandboxProcess(); }
    static void TearDownTestSuite() {
        delete sandbox_;
        sandbox_ = nullptr;
    }

    static std::string File(const std::string& name) { return sandbox_->dir() + "/" + name; }

    // f2fpay ARGS with the variables of the env file, overrides on top, the clock off by skew.
    CliRun Check(const std::vector<std::string>& args, const std::string& env_file = "sandbox.env",
                 const std::map<std::string, std::string>& overrides = {}, std::chrono::seconds skew = 0s) {
        env = ReadEnvFile(File(env_file));
        for (const auto& [name, value] : overrides) {
            env[name] = value;
        }
        clock = [skew] { return std::chrono::system_clock::now() + skew; };
        return Run(args);
    }

    static void ExpectLines(const CliRun& run, const std::vector<Expected>& lines) {
        for (const auto& expected : lines) {
            bool found = false;
            std::istringstream out(run.out);
            for (std::string line; std::getline(out, line) && !found;) {
                found = line.starts_with(expected.start) && line.find(expected.piece) != std::string::npos;
            }
            EXPECT_TRUE(found) << "no line " << expected.start << " ... " << expected.piece << " in\n" << run.out;
        }
    }

    static SandboxProcess* sandbox_;
};

SandboxProcess* CliCheckTest::sandbox_ = nullptr;

TEST_F(CliCheckTest, EachSettingPassesOrFailsWithItsOwnLine) {
    const ClosedPort closed;
    ASSERT_NE(closed.port(), 0);
    const std::string closed_gateway = "https://127.0.0.1:" + std::to_string(closed.port()) + "/gateway.do";
    const std::string app_cert_sn = CertificateSn(LoadCertificates(File("app_cert_public_key.pem")).front().get());
    const std::string root_sn = RootCertSn(LoadCertificates(File("alipay_root_cert.pem")));
    const std::string gateway_ok = "answered in ";

    const struct {
        std::string what;
        std::vector<std::string> args;
        std::string env_file;
        std::map<std::string, std::string> overrides;
        int status;
        std::vector<Expected> lines;
    } cases[] = {
        {"public key mode, the key pair given",
         {"check", "--app-public-key", File("app_public.pem")},
         "sandbox.env",
         {},
         0,
         {{"ok    app id:", "2021000000000001"},
          {"ok    private key:", "file " + File("app_private.pem") + ": RSA private key, PKCS#8 (PEM), 2048 bits"},
          {"ok    gateway public key:", "file " + File("gateway_public.pem")},
          {"ok    key pair:", "pairs with the private key"},
          {"ok    gateway:", gateway_ok},
          {"ok    gateway:", "TLS 1.2, certificate verified with CA file " + File("ca.pem")},
          {"ok    clock:", "in step with the gateway"},
          {"f2fpay check: all 6 checks passed", ""}}},
        {"options before the word, no application public key",
         {"--connect-timeout", "5", "check"},
         "sandbox.env",
         {},
         0,
         {{"skip  key pair:", "give --app-public-key"}, {"f2fpay check: all 5 checks passed (1 skipped)", ""}}},
        {"a PKCS#1 private key as a bare body",
         {"check"},
         "sandbox.env",
         {{"F2FPAY_PRIVATE_KEY", BarePkcs1Body(File("app_private.pem"))}},
         0,
         {{"ok    private key:", "given as text: RSA private key, PKCS#1 (bare Base64 body), 2048 bits"}}},
        {"a wrong key pair",
         {"check", "--app-public-key", File("gateway_public.pem")},
         "sandbox.env",
         {},
         1,
         {{"FAIL  key pair:", "does not pair with the private key; fix: enter the public key of this private key"},
          {"f2fpay check: 1 of 6 checks failed", ""}}},
        {"the application's own public key as the gateway's",
         {"check", "--public-key", File("app_public.pem")},
         "sandbox.env",
         {},
         1,
         {{"FAIL  gateway public key:", "it is the application's own public key"}}},
        {"a missing private key file",
         {"check", "--private-key", File("missing.pem")},
         "sandbox.env",
         {},
         1,
         {{"FAIL  private key:", "file " + File("missing.pem") + ": file not found; fix: give the application's"},
          {"ok    gateway:", gateway_ok}}},
        {"a public key as the private key",
         {"check", "--private-key", File("gateway_public.pem")},
         "sandbox.env",
         {},
         1,
         {{"FAIL  private key:", "a public key where a private key was expected"}}},
        {"a CA that does not verify the sandbox",
         {"check", "--ca-file", File("alipay_root_cert.pem")},
         "sandbox.env",
         {},
         1,
         {{"FAIL  gateway:", "not reached"},
          {"FAIL  gateway:", "did not verify against the trusted roots: for the sandbox, --ca-file is its ca.pem"},
          {"skip  clock:", "the gateway was not reached"}}},
        {"an unreachable port",
         {"check", "--gateway", closed_gateway},
         "sandbox.env",
         {},
         1,
         {{"FAIL  gateway:", closed_gateway + " not reached after"},
          {"FAIL  gateway:",
           "could not connect to 127.0.0.1:" + std::to_string(closed.port()) + ": is the sandbox running?"},
          {"skip  clock:", "not compared"}}},
        {"an address that is not the gateway's",
         {"check", "--gateway", sandbox_->base_url() + "/gateway"},
         "sandbox.env",
         {},
         1,
         {{"FAIL  gateway:", "HTTP 404"}, {"FAIL  gateway:", "is the gateway URL right?"}}},
        {"certificate mode",
         {"check"},
         "sandbox-cert.env",
         {},
         0,
         {{"ok    app id:", "2021000000000002"},
          {"ok    app certificate:", "app_cert_sn " + app_cert_sn},
          {"ok    app certificate key:", "holds the private key's public half"},
          {"ok    root certificate:", "alipay_root_cert_sn " + root_sn},
          {"ok    gateway certificate:", "chains to the root bundle"},
          {"ok    gateway:", gateway_ok},
          {"ok    clock:", "in step"},
          {"f2fpay check: all 8 checks passed", ""}}},
        {"an application certificate of another key",
         {"check", "--private-key", File("app_private.pem")},
         "sandbox-cert.env",
         {},
         1,
         {{"FAIL  app certificate key:", "not the private key's"}, {"ok    gateway certificate:", "chains"}}},
        {"a root bundle the gateway certificate does not chain to",
         {"check", "--root-cert", File("ca.pem")},
         "sandbox-cert.env",
         {},
         1,
         {{"FAIL  gateway certificate:", "does not chain to the root bundle"}}},
        {"a missing certificate file",
         {"check", "--app-cert", File("missing.crt")},
         "sandbox-cert.env",
         {},
         1,
         {{"FAIL  app certificate:", File("missing.crt")}, {"ok    root certificate:", root_sn}}},
    };
    // Whatever a check says, no key text is in it.
    const std::vector<std::string> secrets = {FileText(File("app_private.pem")).substr(40, 48),
                                              FileText(File("cert_app_private.pem")).substr(40, 48),
                                              BarePkcs1Body(File("app_private.pem")).substr(20, 48)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CliRun run = Check(c.args, c.env_file, c.overrides);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        ExpectLines(run, c.lines);
        for (const auto& secret : secrets) {
            EXPECT_EQ((run.out + run.err).find(secret), std::string::npos);
        }
    }
}

TEST_F(CliCheckTest, TheClockFailsFarFromTheGatewaysDate) {
    const struct {
        std::chrono::seconds skew;
        int status;
        Expected line;
    } cases[] = {
        {0s, 0, {"ok    clock:", "in step with the gateway (the gateway's Date: "}},
        {2min, 0, {"ok    clock:", "ahead of the gateway"}},
        {-2min, 0, {"ok    clock:", "behind the gateway"}},
        {10min, 1, {"FAIL  clock:", "ahead of the gateway"}},
        {-10min, 1, {"FAIL  clock:", "behind the gateway (the gateway's Date: "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.skew.count());
        const CliRun run = Check({"check"}, "sandbox.env", {}, c.skew);
        EXPECT_EQ(run.status, c.status) << run.out;
        ExpectLines(run, {c.line});
    }
    ExpectLines(Check({"check"}, "sandbox.env", {}, -10min), {{"FAIL  clock:", "fix: set this machine's clock right"}});
}

// The tags are coloured as answers are: always, or on a terminal unless NO_COLOR is set.
TEST_F(CliCheckTest, TagsAreColouredWhenColoursAreWanted) {
    const struct {
        std::vector<std::string> args;
        bool terminal;
        const char* no_color;
        bool coloured;
    } cases[] = {
        {{"check"}, false, "", false},
        {{"check"}, true, "", true},
        {{"check"}, true, "1", false},
        {{"check", "--color", "always"}, false, "", true},
        {{"check", "--color", "never"}, true, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "terminal " << c.terminal << ", NO_COLOR '" << c.no_color << "'");
        out_is_terminal = c.terminal;
        const CliRun run = Check(c.args, "sandbox.env", {{"NO_COLOR", c.no_color}});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        const bool green = run.out.find("\x1b[32mok  \x1b[0m  app id: ") != std::string::npos;
        EXPECT_EQ(green, c.coloured) << run.out;
        EXPECT_EQ(run.out.find('\x1b') != std::string::npos, c.coloured) << run.out;
    }
    out_is_terminal = false;
}

TEST_F(CliCheckTest, AUsageErrorChecksNothing) {
    const struct {
        std::vector<std::string> args;
        std::string env_file;
        std::string message;
    } cases[] = {
        {{"check", "--app-publik-key", "k.pem"}, "sandbox.env", "did you mean --app-public-key?"},
        {{"check", "now"}, "sandbox.env", "unexpected argument 'now'"},
        {{"check", "--gateway", "http://127.0.0.1/gateway.do"}, "sandbox.env", "must begin with https://"},
        {{"check", "--public-key", "k.pem"}, "sandbox-cert.env", "--public-key has no place in certificate mode"},
        {{"check", "--timeout", "soon"}, "sandbox.env", "--timeout needs a number of seconds"},
        {{"check", "--color", "sometimes"}, "sandbox.env", "--color is auto, always or never"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const CliRun run = Check(c.args, c.env_file);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with("f2fpay: ")) << run.err;
        EXPECT_TRUE(run.err.ends_with(" (f2fpay help check shows the usage)\n")) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    const CliRun help = Check({"check", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: f2fpay check")) << help.out;
}

} // namespace
} // namespace f2fpay::testing
