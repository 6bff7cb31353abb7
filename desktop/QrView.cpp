#include "QrView.h"

#include <cmath>

#include <QPainter>

namespace f2fpay::desk {

TQrView::TQrView(QWidget* parent) : QWidget(parent) {}

void TQrView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (OnPaint)
        OnPaint(painter);
}

QImage QrBitmap(const TQrMatrix& matrix) {
    if (matrix.size == 0)
        return {};
    QImage bitmap(matrix.size, matrix.size, QImage::Format_RGB32);
    for (int r = 0; r < matrix.size; ++r)
        for (int c = 0; c < matrix.size; ++c)
            bitmap.setPixel(c, r, matrix.IsDark(r, c) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    return bitmap;
}

void PaintQr(QPainter& canvas, QSize view, const QImage& bitmap) {
    canvas.fillRect(QRect(QPoint(0, 0), view), Qt::white);
    if (bitmap.width() < 1 || bitmap.height() < 1)
        return;
    const double scale =
        view.width() < view.height() ? double(view.width()) / bitmap.width() : double(view.height()) / bitmap.height();
    const QRect target(0, 0, static_cast<int>(std::trunc(bitmap.width() * scale)),
                       static_cast<int>(std::trunc(bitmap.height() * scale)));
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, false);
    canvas.drawImage(target, bitmap);
}

} // namespace f2fpay::desk
