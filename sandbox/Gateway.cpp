#include "Gateway.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "AppAuth.h"
#include "Bills.h"
#include "BizFields.h"
#include "Charset.h"
#include "Notifier.h"
#include "RequestBuilder.h"
#include "ThreadRsa.h"

namespace f2fpay::sandbox {

namespace {

// The methods the gateway serves, each with the store's member that carries it out: make for
// those that make orders (and may notify), run for the others; the certificate download has
// none, TCertApps serves it.
struct TTradeMethod {
    std::string_view name;
    TJson (TTradeStore::*run)(const std::string& app_id, const TJson& biz) = nullptr;
    TJson (TTradeStore::*make)(const std::string& app_id, const TJson& biz, const TOrderMade& made) = nullptr;
};
constexpr TTradeMethod kTradeMethods[] = {
    {"alipay.trade.pay", nullptr, &TTradeStore::Pay},
    {"alipay.trade.precreate", nullptr, &TTradeStore::Precreate},
    {"alipay.trade.query", &TTradeStore::Query},
    {"alipay.trade.refund", &TTradeStore::Refund},
    {"alipay.trade.fastpay.refund.query", &TTradeStore::RefundQuery},
    {"alipay.trade.cancel", &TTradeStore::Cancel},
    {"alipay.trade.close", &TTradeStore::Close},
    {kCertDownloadMethod, nullptr},
    {kAuthTokenMethod, nullptr},
    {kBillMethod, nullptr},
};

const TTradeMethod* FindTradeMethod(std::string_view name) {
    for (const TTradeMethod& method : kTradeMethods) {
        if (method.name == name) {
            return &method;
        }
    }
    return nullptr;
}

constexpr const char* kCommonParameters[] = {"method", "app_id",    "charset", "sign_type",
                                             "sign",   "timestamp", "version"};

// The parameters by name, values still in the request's bytes.
struct TRequestParams {
    TFormFields fields;
    std::map<std::string, std::string> by_name;
    std::string duplicate; // the first name given twice, if any

    explicit TRequestParams(TFormFields parsed) : fields(std::move(parsed)) {
        for (const auto& [name, value] : fields) {
            if (!by_name.emplace(name, value).second && duplicate.empty()) {
                duplicate = name;
            }
        }
    }
    std::string Get(const std::string& name) const {
        const auto found = by_name.find(name);
        return found == by_name.end() ? std::string{} : found->second;
    }
};

bool IsJsonFormat(std::string_view format) {
    return format.size() == 4 && std::equal(format.begin(), format.end(), "JSON", [](char given, char upper) {
               return given == upper || given == upper + ('a' - 'A');
           });
}

} // namespace

TGateway::TGateway(TPKey gateway_private_key, TTradeStore& store)
    : gateway_key_(std::move(gateway_private_key)), store_(store) {}

std::vector<std::string> TGateway::AppIds() const {
    std::vector<std::string> ids;
    for (const auto& entry : apps_) {
        ids.push_back(entry.first);
    }
    return ids;
}

void TGateway::RegisterApp(const std::string& app_id, TPKey public_key) {
    apps_[app_id] = std::move(public_key);
}

THttpAnswer TGateway::Handle(std::string_view query, std::string_view body, TAnswerDamage damage) {
    std::optional<TFormFields> form = ParseRequestForm(query, body);
    if (!form) {
        return {400, "text/plain;charset=utf-8", "Bad Request: broken form encoding\n"};
    }
    const TRequestParams params(std::move(*form));

    // Everything the answer's form depends on is settled first: node, charset and signing.
    const TTradeMethod* method = FindTradeMethod(params.Get("method"));
    const std::string node_name = method != nullptr ? AnswerNodeName(method->name) : kErrorNode;
    const std::optional<std::string> charset = NormalizeCharset(params.Get("charset"));
    const std::string answer_charset = charset.value_or("utf-8");
    const auto app = apps_.find(params.Get("app_id"));
    const std::optional<TDigest> digest = DigestForSignType(params.Get("sign_type"));
    // An application in certificate mode gets answers signed with the gateway certificate's key.
    const std::shared_ptr<const TGatewayCert> cert =
        app != apps_.end() && certs_ != nullptr && certs_->IsCertApp(app->first) ? certs_->Current() : nullptr;
    // Without the application the gateway cannot know which key pair serves it: unsigned.
    TAnswerSigning signing{app != apps_.end() && digest ? gateway_key_.get() : nullptr,
                           digest.value_or(TDigest::Sha256)};
    if (cert && signing.key != nullptr) {
        signing.key = cert->key.get();
        signing.cert_sn = cert->sn;
    }
    auto reply = [&](const TJson& node) {
        return THttpAnswer{200, "text/html;charset=" + answer_charset,
                           WriteAnswer(node_name, node, answer_charset, signing, damage)};
    };
    auto fail = [&](const TGatewayError& error) { return reply(ErrorNode(error)); };

    try {
        if (!charset) {
            return fail(InvalidArgument("invalid-charset", "字符集错误"));
        }
        for (const auto& [name, value] : params.fields) {
            if (!IsValidInCharset(name, *charset) || !IsValidInCharset(value, *charset)) {
                return fail(InvalidArgument("invalid-charset", "字符集错误"));
            }
        }
        if (!params.duplicate.empty()) {
            return fail(
                InvalidArgument("invalid-parameter", "参数重复：" + FromCharsetBytes(params.duplicate, *charset)));
        }
        for (const char* name : kCommonParameters) {
            if (params.Get(name).empty()) {
                return fail(MissingCommonParameter(name));
            }
            if (std::string_view(name) == "method" && method == nullptr) {
                return fail(InvalidArgument("invalid-method", "不存在的方法名"));
            }
            if (std::string_view(name) == "app_id" && app == apps_.end()) {
                return fail(InvalidArgument("invalid-app-id", "无效的AppID参数"));
            }
            if (std::string_view(name) == "sign_type" && !digest) {
                return fail(InvalidArgument("invalid-signature-type", "无效的签名类型"));
            }
        }
        // The gateway serves version 1.0 in JSON only (format is optional; clients write it in any case).
        if (params.Get("version") != "1.0") {
            return fail(InvalidArgument("invalid-parameter", "参数无效：version"));
        }
        if (const std::string format = params.Get("format"); !format.empty() && !IsJsonFormat(format)) {
            return fail(InvalidArgument("invalid-format", "无效的数据格式"));
        }
        if (!IsGatewayTimestamp(params.Get("timestamp")) ||
            (timestamp_rule_ != nullptr && !timestamp_rule_->Admit(params.Get("timestamp"), method->name))) {
            return fail(InvalidArgument("invalid-timestamp", "非法的时间戳参数"));
        }
        if (certs_ != nullptr) {
            const std::optional<TGatewayError> refusal =
                certs_->CheckSns(app->first, FromCharsetBytes(params.Get("app_cert_sn"), *charset),
                                 FromCharsetBytes(params.Get("alipay_root_cert_sn"), *charset));
            if (refusal) {
                return fail(*refusal);
            }
        }
        // The signature covers the parameters' bytes as received, in the request's charset.
        const std::string sign_content = BuildSignContent(params.fields);
        if (!ThreadRsaVerify(app->second.get(), *digest, sign_content, Base64Decode(params.Get("sign")))) {
            return fail(InvalidSignature(FromCharsetBytes(sign_content, *charset)));
        }

        // With the merchant's app_auth_token the request acts for that merchant: its trades are
        // the merchant's. The token's exchange itself is the provider's own.
        std::string merchant = app->first;
        const std::string token = FromCharsetBytes(params.Get("app_auth_token"), *charset);
        if (!token.empty() && method->name != kAuthTokenMethod) {
            auto resolved = app_auth_ != nullptr ? app_auth_->Resolve(app->first, token)
                                                 : std::variant<std::string, TGatewayError>(InvalidAppAuthToken());
            if (const TGatewayError* refusal = std::get_if<TGatewayError>(&resolved)) {
                return fail(*refusal);
            }
            merchant = std::get<std::string>(resolved);
        }
        const std::string biz_text = FromCharsetBytes(params.Get("biz_content"), *charset);
        if (biz_text.empty()) {
            return fail(BusinessFailed("ACQ.INVALID_PARAMETER", "缺少必选参数：biz_content"));
        }
        const TJson biz = ReadBizContent(biz_text);
        if (method->make != nullptr) {
            // The order's notify_url is the one of the request that makes it, and only once it is made.
            std::optional<TNotifyRequest> notify;
            if (const std::string notify_url = FromCharsetBytes(params.Get("notify_url"), *charset);
                !notify_url.empty()) {
                notify = TNotifyRequest{notify_url, *charset, *digest == TDigest::Sha1 ? "RSA" : "RSA2",
                                        cert != nullptr, merchant == app->first ? std::string() : app->first};
            }
            TOrderMade made;
            if (notifier_ != nullptr) {
                made = [&](const TOrder& order) { notifier_->Subscribe(order.app_id, order.out_trade_no, notify); };
            }
            return reply((store_.*method->make)(merchant, biz, made));
        }
        if (method->name == kAuthTokenMethod) {
            return reply(app_auth_ != nullptr ? app_auth_->Exchange(app->first, biz)
                                              : ErrorNode(InvalidArgument("code-invalid", "授权码code无效")));
        }
        if (method->name == kBillMethod) {
            return reply(bills_ != nullptr ? bills_->DownloadUrl(app->first, biz)
                                           : ErrorNode(BusinessFailed("isp.bill_not_exist", "账单不存在")));
        }
        if (method->run == nullptr) {
            return reply(certs_ != nullptr ? certs_->DownloadNode(biz)
                                           : ErrorNode(BusinessFailed("CERT_NOT_EXIST", "支付宝公钥证书不存在")));
        }
        return reply((store_.*method->run)(merchant, biz));
    } catch (const TBusinessError& failure) {
        return fail(failure.error);
    } catch (const std::exception&) {
        return fail(ServiceUnavailable());
    }
}

} // namespace f2fpay::sandbox
