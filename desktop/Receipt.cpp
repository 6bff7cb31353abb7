#include "Receipt.h"

#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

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
    printer.setPageSize(QPageSize(QSizeF(80, 90), QPageSize::Millimeter, QStringLiteral("receipt")));
    printer.setPageMargins(QMarginsF(4, 4, 4, 4), QPageLayout::Millimeter);
    QPainter painter(&printer);
    const QRect page = painter.viewport();
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    // Plain glyphs, each one the PDF maps back to its character: shaped runs of letters and
    // digits take glyph forms that a PDF reader cannot turn into text again.
    font.setStyleStrategy(QFont::PreferNoShaping);
    font.setPointSizeF(11);
    font.setBold(true);
    painter.setFont(font);
    int y = 0;
    // One line of text; a value too long for the roll is broken where it must, never cut.
    const auto line = [&](const QString& text, int flags) {
        if (painter.fontMetrics().horizontalAdvance(text) > page.width())
            flags |= Qt::TextWrapAnywhere;
        const QRect used = painter.boundingRect(QRect(0, y, page.width(), page.height()), flags, text);
        painter.drawText(QRect(0, y, page.width(), used.height()), flags, text);
        y += used.height();
    };
    line(Shop(receipt), Qt::AlignHCenter);
    font.setPointSizeF(8);
    font.setBold(false);
    painter.setFont(font);
    y += painter.fontMetrics().height() / 2;
    for (const auto& [label, value] : ReceiptLines(receipt)) {
        const QString caption = label + QStringLiteral("：");
        const QFontMetrics metrics = painter.fontMetrics();
        if (metrics.horizontalAdvance(caption + QStringLiteral("  ") + value) <= page.width()) {
            painter.drawText(QRect(0, y, page.width(), metrics.height()), Qt::AlignLeft, caption);
            line(value, Qt::AlignRight); // on the caption's line
            continue;
        }
        line(caption, Qt::AlignLeft);
        line(value, Qt::AlignRight);
    }
    y += painter.fontMetrics().height() / 2;
    line(QStringLiteral("谢谢惠顾"), Qt::AlignHCenter);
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
