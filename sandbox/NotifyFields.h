// What the sandbox's asynchronous notifications say: the form fields of each change of a
// trade's state, and the signed body in the request's charset, as the gateway POSTs it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FormCodec.h"
#include "Keys.h"
#include "TradeStore.h"

namespace f2fpay::sandbox {

// How the trade's request asked to be notified (from its common parameters).
struct TNotifyRequest {
    std::string url;                // notify_url, UTF-8
    std::string charset = "utf-8";  // "utf-8" or "gbk"
    std::string sign_type = "RSA2"; // "RSA" or "RSA2"
    bool cert_mode = false;         // signed with the gateway certificate's key
    // The service provider application that made the order with the merchant's app_auth_token;
    // empty for the merchant's own. Its notifications carry app_id (the provider) and
    // auth_app_id (the merchant).
    std::string provider_app_id{};
};

// Makes fields (a notification of a trade of the merchant's application) the notification of a
// trade made for it by provider_app_id: app_id the provider's, auth_app_id the merchant's, after it.
void ActingForMerchant(TFormFields& fields, const std::string& provider_app_id);

// One POST of a notification.
struct TNotifyTry {
    std::string time;        // sandbox time, Beijing
    int http_status = 0;     // 0: no HTTP answer
    std::string answer_head; // the first bytes of the answer, or why there was none
    bool duplicate = false;  // the second copy of a notification sent twice
};

enum class TNotifyState {
    Pending,   // waiting for its next try
    Delivered, // answered "success"
    GaveUp,    // kNotifyMaxTries tries without "success"
    Refused,   // the notify_url is not a loopback address (or not http/https): never sent
    Dropped,   // too many notifications were waiting: never sent
};
const char* NotifyStateName(TNotifyState state);

// A notification and its tries, as the buyer's pages show it.
struct TNotifyLog {
    std::uint64_t id = 0;
    std::string notify_id;
    std::string app_id;
    std::string out_trade_no;
    std::string trade_status;
    std::string url;
    TNotifyState state = TNotifyState::Pending;
    std::string refusal; // why it was refused or dropped
    bool tampered = false;
    bool twice = false;
    std::vector<TNotifyTry> tries;
};

// The fields of the notification of change, as UTF-8 texts in the order they are sent, without
// notify_time, sign_type and sign (added per try); fields without a value are left out.
//   every event: notify_type, notify_id, app_id, auth_app_id, charset, version, trade_no,
//     out_trade_no, buyer_id and buyer_logon_id (once known), seller_id, seller_email,
//     trade_status, total_amount, subject,
//     body (when the order had one), gmt_create
//   the trade was paid: receipt_amount, invoice_amount, buyer_pay_amount, point_amount,
//     gmt_payment, fund_bill_list
//   a refund (and a cancel of a paid trade): refund_fee (all refunded so far), gmt_refund,
//     out_biz_no (the refund's out_request_no; a cancel has none)
//   the trade is closed (TRADE_CLOSED): gmt_close
TFormFields NotificationFields(const TTradeChange& change, const std::string& charset, const std::string& notify_id);

// seller_id of an application's notifications: the merchant's partner id, made up per app id.
std::string SellerId(const std::string& app_id);
// The seller's account as notifications name it (seller_email), the same for every application.
inline constexpr const char* kSellerEmail = "sandbox_seller@example.com";

// The body of one try: fields with notify_time, then sign_type and sign over the sign content
// (every field but sign and sign_type, sorted, in the charset's bytes), form-encoded in the
// charset. tampered: total_amount is changed after signing, so the signature does not verify.
std::string SignedNotificationBody(TFormFields fields, const std::string& notify_time, const TNotifyRequest& request,
                                   EVP_PKEY* key, bool tampered);

} // namespace f2fpay::sandbox
