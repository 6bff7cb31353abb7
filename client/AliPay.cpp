#include "AliPay.h"

#include <algorithm>

#include "Charset.h"
#include "Exchange.h"
#include "FormCodec.h"
#include "RequestBuilder.h"
#include "SignatureCodec.h"

namespace f2fpay {
namespace {

constexpr std::size_t kMaxSignatureText = 32767;

bool IsBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

PKey ReadKey(KeyKind kind, const std::string& key_text, const char* prefix) {
    try {
        return LoadKey(kind, key_text);
    } catch (const std::exception& e) {
        throw EAliPayError(prefix + std::string(e.what()));
    }
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

} // namespace

std::string AnswerNodeName(const std::string& method) {
    std::string name = method;
    std::replace(name.begin(), name.end(), '.', '_');
    return name + "_response";
}

TAliPay::TAliPay(const std::string& App_Id, const std::string& Private_Key, const std::string& Public_Key,
                 const std::string& Charset, const std::string& Sign_Type, const std::string& Version,
                 TClientSettings settings, std::shared_ptr<ITransport> transport)
    : FSettings(std::move(settings)), FTransport(std::move(transport)) {
    if (App_Id.empty()) {
        throw EAliPayError("app_id(应用ID)为空");
    }
    if (Charset.empty()) {
        throw EAliPayError("charset(编码格式)为空");
    }
    if (Sign_Type.empty()) {
        throw EAliPayError("sign_type(签名类型)为空");
    }
    if (Version.empty()) {
        throw EAliPayError("version(调用的接口版本)为空");
    }
    if (!DigestForSignType(Sign_Type)) {
        throw EAliPayError("sign_type(签名类型)只能是RSA或RSA2");
    }
    if (!IsSupportedCharset(Charset)) {
        throw EAliPayError("charset(编码格式)只能是utf-8或gbk");
    }
    FApp_Id = App_Id;
    FCharset = Charset;
    FSign_type = Sign_Type;
    FVersion = Version;
    FPrivate_Key = ReadKey(KeyKind::Private, Private_Key, "【Private_Key应用私钥】");
    FPublic_Key = ReadKey(KeyKind::Public, Public_Key, "【Public_Key支付宝公钥】");
    if (!FTransport) {
        FTransport = std::make_shared<CurlTransport>(TCurlSettings{
            .ca_file = FSettings.ca_file,
            .connect_timeout = FSettings.connect_timeout,
            .total_timeout = FSettings.total_timeout,
        });
    }
}

TAliPay::~TAliPay() = default;

std::string TAliPay::SignContent(const std::string& content) {
    if (!FPrivate_Key) {
        throw EAliPayError("获取私钥失败");
    }
    try {
        const std::string signature =
            RsaSign(FPrivate_Key.get(), *DigestForSignType(FSign_type), ToCharsetBytes(content, FCharset));
        return signature.empty() ? std::string() : Base64Encode(signature);
    } catch (const std::exception& e) {
        throw EAliPayError(e.what());
    }
}

bool TAliPay::VerifyContent(const std::string& sign, const std::string& bytes) {
    if (!FPublic_Key) {
        throw EAliPayError("获取公钥失败");
    }
    if (sign.size() > kMaxSignatureText) {
        return false;
    }
    try {
        return RsaVerify(FPublic_Key.get(), *DigestForSignType(FSign_type), bytes, Base64Decode(sign));
    } catch (const std::exception& e) {
        throw EAliPayError(e.what());
    }
}

void TAliPay::VerifyAnswer(const Exchange& exchange, const std::string& sign, const std::string& raw_body,
                           const Json& node) {
    if (!FPublic_Key) {
        throw EAliPayError("获取公钥失败");
    }
    const std::vector<std::string_view> raw_nodes =
        RawTopLevelMembers(raw_body, AnswerNodeName(exchange.method), FCharset);
    // What is verified must be what is read: a node named twice is never accepted.
    if (raw_nodes.size() > 1) {
        throw EAliPayError("验证签名失败！");
    }
    // The node's bytes as the gateway sent them, else the node re-encoded in the charset.
    if (raw_nodes.size() == 1 && VerifyContent(sign, std::string(raw_nodes.front()))) {
        return;
    }
    std::string text = VerificationText(node);
    if (exchange.escape_slashes) {
        text = ReplaceAll(std::move(text), "/", "\\/");
    }
    if (!VerifyContent(sign, ToCharsetBytes(text, FCharset))) {
        throw EAliPayError("验证签名失败！");
    }
}

std::string TAliPay::PostToGateway(const std::string& url, const std::string& body) {
    try {
        return FTransport->Post(url, "application/x-www-form-urlencoded; charset=" + FCharset, body);
    } catch (const std::exception& e) {
        throw EAliPayError(e.what());
    }
}

bool TAliPay::RunExchange(const Exchange& exchange) {
    // E3: the sign content, every value raw.
    const std::string content = BuildSignContent({
        {"app_id", FApp_Id},
        {"biz_content", exchange.biz_content},
        {"charset", FCharset},
        {"method", exchange.method},
        {"sign_type", FSign_type},
        {"timestamp", exchange.timestamp},
        {"version", FVersion},
    });

    // E4, E5: the signature and the request text.
    const std::string sign = SignContent(content);
    FPayResult.sign = sign;
    if (sign.empty()) {
        throw EAliPayError("获取签名失败！");
    }
    FPayResult.request = content + "&sign=" + sign;

    // E6: the form, in the charset's bytes.
    FormFields form = {
        {"app_id", FApp_Id},
        {"biz_content", exchange.biz_content},
        {"charset", FCharset},
        {"method", exchange.method},
        {"sign", sign},
        {"sign_type", FSign_type},
        {"timestamp", exchange.timestamp},
        {"version", FVersion},
    };
    for (auto& field : form) {
        field.second = ToCharsetBytes(field.second, FCharset);
    }
    const std::string raw_body = PostToGateway(FSettings.gateway_url, EncodeForm(form));
    // The gateway answers in the request's charset; an answer that is valid UTF-8 is read as UTF-8.
    FPayResult.response = IsValidUtf8(raw_body) ? raw_body : FromCharsetBytes(raw_body, FCharset);

    // E7: a blank answer ends the call; otherwise parse and verify.
    const std::string& answer = FPayResult.response;
    if (IsBlank(answer)) {
        return false;
    }
    Json root;
    try {
        root = ParseBoundedJson(answer);
    } catch (const Json::exception& e) {
        throw EAliPayError(e.what());
    }
    const std::string node_name = AnswerNodeName(exchange.method);
    static const Json kMissing; // null: every member reads as empty
    const Json& node = root.is_object() && root.contains(node_name) ? root.at(node_name) : kMissing;
    const std::string answer_sign = MemberAsText(root, "sign");
    const bool success = MemberAsText(node, "code") == "10000";
    if (!answer_sign.empty()) {
        VerifyAnswer(exchange, answer_sign, raw_body, node);
    } else if (success) {
        // A success is taken only with the gateway's signature; anyone on the way can write an
        // unsigned one. An error answer may come unsigned: the gateway cannot sign for an
        // application it does not know.
        throw EAliPayError("验证签名失败！");
    }

    // E8: only "10000" is success.
    if (!success) {
        throw EAliPayError(MemberAsText(node, "sub_msg") + "(" + MemberAsText(node, "sub_code") + ")");
    }
    return true;
}

} // namespace f2fpay
