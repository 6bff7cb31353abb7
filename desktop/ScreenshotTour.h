// A guided run of the window for the README's pictures: it fills each tab with sample
// values, runs its operation against the configured gateway, saves a picture of the window
// per tab into a folder and quits. Messages go to standard error instead of boxes.
#pragma once

#include <QString>

namespace f2fpay::desk {

class TForm1;

// Starts the tour once the event loop runs.
void StartScreenshotTour(TForm1& form, const QString& folder);
// Once the event loop runs: one barcode payment, its receipt saved as a PDF into file, quit.
void StartReceiptRun(TForm1& form, const QString& file);

} // namespace f2fpay::desk
