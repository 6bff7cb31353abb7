#include "Wording.h"

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

namespace f2fpay {
namespace {

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

// The certificates as the client's messages name them, by the prefix of a certificate mode failure.
struct TCertName {
    std::string_view prefix;
    std::string_view english;
};
constexpr TCertName kCertNames[] = {
    {"【App_Cert应用公钥证书】", "the application's public key certificate (App_Cert)"},
    {"【Alipay_Cert支付宝公钥证书】", "the Alipay public key certificate (Alipay_Cert)"},
    {"【Root_Cert支付宝根证书】", "the Alipay root certificate (Root_Cert)"},
    {"下载的", "the downloaded gateway certificate"},
};

// What a Chinese message of a key or certificate failure says, found by its words: the subject
// when the message names none by its prefix, and what was wrong.
struct TPhrase {
    std::string_view chinese;
    std::string_view subject;
    std::string_view english;
    std::string_view library = {}; // whose text follows the phrase after a colon, if any
};
constexpr TPhrase kPhrases[] = {
    {"证书文本大于64 KiB", "the certificate", "is larger than 64 KiB: not a certificate"},
    {"证书内容大于64 KiB", "the certificate", "is larger than 64 KiB: not a certificate"},
    {"证书文本中没有可读的证书", "the certificate text", "holds no certificate that can be read"},
    {"找不到证书文件", "the certificate file", "is not found"},
    {"证书为空", "the certificate", "is empty: none was given"},
    {"的名称无法读取", "the certificate", "has a name that cannot be read"},
    {"的序列号无法读取", "the certificate", "has a serial number that cannot be read"},
    {"中没有RSA签名的根证书", "the root certificate bundle", "holds no RSA-signed root certificate"},
    {"不能由支付宝根证书验证", "the certificate", "does not verify against the Alipay root certificate", "OpenSSL"},
    {"没有RSA公钥", "the certificate", "holds no RSA public key"},
    {"的公钥与应用私钥不匹配", "the certificate",
     "holds a public key that does not match the application's private key"},
    {"是CA证书", "the certificate", "is a CA's certificate, not the Alipay public key certificate"},
    {"不是支付宝公钥证书的主体", "the certificate", "has a subject other than the Alipay public key certificate's"},
    {"不在有效期内", "the certificate", "is outside its validity period"},
    {"的证书SN为", "the certificate", "has another serial number (SN) than the one asked for"},
    {"不是证书", "the file", "is not a certificate"},
    {"内容不是证书", "the download", "is not a certificate"},
    {"密钥文本大于64 KiB", "the key text", "is larger than 64 KiB: not a key"},
    {"大于64 KiB，不是密钥或证书", "the file", "is larger than 64 KiB: not a key or certificate"},
    {"无法读取文件", "the file", "cannot be read", "the system"},
    {"本地没有这张证书，自动下载未成功", "the answer",
     "is signed by a gateway certificate that is not here, and downloading it failed"},
    {"下载证书的应答由另一张未知的证书", "the certificate download's answer",
     "is signed by another unknown certificate"},
    {"获取公钥失败", "the gateway's public key", "is missing or cannot be read"},
    {"获取私钥失败", "the application's private key", "is missing or cannot be read"},
    {"获取签名失败！", "the request", "could not be signed with the application's private key"},
    {"应答为空", "the certificate download", "got a blank answer"},
};

std::string PhraseLine(std::string_view message) {
    // The longest phrase that matches is the most particular ("内容不是证书" over "不是证书").
    const TPhrase* found = nullptr;
    for (const TPhrase& phrase : kPhrases) {
        if (message.find(phrase.chinese) != std::string_view::npos &&
            (!found || phrase.chinese.size() > found->chinese.size())) {
            found = &phrase;
        }
    }
    if (!found) {
        return "";
    }
    std::string subject(found->subject);
    for (const TCertName& name : kCertNames) {
        if (message.starts_with(name.prefix)) {
            subject = name.english;
            break;
        }
    }
    std::string line = subject + " " + std::string(found->english);
    if (!found->library.empty()) {
        // The library's text: after the first colon (either form) that follows the phrase.
        const std::size_t at = message.find(found->chinese) + found->chinese.size();
        const std::size_t ascii = message.find(": ", at);
        const std::size_t wide = message.find("：", at);
        const std::size_t colon = std::min(ascii, wide);
        if (colon != std::string_view::npos) {
            line = WithLibraryText(line, found->library,
                                   message.substr(colon + (colon == ascii ? std::string_view(": ") : "：").size()));
        }
    }
    return line;
}

// "NAME(label)为空", "A(x)或B(y)都为空", "NAME(label)只能是X": the argument checks' messages.
std::string ArgumentLine(std::string_view message) {
    auto name_at = [&](std::size_t from) {
        const std::size_t open = message.find('(', from);
        return std::string(message.substr(from, open == std::string_view::npos ? 0 : open - from));
    };
    if (message.starts_with("gateway(")) {
        return "the gateway address must be an https:// URL";
    }
    if (message.ends_with("都为空")) {
        const std::size_t either = message.find("或");
        if (either != std::string_view::npos) {
            return name_at(0) + " and " + name_at(either + std::string_view("或").size()) +
                   " are both empty: give one of them";
        }
    }
    if (message.ends_with("为空")) {
        return name_at(0) + " is empty: it is required";
    }
    if (const std::size_t only = message.find("只能是"); only != std::string_view::npos) {
        return name_at(0) + " can only be " +
               ReplaceAll(std::string(message.substr(only + std::string_view("只能是").size())), "或", " or ");
    }
    return "";
}

std::string GatewayLine(const TGatewayCode& answer) {
    if (answer.code.empty() && answer.sub_code.empty()) {
        return "the answer holds no result code for this operation (no answer node)";
    }
    std::string line = "the gateway refused the request: code " + answer.code;
    if (!answer.msg.empty() && IsAscii(answer.msg)) {
        line += " (" + answer.msg + ")";
    }
    if (!answer.sub_code.empty()) {
        line += ", sub_code " + answer.sub_code;
    }
    return line;
}

std::string NotificationLine(const EAliPayError& error) {
    const std::string_view message = error.what();
    switch (error.notification_refusal()) {
    case TNotificationRefusal::BadSignature:
        if (message.find("没有 sign") != std::string_view::npos) {
            return "the notification was refused: it carries no sign";
        }
        if (message.find("sign_type") != std::string_view::npos) {
            return "the notification was refused: its sign_type is neither RSA nor RSA2";
        }
        return "the notification was refused: its signature does not verify with the gateway's public key";
    case TNotificationRefusal::WrongApplication:
        return "the notification was refused: its app_id is not this application's";
    case TNotificationRefusal::TooLarge:
        return "the notification was refused: it is larger than a notification may be";
    case TNotificationRefusal::Malformed:
        if (message.find("Content-Type") != std::string_view::npos) {
            return "the notification was refused: its Content-Type is not application/x-www-form-urlencoded";
        }
        if (message.find("出现两次") != std::string_view::npos) {
            return "the notification was refused: a field is given twice";
        }
        if (message.find("不支持的字符集") != std::string_view::npos) {
            return "the notification was refused: its charset is not supported";
        }
        if (message.find("不是表单编码") != std::string_view::npos) {
            return "the notification was refused: it is not a form";
        }
        return "the notification was refused: a field is not text in the notification's charset";
    case TNotificationRefusal::None:
        break;
    }
    return "";
}

} // namespace

std::string WithLibraryText(std::string_view words, std::string_view library, std::string_view text) {
    std::string message(words);
    if (!text.empty()) {
        message += " (";
        message += library;
        message += ": ";
        message += text;
        message += ')';
    }
    return message;
}

std::string NotJsonMessage(std::string_view what, std::string_view reader_text) {
    return WithLibraryText(std::string(what) + " is not valid JSON", "the JSON reader", reader_text);
}

std::string TransportMessage(TTransportCause cause, bool nothing_sent, std::string_view curl_text) {
    std::string_view words;
    switch (cause) {
    case TTransportCause::Resolve:
        words = "the gateway's host name could not be resolved";
        break;
    case TTransportCause::Connect:
        words = "no connection to the gateway could be made";
        break;
    case TTransportCause::TlsVerify:
        words = "the gateway's TLS certificate did not verify";
        break;
    case TTransportCause::CaFile:
        words = "the trusted roots' file (ca_file) could not be read";
        break;
    case TTransportCause::Tls:
        words = "the TLS handshake with the gateway failed";
        break;
    case TTransportCause::Timeout:
        words =
            nothing_sent ? "the connection to the gateway took too long" : "the gateway's answer did not come in time";
        break;
    case TTransportCause::Closed:
        words = "the connection closed before the whole answer came";
        break;
    case TTransportCause::TooLarge:
        words = "the gateway's answer is larger than the client reads";
        break;
    case TTransportCause::None:
    case TTransportCause::Other:
        words = nothing_sent ? "the request could not be sent" : "the exchange failed after the request went out";
        break;
    }
    return WithLibraryText(words, "libcurl", curl_text);
}

std::string FileSystemMessage(std::string_view what, std::string_view library_text) {
    return WithLibraryText(what, "the file system", library_text);
}

std::string FailureMessage(const std::exception& failure) {
    if (dynamic_cast<const EAliPayError*>(&failure)) {
        return failure.what();
    }
    if (dynamic_cast<const nlohmann::json::parse_error*>(&failure)) {
        return NotJsonMessage("the text", failure.what());
    }
    if (dynamic_cast<const nlohmann::json::exception*>(&failure)) {
        return WithLibraryText("the JSON text does not have the form expected", "the JSON reader", failure.what());
    }
    if (dynamic_cast<const std::filesystem::filesystem_error*>(&failure)) {
        return FileSystemMessage("a file could not be read or written", failure.what());
    }
    return failure.what();
}

std::string EnglishLine(const EAliPayError& error) {
    const std::string_view message = error.what();
    if (IsAscii(message) && error.kind() != TErrorKind::GatewayCode) {
        return ""; // says it in English already
    }
    switch (error.kind()) {
    case TErrorKind::Argument:
        return ArgumentLine(message);
    case TErrorKind::Key:
        if (!error.key_detail().empty()) {
            return error.key_detail();
        }
        break;
    case TErrorKind::GatewayCode:
        return GatewayLine(error.gateway_code());
    case TErrorKind::Notification:
        return NotificationLine(error);
    case TErrorKind::BadSignature:
        if (error.notification_refusal() != TNotificationRefusal::None) {
            return NotificationLine(error);
        }
        if (!error.detail().empty()) {
            const std::string why = PhraseLine(error.detail());
            return "the gateway certificate for the answer was refused: " + (why.empty() ? error.detail() : why);
        }
        if (message == EAliPayError::kBadSignatureMessage) {
            return "the answer's signature does not verify with the gateway's public key";
        }
        break;
    case TErrorKind::Signing:
    case TErrorKind::NotSent:
    case TErrorKind::NoAnswer:
    case TErrorKind::HttpStatus:
    case TErrorKind::NotJson:
    case TErrorKind::Other:
        break;
    }
    return PhraseLine(message);
}

} // namespace f2fpay
