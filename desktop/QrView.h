// The QR code view: a widget whose painting the window does (PaintBox1Paint), and the
// pieces that turn a module matrix into the bitmap and the bitmap into pixels on screen.
#pragma once

#include <functional>

#include <QImage>
#include <QWidget>

#include "QrMatrix.h"

class QPainter;

namespace f2fpay::desk {

class TQrView : public QWidget {
    Q_OBJECT
public:
    explicit TQrView(QWidget* parent = nullptr);
    // Runs on every paint of the view with a painter on it.
    std::function<void(QPainter&)> OnPaint;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One pixel per module, quiet zone included: black for dark, white for light; module
// (row r, column c) at x = c, y = r. An empty matrix gives a 0 x 0 image.
QImage QrBitmap(const TQrMatrix& matrix);

// Fills the view white, then draws the bitmap from the top-left corner scaled by the
// smaller side's ratio, pixel by pixel with no smoothing, so every module stays a sharp
// square.
void PaintQr(QPainter& canvas, QSize view, const QImage& bitmap);

} // namespace f2fpay::desk
