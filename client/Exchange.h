// Internal to the client: the values one operation hands to the gateway exchange.
#pragma once

#include <string>

#include "AliPay.h"

namespace f2fpay {

struct TAliPay::Exchange {
    std::string timestamp;
    std::string method;          // e.g. "alipay.trade.query"
    std::string biz_content;     // the business parameters as a JSON object text
    bool escape_slashes = false; // the re-encoded answer node is verified with "/" written "\/"
};

// The answer node's name: the method with "." replaced by "_" and "_response" appended.
std::string AnswerNodeName(const std::string& method);

} // namespace f2fpay
