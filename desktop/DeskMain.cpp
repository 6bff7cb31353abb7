/*
 * Starts a window program in a fixed order: command-line options, a check for a display, the Qt
 * application, then the form. The early steps can end the program with their own status before Qt
 * is touched. ExitOnFatal is installed just while the application object is built, and turns Qt's
 * abort into one message and status 1. The form is centred, prepared and shown before the event
 * loop starts.
 */
#include "DeskMain.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <QIcon>
#include <QScreen>

#include "DeskApplication.h"
#include "JournalTab.h"
#include "Unit1.h"
#include "Version.h"

namespace f2fpay::desk {
namespace {

// A global because Qt's message handler is a plain function pointer and cannot capture the name.
const char* g_program_name = "f2fpay-desk";

bool Unset(const char* variable) {
    const char* value = std::getenv(variable);
    return value == nullptr || *value == '\0';
}

// Qt ends a program whose platform plugin cannot start with qFatal, an abort. While the
// application object is made, Qt's warnings (which say why) pass through and a fatal message
// ends the program with one line and status 1 instead.
void ExitOnFatal(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtFatalMsg) {
        std::fprintf(stderr, "%s: %s\n", g_program_name, qPrintable(message));
        return;
    }
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "%s: cannot open the window: no usable display (DISPLAY=%s)\n", g_program_name,
                 display ? display : "");
    // _Exit runs no destructors, which leaves the half-built application object alone, but it need
    // not flush streams either, so stderr is flushed by hand.
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace

int RunDeskProgram(int& argc, char** argv, const TDeskProgram& program) {
    g_program_name = program.name;
    std::optional<std::string> journal;
    try {
        // argv[0] is skipped. This runs before the help loop, so a wrong journal option gives
        // status 2 even beside --help.
        journal = JournalFileOf(std::vector<std::string>(argv + 1, argv + argc), DeskJournalPath());
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "%s: %s\n", program.name, e.what());
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(program.usage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
            std::printf("%s %s\n", program.name, kVersion);
            return 0;
        }
    }
    // Without a chosen platform Qt would try X11 and Wayland and abort when neither is there.
    if (Unset("QT_QPA_PLATFORM") && Unset("DISPLAY") && Unset("WAYLAND_DISPLAY")) {
        std::fprintf(stderr,
                     "%s: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set); "
                     "start it in a desktop session or under xvfb-run\n",
                     program.name);
        return 1;
    }

    const QtMessageHandler previous = qInstallMessageHandler(ExitOnFatal);
    TDeskApplication application(argc, argv);
    qInstallMessageHandler(previous);
    application.setApplicationName(QString::fromUtf8(program.name));
    application.setApplicationVersion(QString::fromUtf8(kVersion));
    application.setDesktopFileName(QStringLiteral("org.f2fpay.desk"));
    application.setWindowIcon(QIcon(QStringLiteral(":/f2fpay/org.f2fpay.desk.png")));

    TDeskSettings settings = TDeskSettings::FromEnvironment();
    settings.journal_file = journal;
    TForm1 form(std::move(settings));
    application.ErrorReport = [&form](const QString& message) { form.ShowMessage(message); };
    // A 1920x1080 area at the origin has its centre at (959, 539) and an 800x600 form at (399,
    // 299), so the form moves to (560, 240).
    if (QScreen* screen = form.screen())
        form.move(screen->availableGeometry().center() - form.rect().center());
    if (program.prepare)
        program.prepare(form);
    form.show();
    return application.exec();
}

} // namespace f2fpay::desk
