// The key tools: keys generate / show / match and sign / verify, each checked against what
// openssl itself says about the same keys and texts.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CliTestKit.h"
#include "TestPki.h"

namespace f2fpay::testing {
namespace {

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// The line of out that begins with label, without the label.
std::string Line(const std::string& out, const std::string& label) {
    const std::size_t at = out.find(label);
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t start = at + label.size();
    return out.substr(start, out.find('\n', start) - start);
}

class KeyToolsTest : public CliTest {
protected:
    TempDir dir;
    std::string Openssl(const std::string& command) { return Trimmed(CommandOutput("openssl " + command)); }
};

TEST_F(KeyToolsTest, GenerateShowAndMatchAgreeWithOpenssl) {
    const CliRun generated = Run({"keys", "generate", "--out", dir.path()});
    ASSERT_EQ(generated.status, 0) << generated.err;
    const std::string private_file = dir.File("app_private.pem");
    const std::string public_file = dir.File("app_public.pem");
    struct stat info {};
    ASSERT_EQ(::stat(private_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string private_pem = ReadFile(private_file);
    EXPECT_NE(private_pem.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
    EXPECT_EQ(Openssl("pkey -in " + private_file + " -noout -text | head -1"), "Private-Key: (2048 bit, 2 primes)");
    // The body printed for the platform is the public key's DER in Base64, and nothing of the private key.
    const std::string body = Openssl("pkey -pubin -in " + public_file + " -outform DER | base64 -w0");
    EXPECT_NE(generated.out.find(body + "\n"), std::string::npos) << generated.out;
    EXPECT_EQ(Openssl("pkey -in " + private_file + " -pubout -outform DER | base64 -w0"), body);
    EXPECT_EQ(generated.out.find(PemBody(private_pem).substr(0, 40)), std::string::npos);

    // Once made, the files are never overwritten.
    const CliRun again = Run({"keys", "generate", "--out", dir.path()});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
    EXPECT_EQ(ReadFile(private_file), private_pem);

    RunCommand("openssl pkey -in " + private_file + " -traditional -out " + dir.File("pkcs1.pem"));
    WriteFile(dir.File("pkcs8.txt"), PemBody(private_pem) + "\n");
    WriteFile(dir.File("pkcs1.txt"), PemBody(ReadFile(dir.File("pkcs1.pem"))));
    WriteFile(dir.File("public.txt"), body);
    const std::string fingerprint =
        Openssl("pkey -pubin -in " + public_file + " -outform DER | openssl dgst -sha256 -r | cut -d' ' -f1");
    struct ShowCase {
        std::string file;
        std::string kind;
    };
    const std::vector<ShowCase> cases = {
        {private_file, "RSA private key, PKCS#8 (PEM)"},
        {dir.File("pkcs1.pem"), "RSA private key, PKCS#1 (PEM)"},
        {dir.File("pkcs8.txt"), "RSA private key, PKCS#8 (bare Base64 body)"},
        {dir.File("pkcs1.txt"), "RSA private key, PKCS#1 (bare Base64 body)"},
        {public_file, "RSA public key, X.509 SubjectPublicKeyInfo (PEM)"},
        {dir.File("public.txt"), "RSA public key, X.509 SubjectPublicKeyInfo (bare Base64 body)"},
    };
    for (const ShowCase& c : cases) {
        SCOPED_TRACE(c.file);
        const CliRun shown = Run({"keys", "show", c.file});
        ASSERT_EQ(shown.status, 0) << shown.err;
        EXPECT_EQ(Line(shown.out, "kind: "), c.kind);
        EXPECT_EQ(Line(shown.out, "size: "), "2048 bits");
        EXPECT_EQ(Line(shown.out, "fingerprint: SHA256:").substr(0, 64), fingerprint);
        EXPECT_EQ(Line(shown.out, "public key body: "), body);
        EXPECT_EQ(shown.out.find("PRIVATE KEY"), std::string::npos);
        EXPECT_EQ(shown.out.find(PemBody(private_pem).substr(100, 40)), std::string::npos);
    }

    EXPECT_EQ(Run({"keys", "match", dir.File("pkcs1.pem"), public_file}).status, 0);
    const CliRun other = Run({"keys", "match", private_file, TestKeys().gateway.public_file});
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.out.find("do not form a pair"), std::string::npos) << other.out;
}

TEST_F(KeyToolsTest, ShowAndMatchSayWhatIsWrongWithAKey) {
    RunCommand("openssl pkcs8 -topk8 -in " + TestKeys().app.private_file +
               " -v2 aes-256-cbc -passout pass:secret -out " + dir.File("encrypted.pem"));
    RunCommand("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out " + dir.File("ec.pem"));
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"keys", "show", dir.File("encrypted.pem")}, "encrypted private key"},
        {{"keys", "show", dir.File("ec.pem")}, "no RSA key could be read"},
        {{"keys", "show", dir.File("missing.pem")}, "no such file"},
        {{"keys", "match", TestKeys().gateway.public_file, TestKeys().gateway.public_file},
         "the private key " + TestKeys().gateway.public_file + ": no RSA private key"},
        {{"keys", "match", TestKeys().app.private_file, TestKeys().app.private_file}, "the public key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[2]);
        const CliRun run = Run(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }
}

TEST_F(KeyToolsTest, SignAndVerifyAgreeWithOpenssl) {
    const std::string text = "app_id=2021000000000001&biz_content={\"subject\":\"测试 商品\"}&charset=utf-8\n";
    WriteFile(dir.File("utf-8.txt"), text);
    RunCommand("iconv -f utf-8 -t gbk " + dir.File("utf-8.txt") + " > " + dir.File("gbk.txt"));
    const std::string& key = TestKeys().app.private_file;
    struct Case {
        std::string sign_type, digest, charset;
    };
    for (const Case& c :
         std::vector<Case>{{"RSA2", "sha256", "utf-8"}, {"RSA", "sha1", "utf-8"}, {"RSA2", "sha256", "gbk"}}) {
        SCOPED_TRACE(c.sign_type + " " + c.charset);
        const std::string expected =
            Openssl("dgst -" + c.digest + " -sign " + key + " " + dir.File(c.charset + ".txt") + " | base64 -w0");
        stdin_text = text;
        const CliRun signed_run = Run({"sign", "--sign-type", c.sign_type, "--charset", c.charset, "-"});
        ASSERT_EQ(signed_run.status, 0) << signed_run.err;
        EXPECT_EQ(signed_run.out, expected + "\n");

        // The gateway's public key half of the pair is the app's own here.
        const std::string public_key = TestKeys().app.public_file;
        const std::vector<std::string> verify = {"verify",      "--public-key", public_key,  "--sign", expected,
                                                 "--sign-type", c.sign_type,    "--charset", c.charset};
        EXPECT_EQ(Run(verify).status, 0);
        stdin_text = text.substr(0, text.size() - 1);
        EXPECT_EQ(Run(verify).status, 1) << "a text one byte shorter";
    }
    // TEXT as an argument is the same bytes as standard input; the key comes from the environment.
    stdin_text.clear();
    const CliRun from_argument = Run({"sign", text});
    stdin_text = text;
    EXPECT_EQ(from_argument.out, Run({"sign"}).out);
}

TEST_F(KeyToolsTest, UsageErrorsAreOneLine) {
    const std::vector<std::vector<std::string>> cases = {
        {"keys"},
        {"keys", "bogus"},
        {"keys", "show"},
        {"keys", "match", "a"},
        {"keys", "generate", "--bits", "4096"},
        {"sign", "--nope"},
        {"sign", "--sign-type", "RSA3", "x"},
        {"sign", "--charset", "latin-1", "x"},
        {"verify", "x"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        const CliRun run = Run(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        const std::string help = " (f2fpay help " + args.front() + " shows the usage)\n";
        EXPECT_TRUE(run.err.starts_with("f2fpay: ") && run.err.ends_with(help)) << run.err;
    }
    const CliRun help = Run({"keys", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("f2fpay keys generate [--out DIR]"), std::string::npos);
}

} // namespace
} // namespace f2fpay::testing
