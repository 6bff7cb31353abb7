// pay --wait and precreate --wait: the payment runs to its end through the waiting flow, with its
// progress on standard error and the answer that settled it on standard output.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "AliPay.h"
#include "Cli.h"

namespace f2fpay::cli {

// Runs args (pay or precreate arguments) through the flow and returns the exit status: paid 0,
// not paid 4, unknown 1. Throws EAliPayError when the request was certainly never sent.
// format_answer: how an answer text is printed on standard output.
int RunWaiting(TAliPay& client, const TTradeArgs& args, std::chrono::seconds wait, bool draw_qr,
               const TCliContext& context, const std::function<std::string(const std::string&)>& format_answer);

// "query it later with: f2fpay query --out_trade_no N"
std::string QueryLaterHint(const std::string& out_trade_no);

} // namespace f2fpay::cli
