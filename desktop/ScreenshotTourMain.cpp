// f2fpay-desk-screenshots: the window on a guided tour that saves a picture of every tab
// into a folder (scripts/screenshots runs it under Xvfb), or that saves one payment's receipt
// (scripts/demo shows it). Built beside f2fpay-desk, never installed.
#include <cstdio>
#include <cstring>
#include <exception>

#include <QString>

#include "DeskMain.h"
#include "ScreenshotTour.h"

// No exception leaves main: one that nothing else caught (memory exhausted) is reported and
// ends the program with 1, never with an abort.
int main(int argc, char** argv) try {
    static constexpr const char* kUsage = "Usage: f2fpay-desk-screenshots FOLDER\n"
                                          "       f2fpay-desk-screenshots --receipt-pdf FILE\n"
                                          "Saves a picture of every tab of f2fpay-desk into FOLDER, running each\n"
                                          "tab's operation against the gateway of F2FPAY_GATEWAY; or makes one\n"
                                          "barcode payment there and saves its receipt as the PDF FILE.\n";
    const bool receipt = argc == 3 && std::strcmp(argv[1], "--receipt-pdf") == 0;
    if (!receipt && (argc != 2 || argv[1][0] == '-')) {
        const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
        std::fputs(kUsage, help ? stdout : stderr);
        return help ? 0 : 2;
    }
    const QString target = QString::fromLocal8Bit(argv[receipt ? 2 : 1]);
    int qt_argc = 1;
    return f2fpay::desk::RunDeskProgram(
        qt_argc, argv,
        {.name = "f2fpay-desk-screenshots", .usage = kUsage, .prepare = [target, receipt](f2fpay::desk::TForm1& form) {
             if (receipt)
                 f2fpay::desk::StartReceiptRun(form, target);
             else
                 f2fpay::desk::StartScreenshotTour(form, target);
         }});
} catch (const std::exception& e) {
    std::fprintf(stderr, "f2fpay-desk-screenshots: %s\n", e.what());
    return 1;
} catch (...) {
    std::fputs("f2fpay-desk-screenshots: an unexpected error\n", stderr);
    return 1;
}
