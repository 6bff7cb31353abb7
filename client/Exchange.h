// Internal to the client: the values one operation hands to the gateway exchange.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "AliPay.h"

namespace f2fpay {

struct TAliPay::TExchange {
    std::string timestamp;
    const TOperation* operation = nullptr;                     // its method, answer node and slash escaping
    std::string biz_content;                                   // the business parameters as a JSON object text
    std::vector<std::pair<std::string, std::string>> common{}; // the operation's own common parameters
};

} // namespace f2fpay
