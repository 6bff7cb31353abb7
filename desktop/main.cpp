// f2fpay-desk: the merchant's desktop window for the face-to-face trade operations.
#include <QScreen>

#include "DeskApplication.h"
#include "ScreenshotTour.h"
#include "Unit1.h"

int main(int argc, char** argv) {
    f2fpay::desk::TDeskApplication application(argc, argv);
    f2fpay::desk::TForm1 form(f2fpay::desk::TDeskSettings::FromEnvironment());
    application.ErrorReport = [&form](const QString& message) { form.ShowMessage(message); };
    if (QScreen* screen = form.screen())
        form.move(screen->availableGeometry().center() - form.rect().center());

    const QString screenshots = qEnvironmentVariable("F2FPAY_DESK_SCREENSHOT_DIR");
    if (!screenshots.isEmpty())
        f2fpay::desk::StartScreenshotTour(form, screenshots);
    form.show();
    return application.exec();
}
