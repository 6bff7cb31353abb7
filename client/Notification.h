// The gateway's asynchronous notifications: the form it POSTs to an order's notify_url when the
// trade is paid, closed or refunded. A notification is trusted only after its signature verifies
// under the gateway's key and its app_id is the receiving application's.
#pragma once

#include <string>
#include <string_view>

#include "Error.h"
#include "FormFields.h"
#include "Keys.h"

namespace f2fpay {

// A verified notification: its fields as UTF-8 texts, in the order they were received.
struct TNotification {
    TFormFields fields{};
    // The value of a field, or empty when the notification has none of that name.
    std::string Field(std::string_view name) const;
};

// The largest notification body read; the gateway's are a few kilobytes.
inline constexpr std::size_t kMaxNotificationBytes = 64 * 1024;

// Checks notifications for one application against the gateway's public key.
class TNotificationVerifier {
public:
    // Public_Key: a PEM file path, a PEM text or a bare Base64 body of the gateway's public key
    // (in certificate mode, the key of the gateway's certificate). Throws EAliPayError when
    // app_id is empty or the key cannot be read.
    TNotificationVerifier(std::string App_Id, const std::string& Public_Key);
    TNotificationVerifier(std::string App_Id, TPKey gateway_key);

    // Decodes body (form-encoded bytes in the notification's charset) and verifies it. The
    // content type, when given, must be a form; its charset parameter is used when the body names
    // none. Throws EAliPayError with the reason when the body is malformed, the signature is
    // missing or does not verify, or the notification is for another application; its
    // notification_refusal() says which (TooLarge for a body over kMaxNotificationBytes).
    TNotification Verify(std::string_view body, std::string_view content_type = {}) const;

    // The text the gateway signs: every field but sign and sign_type, empty values left out, sorted
    // by name, as name=value joined with "&" (the values' bytes in the notification's charset).
    static std::string SignContent(const TFormFields& fields_in_charset);

private:
    std::string app_id_;
    TPKey gateway_key_;
};

} // namespace f2fpay
