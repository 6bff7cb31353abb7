// Shared pieces of the sandbox tests: TAliPay clients bound to a running sandbox, unique
// order numbers, how an operation ended, and raw signed requests posted past TAliPay.
#pragma once

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include <httplib.h>

#include "AliPay.h"
#include "AnswerReader.h"
#include "FormCodec.h"
#include "Keys.h"
#include "SandboxProcess.h"
#include "SignatureCodec.h"

namespace f2fpay::sandbox_tests {

using f2fpay::testing::SandboxProcess;

// A barcode that the sandbox pays at once (16 to 24 digits beginning with 25 to 30).
inline constexpr const char* kGoodAuthCode = "283456789012345678";

struct TClientKind {
    std::string charset = "utf-8";
    std::string sign_type = "RSA2";
    bool keep_alive = true; // false: a new connection for every call
};

// Beijing time now, as the common parameter timestamp.
std::string Now();
// An order or request number unique within this test process, tag first.
std::string NewNumber(std::string_view tag);

// A client of the sandbox's demo application.
std::unique_ptr<TAliPay> MakeClient(const SandboxProcess& sandbox, const TClientKind& kind = {},
                                    std::chrono::milliseconds total_timeout = std::chrono::seconds(20));

inline std::string Member(const TJson& node, std::string_view name) {
    return MemberAsText(node, name);
}

// Arguments of the operations with the required fields filled and a fresh timestamp.
TPayArgs PayArgs(const std::string& out_trade_no, const std::string& total_amount, const std::string& subject = "咖啡",
                 const std::string& auth_code = kGoodAuthCode);
TPrecreateArgs PrecreateArgs(const std::string& out_trade_no, const std::string& total_amount,
                             const std::string& subject = "扫码点餐");
TRefundArgs RefundArgs(const std::string& out_trade_no, const std::string& refund_amount,
                       const std::string& out_request_no);

// Pays out_trade_no with kGoodAuthCode; returns the trade_no of the answer.
std::string PayNow(TAliPay& client, const std::string& out_trade_no, const std::string& total_amount,
                   const std::string& subject = "咖啡");

// The message of the EAliPayError that call throws; "" when it throws none. For the tests of
// exact message texts; what happened is read from EndingOf.
template <class Call> std::string FailureOf(Call&& call) {
    try {
        call();
    } catch (const EAliPayError& e) {
        return e.what();
    }
    return {};
}

// How a call of a client operation ended: what it returned, or the kind and fields of the
// EAliPayError it threw.
struct TEnding {
    bool threw = false;
    bool result = false; // what the call returned, when it returned a bool and did not throw
    TErrorKind kind = TErrorKind::Other;
    bool may_have_reached = false;
    long http_status = 0;
    TGatewayCode gateway{}; // a gateway code's code, msg, sub_code and sub_msg
    std::string message{};  // what(), for the failure messages of the tests
    std::string detail{};   // detail()
    // Whether the gateway refused the request with this sub_code.
    bool RefusedWith(std::string_view sub_code) const {
        return threw && kind == TErrorKind::GatewayCode && gateway.sub_code == sub_code;
    }
    // Whether the gateway refused the request with a business error (a sub_code "ACQ.…").
    bool RefusedByTheTradeRules() const {
        return threw && kind == TErrorKind::GatewayCode && gateway.sub_code.starts_with("ACQ.");
    }
};
std::ostream& operator<<(std::ostream& out, const TEnding& ending);

template <class Call> TEnding EndingOf(Call&& call) {
    TEnding ending;
    try {
        if constexpr (std::is_same_v<decltype(call()), bool>) {
            ending.result = call();
        } else {
            call();
        }
    } catch (const EAliPayError& e) {
        ending.threw = true;
        ending.kind = e.kind();
        ending.may_have_reached = e.may_have_reached_gateway();
        ending.http_status = e.http_status();
        ending.gateway = e.gateway_code();
        ending.message = e.what();
        ending.detail = e.detail();
    }
    return ending;
}

// ---- raw requests ----

// The common parameters of a request (UTF-8 texts), in the order the client sends them.
TFormFields CommonParams(const std::string& app_id, const std::string& method, const std::string& biz_content,
                         const std::string& charset = "utf-8", const std::string& sign_type = "RSA2");
// The signature text over params (everything but "sign", empty values left out, sorted by
// name) in the charset's bytes, made with key under the sign type.
std::string SignatureOf(const TFormFields& params, EVP_PKEY* key, const std::string& charset,
                        const std::string& sign_type);
// params with their "sign" appended, form-encoded in the charset's bytes.
std::string SignedBody(TFormFields params, EVP_PKEY* key, const std::string& charset = "utf-8",
                       const std::string& sign_type = "RSA2");
// The same for params that already are the bytes to send (sent and signed as they stand).
std::string SignedBodyOfBytes(TFormFields params, EVP_PKEY* key, const std::string& sign_type = "RSA2");

struct THttpAnswer {
    bool answered = false; // false: no HTTP answer at all (error names why)
    int status = 0;
    std::string body;
    std::string error;
};
// An HTTPS client of the sandbox that trusts its CA and nothing else.
std::unique_ptr<httplib::SSLClient> SandboxHttp(const SandboxProcess& sandbox);
// POSTs body to the sandbox at target (a path with an optional query string) over HTTPS,
// trusting the sandbox's CA.
THttpAnswer PostRaw(const SandboxProcess& sandbox, const std::string& target, const std::string& body,
                    const std::string& content_type = "application/x-www-form-urlencoded;charset=utf-8");

// A gateway answer taken apart: its only node besides sign, the node's bytes as sent, sign.
struct TGatewayAnswer {
    bool is_json = false;
    std::string node_name;
    TJson node;
    std::string raw_node;
    std::string sign;
    std::string Code() const { return Member(node, "code"); }
    std::string SubCode() const { return Member(node, "sub_code"); }
};
// body is in the request's charset (GBK bytes for "gbk"); node holds the UTF-8 texts.
TGatewayAnswer ReadAnswer(const std::string& body, const std::string& charset = "utf-8");
// True when the answer's sign verifies over the node's bytes as sent.
bool SignatureHolds(const TGatewayAnswer& answer, EVP_PKEY* gateway_key, const std::string& sign_type);

// A fresh RSA-2048 key pair, and the PEM text of its public half.
TPKey NewRsaKey();
std::string PublicKeyPem(EVP_PKEY* key);

// An application's key pair and self-signed certificate made outside the sandbox (by openssl),
// in dir as NAME_private.pem and NAME_cert.pem. Empty paths when openssl failed.
struct TOutsideCert {
    std::string private_key;
    std::string cert;
};
TOutsideCert MakeOutsideCert(const std::string& dir, const std::string& name);

} // namespace f2fpay::sandbox_tests
