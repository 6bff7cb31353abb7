/*
 * Starts a child with fork and execve, feeds its standard input through a pipe, then polls its two
 * output pipes until both end or the deadline passes, and reaps it last. CloseFd marks a closed
 * descriptor as -1, and poll skips negative entries, so the same mark takes a finished stream out
 * of the loop.
 */
#include "ProcessRunner.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace f2fpay::testing {
namespace {

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        // Close-on-exec keeps these ends out of the new program, while the copies made by dup2
        // lack the flag and stay open. Otherwise the child would hold the write end of its own
        // standard input and never see it end.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        read = fds[0];
        write = fds[1];
    }
};

void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// The pointers lead into texts, which must outlive them unchanged; execve needs the null at the
// end.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

ProcessResult RunProcess(const std::string& path, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, const std::string& stdin_text,
                         std::chrono::milliseconds limit) {
    Pipe in;
    Pipe out;
    Pipe err;
    std::vector<std::string> argv_texts = {path};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<std::string> env_texts = env;
    const auto argv = Pointers(argv_texts);
    const auto envp = Pointers(env_texts);

    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        dup2(in.read, STDIN_FILENO);
        dup2(out.write, STDOUT_FILENO);
        dup2(err.write, STDERR_FILENO);
        execve(path.c_str(), argv.data(), envp.data());
        // Reached only when execve fails. _exit leaves the stdio buffers copied from the parent
        // unflushed, so nothing is printed twice.
        _exit(127);
    }
    // The child has its own copies. As long as the parent held a write end, reading the outputs
    // would never reach end of file.
    CloseFd(in.read);
    CloseFd(out.write);
    CloseFd(err.write);

    // A closed reader must not kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    while (written < stdin_text.size()) {
        const ssize_t n = ::write(in.write, stdin_text.data() + written, stdin_text.size() - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    CloseFd(in.write);

    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::array<pollfd, 2> fds = {pollfd{out.read, POLLIN, 0}, pollfd{err.read, POLLIN, 0}};
    std::array<std::string*, 2> sinks = {&result.out, &result.err};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) {
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            std::array<char, 4096> buffer;
            const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (n > 0) {
                sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
            } else {
                CloseFd(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    for (auto& fd : fds) {
        CloseFd(fd.fd);
    }
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    // An exit with 2 gives 2; death by SIGKILL gives -1.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return result;
}

} // namespace f2fpay::testing
