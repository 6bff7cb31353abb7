#include "RefundHelp.h"

#include <algorithm>

namespace f2fpay::desk {

void TRefundBook::Queried(const std::string& out_trade_no, TCents total_cents) {
    trades_[out_trade_no].total_cents = total_cents;
}

void TRefundBook::Refunded(const std::string& out_trade_no, TCents refunded_cents) {
    TTrade& trade = trades_[out_trade_no];
    trade.refunded_cents = std::max(trade.refunded_cents, refunded_cents);
}

std::optional<TCents> TRefundBook::Left(const std::string& out_trade_no) const {
    const auto found = trades_.find(out_trade_no);
    if (found == trades_.end() || !found->second.total_cents)
        return std::nullopt;
    return std::max<TCents>(0, *found->second.total_cents - found->second.refunded_cents);
}

TCents TRefundBook::RefundedOf(const std::string& out_trade_no) const {
    const auto found = trades_.find(out_trade_no);
    return found == trades_.end() ? 0 : found->second.refunded_cents;
}

std::string TRefundBook::RequestNumber(const std::string& field, const std::string& out_trade_no,
                                       const std::string& amount, std::chrono::system_clock::time_point now) {
    const bool ours = made_up_ && field == made_up_->number;
    if (!field.empty() && !(ours && (made_up_->out_trade_no != out_trade_no || made_up_->amount != amount)))
        return field; // the cashier's own number, or a retry of the same refund
    made_up_ = TMadeUp{"R" + FormatOrderNumber(now), out_trade_no, amount};
    return made_up_->number;
}

} // namespace f2fpay::desk
