#include "Protocol.h"

#include <algorithm>
#include <array>

#include "Charset.h"
#include "Clock.h"
#include "TextHelpers.h"
#include "ThreadRsa.h"

namespace f2fpay::sandbox {

TJson ErrorNode(const TGatewayError& error) {
    TJson node = TJson::object();
    node["code"] = error.code;
    node["msg"] = error.msg;
    node["sub_code"] = error.sub_code;
    node["sub_msg"] = error.sub_msg;
    return node;
}

TGatewayError MissingCommonParameter(std::string_view name) {
    struct TMissing {
        std::string_view name;
        const char* sub_code;
        const char* sub_msg;
    };
    static constexpr std::array kMissing = {
        TMissing{"method", "isv.missing-method", "缺少方法名参数"},
        TMissing{"app_id", "isv.missing-app-id", "缺少appId参数"},
        TMissing{"charset", "isv.missing-charset", "缺少字符集参数"},
        TMissing{"sign_type", "isv.missing-signature-type", "缺少签名类型参数"},
        TMissing{"sign", "isv.missing-signature", "缺少签名参数"},
        TMissing{"timestamp", "isv.missing-timestamp", "缺少时间戳参数"},
        TMissing{"version", "isv.missing-version", "缺少版本参数"},
    };
    for (const TMissing& missing : kMissing) {
        if (missing.name == name) {
            return {"40001", "Missing Required Arguments", missing.sub_code, missing.sub_msg};
        }
    }
    return {"40001", "Missing Required Arguments", "isv.missing-" + std::string(name),
            "缺少必选参数" + std::string(name)};
}

TGatewayError InvalidArgument(std::string_view what, std::string sub_msg) {
    return {"40002", "Invalid Arguments", "isv." + std::string(what), std::move(sub_msg)};
}

TGatewayError InvalidSignature(std::string_view sign_content_utf8) {
    return InvalidArgument("invalid-signature",
                           "验签出错，建议检查签名字符串或签名私钥与应用公钥是否匹配，网关生成的验签字符串为：" +
                               std::string(sign_content_utf8));
}

TGatewayError BusinessFailed(std::string sub_code, std::string sub_msg) {
    return {"40004", "Business Failed", std::move(sub_code), std::move(sub_msg)};
}

TGatewayError ServiceUnavailable() {
    return {"20000", "Service Currently Unavailable", "isp.unknow-error", "系统繁忙"};
}

std::optional<TFormFields> ParseRequestForm(std::string_view query, std::string_view body) {
    std::optional<TFormFields> fields = ParseForm(query);
    std::optional<TFormFields> body_fields = ParseForm(body);
    if (!fields || !body_fields) {
        return std::nullopt;
    }
    fields->insert(fields->end(), std::make_move_iterator(body_fields->begin()),
                   std::make_move_iterator(body_fields->end()));
    return fields;
}

std::optional<std::string> NormalizeCharset(std::string_view charset) {
    const std::string lower = Lower(charset);
    if (lower.empty() || lower == "utf-8" || lower == "utf8") {
        return std::string("utf-8");
    }
    if (lower == "gbk") {
        return std::string("gbk");
    }
    return std::nullopt;
}

bool IsValidInCharset(std::string_view bytes, std::string_view charset) {
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; });
    if (ascii) {
        return true;
    }
    return charset == "gbk" ? IsValidGbk(bytes) : IsValidUtf8(bytes);
}

bool IsGatewayTimestamp(std::string_view text) {
    return ReadTimestamp(text).has_value();
}

std::string NodeBytes(const TJson& node, std::string_view charset) {
    const std::string compact = node.dump(-1, ' ', false, TJson::error_handler_t::replace);
    std::string escaped;
    escaped.reserve(compact.size() + compact.size() / 8);
    for (char c : compact) {
        if (c == '/') {
            escaped += '\\';
        }
        escaped += c;
    }
    return ToCharsetBytes(escaped, charset);
}

std::string WriteAnswer(std::string_view node_name, const TJson& node, std::string_view charset,
                        const TAnswerSigning& signing, TAnswerDamage damage) {
    const std::string node_bytes = NodeBytes(node, charset);
    std::string body = "{\"" + std::string(node_name) + "\":" + node_bytes;
    if (signing.key != nullptr && !signing.cert_sn.empty()) {
        body += ",\"alipay_cert_sn\":\"" + signing.cert_sn + "\"";
    }
    if (signing.key != nullptr && damage != TAnswerDamage::Unsigned) {
        // A damaged signature is a genuine signature of other bytes: well-formed, but wrong.
        const std::string signed_bytes = damage == TAnswerDamage::BadSignature ? node_bytes + " " : node_bytes;
        const std::string signature = ThreadRsaSign(signing.key, signing.digest, signed_bytes);
        body += ",\"sign\":\"" + Base64Encode(signature) + "\"";
    }
    return body + "}";
}

} // namespace f2fpay::sandbox
