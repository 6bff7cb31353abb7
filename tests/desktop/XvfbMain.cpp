// The window's whole-day test runs on an X server of its own: Xvfb is started for the run on a
// display it picks itself, the window opens on it through Qt's xcb platform, xdotool sends it
// real mouse clicks and key presses, and the server is stopped when the run ends (and, should
// the run die, when its parent does).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "DeskApplication.h"

namespace {

class TXvfb {
public:
    // Starts the server and waits (at most 20 s) for the display number it writes.
    TXvfb() {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(1);
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd wanted{fds[0], POLLIN, 0};
        while (pid_ > 0 && poll(&wanted, 1, 20000) == 1) {
            char c = 0;
            if (read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty())
            display_ = ":" + number;
    }
    ~TXvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    TXvfb(const TXvfb&) = delete;
    TXvfb& operator=(const TXvfb&) = delete;

    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TXvfb server;
    if (server.display().empty()) {
        std::fprintf(stderr, "the X server Xvfb did not start (scripts/setup installs it)\n");
        return 1;
    }
    std::fprintf(stderr, "X server: %s\n", server.display().c_str());
    setenv("DISPLAY", server.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int result = 0;
    {
        f2fpay::desk::TDeskApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
