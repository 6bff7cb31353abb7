// The QR code for the buyer: a window of its own, meant for a second screen that faces the
// counter, with the code drawn large, the amount to pay and the time left until the code
// expires. The QR tab opens it on request and closes it when the order ends.
#pragma once

#include <chrono>
#include <optional>

#include <QImage>
#include <QWidget>

#include "Clock.h"

class QLabel;
class QTimer;

namespace f2fpay::desk {

class TQrView;

// "剩余 4:59"; "已过期" once nothing is left.
QString CountdownText(std::chrono::seconds left);

class TCustomerView : public QWidget {
    Q_OBJECT
public:
    explicit TCustomerView(TClock clock, QWidget* parent = nullptr);

    // Shows the code (one pixel per module), the amount and the countdown to expires (the flow's
    // payable_until: the code's life and the flow's margin; none when it is not known), on the
    // second screen when there is one.
    void Open(const QImage& code, const QString& amount, std::optional<std::chrono::system_clock::time_point> expires);

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void Tick();

    TClock clock_;
    std::optional<std::chrono::system_clock::time_point> expires_{};
    QImage code_;
    TQrView* view_ = nullptr;
    QLabel* amount_ = nullptr;
    QLabel* countdown_ = nullptr;
    QTimer* timer_ = nullptr;
};

} // namespace f2fpay::desk
