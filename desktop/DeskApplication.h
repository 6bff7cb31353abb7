// The application object of f2fpay-desk: a failure that escapes an event routine is shown
// in a message box (the default error report) and never passes into Qt.
#pragma once

#include <functional>

#include <QApplication>
#include <QString>

namespace f2fpay::desk {

class TDeskApplication : public QApplication {
    Q_OBJECT
public:
    TDeskApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Where the default error report goes; unset: a plain message box.
    std::function<void(const QString&)> ErrorReport;

private:
    void Report(const QString& message);
};

} // namespace f2fpay::desk
