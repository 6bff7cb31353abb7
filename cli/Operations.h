// The seven operations of the command line: each one's parameters (name, whether required,
// a short meaning for the help) and how the given values reach TAliPay.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "AliPay.h"

namespace f2fpay::cli {

enum class ERequired {
    No,
    Yes,
    OrTradeNo,    // this one or trade_no
    OrOutTradeNo, // this one or out_trade_no
    GoodsGroup,   // goods_id, goods_name, quantity and price: all four or none
};

struct TParamInfo {
    std::string_view name; // as on the command line: --NAME
    ERequired required;
    std::string_view meaning;
};

// Parameter values by name; a name that is missing was not given (an empty value was given).
using TParamValues = std::map<std::string, std::string, std::less<>>;

struct TOperation {
    std::string_view name;   // the command line's name of the operation
    std::string_view method; // the gateway method it calls
    std::string_view summary;
    std::vector<TParamInfo> params;     // in the operation's order; timestamp is the common option
    bool defaults_out_trade_no = false; // out_trade_no, when not given, is a new order number
    // Runs the operation on client with the given values; parameters not given are empty.
    std::function<bool(TAliPay& client, const std::string& timestamp, const TParamValues& values)> run;

    const TParamInfo* FindParam(std::string_view param) const;
};

// pay, precreate, query, refund, fastpay_refund_query, cancel, close.
const std::vector<TOperation>& Operations();
// nullptr when there is no operation of that name.
const TOperation* FindOperation(std::string_view name);

} // namespace f2fpay::cli
