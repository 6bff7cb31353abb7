#include "GatewayTestKit.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "Charset.h"
#include "Clock.h"
#include "RequestBuilder.h"

namespace f2fpay::sandbox_tests {

std::string Now() {
    return FormatTimestamp(std::chrono::system_clock::now());
}

std::string NewNumber(std::string_view tag) {
    static std::atomic<unsigned> counter{0};
    static const std::string stamp = FormatOrderNumber(std::chrono::system_clock::now());
    return std::string(tag) + stamp + "_" + std::to_string(counter.fetch_add(1) + 1);
}

std::unique_ptr<TAliPay> MakeClient(const SandboxProcess& sandbox, const TClientKind& kind,
                                    std::chrono::milliseconds total_timeout) {
    TClientSettings settings;
    settings.gateway_url = sandbox.gateway_url();
    settings.ca_file = sandbox.ca_file();
    settings.connect_timeout = std::chrono::seconds(10);
    settings.total_timeout = total_timeout;
    settings.keep_alive = kind.keep_alive;
    return std::make_unique<TAliPay>(sandbox.app_id(), sandbox.app_private_key_file(),
                                     sandbox.gateway_public_key_file(), kind.charset, kind.sign_type, "1.0", settings);
}

std::ostream& operator<<(std::ostream& out, const TEnding& ending) {
    if (!ending.threw) {
        return out << "returned " << (ending.result ? "true" : "false");
    }
    return out << ErrorKindName(ending.kind) << ": " << ending.message;
}

TPayArgs PayArgs(const std::string& out_trade_no, const std::string& total_amount, const std::string& subject,
                 const std::string& auth_code) {
    TPayArgs args;
    args.timestamp = Now();
    args.out_trade_no = out_trade_no;
    args.auth_code = auth_code;
    args.subject = subject;
    args.total_amount = total_amount;
    return args;
}

TPrecreateArgs PrecreateArgs(const std::string& out_trade_no, const std::string& total_amount,
                             const std::string& subject) {
    TPrecreateArgs args;
    args.timestamp = Now();
    args.out_trade_no = out_trade_no;
    args.total_amount = total_amount;
    args.subject = subject;
    return args;
}

TRefundArgs RefundArgs(const std::string& out_trade_no, const std::string& refund_amount,
                       const std::string& out_request_no) {
    TRefundArgs args;
    args.timestamp = Now();
    args.out_trade_no = out_trade_no;
    args.refund_amount = refund_amount;
    args.out_request_no = out_request_no;
    return args;
}

std::string PayNow(TAliPay& client, const std::string& out_trade_no, const std::string& total_amount,
                   const std::string& subject) {
    if (!client.Pay(PayArgs(out_trade_no, total_amount, subject))) {
        throw std::runtime_error("blank answer to pay " + out_trade_no);
    }
    return Member(client.LastAnswer(), "trade_no");
}

TFormFields CommonParams(const std::string& app_id, const std::string& method, const std::string& biz_content,
                         const std::string& charset, const std::string& sign_type) {
    return {{"app_id", app_id},       {"biz_content", biz_content}, {"charset", charset}, {"method", method},
            {"sign_type", sign_type}, {"timestamp", Now()},         {"version", "1.0"}};
}

namespace {

std::string SignatureOfBytes(const TFormFields& params, EVP_PKEY* key, const std::string& sign_type) {
    std::vector<std::pair<std::string, std::string>> content(params.begin(), params.end());
    const auto digest = DigestForSignType(sign_type);
    if (!digest) {
        throw std::invalid_argument("sign type " + sign_type);
    }
    return Base64Encode(RsaSign(key, *digest, BuildSignContent(std::move(content))));
}

TFormFields InCharset(TFormFields params, const std::string& charset) {
    for (auto& [name, value] : params) {
        value = ToCharsetBytes(value, charset);
    }
    return params;
}

} // namespace

std::string SignatureOf(const TFormFields& params, EVP_PKEY* key, const std::string& charset,
                        const std::string& sign_type) {
    return SignatureOfBytes(InCharset(params, charset), key, sign_type);
}

std::string SignedBody(TFormFields params, EVP_PKEY* key, const std::string& charset, const std::string& sign_type) {
    return SignedBodyOfBytes(InCharset(std::move(params), charset), key, sign_type);
}

std::string SignedBodyOfBytes(TFormFields params, EVP_PKEY* key, const std::string& sign_type) {
    params.emplace_back("sign", SignatureOfBytes(params, key, sign_type));
    return EncodeForm(params);
}

std::unique_ptr<httplib::SSLClient> SandboxHttp(const SandboxProcess& sandbox) {
    const std::string& base = sandbox.base_url(); // https://127.0.0.1:PORT
    auto http = std::make_unique<httplib::SSLClient>("127.0.0.1", std::stoi(base.substr(base.rfind(':') + 1)));
    http->set_ca_cert_path(sandbox.ca_file().c_str());
    http->enable_server_certificate_verification(true);
    http->set_connection_timeout(10);
    http->set_read_timeout(30);
    http->set_write_timeout(30);
    return http;
}

THttpAnswer PostRaw(const SandboxProcess& sandbox, const std::string& target, const std::string& body,
                    const std::string& content_type) {
    // A server may answer and close before it has read a bad body; writing the rest must then
    // fail with EPIPE, not end the test process.
    static const bool sigpipe_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)sigpipe_ignored;
    const auto http = SandboxHttp(sandbox);
    http->set_url_encode(false); // the target is sent exactly as given ("+" stays "+")
    THttpAnswer answer;
    auto result = http->Post(target.c_str(), body, content_type.c_str());
    if (!result) {
        answer.error = httplib::to_string(result.error());
        return answer;
    }
    answer.answered = true;
    answer.status = result->status;
    answer.body = result->body;
    return answer;
}

TGatewayAnswer ReadAnswer(const std::string& body, const std::string& charset) {
    TGatewayAnswer answer;
    TJson json = TJson::parse(FromCharsetBytes(body, charset), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return answer;
    }
    answer.is_json = true;
    for (auto& [name, value] : json.items()) {
        if (name == "sign") {
            answer.sign = Member(json, "sign");
        } else if (answer.node_name.empty()) {
            answer.node_name = name;
            answer.node = value;
        }
    }
    if (!answer.node_name.empty()) {
        auto raw = RawTopLevelMembers(body, answer.node_name);
        if (raw.size() == 1) {
            answer.raw_node = std::string(raw.front());
        }
    }
    return answer;
}

bool SignatureHolds(const TGatewayAnswer& answer, EVP_PKEY* gateway_key, const std::string& sign_type) {
    const auto digest = DigestForSignType(sign_type);
    return digest && !answer.sign.empty() && !answer.raw_node.empty() &&
           RsaVerify(gateway_key, *digest, answer.raw_node, Base64Decode(answer.sign));
}

TPKey NewRsaKey() {
    TPKey key(EVP_RSA_gen(2048));
    if (!key) {
        throw std::runtime_error("RSA key generation failed");
    }
    return key;
}

std::string PublicKeyPem(EVP_PKEY* key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) {
        throw std::runtime_error("cannot write a public key");
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

TOutsideCert MakeOutsideCert(const std::string& dir, const std::string& name) {
    TOutsideCert made{dir + "/" + name + "_private.pem", dir + "/" + name + "_cert.pem"};
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + made.private_key + " -out " +
                                made.cert + " -subj /CN=" + name + " -days 2 >/dev/null 2>&1 </dev/null";
    return std::system(command.c_str()) == 0 ? made : TOutsideCert{};
}

} // namespace f2fpay::sandbox_tests
