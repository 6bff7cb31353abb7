// f2fpay-desk-screenshots: the window on a guided tour that saves a picture of every tab
// into a folder (scripts/screenshots runs it under Xvfb). Built beside f2fpay-desk, never
// installed.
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
                                          "Saves a picture of every tab of f2fpay-desk into FOLDER, running each\n"
                                          "tab's operation against the gateway of F2FPAY_GATEWAY.\n";
    if (argc != 2 || argv[1][0] == '-') {
        const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
        std::fputs(kUsage, help ? stdout : stderr);
        return help ? 0 : 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    int qt_argc = 1;
    return f2fpay::desk::RunDeskProgram(
        qt_argc, argv,
        {.name = "f2fpay-desk-screenshots", .usage = kUsage, .prepare = [folder](f2fpay::desk::TForm1& form) {
             f2fpay::desk::StartScreenshotTour(form, folder);
         }});
} catch (const std::exception& e) {
    std::fprintf(stderr, "f2fpay-desk-screenshots: %s\n", e.what());
    return 1;
} catch (...) {
    std::fputs("f2fpay-desk-screenshots: an unexpected error\n", stderr);
    return 1;
}
