#include "NotifyFields.h"

#include <functional>
#include <utility>

#include "Amount.h"
#include "Charset.h"
#include "Notification.h"
#include "SignatureCodec.h"

namespace f2fpay::sandbox {

std::string SellerId(const std::string& app_id) {
    const std::string digits = std::to_string(std::hash<std::string>{}(app_id) % 1'000'000'000'000ULL);
    return "2088" + std::string(12 - digits.size(), '0') + digits;
}

void ActingForMerchant(TFormFields& fields, const std::string& provider_app_id) {
    // app_id becomes the provider's; auth_app_id (the trade's own application otherwise) names
    // the merchant the provider acted for.
    for (auto field = fields.begin(); field != fields.end(); ++field) {
        if (field->first == "app_id") {
            std::string merchant = std::exchange(field->second, provider_app_id);
            for (auto& other : fields) {
                if (other.first == "auth_app_id") {
                    other.second = std::move(merchant);
                    return;
                }
            }
            fields.insert(field + 1, {"auth_app_id", std::move(merchant)});
            return;
        }
    }
}

TFormFields NotificationFields(const TTradeChange& change, const std::string& charset, const std::string& notify_id) {
    const TTrade& trade = change.trade;
    const bool paid = !trade.gmt_payment.empty();
    const bool refund = change.refund != nullptr;
    const bool closed = trade.status == TTradeStatus::TradeClosed;
    const std::string paid_amount = FormatAmount(trade.total);
    const TFormFields all = {
        {"notify_type", "trade_status_sync"},
        {"notify_id", notify_id},
        {"app_id", trade.app_id},
        {"auth_app_id", trade.app_id},
        {"charset", charset},
        {"version", "1.0"},
        {"trade_no", trade.trade_no},
        {"out_trade_no", trade.out_trade_no},
        {"out_biz_no", refund ? change.refund->out_request_no : std::string()},
        {"buyer_id", trade.buyer_user_id},
        {"buyer_logon_id", trade.buyer_logon_id},
        {"seller_id", SellerId(trade.app_id)},
        {"seller_email", kSellerEmail},
        {"trade_status", StatusName(trade.status)},
        {"total_amount", FormatAmount(trade.total)},
        {"receipt_amount", paid ? paid_amount : std::string()},
        {"invoice_amount", paid ? paid_amount : std::string()},
        {"buyer_pay_amount", paid ? paid_amount : std::string()},
        {"point_amount", paid ? "0.00" : ""},
        {"refund_fee", refund ? FormatAmount(trade.refunded) : std::string()},
        {"subject", trade.subject},
        {"body", trade.body},
        {"gmt_create", trade.gmt_create},
        {"gmt_payment", trade.gmt_payment},
        {"gmt_refund", refund ? change.refund->gmt_refund_pay : std::string()},
        {"gmt_close", closed ? BeijingStamp(change.when) : std::string()},
        {"fund_bill_list",
         paid ? "[{\"amount\":\"" + paid_amount + "\",\"fundChannel\":\"ALIPAYACCOUNT\"}]" : std::string()},
    };
    TFormFields fields;
    for (const auto& field : all) {
        if (!field.second.empty()) {
            fields.push_back(field);
        }
    }
    return fields;
}

std::string SignedNotificationBody(TFormFields fields, const std::string& notify_time, const TNotifyRequest& request,
                                   EVP_PKEY* key, bool tampered) {
    fields.insert(fields.begin(), {"notify_time", notify_time});
    for (auto& field : fields) {
        field.second = ToCharsetBytes(field.second, request.charset);
    }
    const std::string content = TNotificationVerifier::SignContent(fields);
    const TDigest digest = DigestForSignType(request.sign_type).value_or(TDigest::Sha256);
    fields.emplace_back("sign_type", request.sign_type);
    fields.emplace_back("sign", Base64Encode(RsaSign(key, digest, content)));
    if (tampered) {
        for (auto& field : fields) {
            if (field.first == "total_amount") {
                field.second = "1" + field.second; // 0.01 becomes 10.01: what a forger would do
            }
        }
    }
    return EncodeForm(fields, request.charset);
}

} // namespace f2fpay::sandbox
