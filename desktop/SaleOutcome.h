// The pay tab at the counter: one sale's outcome as the cashier reads it at a glance (paid in
// green, not paid in red, unknown in amber, with the order number to query), the record of the
// finished sale that stays shown while the next one is typed, and the question before the same
// amount is charged again within a minute of a sale that may have been paid.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <QColor>
#include <QString>

#include "WaitFlows.h"

class QLabel;

namespace f2fpay::desk {

// A finished sale.
struct TSale {
    TFlowOutcome outcome = TFlowOutcome::Unknown;
    std::string out_trade_no{};
    std::string trade_no{};
    std::string amount{}; // as the cashier entered it
    std::chrono::system_clock::time_point ended{};
    QString text{}; // its outcome as shown
};

// The outcome of a payment as the tab shows it: "已支付 ¥12.50", "未支付：…",
// "结果未知：…，请查询 <order number>". waited: the flow waited for the buyer or the outcome.
QString SaleOutcomeText(const TFlowResult& result, bool waited, const std::string& amount);
QColor SaleOutcomeColour(TFlowOutcome outcome);
// Writes the outcome into the label, big, in its colour.
void ShowSaleOutcome(QLabel& label, const TSale& sale);

// The question to ask before charging `amount` now, after `last`; nullopt when there is none to
// ask: the sale before was not paid, was for another amount, or ended more than a minute ago.
std::optional<QString> RepeatQuestion(const std::optional<TSale>& last, const std::string& amount,
                                      std::chrono::system_clock::time_point now);

} // namespace f2fpay::desk
