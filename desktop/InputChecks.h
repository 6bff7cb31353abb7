// The window's own checks of what a cashier typed, before anything is sent: an amount, an order
// or request number and a payment code that the gateway would refuse are named here with their
// field. An empty field is left to the client's checks of required parameters; the gateway's
// own checks stay the last word.
#pragma once

#include <optional>
#include <string>

#include <QString>

namespace f2fpay::desk {

// An amount of yuan: digits with at most two decimals, 0.01 to 100000000.00.
std::optional<QString> CheckAmount(const QString& field, const std::string& text);
// An order or refund request number: at most 64 letters, digits and '_'.
std::optional<QString> CheckOrderNumber(const QString& field, const std::string& text);
// A payment code as the buyer's phone shows it: 16 to 24 digits.
std::optional<QString> CheckAuthCode(const QString& field, const std::string& text);

// The amount in fen; nullopt when CheckAmount refuses it.
std::optional<long long> AmountCents(const std::string& text);
// Fen as yuan with two decimals: 1250 -> "12.50".
std::string FormatCents(long long cents);

} // namespace f2fpay::desk
