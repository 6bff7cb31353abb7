// The QR code for the buyer: a window of its own, meant for a second screen that faces the
// counter, with the code drawn large, the amount to pay and the time left until the code
// expires. The QR tab opens it on request and closes it when the order ends.
#pragma once

#include <chrono>
#include <string>

#include <QImage>
#include <QWidget>

#include "Clock.h"
#include "WaitFlows.h"

class QLabel;
class QTimer;

namespace f2fpay::desk {

class TQrView;

// How long a precreated code stays payable: its qr_code_timeout_express ("5m", "2h", "1d"),
// or, when that is empty, the wait in whole minutes and at least one, which the flow sets.
std::chrono::seconds QrCodeLife(const std::string& timeout_express, const TWaitPolicy& wait);
// "剩余 4:59"; "已过期" once nothing is left.
QString CountdownText(std::chrono::seconds left);

class TCustomerView : public QWidget {
    Q_OBJECT
public:
    explicit TCustomerView(TClock clock, QWidget* parent = nullptr);

    // Shows the code (one pixel per module), the amount and the countdown to expires, on the
    // second screen when there is one.
    void Open(const QImage& code, const QString& amount, std::chrono::system_clock::time_point expires);

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void Tick();

    TClock clock_;
    std::chrono::system_clock::time_point expires_{};
    QImage code_;
    TQrView* view_ = nullptr;
    QLabel* amount_ = nullptr;
    QLabel* countdown_ = nullptr;
    QTimer* timer_ = nullptr;
};

} // namespace f2fpay::desk
