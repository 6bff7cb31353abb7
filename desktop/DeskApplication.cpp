#include "DeskApplication.h"

#include <exception>

#include <QMessageBox>

#include "Secrets.h"
#include "Wording.h"

namespace f2fpay::desk {

TDeskApplication::TDeskApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The private key is in this process's memory: a crash must not write it to a core file.
    DisableCoreDumps();
}

bool TDeskApplication::notify(QObject* receiver, QEvent* event) {
    // The window runs its routines under its own guard; this catches whatever else escapes
    // an event handler, so the event loop goes on.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        Report(QString::fromStdString(FailureMessage(e))); // a library's text after our words
    } catch (...) {
        Report(QStringLiteral("未知错误"));
    }
    return false;
}

void TDeskApplication::Report(const QString& message) {
    if (ErrorReport) {
        ErrorReport(message);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("f2fpay"), message, QMessageBox::Ok);
    box.exec();
}

} // namespace f2fpay::desk
