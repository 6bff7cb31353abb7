// What the pay and QR tabs say while a flow waits for the buyer and once it has ended: the
// status line, the QR code's state and the closing message, in the cashier's words.
#pragma once

#include <chrono>

#include <QString>

#include "WaitFlows.h"

namespace f2fpay::desk {

// The pay tab's status line while the flow waits: for the buyer's confirmation
// ("等待买家确认… 12 秒") or, after an answer that did not say, for the outcome.
QString PayWaitText(bool outcome_unknown, std::chrono::milliseconds elapsed);
// The status line while the flow cancels a trade that the wait left unpaid.
QString CancellingText();
// The pay tab's status line once the flow ended: "已支付 ¥12.34", "未支付", ...
QString PayOutcomeText(const TFlowResult& result);
// The message after a wait: paid with the amount, not paid and whether the money went back,
// or unknown with the order number to query before charging again.
QString PayOutcomeMessage(const TFlowResult& result);

// The QR code's state after a step of the flow, with the time until which the code can be paid
// ("等待扫码，二维码 12:01:10 前有效"); empty when the step changes nothing shown.
QString QrStateText(const TFlowStep& step);
// The QR code's state once the flow ended: "已支付 ¥0.01", "已关闭", "二维码已过期，未付款", or,
// for a code nobody scanned that the cashier gave up before it expired, that it stays payable
// until then (the gateway cannot close it) and is to be queried after.
QString QrOutcomeText(const TFlowResult& result);

} // namespace f2fpay::desk
