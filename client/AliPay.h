// The gateway client: TAliPay runs the seven face-to-face trade operations of the
// Alipay Open Platform gateway and keeps the last exchange in PayResult.
//
// Texts are UTF-8 std::string. With charset "gbk" the bytes that are signed,
// verified and form-encoded are GBK; everything the caller sees stays UTF-8.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "AnswerReader.h"
#include "Error.h"
#include "Keys.h"
#include "Transport.h"

namespace f2fpay {

// The record of a client's last exchange.
struct TPayResult {
    std::string sign{};     // signature text of the request
    std::string request{};  // sign content + "&sign=" + signature text, not URL-encoded
    std::string response{}; // the gateway's answer text (UTF-8)
};

inline constexpr const char* kProductionGateway = "https://openapi.alipay.com/gateway.do";

// Settings of the client beyond the six constructor texts.
struct TClientSettings {
    std::string gateway_url = kProductionGateway;
    std::string ca_file{}; // PEM bundle of trusted roots; empty: the system's trusted roots
    std::chrono::milliseconds connect_timeout{15000};
    std::chrono::milliseconds total_timeout{60000};
};

// Arguments of Pay, named and ordered as the operation's parameters. Every member has a default
// initializer, so designated initializers may leave any of them out without a warning.
struct TPayArgs {
    std::string timestamp{};
    std::string out_trade_no{};
    std::string auth_code{};
    std::string subject{};
    std::string total_amount{};
    std::string product_code{};
    std::string buyer_id{};
    std::string seller_id{};
    std::string trans_currency{};
    std::string settle_currency{};
    std::string discountable_amount{};
    std::string body{};
    std::string goods_id{};
    std::string goods_name{};
    std::string quantity{};
    std::string price{};
    std::string goods_category{};
    std::string categories_tree{};
    std::string goods_body{};
    std::string show_url{};
    std::string operator_id{};
    std::string store_id{};
    std::string terminal_id{};
    std::string timeout_express{};
};

// Arguments of precreate, named and ordered as the operation's parameters.
struct TPrecreateArgs {
    std::string timestamp{};
    std::string out_trade_no{};
    std::string total_amount{};
    std::string subject{};
    std::string seller_id{};
    std::string discountable_amount{};
    std::string body{};
    std::string goods_id{};
    std::string goods_name{};
    std::string quantity{};
    std::string price{};
    std::string goods_category{};
    std::string categories_tree{};
    std::string goods_body{};
    std::string show_url{};
    std::string operator_id{};
    std::string store_id{};
    std::string terminal_id{};
    std::string timeout_express{};
    std::string merchant_order_no{};
    std::string qr_code_timeout_express{};
};

// Arguments of refund, named and ordered as the operation's parameters.
struct TRefundArgs {
    std::string timestamp{};
    std::string out_trade_no{};
    std::string trade_no{};
    std::string refund_amount{};
    std::string out_request_no{};
    std::string refund_currency{};
    std::string refund_reason{};
    std::string operator_id{};
    std::string store_id{};
    std::string terminal_id{};
    std::string goods_id{};
    std::string goods_name{};
    std::string quantity{};
    std::string price{};
    std::string goods_category{};
    std::string categories_tree{};
    std::string goods_body{};
    std::string show_url{};
    std::string royalty_type{};
    std::string trans_out{};
    std::string trans_out_type{};
    std::string trans_in{};
    std::string trans_in_type{};
    std::string amount{};
    std::string amount_percentage{};
    std::string desc{};
};

class TAliPay {
public:
    // Checks the four common texts (emptiness, then sign type and charset) and that the gateway
    // is an https:// address, then reads both keys.
    // A key text is a PEM file path, a PEM text or a bare Base64 key body. Throws EAliPayError.
    // transport: where requests go; nullptr uses HTTPS through libcurl with the settings.
    TAliPay(const std::string& App_Id, const std::string& Private_Key, const std::string& Public_Key,
            const std::string& Charset, const std::string& Sign_Type, const std::string& Version,
            TClientSettings settings = {}, std::shared_ptr<ITransport> transport = nullptr);
    ~TAliPay();
    TAliPay(const TAliPay&) = delete;
    TAliPay& operator=(const TAliPay&) = delete;

    const TPayResult& PayResult() const { return FPayResult; }

    // Each returns true when the answer was read and its code was "10000", false when the
    // answer was blank; every other outcome throws EAliPayError with the message to show.
    bool Pay(const TPayArgs& args);
    bool precreate(const TPrecreateArgs& args);
    bool query(const std::string& timestamp, const std::string& out_trade_no, const std::string& trade_no);
    bool cancel(const std::string& timestamp, const std::string& out_trade_no, const std::string& trade_no);
    bool close(const std::string& timestamp, const std::string& out_trade_no, const std::string& trade_no,
               const std::string& operator_id = {});
    bool refund(const TRefundArgs& args);
    bool fastpay_refund_query(const std::string& timestamp, const std::string& out_trade_no,
                              const std::string& trade_no, const std::string& out_request_no,
                              const std::string& org_pid = {});

private:
    struct Exchange; // one operation's values for the gateway exchange (Exchange.h)
    bool RunExchange(const Exchange& exchange);
    // Posts the form-encoded body; returns the answer body's bytes as received.
    std::string PostToGateway(const std::string& url, const std::string& body);
    // The signature text of content's bytes in the charset; empty when signing fails.
    std::string SignContent(const std::string& content);
    // Whether sign is a valid signature of bytes (already in the charset) under the public key.
    bool VerifyContent(const std::string& sign, const std::string& bytes);
    // Verifies the answer's sign over the answer node; throws when it does not verify.
    void VerifyAnswer(const Exchange& exchange, const std::string& sign, const std::string& raw_body, const Json& node);

    std::string FApp_Id{};
    std::string FCharset{};
    std::string FSign_type{};
    std::string FVersion{};
    PKey FPrivate_Key;
    PKey FPublic_Key;
    TPayResult FPayResult;
    TClientSettings FSettings;
    std::shared_ptr<ITransport> FTransport;
};

} // namespace f2fpay
