// A hook around each exchange of TAliPay: told what is about to be sent, then how it ended.
// The journal records exchanges through it; it changes nothing that is sent.
//
// Every exchange has an id of its own, unique in the process, which both calls carry. A
// certificate-mode answer signed by a gateway certificate the client does not hold yet is
// verified only after that certificate is downloaded, in an exchange of its own that runs once
// the first one's answer is read and before that one ends: its BeforeSend and AfterExchange come
// between the first one's two calls. Match the calls by id, never by their order.
#pragma once

#include <cstdint>
#include <string>

#include "AnswerReader.h"
#include "Error.h"

namespace f2fpay {

struct TOperation;

// A signed request, just before it is posted.
struct TExchangeRequest {
    std::uint64_t exchange_id; // the id of this exchange, the same in its TExchangeEnd
    const TOperation& operation;
    const std::string& gateway_url;
    const std::string& app_id;
    // What was signed: common parameters and biz_content, values raw, except that an
    // app_auth_token is shortened (ShortSecret): observers never hold the token.
    const std::string& sign_content;
    const std::string& biz_content; // the business parameters as a JSON object text
    // The merchant the request is for: the app_auth_token's merchant (see
    // TAliPay::SetAppAuthToken) when a token is sent, else app_id.
    const std::string& merchant;
};

// How a posted request ended. error is nullptr when the call returned (true, or false for a
// blank answer); answer is the accepted answer node (null when none was accepted).
struct TExchangeEnd {
    std::uint64_t exchange_id;   // the id of its TExchangeRequest
    const std::string& response; // the answer text as read, UTF-8; empty when none came
    const TJson& answer;
    const EAliPayError* error;
};

class IExchangeObserver {
public:
    virtual ~IExchangeObserver() = default;
    // Called once the request is signed, before any byte of it is sent.
    virtual void BeforeSend(const TExchangeRequest& request) = 0;
    // Called once for every BeforeSend, with its id, when the exchange has ended, before the call
    // returns or throws. Exceptions from either call are swallowed: an observer never stops an
    // exchange.
    virtual void AfterExchange(const TExchangeEnd& end) = 0;
};

} // namespace f2fpay
