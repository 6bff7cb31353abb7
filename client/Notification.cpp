#include "Notification.h"

#include <algorithm>
#include <optional>

#include "Charset.h"
#include "Error.h"
#include "FormCodec.h"
#include "SignatureCodec.h"
#include "TextHelpers.h"

namespace f2fpay {
namespace {

// The request charset a charset name stands for ("utf-8" or "gbk"), or nullopt.
std::optional<std::string> CanonicalCharset(std::string_view name) {
    const std::string lower = Lower(Trim(name, kHeaderSpaces));
    if (lower == "utf-8" || lower == "utf8") {
        return "utf-8";
    }
    if (lower == "gbk") {
        return "gbk";
    }
    return std::nullopt;
}

// The charset parameter of a form content type; empty when it names none. Throws when the
// content type is given and is not a form.
std::string ContentTypeCharset(std::string_view content_type) {
    if (Trim(content_type, kHeaderSpaces).empty()) {
        return {};
    }
    const std::size_t semicolon = content_type.find(';');
    if (Lower(Trim(content_type.substr(0, semicolon), kHeaderSpaces)) != "application/x-www-form-urlencoded") {
        throw EAliPayError::Notification("通知格式错误：Content-Type 不是 application/x-www-form-urlencoded (" +
                                             std::string(Trim(content_type.substr(0, semicolon), kHeaderSpaces)) + ")",
                                         TNotificationRefusal::Malformed);
    }
    std::string_view rest = semicolon == std::string_view::npos ? std::string_view{} : content_type.substr(semicolon);
    while (!rest.empty()) {
        rest.remove_prefix(1); // the ';'
        const std::size_t next = rest.find(';');
        const std::string_view parameter = Trim(rest.substr(0, next), kHeaderSpaces);
        const std::size_t eq = parameter.find('=');
        if (eq != std::string_view::npos && Lower(Trim(parameter.substr(0, eq), kHeaderSpaces)) == "charset") {
            std::string_view value = Trim(parameter.substr(eq + 1), kHeaderSpaces);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return std::string(value);
        }
        rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next);
    }
    return {};
}

const std::string* FindField(const TFormFields& fields, std::string_view name) {
    for (const auto& [field_name, value] : fields) {
        if (field_name == name) {
            return &value;
        }
    }
    return nullptr;
}

} // namespace

std::string TNotification::Field(std::string_view name) const {
    const std::string* value = FindField(fields, name);
    return value ? *value : std::string{};
}

TNotificationVerifier::TNotificationVerifier(std::string App_Id, const std::string& Public_Key)
    : TNotificationVerifier(std::move(App_Id), LoadKey(TKeyKind::Public, Public_Key)) {}

TNotificationVerifier::TNotificationVerifier(std::string App_Id, TPKey gateway_key)
    : app_id_(std::move(App_Id)), gateway_key_(std::move(gateway_key)) {
    if (app_id_.empty()) {
        throw EAliPayError("app_id(应用ID)为空", TErrorKind::Argument);
    }
    if (!gateway_key_) {
        throw EAliPayError("获取公钥失败", TErrorKind::Key);
    }
}

std::string TNotificationVerifier::SignContent(const TFormFields& fields_in_charset) {
    std::vector<const std::pair<std::string, std::string>*> signed_fields;
    for (const auto& field : fields_in_charset) {
        if (field.first != "sign" && field.first != "sign_type" && !field.second.empty()) {
            signed_fields.push_back(&field);
        }
    }
    std::sort(signed_fields.begin(), signed_fields.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    std::string content;
    for (const auto* field : signed_fields) {
        if (!content.empty()) {
            content += '&';
        }
        content += field->first;
        content += '=';
        content += field->second;
    }
    return content;
}

TNotification TNotificationVerifier::Verify(std::string_view body, std::string_view content_type) const {
    if (body.size() > kMaxNotificationBytes) {
        throw EAliPayError::Notification("通知格式错误：超过 " + std::to_string(kMaxNotificationBytes) + " 字节",
                                         TNotificationRefusal::TooLarge);
    }
    const std::string header_charset = ContentTypeCharset(content_type);
    const std::optional<TFormFields> parsed = ParseForm(body);
    if (!parsed || parsed->empty()) {
        throw EAliPayError::Notification("通知格式错误：不是表单编码的参数", TNotificationRefusal::Malformed);
    }
    const TFormFields& raw = *parsed;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        for (std::size_t j = i + 1; j < raw.size(); ++j) {
            if (raw[i].first == raw[j].first) {
                // One name twice makes what is signed and what is read differ.
                throw EAliPayError::Notification("通知格式错误：参数 " + raw[i].first + " 出现两次",
                                                 TNotificationRefusal::Malformed);
            }
        }
    }

    const std::string* charset_field = FindField(raw, "charset");
    const std::string charset_name = charset_field ? *charset_field : header_charset;
    const std::optional<std::string> charset = CanonicalCharset(charset_name.empty() ? "utf-8" : charset_name);
    if (!charset) {
        throw EAliPayError::Notification("通知格式错误：不支持的字符集 " + charset_name,
                                         TNotificationRefusal::Malformed);
    }
    const std::string* sign = FindField(raw, "sign");
    if (!sign || sign->empty()) {
        throw EAliPayError::Notification("验证签名失败！（通知没有 sign）", TNotificationRefusal::BadSignature);
    }
    const std::string* sign_type = FindField(raw, "sign_type");
    const std::optional<TDigest> digest = DigestForSignType(sign_type ? *sign_type : std::string{});
    if (!digest) {
        throw EAliPayError::Notification("验证签名失败！（sign_type 不是 RSA 或 RSA2）",
                                         TNotificationRefusal::BadSignature);
    }
    if (!RsaVerify(gateway_key_.get(), *digest, SignContent(raw), Base64Decode(*sign))) {
        throw EAliPayError::Notification(EAliPayError::kBadSignatureMessage, TNotificationRefusal::BadSignature);
    }

    TNotification notification;
    for (const auto& [name, value] : raw) {
        if (*charset == "utf-8" ? !IsValidUtf8(value) : !IsValidGbk(value)) {
            throw EAliPayError::Notification("通知格式错误：参数 " + name + " 不是 " + *charset + " 文本",
                                             TNotificationRefusal::Malformed);
        }
        notification.fields.emplace_back(name, FromCharsetBytes(value, *charset));
    }
    const std::string app_id = notification.Field("app_id");
    if (app_id != app_id_) {
        throw EAliPayError::Notification("通知的 app_id 不是本应用的：" +
                                             (app_id.empty() ? std::string("（空）") : app_id),
                                         TNotificationRefusal::WrongApplication);
    }
    return notification;
}

} // namespace f2fpay
