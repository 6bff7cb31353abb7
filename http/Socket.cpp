#include "Socket.h"

#include <cerrno>
#include <climits>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace f2fpay::http {

TIoWait WaitForSocket(int fd, short events, TSteadyClock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TSteadyClock::now()).count();
        if (left <= 0) {
            return TIoWait::TimedOut;
        }
        pollfd poll_fd{fd, events, 0};
        const int ready = poll(&poll_fd, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || (poll_fd.revents & (POLLERR | POLLNVAL)) != 0) {
            return TIoWait::Closed;
        }
        if (ready > 0) {
            return TIoWait::Ok;
        }
    }
}

void DrainBeforeClose(int fd) {
    constexpr auto kLingerTime = std::chrono::seconds(2);
    constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;
    shutdown(fd, SHUT_WR);
    const auto deadline = TSteadyClock::now() + kLingerTime;
    std::size_t dropped = 0;
    char buffer[16 * 1024];
    while (dropped < kLingerBytes && WaitForSocket(fd, POLLIN, deadline) == TIoWait::Ok) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            break;
        }
        dropped += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

int ListenOnLoopback(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, SOMAXCONN) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace f2fpay::http
