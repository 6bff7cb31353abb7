// The start of a window program (f2fpay-desk, and the screenshot tour built on it): its own
// options are read before Qt starts, so that --help and --version work without a display;
// a missing display is one clear message and exit status 1 instead of Qt's abort; then the
// window gets its icon and opens centred on its screen.
#pragma once

#include <functional>

namespace f2fpay::desk {

class TForm1;

struct TDeskProgram {
    const char* name;                     // the program's name in messages
    const char* usage;                    // what --help prints
    std::function<void(TForm1&)> prepare; // runs before the window shows; may be empty
};

// --journal FILE and --no-journal choose the window's journal. Exit status: 0 after --help or
// --version or when the window closes, 1 without a display, 2 for a wrong journal option.
int RunDeskProgram(int& argc, char** argv, const TDeskProgram& program);

} // namespace f2fpay::desk
