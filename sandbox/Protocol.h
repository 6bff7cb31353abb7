// The gateway's wire protocol as the sandbox speaks it: the form parameters of a request,
// the error catalogue, and the signed JSON answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Catalogue.h"
#include "FormCodec.h"
#include "Keys.h"
#include "SignatureCodec.h"

namespace f2fpay::sandbox {

using TJson = nlohmann::ordered_json;

// "alipay.trade.pay" -> "alipay_trade_pay_response": the client's own rule.
using f2fpay::AnswerNodeName;
// The node of answers that belong to no known method.
inline constexpr const char* kErrorNode = "error_response";

// A failure answer: code, msg, sub_code, sub_msg as the gateway writes them.
struct TGatewayError {
    std::string code;
    std::string msg;
    std::string sub_code;
    std::string sub_msg;
};
TJson ErrorNode(const TGatewayError& error);

// 40001: a common parameter (method, app_id, charset, sign_type, sign, timestamp, version) is missing.
TGatewayError MissingCommonParameter(std::string_view name);
// 40002 with sub_code "isv.<what>" and its message.
TGatewayError InvalidArgument(std::string_view what, std::string sub_msg);
TGatewayError InvalidSignature(std::string_view sign_content_utf8);
// 40004 "Business Failed" with an ACQ.* sub code.
TGatewayError BusinessFailed(std::string sub_code, std::string sub_msg);
// 20000 "Service Currently Unavailable".
TGatewayError ServiceUnavailable();

// The parameters of the query string and of the body together, query first, form-decoded
// but still bytes of the request's charset. nullopt on broken form encoding.
std::optional<TFormFields> ParseRequestForm(std::string_view query, std::string_view body);

// "utf-8" or "gbk" for a request's charset parameter (any case; a missing one is read as
// utf-8 and reported as missing later); nullopt for a charset the sandbox does not speak.
std::optional<std::string> NormalizeCharset(std::string_view charset);
// True when bytes are a valid text in the charset ("utf-8" or "gbk").
bool IsValidInCharset(std::string_view bytes, std::string_view charset);

// "yyyy-MM-dd HH:mm:ss" with a valid date and time.
bool IsGatewayTimestamp(std::string_view text);

// How an answer is signed: the request's digest and the gateway's key; no key means unsigned.
struct TAnswerSigning {
    EVP_PKEY* key = nullptr;
    TDigest digest = TDigest::Sha256;
    std::string cert_sn{}; // certificate mode: the SN of the gateway certificate of key
};

// Deliberate damage to an answer, for clients' failure tests.
enum class TAnswerDamage { None, Unsigned, BadSignature };

// The node written compactly (no white space, non-ASCII raw, every "/" as "\/") in the
// charset's bytes.
std::string NodeBytes(const TJson& node, std::string_view charset);
// {"<node_name>":<node bytes>,"sign":"<signature of the node bytes>"}; no sign member when
// signing has no key or the damage is Unsigned. With a cert_sn, "alipay_cert_sn" stands
// before "sign".
std::string WriteAnswer(std::string_view node_name, const TJson& node, std::string_view charset,
                        const TAnswerSigning& signing, TAnswerDamage damage = TAnswerDamage::None);

} // namespace f2fpay::sandbox
