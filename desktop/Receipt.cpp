#include "Receipt.h"

#include <QFile>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextDocument>

namespace f2fpay::desk {
namespace {

// The lines under the shop's name; a line without a value is left out.
QList<std::pair<QString, QString>> ReceiptLines(const TReceipt& receipt) {
    QList<std::pair<QString, QString>> lines{
        {QStringLiteral("类型"), receipt.kind},
        {QStringLiteral("时间"), receipt.when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
        {QStringLiteral("商户订单号"), receipt.out_trade_no},
        {QStringLiteral("支付宝交易号"), receipt.trade_no},
        {QStringLiteral("退款请求号"), receipt.out_request_no},
        {QStringLiteral("金额"), receipt.amount.isEmpty() ? QString() : QStringLiteral("¥") + receipt.amount},
        {QStringLiteral("结果"), receipt.outcome},
    };
    lines.removeIf([](const auto& line) { return line.second.isEmpty(); });
    return lines;
}

QString Shop(const TReceipt& receipt) {
    return receipt.shop.isEmpty() ? QStringLiteral("收款小票") : receipt.shop;
}

} // namespace

QString ReceiptText(const TReceipt& receipt) {
    QString text = Shop(receipt) + u'\n';
    for (const auto& [label, value] : ReceiptLines(receipt))
        text += label + QStringLiteral("：") + value + u'\n';
    return text;
}

void PaintReceipt(const TReceipt& receipt, QPrinter& printer) {
    printer.setPageSize(QPageSize(QSizeF(80, 160), QPageSize::Millimeter, QStringLiteral("receipt")));
    printer.setPageMargins(QMarginsF(4, 4, 4, 4), QPageLayout::Millimeter);
    QString html =
        QStringLiteral("<h2 align=\"center\">%1</h2><table cellspacing=\"2\">").arg(Shop(receipt).toHtmlEscaped());
    for (const auto& [label, value] : ReceiptLines(receipt))
        html += QStringLiteral("<tr><td>%1：</td><td>%2</td></tr>").arg(label, value.toHtmlEscaped());
    html += QStringLiteral("</table><p align=\"center\">谢谢惠顾</p>");
    QTextDocument document;
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPointSize(8);
    document.setDefaultFont(font);
    document.setHtml(html);
    document.print(&printer);
}

bool SaveReceiptPdf(const TReceipt& receipt, const QString& file) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    printer.setDocName(QStringLiteral("receipt"));
    PaintReceipt(receipt, printer);
    return QFile(file).size() > 0;
}

bool PrintReceipt(const TReceipt& receipt, QWidget* parent) {
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(QStringLiteral("打印小票"));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    PaintReceipt(receipt, printer);
    return true;
}

} // namespace f2fpay::desk
