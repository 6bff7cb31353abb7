#include "Check.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <functional>
#include <ostream>

#include <curl/curl.h>
#include <openssl/x509.h>

#include "AnswerOutput.h"
#include "AnswerReader.h"
#include "Certificates.h"
#include "CommandLine.h"
#include "Handlers.h"
#include "Hints.h"
#include "KeyTools.h"
#include "Secrets.h"

namespace f2fpay::cli {
namespace {

enum class TVerdict { Pass, Fail, Skip };

// The lines as they are found, printed at once, so that a slow step shows what came before it.
// With color, the tags are green, red and yellow.
class TReport {
public:
    TReport(std::ostream& out, bool color) : out_(out), color_(color) {}

    void Pass(const std::string& name, const std::string& found) { Line(TVerdict::Pass, name, found, ""); }
    void Fail(const std::string& name, const std::string& found, const std::string& fix) {
        Line(TVerdict::Fail, name, found, fix);
    }
    void Skip(const std::string& name, const std::string& why) { Line(TVerdict::Skip, name, why, ""); }

    // The closing line; the exit status.
    int Finish() {
        const std::string skipped = skipped_ ? " (" + std::to_string(skipped_) + " skipped)" : "";
        if (failed_ == 0) {
            out_ << "f2fpay check: all " << passed_ << " checks passed" << skipped << '\n';
            return kExitSuccess;
        }
        out_ << "f2fpay check: " << failed_ << " of " << passed_ + failed_ << " checks failed" << skipped << '\n';
        return kExitFailure;
    }

private:
    void Line(TVerdict verdict, const std::string& name, const std::string& found, const std::string& fix) {
        const char* tag = verdict == TVerdict::Pass ? "ok  " : verdict == TVerdict::Fail ? "FAIL" : "skip";
        if (color_) {
            const char* paint = verdict == TVerdict::Pass   ? "\x1b[32m"
                                : verdict == TVerdict::Fail ? "\x1b[31m"
                                                            : "\x1b[33m";
            out_ << paint << tag << "\x1b[0m";
        } else {
            out_ << tag;
        }
        out_ << "  " << name << ": " << found;
        if (!fix.empty()) {
            out_ << "; fix: " << fix;
        }
        out_ << '\n' << std::flush;
        (verdict == TVerdict::Pass ? passed_ : verdict == TVerdict::Fail ? failed_ : skipped_) += 1;
    }

    std::ostream& out_;
    bool color_;
    int passed_ = 0;
    int failed_ = 0;
    int skipped_ = 0;
};

bool IsFile(const std::string& text) {
    std::error_code error;
    return !text.empty() && std::filesystem::is_regular_file(text, error);
}

// How a key or certificate was given, for a line: the file's path, else only the form (a text
// may be key material, and is never shown).
std::string Source(const std::string& text) {
    return IsFile(text) ? "file " + text : std::string("given as text");
}

// Where a setting comes from, for the fix: its option, its variable, the profile.
std::string WhereToSet(const char* option, const char* variable) {
    return std::string("--") + option + (variable ? std::string(", ") + variable : "") + " or the profile";
}

// The shortest RSA key check passes.
constexpr int kMinKeyBits = 2048;

// A key read for a check, with the line's description of it; key is empty when it failed.
struct TCheckedKey {
    TPKey key;
    std::string found;
};

// Reads a key of the kind as the client does, and says what it is (form, size, where from) or
// what was wrong with it.
TCheckedKey ReadCheckedKey(TKeyKind kind, const std::string& text) {
    std::string problem;
    TCheckedKey checked;
    try {
        checked.key = LoadKey(kind, text, &problem);
    } catch (const std::exception& e) {
        return {nullptr, e.what()};
    }
    if (!checked.key) {
        return {nullptr, problem};
    }
    std::string form;
    try {
        std::string content = IsFile(text) ? ReadKeyFile(text) : text;
        form = DescribeKeyText(content).description;
        ClearSecret(content);
    } catch (const std::exception&) {
        form = kind == TKeyKind::Private ? "RSA private key" : "RSA public key";
    }
    checked.found = Source(text) + ": " + form + ", " + std::to_string(EVP_PKEY_get_bits(checked.key.get())) + " bits";
    return checked;
}

void CheckAppId(const TClientTexts& texts, TReport& report) {
    if (texts.app_id.empty()) {
        report.Fail("app id", "not set", "give the application's id with " + WhereToSet("app-id", "F2FPAY_APP_ID"));
    } else {
        report.Pass("app id", texts.app_id);
    }
}

TPKey CheckPrivateKey(const TClientTexts& texts, TReport& report) {
    constexpr const char* kName = "private key";
    if (texts.private_key.empty()) {
        report.Fail(kName, "not set",
                    "give the path of the application's private key with " +
                        WhereToSet("private-key", "F2FPAY_PRIVATE_KEY"));
        return nullptr;
    }
    TCheckedKey checked = ReadCheckedKey(TKeyKind::Private, texts.private_key);
    if (!checked.key) {
        report.Fail(kName, checked.found,
                    "give the application's private key (PKCS#8 or PKCS#1, not encrypted): a file of mode 0600 "
                    "with " +
                        WhereToSet("private-key", "F2FPAY_PRIVATE_KEY"));
        return nullptr;
    }
    if (EVP_PKEY_get_bits(checked.key.get()) < kMinKeyBits) {
        // The platform takes RSA2 keys of 2048 bits; a shorter one is also within reach of factoring.
        report.Fail(kName, checked.found + ", shorter than 2048 bits",
                    "make a 2048-bit key (f2fpay keys generate) and enter its public key on the platform");
    } else {
        report.Pass(kName, checked.found);
    }
    return std::move(checked.key);
}

void CheckGatewayPublicKey(const TClientTexts& texts, const EVP_PKEY* private_key, TReport& report) {
    constexpr const char* kName = "gateway public key";
    const std::string where = WhereToSet("public-key", "F2FPAY_PUBLIC_KEY");
    if (texts.public_key.empty()) {
        report.Fail(kName, "not set",
                    "give the gateway's public key (支付宝公钥) with " + where +
                        ", or the three certificates of certificate mode");
        return;
    }
    const TCheckedKey checked = ReadCheckedKey(TKeyKind::Public, texts.public_key);
    if (!checked.key) {
        report.Fail(kName, checked.found, "give the gateway's public key (支付宝公钥, a PUBLIC KEY) with " + where);
    } else if (private_key && EVP_PKEY_eq(checked.key.get(), private_key) == 1) {
        report.Fail(kName,
                    checked.found + ", but it is the application's own public key (it pairs with the private key)",
                    "give the gateway's public key (支付宝公钥), shown on the platform beside the application's");
    } else if (EVP_PKEY_get_bits(checked.key.get()) < kMinKeyBits) {
        report.Fail(kName, checked.found + ", shorter than 2048 bits",
                    "give the gateway's public key (支付宝公钥) as the platform shows it now");
    } else {
        report.Pass(kName, checked.found);
    }
}

void CheckKeyPair(const std::optional<std::string>& app_public_key, const EVP_PKEY* private_key, TReport& report) {
    constexpr const char* kName = "key pair";
    if (!app_public_key) {
        report.Skip(kName, "give --app-public-key KEY (the application's public key entered on the platform) to "
                           "check that it pairs with the private key");
        return;
    }
    const TCheckedKey checked = ReadCheckedKey(TKeyKind::Public, *app_public_key);
    if (!checked.key) {
        report.Fail(kName, "the application's public key: " + checked.found,
                    "give --app-public-key the application's public key (a PUBLIC KEY)");
    } else if (!private_key) {
        report.Skip(kName, "not compared: the private key could not be read");
    } else if (EVP_PKEY_eq(checked.key.get(), private_key) != 1) {
        report.Fail(kName, "the application's public key (" + checked.found + ") does not pair with the private key",
                    "enter the public key of this private key on the platform (f2fpay keys show prints its body), "
                    "or use the private key that belongs to the key entered");
    } else {
        report.Pass(kName, "the application's public key (" + checked.found + ") pairs with the private key");
    }
}

// "2031-12-18": a certificate time as a date.
std::string Date(const ASN1_TIME* time) {
    std::tm tm{};
    if (ASN1_TIME_to_tm(time, &tm) != 1) {
        return "?";
    }
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

// The certificates of a text, or nothing after a failed line.
std::optional<TCertificateList> ReadCertificates(const char* name, const std::string& text, const char* option,
                                                 const char* variable, TReport& report) {
    try {
        return LoadCertificates(text);
    } catch (const std::exception& e) {
        report.Fail(name, e.what(),
                    std::string("give the certificate file downloaded from the platform with ") +
                        WhereToSet(option, variable));
        return std::nullopt;
    }
}

void CheckCertificates(const TCertificateTexts& texts, const EVP_PKEY* private_key,
                       std::chrono::system_clock::time_point now, TReport& report) {
    const std::time_t now_seconds = std::chrono::system_clock::to_time_t(now);

    if (const auto app = ReadCertificates("app certificate", texts.app_cert, "app-cert", "F2FPAY_APP_CERT", report)) {
        X509* cert = app->front().get();
        const std::string found = Source(texts.app_cert) + ": app_cert_sn " + CertificateSn(cert) + ", valid until " +
                                  Date(X509_get0_notAfter(cert));
        if (X509_cmp_time(X509_get0_notAfter(cert), const_cast<std::time_t*>(&now_seconds)) < 0) {
            report.Fail("app certificate", found + ": expired",
                        "renew the application's public key certificate on the platform and download it");
        } else {
            report.Pass("app certificate", found);
        }
        if (!private_key) {
            report.Skip("app certificate key", "not compared: the private key could not be read");
        } else if (!KeyMatchesCertificate(cert, private_key)) {
            report.Fail("app certificate key", "the certificate's public key is not the private key's",
                        "download the application's public key certificate issued for this private key's public key "
                        "(f2fpay keys show prints it), or use the private key it was issued for");
        } else {
            report.Pass("app certificate key", "the certificate holds the private key's public half");
        }
    }

    const auto roots = ReadCertificates("root certificate", texts.root_cert, "root-cert", "F2FPAY_ROOT_CERT", report);
    if (roots) {
        const std::string sn = RootCertSn(*roots);
        if (sn.empty()) {
            report.Fail("root certificate", Source(texts.root_cert) + ": holds no RSA-signed root certificate",
                        "give the platform's root certificate bundle (支付宝根证书, alipayRootCert.crt)");
        } else {
            const std::size_t count = roots->size();
            report.Pass("root certificate", Source(texts.root_cert) + ": " + std::to_string(count) +
                                                (count == 1 ? " certificate" : " certificates") +
                                                ", alipay_root_cert_sn " + sn);
        }
    }

    const auto gateway =
        ReadCertificates("gateway certificate", texts.gateway_cert, "gateway-cert", "F2FPAY_GATEWAY_CERT", report);
    if (!gateway) {
        return;
    }
    const std::string found = Source(texts.gateway_cert) + ": SN " + CertificateSn(gateway->front().get()) +
                              ", valid until " + Date(X509_get0_notAfter(gateway->front().get()));
    if (!roots) {
        report.Skip("gateway certificate", found + "; its chain is not checked: the root bundle could not be read");
    } else if (const std::string failure = ChainFailure(*gateway, *roots); !failure.empty()) {
        report.Fail("gateway certificate", found + ": does not chain to the root bundle (" + failure + ")",
                    "download the gateway's certificate (支付宝公钥证书) and the root bundle of the same environment "
                    "(sandbox or production)");
    } else {
        report.Pass("gateway certificate", found + ", chains to the root bundle");
    }
}

std::string Milliseconds(std::chrono::milliseconds duration) {
    return std::to_string(duration.count()) + " ms";
}

// "3 min 12 s", "45 s".
std::string Span(long long seconds) {
    return seconds >= 60 ? std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s"
                         : std::to_string(seconds) + " s";
}

void CheckClock(const THttpAnswer& answer, std::chrono::system_clock::time_point sent, TReport& report) {
    constexpr const char* kName = "clock";
    if (answer.date.empty()) {
        report.Skip(kName, "not compared: the gateway's answer has no Date header");
        return;
    }
    const std::time_t gateway = curl_getdate(answer.date.c_str(), nullptr);
    if (gateway == -1) {
        report.Skip(kName, "not compared: the gateway's Date header cannot be read (" + answer.date + ")");
        return;
    }
    // The gateway stamped its Date about halfway through the exchange, in whole seconds. A
    // request sent then carries this timestamp, which the gateway reads at UTC+8.
    using namespace std::chrono;
    const auto local = sent + answer.elapsed / 2;
    const std::string stamp = FormatTimestamp(local);
    const auto stamped = ReadTimestamp(stamp).value_or(floor<seconds>(local));
    const long long offset = duration_cast<seconds>(stamped - system_clock::from_time_t(gateway)).count();
    const std::string zone = "timestamps sent in " + std::string(kTimestampZone) + " (" + stamp + "), ";
    const std::string against = " (the gateway's Date: " + answer.date + ")";
    if (std::llabs(offset) <= 1) {
        report.Pass(kName, zone + "in step with the gateway" + against);
        return;
    }
    const std::string found =
        zone + Span(std::llabs(offset)) + (offset > 0 ? " ahead of" : " behind") + " the gateway" + against;
    if (std::llabs(offset) > duration_cast<seconds>(kMaxClockOffset).count()) {
        report.Fail(kName, found,
                    "set this machine's clock right (e.g. timedatectl set-ntp true): the gateway refuses requests "
                    "whose timestamp is far off");
    } else {
        report.Pass(kName, found);
    }
}

// Whether the answer is what the gateway gives a request without a method: JSON.
bool IsJson(const std::string& body) {
    try {
        ParseBoundedJson(body);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void CheckGateway(const TClientSettings& settings, const TClock& clock, TReport& report) {
    const std::string name = "gateway";
    const std::string roots =
        settings.ca_file.empty() ? std::string("the system's trusted roots") : "CA file " + settings.ca_file;
    // One exchange: nothing to keep the connection for.
    TCurlTransport transport({settings.ca_file, settings.connect_timeout, settings.total_timeout, false});
    const auto sent = clock ? clock() : std::chrono::system_clock::now();
    const auto started = std::chrono::steady_clock::now();
    THttpAnswer answer;
    try {
        answer = transport.Probe(settings.gateway_url);
    } catch (const EAliPayError& e) {
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        std::string fix = HintFor(e, settings.gateway_url, "");
        report.Fail(name, settings.gateway_url + " not reached after " + Milliseconds(took) + " (" + e.what() + ")",
                    fix.empty() ? "check --gateway, --ca-file and the network" : fix);
        report.Skip("clock", "not compared: the gateway was not reached");
        return;
    }
    const std::string found = settings.gateway_url + " answered in " + Milliseconds(answer.elapsed) + " (HTTP " +
                              std::to_string(answer.status) + ", TLS 1.2, certificate verified with " + roots + ")";
    if (answer.status < 200 || answer.status > 299) {
        report.Fail(name, found, HintFor(EAliPayError::Http("", answer.status), settings.gateway_url, answer.body));
    } else if (!IsJson(answer.body)) {
        report.Fail(name, found, HintFor(EAliPayError("", TErrorKind::NotJson), settings.gateway_url, answer.body));
    } else {
        report.Pass(name, found);
    }
    CheckClock(answer, sent, report);
}

} // namespace

int RunCheck(const TArgs& args, const TCliContext& context) {
    if (!args.words.empty()) {
        throw EUsageError("unexpected argument '" + args.words.front() + "'");
    }
    TClientTexts texts;
    const std::optional<std::string> app_public_key = args.Value(kAppPublicKeyOption);
    bool color = false;
    try {
        TCommand command;
        command.options = args.common;
        texts = ResolveClientTexts(command, context);
        const auto no_color = context.getenv ? context.getenv("NO_COLOR") : std::nullopt;
        color = ColorWanted(command.options.color.value_or("auto"), context.out_is_terminal,
                            no_color && !no_color->empty());
    } catch (const EUsageError&) {
        throw;
    } catch (const std::exception& e) {
        // Standard input that holds no key: nothing was checked.
        throw EUsageError(e.what());
    }

    TReport report(context.out, color);
    CheckAppId(texts, report);
    const TPKey private_key = CheckPrivateKey(texts, report);
    ClearSecret(texts.private_key);
    if (texts.certificates) {
        CheckCertificates(*texts.certificates, private_key.get(), context.clock ? context.clock() : SystemClock()(),
                          report);
    } else {
        CheckGatewayPublicKey(texts, private_key.get(), report);
    }
    if (app_public_key || !texts.certificates) {
        CheckKeyPair(app_public_key, private_key.get(), report);
    }
    CheckGateway(texts.settings, context.clock, report);
    return report.Finish();
}

} // namespace f2fpay::cli
