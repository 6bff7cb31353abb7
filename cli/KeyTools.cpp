#include "KeyTools.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "BoundedInput.h"
#include "Charset.h"
#include "Handlers.h"
#include "Hints.h"
#include "Keys.h"
#include "OpenSslHandles.h"
#include "SignatureCodec.h"
#include "TextHelpers.h"

namespace f2fpay::cli {
namespace {

// An option's value as given: the command's own, or a common one (--private-key...).
std::optional<std::string> Option(const TArgs& args, std::string_view name) {
    if (const TOptionEntry* common = FindCommonOption(name)) {
        return args.common.*common->member;
    }
    return args.Value(name);
}

class EToolFailure : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The DER SubjectPublicKeyInfo of a key's public half.
std::string PublicDer(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0) {
        throw EToolFailure("the public key cannot be encoded");
    }
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

std::string Sha256Hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

std::string Pem(const std::string& label, const std::string& body) {
    return "-----BEGIN " + label + "-----\n" + WrapLines(body, 64) + "-----END " + label + "-----\n";
}

// Writes a new file with the given mode; an existing file is never overwritten.
void WriteNewFile(const std::filesystem::path& path, const std::string& content, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        throw EToolFailure(path.string() + ": cannot be created (" + std::strerror(errno) + ")");
    }
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const std::string reason = std::strerror(errno);
            ::close(fd);
            throw EToolFailure(path.string() + ": cannot be written (" + reason + ")");
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        throw EToolFailure(path.string() + ": cannot be written (" + std::strerror(errno) + ")");
    }
}

// The PEM text a write function puts into a memory BIO; the BIO's memory is wiped on free.
template <class Write> std::string PemFrom(Write write) {
    TBioHandle bio(BIO_new(BIO_s_secmem()));
    if (!bio || write(bio.get()) != 1) {
        throw EToolFailure("the key cannot be encoded");
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

int Generate(const TArgs& args, const TCliContext& context) {
    if (!args.words.empty()) {
        throw EUsageError("unexpected argument '" + args.words.front() + "'");
    }
    const std::filesystem::path dir = Option(args, "out").value_or(".");
    const std::filesystem::path private_path = dir / "app_private.pem";
    const std::filesystem::path public_path = dir / "app_public.pem";
    for (const auto& path : {private_path, public_path}) {
        if (std::filesystem::exists(path)) {
            throw EToolFailure(path.string() + " exists already; nothing was written");
        }
    }
    TPKey key(EVP_RSA_gen(2048));
    if (!key) {
        throw EToolFailure("the key pair cannot be made");
    }
    std::string private_pem = PemFrom(
        [&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    const std::string public_pem = PemFrom([&](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key.get()); });
    try {
        WriteNewFile(private_path, private_pem, 0600);
    } catch (...) {
        OPENSSL_cleanse(private_pem.data(), private_pem.size());
        throw;
    }
    OPENSSL_cleanse(private_pem.data(), private_pem.size());
    WriteNewFile(public_path, public_pem, 0644);
    context.out << "private key: " << private_path.string() << " (RSA 2048, PKCS#8, mode 0600: keep it secret)\n"
                << "public key:  " << public_path.string() << '\n'
                << "public key body (enter it on the platform as the application's public key):\n"
                << Base64Encode(PublicDer(key.get())) << '\n';
    return kExitSuccess;
}

int Show(const TArgs& args, const TCliContext& context) {
    if (args.words.size() != 1) {
        throw EUsageError("keys show takes one key file");
    }
    const std::string& path = args.words.front();
    if (!std::filesystem::is_regular_file(path)) {
        throw EToolFailure(path + ": no such file");
    }
    const TKeyFacts facts = DescribeKeyText(ReadKeyFile(path));
    const std::string der = PublicDer(facts.key.get());
    context.out << "file: " << path << '\n'
                << "kind: " << facts.description << '\n'
                << "size: " << EVP_PKEY_get_bits(facts.key.get()) << " bits\n"
                << "fingerprint: SHA256:" << Sha256Hex(der) << " (of the public key, DER)\n"
                << "public key body: " << Base64Encode(der) << '\n';
    return kExitSuccess;
}

TPKey LoadNamedKey(TKeyKind kind, const std::string& text, const std::string& what) {
    TPKey key = LoadKey(kind, text);
    if (!key) {
        const bool file = std::filesystem::is_regular_file(text);
        throw EToolFailure(what + (file ? " " + text : "") + ": no RSA " +
                           (kind == TKeyKind::Private ? "private" : "public") +
                           " key could be read (missing, of the other kind, encrypted or damaged)");
    }
    return key;
}

int Match(const TArgs& args, const TCliContext& context) {
    if (args.words.size() != 2) {
        throw EUsageError("keys match takes a private key and a public key");
    }
    const TPKey private_key = LoadNamedKey(TKeyKind::Private, args.words[0], "the private key");
    const TPKey public_key = LoadNamedKey(TKeyKind::Public, args.words[1], "the public key");
    if (EVP_PKEY_eq(private_key.get(), public_key.get()) == 1) {
        context.out << "the keys form a pair\n";
        return kExitSuccess;
    }
    context.out << "the keys do not form a pair: the public key belongs to another private key\n";
    return kExitFailure;
}

// The key text of an option, or of its variable; "-" is not taken (standard input is the text).
std::string KeyText(const TArgs& args, std::string_view option, const char* variable, const TCliContext& context) {
    if (auto value = Option(args, option)) {
        return *value;
    }
    if (auto value = context.getenv(variable)) {
        return *value;
    }
    throw EUsageError("no key: give --" + std::string(option) + " or set " + variable);
}

// The largest text sign and verify take from standard input: a request's sign content is a few
// KiB, and an endless input must not fill the memory.
constexpr std::size_t kMaxSignedText = 64 * 1024;

// The bytes that are signed: TEXT as given, or standard input byte for byte, in the charset.
std::string SignedBytes(const TArgs& args, const TCliContext& context) {
    if (args.words.size() > 1) {
        throw EUsageError("unexpected argument '" + args.words[1] + "'");
    }
    std::string text;
    if (args.words.empty() || args.words.front() == "-") {
        text = ReadStreamAtMost(context.in, kMaxSignedText, "a text to sign");
    } else {
        text = args.words.front();
    }
    const std::string charset = Option(args, "charset").value_or("utf-8");
    if (!IsSupportedCharset(charset)) {
        throw EUsageError("--charset is utf-8 or gbk");
    }
    return ToCharsetBytes(text, charset);
}

TDigest DigestOf(const TArgs& args) {
    const auto digest = DigestForSignType(Option(args, "sign-type").value_or("RSA2"));
    if (!digest) {
        throw EUsageError("--sign-type is RSA or RSA2");
    }
    return *digest;
}

int Sign(const TArgs& args, const TCliContext& context) {
    const TDigest digest = DigestOf(args);
    const TPKey key =
        LoadNamedKey(TKeyKind::Private, KeyText(args, "private-key", "F2FPAY_PRIVATE_KEY", context), "the private key");
    const std::string signature = RsaSign(key.get(), digest, SignedBytes(args, context));
    if (signature.empty()) {
        throw EToolFailure("the text cannot be signed with this key");
    }
    context.out << Base64Encode(signature) << '\n';
    return kExitSuccess;
}

int Verify(const TArgs& args, const TCliContext& context) {
    const TDigest digest = DigestOf(args);
    const auto sign = Option(args, "sign");
    if (!sign) {
        throw EUsageError("verify needs --sign SIGN");
    }
    const TPKey key =
        LoadNamedKey(TKeyKind::Public, KeyText(args, "public-key", "F2FPAY_PUBLIC_KEY", context), "the public key");
    if (RsaVerify(key.get(), digest, SignedBytes(args, context), Base64Decode(*sign))) {
        context.out << "the signature verifies\n";
        return kExitSuccess;
    }
    context.out << "the signature does not verify\n";
    return kExitFailure;
}

// Runs a key tool: a failure is reported as "f2fpay TOOL: ..." (exit 1); a usage error goes to
// the caller, which reports it.
template <class Run> int Tool(const char* tool, const TCliContext& context, const Run& run) {
    try {
        return run();
    } catch (const EUsageError&) {
        throw;
    } catch (const EInputError& e) {
        // an input over its limit, or a file that is no file: nothing was done with it
        context.err << "f2fpay " << tool << ": " << e.what() << '\n';
        return kExitUsage;
    } catch (const std::exception& e) {
        context.err << FailureLines(e, "f2fpay " + std::string(tool) + ": ");
        return kExitFailure;
    }
}

} // namespace

TKeyFacts DescribeKeyText(const std::string& text) {
    auto attempt = [](const char* description, TKeyKind kind, const std::string& pem) {
        return TKeyFacts{description, LoadKey(kind, pem), kind == TKeyKind::Private};
    };
    if (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos) {
        throw EToolFailure("an encrypted private key (PKCS#8): f2fpay never asks for a pass phrase; "
                           "decrypt it into a file of mode 0600 with openssl pkey");
    }
    std::vector<TKeyFacts> tries;
    if (text.find("-----BEGIN RSA PRIVATE KEY-----") != std::string::npos) {
        tries.push_back(attempt("RSA private key, PKCS#1 (PEM)", TKeyKind::Private, text));
    } else if (text.find("-----BEGIN PRIVATE KEY-----") != std::string::npos) {
        tries.push_back(attempt("RSA private key, PKCS#8 (PEM)", TKeyKind::Private, text));
    } else if (text.find("-----BEGIN PUBLIC KEY-----") != std::string::npos) {
        tries.push_back(attempt("RSA public key, X.509 SubjectPublicKeyInfo (PEM)", TKeyKind::Public, text));
    } else if (text.find("-----BEGIN ") == std::string::npos) {
        std::string body;
        std::copy_if(text.begin(), text.end(), std::back_inserter(body),
                     [](unsigned char c) { return !std::isspace(c); });
        tries.push_back(
            attempt("RSA private key, PKCS#8 (bare Base64 body)", TKeyKind::Private, Pem("PRIVATE KEY", body)));
        tries.push_back(
            attempt("RSA private key, PKCS#1 (bare Base64 body)", TKeyKind::Private, Pem("RSA PRIVATE KEY", body)));
        tries.push_back(attempt("RSA public key, X.509 SubjectPublicKeyInfo (bare Base64 body)", TKeyKind::Public,
                                Pem("PUBLIC KEY", body)));
    }
    for (auto& facts : tries) {
        if (facts.key) {
            return std::move(facts);
        }
    }
    throw EToolFailure("no RSA key could be read: not a PEM RSA key or a bare Base64 key body (an EC key, "
                       "a certificate or a damaged body?)");
}

int RunKeys(const TArgs& args, const TCliContext& context) {
    if (args.words.empty()) {
        throw EUsageError("keys takes an action: generate, show or match");
    }
    const std::string action = args.words.front();
    if (action != "generate" && args.Has("out")) {
        throw EUsageError("--out goes with keys generate only");
    }
    TArgs rest = args;
    rest.words.erase(rest.words.begin());
    return Tool("keys", context, [&] {
        if (action == "generate") {
            return Generate(rest, context);
        }
        if (action == "show") {
            return Show(rest, context);
        }
        if (action == "match") {
            return Match(rest, context);
        }
        throw EUsageError("unknown keys action '" + action + "' (generate, show or match)");
    });
}

int RunSign(const TArgs& args, const TCliContext& context) {
    return Tool("sign", context, [&] { return Sign(args, context); });
}

int RunVerify(const TArgs& args, const TCliContext& context) {
    return Tool("verify", context, [&] { return Verify(args, context); });
}

} // namespace f2fpay::cli
