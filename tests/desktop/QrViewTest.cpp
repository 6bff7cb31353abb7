// The QR code view with no network: the answer node goes straight to the window's QR routine
// and the drawn view is read back with a QR reader.
#include <QPainter>

#include "DeskFixture.h"
#include "QrDecode.h"
#include "QrMatrix.h"
#include "QrView.h"

namespace f2fpay::desk::testing {
namespace {

// The answer node of a precreate, as the client keeps it.
TJson PrecreateAnswer(const std::string& code, const std::string& qr) {
    return TJson::parse(R"({"code":")" + code + R"(","msg":"Success","out_trade_no":"1","qr_code":")" + qr + R"("})");
}

// 40 bytes in byte mode: version 3 at level L (29 modules, 37 with the quiet zone).
const std::string kVersion3 = "https://127.0.0.1:44321/qr/a1b2c3d4e5f6g";
// 20 bytes: version 2 (25 modules, 33 with the quiet zone).
const std::string kVersion2 = "https://qr.example/x";

class QrViewTest : public DeskTest {
protected:
    TQrView* View() const { return Find<TQrView>("PaintBox1"); }
    // What the view shows on screen.
    QImage Shown() const { return View()->grab().toImage(); }
};

TEST_F(QrViewTest, Version3CodeDrawsModuleByModuleAndDecodes) {
    ASSERT_EQ(EncodeQr(kVersion3).size, 37);
    ASSERT_TRUE(form->GenerateQRCode(PrecreateAnswer("10000", kVersion3)));
    EXPECT_EQ(form->Bitmap().size(), QSize(37, 37));
    EXPECT_EQ(View()->size(), QSize(111, 111));
    View()->show();
    QApplication::processEvents();

    const TQrMatrix matrix = EncodeQr(kVersion3);
    const QImage shown = Shown();
    ASSERT_EQ(shown.size(), QSize(111, 111));
    // Module (r, c) lands at x = c, y = r in the bitmap and covers a sharp 3 x 3 block on screen:
    // not mirrored, not turned, not smoothed.
    for (int r = 0; r < matrix.size; ++r)
        for (int c = 0; c < matrix.size; ++c) {
            const QRgb expected = matrix.IsDark(r, c) ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
            ASSERT_EQ(form->Bitmap().pixel(c, r), expected) << r << "," << c;
            for (int dy = 0; dy < 3; ++dy)
                for (int dx = 0; dx < 3; ++dx)
                    ASSERT_EQ(shown.pixel(3 * c + dx, 3 * r + dy) & 0xFFFFFF, expected & 0xFFFFFF) << r << "," << c;
        }
    // A white border of 12 pixels: the quiet zone.
    for (int i = 0; i < 111; ++i) {
        EXPECT_EQ(shown.pixel(i, 11) & 0xFFFFFF, 0xFFFFFFu);
        EXPECT_EQ(shown.pixel(11, i) & 0xFFFFFF, 0xFFFFFFu);
    }
    EXPECT_EQ(DecodeQr(shown), kVersion3);
}

TEST_F(QrViewTest, SecondCodeReplacesTheFirst) {
    ASSERT_TRUE(form->GenerateQRCode(PrecreateAnswer("10000", kVersion3)));
    ASSERT_TRUE(form->GenerateQRCode(PrecreateAnswer("10000", kVersion2)));
    EXPECT_EQ(form->Bitmap().size(), QSize(33, 33));
    EXPECT_EQ(View()->size(), QSize(99, 99));
    View()->show();
    QApplication::processEvents();
    EXPECT_EQ(DecodeQr(Shown()), kVersion2);
}

TEST_F(QrViewTest, AnswersWithoutACode) {
    ASSERT_TRUE(form->GenerateQRCode(PrecreateAnswer("10000", kVersion3)));
    // Another code than "10000", or none: false, and the bitmap keeps the last code.
    for (const TJson& answer : {PrecreateAnswer("40004", kVersion2), TJson::object(), TJson(1), TJson()}) {
        SCOPED_TRACE(answer.dump());
        EXPECT_FALSE(form->GenerateQRCode(answer));
        EXPECT_EQ(form->Bitmap().size(), QSize(37, 37));
        EXPECT_EQ(View()->size(), QSize(111, 111));
    }
    // "10000" with an empty or absent qr_code: an empty bitmap and an empty view.
    for (const TJson& answer : {PrecreateAnswer("10000", ""), TJson::parse(R"({"code":"10000"})")}) {
        SCOPED_TRACE(answer.dump());
        ASSERT_TRUE(form->GenerateQRCode(PrecreateAnswer("10000", kVersion3)));
        EXPECT_TRUE(form->GenerateQRCode(answer));
        EXPECT_EQ(form->Bitmap().size(), QSize(0, 0));
        EXPECT_EQ(View()->size(), QSize(0, 0));
    }
    EXPECT_THROW(form->GenerateQRCode(PrecreateAnswer("10000", std::string(3000, 'x'))), EQrTooLong);
}

TEST_F(QrViewTest, PaintingWithoutACodeOnlyFillsWhite) {
    View()->show();
    QApplication::processEvents();
    const QImage shown = Shown();
    ASSERT_EQ(shown.size(), QSize(110, 110));
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            ASSERT_EQ(shown.pixel(x, y) & 0xFFFFFF, 0xFFFFFFu) << x << "," << y;
}

TEST(PaintQr, ScalesBySmallerSideFromTheTopLeft) {
    // A 2 x 2 bitmap, black at (0,0) only, in a view wider than high: the scale is the height's.
    QImage bitmap(2, 2, QImage::Format_RGB32);
    bitmap.fill(Qt::white);
    bitmap.setPixel(0, 0, qRgb(0, 0, 0));
    QImage canvas(10, 7, QImage::Format_RGB32);
    canvas.fill(Qt::red);
    {
        QPainter painter(&canvas);
        PaintQr(painter, canvas.size(), bitmap);
    }
    // scale 3.5: trunc(2 * 3.5) = 7; pixels 0..2 (and the half pixel 3) of the first module are black.
    EXPECT_EQ(canvas.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(canvas.pixel(2, 2), qRgb(0, 0, 0));
    EXPECT_EQ(canvas.pixel(5, 5), qRgb(255, 255, 255));
    EXPECT_EQ(canvas.pixel(9, 6), qRgb(255, 255, 255)); // the rest of the view is filled white
}

} // namespace
} // namespace f2fpay::desk::testing
