// The receipt of a payment or a refund, as the shop hands it over: the shop's name (the
// profile's shop-name), the time, the order and trade numbers, the amount and the outcome.
// It is printed through Qt's print support, on a printer the cashier chooses or into a PDF file.
#pragma once

#include <QDateTime>
#include <QString>

class QPrinter;
class QWidget;

namespace f2fpay::desk {

struct TReceipt {
    QString shop{};
    QString kind{}; // "收款" or "退款"
    QDateTime when{};
    QString out_trade_no{};
    QString trade_no{};
    QString out_request_no{}; // a refund's
    QString amount{};         // "12.50"
    QString outcome{};        // "已支付 ¥12.50", "退款成功", ...
};

// The receipt's text, one "label：value" line each, as it is printed.
QString ReceiptText(const TReceipt& receipt);
// Lays the receipt out on the printer's pages (a roll of 80 mm).
void PaintReceipt(const TReceipt& receipt, QPrinter& printer);
// Writes the receipt as a PDF file; false when the file cannot be written.
bool SaveReceiptPdf(const TReceipt& receipt, const QString& file);
// Asks for a printer and prints on it; false when the cashier gave up.
bool PrintReceipt(const TReceipt& receipt, QWidget* parent);

} // namespace f2fpay::desk
