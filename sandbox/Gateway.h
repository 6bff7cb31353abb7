// The gateway endpoint: the parameters of one request in, the answer's bytes out. Checks the
// common parameters and the request's signature, then runs the trade method on the store.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "CertApps.h"
#include "Keys.h"
#include "Protocol.h"
#include "TimestampRule.h"
#include "TradeStore.h"

namespace f2fpay::sandbox {

struct THttpAnswer {
    int status = 200;
    std::string content_type;
    std::string body;
};

class TNotifier;
class TAppAuth;
class TBills;

class TGateway {
public:
    TGateway(TPKey gateway_private_key, TTradeStore& store);

    // Registers an application and the public key its requests are verified with. Not safe
    // to call while requests are served.
    void RegisterApp(const std::string& app_id, TPKey public_key);
    // Serves applications in certificate mode as certs says (it must outlive the gateway).
    void UseCertApps(TCertApps& certs) { certs_ = &certs; }
    // The orders that pay and precreate requests make are notified through notifier (it must
    // outlive the gateway) to the notify_url of the request that made them.
    void UseNotifier(TNotifier& notifier) { notifier_ = &notifier; }
    // Requests whose timestamp is far from Beijing time now go through rule (it must outlive the gateway).
    void UseTimestampRule(const TTimestampRule& rule) { timestamp_rule_ = &rule; }
    // Serves alipay.open.auth.token.app and requests with an app_auth_token, which then act for
    // the token's merchant, from app_auth (it must outlive the gateway).
    void UseAppAuth(TAppAuth& app_auth) { app_auth_ = &app_auth; }
    bool HasApp(const std::string& app_id) const { return apps_.count(app_id) != 0; }
    // The registered applications' ids, in order.
    std::vector<std::string> AppIds() const;
    // The bill requests are answered by bills (it must outlive the gateway).
    void UseBills(TBills& bills) { bills_ = &bills; }

    // One request: the URL's query string and the body, both form-encoded. Answers HTTP 400
    // for broken form encoding, else HTTP 200 with the signed JSON answer.
    THttpAnswer Handle(std::string_view query, std::string_view body, TAnswerDamage damage = TAnswerDamage::None);

private:
    TPKey gateway_key_;
    TTradeStore& store_;
    std::map<std::string, TPKey> apps_;
    TCertApps* certs_ = nullptr;
    TNotifier* notifier_ = nullptr;
    const TTimestampRule* timestamp_rule_ = nullptr;
    TAppAuth* app_auth_ = nullptr;
    TBills* bills_ = nullptr;
};

} // namespace f2fpay::sandbox
