#include "CustomerView.h"

#include <algorithm>

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "QrView.h"

namespace f2fpay::desk {

QString CountdownText(std::chrono::seconds left) {
    if (left.count() <= 0)
        return QStringLiteral("已过期");
    return QStringLiteral("剩余 %1:%2").arg(left.count() / 60).arg(left.count() % 60, 2, 10, QLatin1Char('0'));
}

TCustomerView::TCustomerView(TClock clock, QWidget* parent) : QWidget(parent, Qt::Window), clock_(std::move(clock)) {
    setObjectName(QStringLiteral("Form_customer"));
    setWindowTitle(QStringLiteral("请扫码付款"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* title = new QLabel(QStringLiteral("请用支付宝扫码付款"), this);
    amount_ = new QLabel(this);
    amount_->setObjectName(QStringLiteral("Label_customer_amount"));
    view_ = new TQrView(this);
    view_->setObjectName(QStringLiteral("PaintBox_customer"));
    view_->setMinimumSize(360, 360);
    view_->OnPaint = [this](QPainter& canvas) {
        // Square and centred in the view, however the window is sized.
        const int side = std::min(view_->width(), view_->height());
        canvas.fillRect(view_->rect(), Qt::white);
        canvas.translate((view_->width() - side) / 2, (view_->height() - side) / 2);
        PaintQr(canvas, QSize(side, side), code_);
    };
    countdown_ = new QLabel(this);
    countdown_->setObjectName(QStringLiteral("Label_customer_countdown"));
    QFont big = font();
    big.setPixelSize(28);
    title->setFont(big);
    countdown_->setFont(big);
    big.setPixelSize(48);
    big.setBold(true);
    amount_->setFont(big);
    for (QLabel* label : {title, amount_, countdown_})
        label->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addWidget(amount_);
    layout->addWidget(view_, 1);
    layout->addWidget(countdown_);
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &TCustomerView::Tick);
}

void TCustomerView::Open(const QImage& code, const QString& amount,
                         std::optional<std::chrono::system_clock::time_point> expires) {
    code_ = code;
    expires_ = expires;
    amount_->setText(QStringLiteral("¥") + amount);
    Tick();
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.size() > 1 && screens[1] != screen()) { // the second screen faces the buyer
        setScreen(screens[1]);
        move(screens[1]->availableGeometry().topLeft());
    }
    resize(480, 620);
    show();
    raise();
    view_->update();
    timer_->start();
}

void TCustomerView::hideEvent(QHideEvent* event) {
    timer_->stop();
    QWidget::hideEvent(event);
}

void TCustomerView::Tick() {
    if (!expires_) { // a life the flow does not know: no countdown to promise
        countdown_->clear();
        return;
    }
    countdown_->setText(CountdownText(std::chrono::duration_cast<std::chrono::seconds>(*expires_ - clock_())));
}

} // namespace f2fpay::desk
