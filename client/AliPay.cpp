#include "AliPay.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <stdexcept>

#include "CertificateMode.h"
#include "Charset.h"
#include "Exchange.h"
#include "FormCodec.h"
#include "RequestBuilder.h"
#include "Secrets.h"
#include "SignatureCodec.h"
#include "TextHelpers.h"
#include "Wording.h"

namespace f2fpay {
namespace {

constexpr std::size_t kMaxSignatureText = 32767;

bool IsBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

// Reads a key; problem receives what was wrong when no key could be read.
TPKey ReadKey(TKeyKind kind, const std::string& key_text, const char* prefix, const char* name, std::string& problem) {
    try {
        TPKey key = LoadKey(kind, key_text, &problem);
        if (!key) {
            problem = name + (": " + problem);
        }
        return key;
    } catch (const std::exception& e) {
        // The detail in English: the reader's own when it gives one.
        const auto* error = dynamic_cast<const EAliPayError*>(&e);
        const std::string english = error ? EnglishLine(*error) : std::string();
        throw EAliPayError::Key(prefix + std::string(e.what()), name + (": " + (english.empty() ? e.what() : english)));
    }
}

EAliPayError ArgumentError(const char* message) {
    return EAliPayError(message, TErrorKind::Argument);
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

// The answer body's text: the gateway answers in the request's charset; an answer that is valid
// UTF-8 is read as UTF-8.
std::string AnswerText(const std::string& raw_body, const std::string& charset) {
    return IsValidUtf8(raw_body) ? raw_body : FromCharsetBytes(raw_body, charset);
}

// The download of a gateway certificate, which certificate mode runs by itself.
const TOperation& CertDownloadOperation() {
    static const TOperation operation{.name = "alipaycert_download",
                                      .method = kGatewayCertDownloadMethod,
                                      .node = "alipay_open_app_alipaycert_download_response"};
    return operation;
}

} // namespace

// What an answer says before its signature is checked.
struct TAliPay::TParsedAnswer {
    TJson node;          // the operation's answer node; null when it has none
    std::string sign;    // the answer's signature text
    std::string cert_sn; // certificate mode: the gateway certificate that signed it (alipay_cert_sn)
    bool success = false;
};

std::optional<TAliPay::TParsedAnswer> TAliPay::ParseAnswer(const std::string& text, const TOperation& operation) {
    if (IsBlank(text)) {
        return std::nullopt;
    }
    TJson root;
    try {
        root = ParseBoundedJson(text);
    } catch (const TJson::exception& e) {
        throw EAliPayError(NotJsonMessage("the answer", e.what()), TErrorKind::NotJson);
    }
    TAliPay::TParsedAnswer parsed;
    if (root.is_object() && root.contains(operation.node)) {
        parsed.node = root.at(operation.node);
    }
    parsed.sign = MemberAsText(root, "sign");
    parsed.cert_sn = MemberAsText(root, "alipay_cert_sn");
    parsed.success = MemberAsText(parsed.node, "code") == "10000";
    return parsed;
}

TAliPay::TAliPay(const std::string& App_Id, const std::string& Private_Key, const std::string& Public_Key,
                 const std::string& Charset, const std::string& Sign_Type, const std::string& Version,
                 TClientSettings settings, std::shared_ptr<ITransport> transport)
    : FSettings(std::move(settings)), FTransport(std::move(transport)) {
    if (App_Id.empty()) {
        throw ArgumentError("app_id(应用ID)为空");
    }
    if (Charset.empty()) {
        throw ArgumentError("charset(编码格式)为空");
    }
    if (Sign_Type.empty()) {
        throw ArgumentError("sign_type(签名类型)为空");
    }
    if (Version.empty()) {
        throw ArgumentError("version(调用的接口版本)为空");
    }
    if (!DigestForSignType(Sign_Type)) {
        throw ArgumentError("sign_type(签名类型)只能是RSA或RSA2");
    }
    if (!IsSupportedCharset(Charset)) {
        throw ArgumentError("charset(编码格式)只能是utf-8或gbk");
    }
    if (!IsHttpsUrl(FSettings.gateway_url)) {
        throw EAliPayError("gateway(网关地址)只能是https://地址: " + FSettings.gateway_url, TErrorKind::Argument);
    }
    FApp_Id = App_Id;
    FCharset = Charset;
    FSign_type = Sign_Type;
    FVersion = Version;
    FPrivate_Key =
        ReadKey(TKeyKind::Private, Private_Key, "【Private_Key应用私钥】", "Private_Key", FPrivate_Key_Problem);
    FPublic_Key = ReadKey(TKeyKind::Public, Public_Key, "【Public_Key支付宝公钥】", "Public_Key", FPublic_Key_Problem);
    if (!FTransport) {
        FTransport = std::make_shared<TCurlTransport>(TCurlSettings{
            .ca_file = FSettings.ca_file,
            .connect_timeout = FSettings.connect_timeout,
            .total_timeout = FSettings.total_timeout,
            .keep_alive = FSettings.keep_alive,
        });
    }
    MakeSigner();
}

TAliPay::TAliPay(const std::string& App_Id, const std::string& Private_Key, const TCertificateTexts& Certificates,
                 const std::string& Charset, const std::string& Sign_Type, const std::string& Version,
                 TClientSettings settings, std::shared_ptr<ITransport> transport)
    : TAliPay(App_Id, Private_Key, std::string(), Charset, Sign_Type, Version, std::move(settings),
              std::move(transport)) {
    FCertificates = std::make_unique<TCertificateMode>(Certificates.app_cert, Certificates.gateway_cert,
                                                       Certificates.root_cert, FPrivate_Key.get());
    MakeSigner();
}

TAliPay::TAliPay(const TClientTexts& texts, TClientSettings settings, std::shared_ptr<ITransport> transport)
    : TAliPay(texts.app_id, texts.private_key, texts.public_key, texts.charset, texts.sign_type, texts.version,
              std::move(settings), std::move(transport)) {}

TAliPay::TAliPay(const TClientTexts& texts, const TCertificateTexts& certificates, TClientSettings settings,
                 std::shared_ptr<ITransport> transport)
    : TAliPay(texts.app_id, texts.private_key, certificates, texts.charset, texts.sign_type, texts.version,
              std::move(settings), std::move(transport)) {}

TAliPay::~TAliPay() {
    ClearSecret(FApp_Auth_Token);
}

void TAliPay::SetAppAuthToken(std::string token, std::string merchant) {
    ClearSecret(FApp_Auth_Token);
    FApp_Auth_Token = std::move(token);
    FMerchant = !merchant.empty() || FApp_Auth_Token.empty() ? std::move(merchant) : TokenFingerprint(FApp_Auth_Token);
    MakeSigner(); // the token is one more common text of every request signed from now on
}

std::string TAliPay::Timestamp() const {
    return FormatTimestamp(FSettings.clock ? FSettings.clock() : std::chrono::system_clock::now());
}

TCertificateSns TAliPay::CertificateSns() const {
    if (!FCertificates) {
        return {};
    }
    return {FCertificates->app_cert_sn(), FCertificates->root_cert_sn(), FCertificates->gateway_cert_sn()};
}

void TAliPay::MakeSigner() {
    // The signer's own reference to the one private key.
    TPKey key;
    if (FPrivate_Key && EVP_PKEY_up_ref(FPrivate_Key.get()) == 1) {
        key.reset(FPrivate_Key.get());
    }
    TRequestSigner::TTexts texts{.app_id = FApp_Id,
                                 .charset = FCharset,
                                 .sign_type = FSign_type,
                                 .version = FVersion,
                                 .private_key_problem = key || !FPrivate_Key ? FPrivate_Key_Problem : "EVP_PKEY_up_ref",
                                 .app_cert_sn = FCertificates ? FCertificates->app_cert_sn() : "",
                                 .root_cert_sn = FCertificates ? FCertificates->root_cert_sn() : "",
                                 .app_auth_token = FApp_Auth_Token,
                                 .merchant = Merchant()};
    FSigner.reset(new TRequestSigner(std::move(texts), std::move(key)));
}

TRequestSigner::TRequestSigner(TTexts texts, TPKey private_key)
    : FTexts(std::move(texts)), FPrivate_Key(std::move(private_key)) {}

TRequestSigner::~TRequestSigner() {
    ClearSecret(FTexts.app_auth_token);
}

std::string TRequestSigner::SignContent(const std::string& content) const {
    if (!FPrivate_Key) {
        throw EAliPayError::Key("获取私钥失败", FTexts.private_key_problem);
    }
    try {
        const std::string signature =
            RsaSign(FPrivate_Key.get(), *DigestForSignType(FTexts.sign_type), ToCharsetBytes(content, FTexts.charset));
        return signature.empty() ? std::string() : Base64Encode(signature);
    } catch (const std::exception& e) {
        throw EAliPayError(WithLibraryText("the request could not be signed", "OpenSSL", e.what()),
                           TErrorKind::Signing);
    }
}

bool TAliPay::VerifyContent(EVP_PKEY* key, const std::string& sign, const std::string& bytes) {
    if (key == nullptr) {
        throw EAliPayError::Key("获取公钥失败", FPublic_Key_Problem, true);
    }
    if (sign.size() > kMaxSignatureText) {
        return false;
    }
    try {
        return RsaVerify(key, *DigestForSignType(FSign_type), bytes, Base64Decode(sign));
    } catch (const std::exception& e) {
        throw EAliPayError(WithLibraryText("the answer's signature could not be checked", "OpenSSL", e.what()),
                           TErrorKind::BadSignature);
    }
}

void TAliPay::VerifyAnswer(EVP_PKEY* key, const TPreparedCall& call, const std::string& sign,
                           const std::string& raw_body, const TJson& node) {
    if (key == nullptr) {
        throw EAliPayError::Key("获取公钥失败", FPublic_Key_Problem, true);
    }
    const std::vector<std::string_view> raw_nodes = RawTopLevelMembers(raw_body, call.FOperation->node, FCharset);
    // What is verified must be what is read: a node named twice is never accepted.
    if (raw_nodes.size() > 1) {
        throw EAliPayError(EAliPayError::kBadSignatureMessage, TErrorKind::BadSignature);
    }
    // The node's bytes as the gateway sent them, else the node re-encoded in the charset.
    if (raw_nodes.size() == 1 && VerifyContent(key, sign, std::string(raw_nodes.front()))) {
        return;
    }
    std::string text = VerificationText(node);
    if (call.FOperation->escape_slashes) {
        text = ReplaceAll(std::move(text), "/", "\\/");
    }
    if (!VerifyContent(key, sign, ToCharsetBytes(text, FCharset))) {
        throw EAliPayError(EAliPayError::kBadSignatureMessage, TErrorKind::BadSignature);
    }
}

std::string TAliPay::PostToGateway(const std::string& url, const std::string& body) {
    try {
        return FTransport->Post(url, "application/x-www-form-urlencoded; charset=" + FCharset, body);
    } catch (const EAliPayError& e) {
        // A transport that does not say how far it got may have delivered the request.
        if (e.kind() == TErrorKind::Other) {
            throw EAliPayError::Transport(e.what(), TErrorKind::NoAnswer, TTransportCause::Other);
        }
        throw;
    } catch (const std::exception& e) {
        throw EAliPayError::Transport(e.what(), TErrorKind::NoAnswer, TTransportCause::Other);
    }
}

TPreparedCall TRequestSigner::Sign(const TAliPay::TExchange& exchange) const {
    const std::string method(exchange.operation->method);
    // The sign content: every common parameter and biz_content, values raw.
    std::vector<std::pair<std::string, std::string>> params = {
        {"app_id", FTexts.app_id},   {"biz_content", exchange.biz_content}, {"charset", FTexts.charset},
        {"method", method},          {"sign_type", FTexts.sign_type},       {"timestamp", exchange.timestamp},
        {"version", FTexts.version},
    };
    // Certificate mode signs and sends the two SNs too; they sort before the others.
    if (!FTexts.app_cert_sn.empty()) {
        params.insert(params.begin(),
                      {{"alipay_root_cert_sn", FTexts.root_cert_sn}, {"app_cert_sn", FTexts.app_cert_sn}});
    }
    params.insert(params.end(), exchange.common.begin(), exchange.common.end());
    // The merchant's token, when set, is one more common parameter; without it nothing changes.
    if (!FTexts.app_auth_token.empty()) {
        params.emplace_back(AppAuthTokenParam().key, FTexts.app_auth_token);
    }

    TPreparedCall call;
    call.FSigner = this;
    call.FOperation = exchange.operation;
    call.FTimestamp = exchange.timestamp;
    call.FBiz_Content = exchange.biz_content;
    call.FMerchant = FTexts.merchant;
    call.FSign_Content = BuildSignContent(params);
    call.FSign = SignContent(call.FSign_Content);
    if (!FTexts.app_auth_token.empty()) {
        call.FSign_Content = ReplaceAll(call.FSign_Content, FTexts.app_auth_token, ShortSecret(FTexts.app_auth_token));
    }
    if (call.FSign.empty()) {
        return call;
    }
    // The form: the same parameters and the signature, by name, in the charset's bytes.
    TFormFields form(params.begin(), params.end());
    form.emplace_back("sign", call.FSign);
    std::stable_sort(form.begin(), form.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (auto& field : form) {
        field.second = ToCharsetBytes(field.second, FTexts.charset);
    }
    call.FBody = EncodeForm(form, FTexts.charset);
    return call;
}

bool TAliPay::RunExchange(const TExchange& exchange) {
    const TPreparedCall call = FSigner->Sign(exchange);
    if (call.FSign.empty()) {
        FPayResult.sign.clear();
        throw EAliPayError("获取签名失败！", TErrorKind::Signing);
    }
    return Send(call);
}

bool TAliPay::Run(const TPreparedCall& call) {
    if (call.FSigner != FSigner.get()) {
        throw std::invalid_argument("TAliPay::Run: the call was prepared by another client");
    }
    return Send(call);
}

std::uint64_t TAliPay::TellBefore(const TPreparedCall& call) {
    static std::atomic<std::uint64_t> last_id{0};
    const std::uint64_t id = ++last_id;
    if (FObserver) {
        try {
            FObserver->BeforeSend({id, *call.FOperation, FSettings.gateway_url, FApp_Id, call.FSign_Content,
                                   call.FBiz_Content, call.FMerchant});
        } catch (...) {
            // whatever the observer does, the exchange goes on as without it
        }
    }
    return id;
}

void TAliPay::TellEnd(std::uint64_t id, const std::string& response, const TJson& answer, const EAliPayError* error) {
    if (FObserver) {
        try {
            FObserver->AfterExchange({id, response, answer, error});
        } catch (...) {
        }
    }
}

bool TAliPay::Send(const TPreparedCall& call) {
    // The request text as PayResult records it.
    FPayResult.sign = call.FSign;
    FPayResult.request = call.request();
    // An answer that cannot be verified must not be asked for: money may move on the gateway's
    // side and the client could not tell whether it did.
    if (!FPublic_Key && !FCertificates) {
        throw EAliPayError::Key("获取公钥失败", FPublic_Key_Problem);
    }
    // The observer hears of the request before it is sent and of its end before the call ends.
    // Until this exchange's answer is read, PayResult and LastAnswer still show the one before.
    const std::uint64_t id = TellBefore(call);
    static const std::string kNoResponse;
    static const TJson kNoAnswer;
    bool read = false;
    try {
        const std::string raw_body = PostToGateway(FSettings.gateway_url, call.FBody);
        FPayResult.response = AnswerText(raw_body, FCharset);
        FLastAnswer = nullptr;
        read = true;
        bool answered = false;
        if (const std::optional<TParsedAnswer> parsed = ParseAnswer(FPayResult.response, *call.FOperation)) {
            EVP_PKEY* key = FPublic_Key.get();
            if (FCertificates && !parsed->sign.empty()) {
                // A gateway certificate the client does not hold is fetched first, in an exchange
                // of its own; this answer is verified with it afterwards.
                key = FCertificates->GatewayKey(parsed->cert_sn);
                if (key == nullptr) {
                    key = FetchGatewayCert(parsed->cert_sn, call.FTimestamp);
                }
            }
            answered = TakeAnswer(call, *parsed, raw_body, key, FLastAnswer);
        }
        TellEnd(id, FPayResult.response, FLastAnswer, nullptr);
        return answered;
    } catch (const EAliPayError& e) {
        TellEnd(id, read ? FPayResult.response : kNoResponse, read ? FLastAnswer : kNoAnswer, &e);
        throw;
    }
}

bool TAliPay::TakeAnswer(const TPreparedCall& call, const TParsedAnswer& parsed, const std::string& raw_body,
                         EVP_PKEY* key, TJson& answer) {
    if (!parsed.sign.empty()) {
        VerifyAnswer(key, call, parsed.sign, raw_body, parsed.node);
    } else if (parsed.success) {
        // A success is taken only with the gateway's signature; anyone on the way can write an
        // unsigned one. An error answer may come unsigned: the gateway cannot sign for an
        // application it does not know.
        throw EAliPayError(EAliPayError::kBadSignatureMessage, TErrorKind::BadSignature);
    }
    answer = parsed.node;
    // An answer that quotes the merchant's token (a signature error quotes the signed text) is
    // kept and reported with the token shortened.
    if (!FApp_Auth_Token.empty() && FPayResult.response.find(FApp_Auth_Token) != std::string::npos) {
        FPayResult.response = ReplaceAll(FPayResult.response, FApp_Auth_Token, ShortSecret(FApp_Auth_Token));
        const std::string& node_name = call.FOperation->node;
        try {
            const TJson masked = ParseBoundedJson(FPayResult.response);
            answer = masked.is_object() && masked.contains(node_name) ? masked.at(node_name) : TJson();
        } catch (const TJson::exception&) {
            answer = nullptr;
        }
    }

    // Only "10000" is success.
    TGatewayCode code{.code = MemberAsText(answer, "code"),
                      .msg = MemberAsText(answer, "msg"),
                      .sub_code = MemberAsText(answer, "sub_code"),
                      .sub_msg = MemberAsText(answer, "sub_msg")};
    if (code.code != "10000") {
        // An answer without sub_code and sub_msg (10003: the buyer is confirming) is named by its
        // own msg and code.
        const std::string message = code.sub_msg.empty() && code.sub_code.empty()
                                        ? std::string(Trim(code.msg)) + "(" + std::string(Trim(code.code)) + ")"
                                        : code.sub_msg + "(" + code.sub_code + ")";
        throw EAliPayError::Gateway(message, std::move(code));
    }
    return true;
}

EVP_PKEY* TAliPay::FetchGatewayCert(const std::string& cert_sn, const std::string& timestamp) {
    const TPreparedCall call =
        FSigner->Sign({.timestamp = timestamp,
                       .operation = &CertDownloadOperation(),
                       .biz_content = "{" + JsonStringForm("alipay_cert_sn") + ":" + JsonStringForm(cert_sn) + "}"});
    if (call.FSign.empty()) {
        throw EAliPayError(TCertificateMode::UnknownCertMessage(cert_sn, "获取签名失败！"), TErrorKind::BadSignature);
    }
    // The download's exchange keeps its answer to itself: PayResult and LastAnswer stay the
    // operation's.
    const std::uint64_t id = TellBefore(call);
    std::string response;
    TJson answer;
    try {
        const std::string raw_body = PostToGateway(FSettings.gateway_url, call.FBody);
        response = AnswerText(raw_body, FCharset);
        const std::optional<TParsedAnswer> parsed = ParseAnswer(response, *call.FOperation);
        if (!parsed) {
            throw EAliPayError("应答为空", TErrorKind::NoAnswer);
        }
        // The certificate is checked before anything is verified with it.
        TPKey downloaded;
        if (parsed->success) {
            downloaded = FCertificates->CheckDownloaded(MemberAsText(parsed->node, "alipay_cert_content"), cert_sn);
        }
        // The answer is signed by the certificate it brings, or by one the client holds.
        EVP_PKEY* key =
            downloaded && parsed->cert_sn == cert_sn ? downloaded.get() : FCertificates->GatewayKey(parsed->cert_sn);
        if (!parsed->sign.empty() && key == nullptr) {
            throw EAliPayError("下载证书的应答由另一张未知的证书 " + parsed->cert_sn + " 签名",
                               TErrorKind::BadSignature);
        }
        TakeAnswer(call, *parsed, raw_body, key, answer);
        FCertificates->Accept(cert_sn, std::move(downloaded));
        TellEnd(id, response, answer, nullptr);
    } catch (const EAliPayError& e) {
        TellEnd(id, response, answer, &e);
        // A certificate that must not be trusted: the operation's answer is refused as any
        // answer whose signature does not verify.
        if (e.kind() == TErrorKind::BadSignature && !e.detail().empty()) {
            throw;
        }
        throw EAliPayError(TCertificateMode::UnknownCertMessage(cert_sn, e.what()), TErrorKind::BadSignature);
    } catch (const std::exception& e) {
        const EAliPayError error(e.what());
        TellEnd(id, response, answer, &error);
        throw EAliPayError(TCertificateMode::UnknownCertMessage(cert_sn, e.what()), TErrorKind::BadSignature);
    }
    return FCertificates->GatewayKey(cert_sn);
}

} // namespace f2fpay
