// What the refund tab knows of a trade while the cashier refunds it: its amount (from a trade
// query) and what has been refunded of it (the refund_fee of the last refund answer), so that
// an amount above what is left is refused before anything is sent; and the refund request
// number, made up when the field is empty and kept while the same refund is tried again, so
// that a retry after an unclear answer cannot refund twice.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "Clock.h"
#include "Money.h"

namespace f2fpay::desk {

class TRefundBook {
public:
    // A trade query's answer: the trade's total_amount in fen.
    void Queried(const std::string& out_trade_no, TCents total_cents);
    // A refund's answer: refund_fee, all that has been refunded of the trade so far, in fen.
    void Refunded(const std::string& out_trade_no, TCents refunded_cents);
    // What is left to refund, once the trade's amount is known.
    std::optional<TCents> Left(const std::string& out_trade_no) const;
    TCents RefundedOf(const std::string& out_trade_no) const;

    // The out_request_no to send with a refund of amount on the trade: the field's text, or a
    // new number when the field is empty or holds the number made up for another refund.
    std::string RequestNumber(const std::string& field, const std::string& out_trade_no, const std::string& amount,
                              std::chrono::system_clock::time_point now);

private:
    struct TTrade {
        std::optional<TCents> total_cents;
        TCents refunded_cents = 0;
    };
    struct TMadeUp {
        std::string number;
        std::string out_trade_no;
        std::string amount;
    };
    std::map<std::string, TTrade> trades_;
    std::optional<TMadeUp> made_up_;
};

} // namespace f2fpay::desk
