// Notifications as the gateway sends them, signed with the test gateway's key: shared by the
// verifier's tests and the listener's.
#pragma once

#include <string>

#include "Charset.h"
#include "FormCodec.h"
#include "Keys.h"
#include "Notification.h"
#include "SignatureCodec.h"
#include "TestPki.h"

namespace f2fpay::testing {

inline constexpr const char* kNotifyAppId = "2021000000000001";

// The fields of a paid QR order, as UTF-8 texts, in the order the gateway sends them.
inline TFormFields PaidNotificationFields(const std::string& charset,
                                          const std::string& notify_id = "2024020100222000000012345678") {
    return {
        {"gmt_create", "2024-01-31 23:59:58"},
        {"charset", charset},
        {"gmt_payment", "2024-01-31 23:59:59"},
        {"notify_time", "2024-02-01 00:00:00"},
        {"subject", "测试 商品&a=b"},
        {"buyer_id", "2088102177846880"},
        {"invoice_amount", "0.01"},
        {"version", "1.0"},
        {"notify_id", notify_id},
        {"fund_bill_list", "[{\"amount\":\"0.01\",\"fundChannel\":\"ALIPAYACCOUNT\"}]"},
        {"notify_type", "trade_status_sync"},
        {"out_trade_no", "20240131235959123"},
        {"total_amount", "0.01"},
        {"trade_status", "TRADE_SUCCESS"},
        {"trade_no", "2024013122001400001234567890"},
        {"auth_app_id", kNotifyAppId},
        {"receipt_amount", "0.01"},
        {"point_amount", "0.00"},
        {"app_id", kNotifyAppId},
        {"buyer_pay_amount", "0.01"},
        {"seller_id", "2088102176041234"},
        {"refund_fee", ""},
    };
}

// A body as the gateway POSTs it: the fields in the charset's bytes, signed over the sorted sign
// content, sign_type and sign appended.
inline std::string SignedNotification(TFormFields fields, const std::string& charset,
                                      const std::string& sign_type = "RSA2",
                                      const std::string& key_file = TestKeys().gateway.private_file) {
    for (auto& field : fields) {
        field.second = ToCharsetBytes(field.second, charset);
    }
    const TPKey key = LoadKey(TKeyKind::Private, key_file);
    const std::string content = TNotificationVerifier::SignContent(fields);
    fields.emplace_back("sign_type", sign_type);
    fields.emplace_back("sign", Base64Encode(RsaSign(key.get(), *DigestForSignType(sign_type), content)));
    return EncodeForm(fields);
}

} // namespace f2fpay::testing
