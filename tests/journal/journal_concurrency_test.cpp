// Several writers at once: two other processes and a pool of threads in this one lose no
// row, and a process killed between sending and answering leaves its row unsettled.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <thread>

#include "JournalTestKit.h"

extern char** environ;

namespace f2fpay::testing {
namespace {

// A journal_writer child; its standard output is read through out when asked for.
struct Child {
    pid_t pid = -1;
    int out = -1;
};

Child Spawn(const std::vector<std::string>& args, bool read_output) {
    std::vector<std::string> texts = {F2FPAY_JOURNAL_WRITER};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (read_output) {
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    }
    Child child;
    EXPECT_EQ(posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    if (read_output) {
        close(fds[1]);
        child.out = fds[0];
    }
    return child;
}

int Wait(const Child& child) {
    int status = 0;
    EXPECT_EQ(waitpid(child.pid, &status, 0), child.pid);
    if (child.out >= 0) {
        close(child.out);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The child's first line, waiting at most 30 s for it.
std::string ReadLine(const Child& child) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{.fd = child.out, .events = POLLIN, .revents = 0};
        if (poll(&fd, 1, 1000) <= 0) {
            continue;
        }
        char buffer[64];
        const ssize_t n = read(child.out, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        line.append(buffer, static_cast<std::size_t>(n));
    }
    return line;
}

TEST_F(JournalTest, TwoProcessesAndAThreadPoolLoseNoRow) {
    constexpr int kThreads = 4;
    constexpr int kCount = 50;
    const std::string threads = std::to_string(kThreads);
    const std::string count = std::to_string(kCount);
    const Child first = Spawn({path, "write", "one", threads, count}, false);
    const Child second = Spawn({path, "write", "two", threads, count}, false);

    auto shared = Open(); // one journal shared by the pool's threads
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < kCount; ++i) {
                const std::string order = "pool-" + std::to_string(t) + "-" + std::to_string(i);
                Exchange(*shared, {.operation = "alipay.trade.pay", .out_trade_no = order, .amount = "0.01"},
                         TExchangeOutcome{.state = EState::Answered, .code = "10000"});
            }
        });
    }
    for (auto& thread : pool) {
        thread.join();
    }
    EXPECT_EQ(Wait(first), 0) << "the first process's journal warned (its standard error says why)";
    EXPECT_EQ(Wait(second), 0) << "the second process's journal warned (its standard error says why)";

    const auto rows = Open()->History();
    EXPECT_EQ(rows.size(), 3u * kThreads * kCount);
    // Rows per writer ("one-2" is the first process's third thread), to tell whose rows are missing.
    std::map<std::string, int> per_writer;
    std::set<std::string> orders;
    for (const auto& row : rows) {
        orders.insert(row.out_trade_no);
        ++per_writer[row.out_trade_no.substr(0, row.out_trade_no.rfind('-'))];
        EXPECT_EQ(row.state, EState::Answered) << row.out_trade_no;
    }
    EXPECT_EQ(orders.size(), rows.size());
    for (const char* tag : {"pool", "one", "two"}) {
        for (int t = 0; t < kThreads; ++t) {
            const std::string writer = std::string(tag) + "-" + std::to_string(t);
            EXPECT_EQ(per_writer[writer], kCount) << writer;
        }
    }
    EXPECT_EQ(Open()->Totals("2024-03-05").payment_count, kThreads * kCount); // the pool's, at the fixed clock
    for (const auto& warning : warnings) {
        ADD_FAILURE() << "this process's journal warned: " << warning;
    }
}

// Whether a connection holds a lock on SQLite's shared lock bytes of the file (an open
// connection to a WAL journal does, and others rely on it: the last connection to close
// checkpoints and deletes the -wal file only when no other holds it). Asked through an open
// file description lock, which meets this process's own POSIX locks; the descriptor stays
// open, as closing one would itself release them.
class TLockProbe {
public:
    explicit TLockProbe(const std::string& file) : fd_(open(file.c_str(), O_RDWR | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0) << file;
    }
    ~TLockProbe() { close(fd_); }
    bool SharedLockHeld() const {
        constexpr off_t kPendingByte = 0x40000000; // SQLite's lock bytes start here, the shared ones 2 bytes later
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = kPendingByte + 2;
        lock.l_len = 510;
        EXPECT_EQ(fcntl(fd_, F_OFD_GETLK, &lock), 0);
        return lock.l_type != F_UNLCK;
    }

private:
    int fd_;
};

TEST_F(JournalTest, OpeningAnotherJournalLeavesTheLocksOfThisProcessAlone) {
    auto journal = Open();
    Exchange(*journal, {.operation = "alipay.trade.pay", .out_trade_no = "A"}, std::nullopt);
    const TLockProbe probe(path);
    ASSERT_TRUE(probe.SharedLockHeld());
    // A second journal on the file, opened and closed while the first is open, as the window's
    // and the threads' journals are.
    Open()->History();
    EXPECT_TRUE(probe.SharedLockHeld());
}

TEST_F(JournalTest, ProcessKilledBetweenSendingAndAnsweringLeavesAnUnsettledRow) {
    Open(); // the file exists before the child writes
    const Child child = Spawn({path, "hang", "KILLED"}, true);
    EXPECT_EQ(ReadLine(child), "begun\n");
    kill(child.pid, SIGKILL);
    EXPECT_EQ(Wait(child), -1);

    auto journal = Open();
    const auto unsettled = journal->Unsettled();
    ASSERT_EQ(unsettled.size(), 1u);
    EXPECT_EQ(unsettled[0].out_trade_no, "KILLED");
    EXPECT_EQ(unsettled[0].state, EState::Sent);
    // The journal goes on: the next exchange is written after the killed one.
    Exchange(*journal, {.operation = "alipay.trade.query", .out_trade_no = "KILLED"},
             TExchangeOutcome{.state = EState::Answered, .code = "10000", .trade_status = "TRADE_SUCCESS"});
    EXPECT_TRUE(journal->Unsettled().empty());
    EXPECT_EQ(journal->History().size(), 2u);
    EXPECT_TRUE(warnings.empty());
}

} // namespace
} // namespace f2fpay::testing
