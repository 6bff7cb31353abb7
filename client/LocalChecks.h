// Checks of the values a cashier types, made before anything is sent: amounts, the merchant's
// order number and the buyer's payment code, in the forms the gateway documents. The gateway's
// own checks stay the last word; these only keep a typing error from becoming a request. Each
// refusal names the field. A front end checks a request's arguments with CheckLocally before it
// sends them, and a form can check a field as it is typed with CheckParameter. (The client
// itself does not: a request built on purpose with other values still reaches the gateway.)
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Catalogue.h"

namespace f2fpay {

// An amount in yuan: digits with at most two decimals, from 0.01 to 100000000.00.
std::optional<std::string> CheckAmount(std::string_view field, std::string_view value);
// A merchant's order number: 1 to 64 letters, digits and underscores.
std::optional<std::string> CheckOrderNumber(std::string_view field, std::string_view value);
// A buyer's payment code (auth_code): 16 to 24 digits.
std::optional<std::string> CheckAuthCode(std::string_view field, std::string_view value);

// The check of a parameter by its name: the amounts (total_amount, refund_amount,
// discountable_amount, undiscountable_amount), out_trade_no and auth_code. The refusal's text,
// or nullopt when the value passes, is empty (whether one is needed is checked apart) or the
// parameter has no local check.
std::optional<std::string> CheckParameter(std::string_view name, std::string_view value);

// Every local check of an operation's arguments, in the order of its parameters: the first
// refusal, or nullopt when all pass.
std::optional<std::string> CheckLocally(const TOperation& operation, const TTradeArgs& args);

} // namespace f2fpay
