#include "WaitTexts.h"

#include "QrCodeLife.h"

namespace f2fpay::desk {
namespace {

QString FromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

// "12:01:10": a time of the day, local.
QString ClockText(std::chrono::system_clock::time_point when) {
    return FromUtf8(ClockTimeText(when));
}

// "已支付 ¥12.34", or without an amount when the answer gave none.
QString PaidText(const TFlowResult& result) {
    QString text = QStringLiteral("已支付");
    if (!result.total_amount.empty())
        text += QStringLiteral(" ¥") + FromUtf8(result.total_amount);
    return text;
}

} // namespace

QString PayWaitText(bool outcome_unknown, std::chrono::milliseconds elapsed) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    return (outcome_unknown ? QStringLiteral("结果未知，正在查询… %1 秒") : QStringLiteral("等待买家确认… %1 秒"))
        .arg(seconds);
}

QString CancellingText() {
    return QStringLiteral("正在撤销…");
}

QString PayOutcomeText(const TFlowResult& result) {
    switch (result.outcome) {
    case TFlowOutcome::Paid:
        return PaidText(result);
    case TFlowOutcome::NotPaid:
        return result.refunded ? QStringLiteral("未支付，已退款") : QStringLiteral("未支付");
    case TFlowOutcome::Unknown:
        break;
    }
    return QStringLiteral("结果未知");
}

QString PayOutcomeMessage(const TFlowResult& result) {
    const QString order = FromUtf8(result.out_trade_no);
    switch (result.outcome) {
    case TFlowOutcome::Paid:
        return PaidText(result) + QStringLiteral("（商户订单号 %1）").arg(order);
    case TFlowOutcome::NotPaid: {
        QString what;
        if (result.refunded)
            what = QStringLiteral("交易已撤销，买家的付款已退回");
        else if (result.cancelled)
            what = QStringLiteral("交易已撤销，没有扣款");
        else if (result.trade_status == "TRADE_CLOSED")
            what = QStringLiteral("交易已关闭，没有扣款");
        else
            what = QStringLiteral("没有这笔交易，没有扣款");
        return QStringLiteral("未支付：%1（商户订单号 %2）").arg(what, order);
    }
    case TFlowOutcome::Unknown:
        break;
    }
    return QStringLiteral("支付结果未知：请稍后用交易查询查询商户订单号 %1，查清之前不要再次收款").arg(order);
}

QString QrStateText(const TFlowStep& step) {
    const QString waiting = step.payable_until
                                ? QStringLiteral("等待扫码，二维码 %1 前有效").arg(ClockText(*step.payable_until))
                                : QStringLiteral("等待扫码");
    switch (step.kind) {
    case TFlowStepKind::QrReady:
        return waiting;
    case TFlowStepKind::Queried:
        if (step.trade_status.empty())
            return waiting;
        if (step.trade_status == "WAIT_BUYER_PAY")
            return QStringLiteral("已扫码，等待付款");
        return {};
    case TFlowStepKind::Cancelling:
        return CancellingText();
    default:
        return {};
    }
}

QString QrOutcomeText(const TFlowResult& result) {
    switch (result.outcome) {
    case TFlowOutcome::Paid:
        return PaidText(result);
    case TFlowOutcome::NotPaid:
        if (result.refunded)
            return QStringLiteral("已关闭，已退款");
        if (!result.cancelled && result.trade_status.empty() && !result.qr_code.empty())
            return QStringLiteral("二维码已过期，未付款");
        return QStringLiteral("已关闭");
    case TFlowOutcome::Unknown:
        break;
    }
    if (result.code_open) {
        const QString until = result.payable_until ? ClockText(*result.payable_until) : QStringLiteral("到期");
        return QStringLiteral("未扫码：二维码在 %1 前仍可付款（未扫码的订单无法撤销），请到时在交易记录中查询订单 %2")
            .arg(until, FromUtf8(result.out_trade_no));
    }
    return QStringLiteral("结果未知，请查询订单");
}

} // namespace f2fpay::desk
