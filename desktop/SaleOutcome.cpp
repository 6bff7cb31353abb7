#include "SaleOutcome.h"

#include <QLabel>

#include "WaitTexts.h"

namespace f2fpay::desk {

QString SaleOutcomeText(const TFlowResult& result, bool waited, const std::string& amount) {
    const QString order = QString::fromStdString(result.out_trade_no);
    switch (result.outcome) {
    case TFlowOutcome::Paid:
        return QStringLiteral("已支付 ¥") +
               QString::fromStdString(result.total_amount.empty() ? amount : result.total_amount);
    case TFlowOutcome::NotPaid:
        if (waited) // what the wait did to it: cancelled, refunded, closed
            return PayOutcomeMessage(result);
        return QStringLiteral("未支付：") + QString::fromStdString(result.reason);
    case TFlowOutcome::Unknown:
        break;
    }
    return QStringLiteral("结果未知：%1，请查询 %2").arg(QString::fromStdString(result.reason), order);
}

QColor SaleOutcomeColour(TFlowOutcome outcome) {
    switch (outcome) {
    case TFlowOutcome::Paid:
        return QColor(0x1b, 0x8a, 0x2f);
    case TFlowOutcome::NotPaid:
        return QColor(0xc6, 0x28, 0x28);
    case TFlowOutcome::Unknown:
        break;
    }
    return QColor(0xc7, 0x7c, 0x00);
}

void ShowSaleOutcome(QLabel& label, const TSale& sale) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, SaleOutcomeColour(sale.outcome));
    label.setPalette(palette);
    label.setText(sale.text);
}

std::optional<QString> RepeatQuestion(const std::optional<TSale>& last, const std::string& amount,
                                      std::chrono::system_clock::time_point now) {
    if (!last || last->outcome == TFlowOutcome::NotPaid || last->amount != amount ||
        now - last->ended > std::chrono::minutes(1))
        return std::nullopt;
    const QString what = last->outcome == TFlowOutcome::Paid ? QStringLiteral("已支付") : QStringLiteral("结果未知");
    return QStringLiteral("上一笔 ¥%1 %2（商户订单号 %3），一分钟内再收同样的金额？")
        .arg(QString::fromStdString(amount), what, QString::fromStdString(last->out_trade_no));
}

} // namespace f2fpay::desk
