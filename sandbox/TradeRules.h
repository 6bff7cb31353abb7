// The gateway's rules for trades beyond the state machine of TTradeStore: what a business
// failure echoes of the request, the limits of amounts, how long a trade can be refunded and
// on which day it can be cancelled.
#pragma once

#include <chrono>
#include <string>

#include "Amount.h"
#include "Protocol.h"
#include "SandboxTime.h"

namespace f2fpay::sandbox {

struct TTrade;

// The fields of the request that a method's business failure (40004) writes again beside code,
// msg, sub_code and sub_msg, as the gateway's error answers do: a pay and a query out_trade_no
// and their amounts as "0.00", a refund out_trade_no, refund_fee and send_back_fee "0.00".
// The other methods echo nothing.
enum class TEcho { None, Pay, Query, Refund };
TJson FailureNode(const TGatewayError& error, TEcho echo, const TJson& biz);

// An amount of total_amount or refund_amount: a positive amount of at most two decimals within
// 0.01 to 100000000.00; a well-written amount outside that range is ACQ.TOTAL_FEE_EXCEED, anything
// else ACQ.INVALID_PARAMETER.
TCents LimitedAmount(const TJson& biz, const std::string& name);

// How long after its payment a trade can be refunded unless the sandbox is told otherwise; then
// it is TRADE_FINISHED.
inline constexpr std::chrono::seconds kDefaultRefundPeriod = std::chrono::days(365);
// Whether a paid trade's refund period has run out by now (the trade is TRADE_FINISHED).
bool RefundPeriodOver(const TTrade& trade, TTimePoint now, std::chrono::seconds period);
// Whether a trade is cancelled on the day (in Beijing time) its payment was made, as a cancel
// must be.
bool CancelledOnTheDay(const TTrade& trade, TTimePoint now);

// The name of the shop of a store_id, which the gateway answers as store_name in queries.
std::string StoreName(const std::string& store_id);
// The buyer_user_type of the sandbox's buyers: private persons.
inline constexpr const char* kBuyerUserType = "PRIVATE";

} // namespace f2fpay::sandbox
