// f2fpay notify verify in-process, and f2fpay listen as a real process: it prints its address,
// reports a notification POSTed to it as one JSON line and stops cleanly on Ctrl-C.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "CliTestKit.h"
#include "Journal.h"
#include "NotificationSamples.h"

namespace f2fpay::testing {
namespace {

TEST_F(CliTest, NotifyVerifyPrintsTheFieldsOfAGenuineNotificationOnly) {
    const std::string good = SignedNotification(PaidNotificationFields("gbk"), "gbk");
    std::string forged = good;
    forged.replace(forged.find("total_amount=0.01"), 17, "total_amount=9.99");
    const TempDir dir;
    WriteFile(dir.File("body.txt"), good + "\n");
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);

    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string in;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"from standard input", {"notify", "verify"}, good, 0, ""},
        {"from a file, with its line end", {"notify", "verify", dir.File("body.txt")}, "", 0, ""},
        {"tampered",
         {"notify", "verify", "-"},
         forged,
         1,
         "f2fpay: 验证签名失败！\nf2fpay: the notification was refused: its signature does not verify with the "
         "gateway's "
         "public key\n"},
        {"another application",
         {"notify", "verify", "--app-id", "2021000000000999"},
         good,
         1,
         "f2fpay: 通知的 app_id 不是本应用的：2021000000000001\nf2fpay: the notification was refused: its app_id is "
         "not "
         "this application's\n"},
        {"no such file",
         {"notify", "verify", dir.File("none.txt")},
         "",
         2,
         "f2fpay: cannot read " + dir.File("none.txt") + ": No such file or directory\n"},
        {"no public key",
         {"notify", "verify", "--public-key", ""},
         good,
         2,
         "f2fpay: 获取公钥失败\nf2fpay: the gateway's public key is missing or cannot be read\n"},
        // Readers stop at the limit; a FILE that is not a regular file is not waited on or read.
        {"endless standard input",
         {"notify", "verify"},
         std::string(1 << 20, 'a'),
         2,
         "f2fpay: standard input holds more than 64 KiB: not a notification\n"},
        {"a directory",
         {"notify", "verify", dir.path()},
         "",
         2,
         "f2fpay: " + dir.path() + " is a directory, not a file\n"},
        {"a FIFO",
         {"notify", "verify", dir.File("fifo")},
         "",
         2,
         "f2fpay: " + dir.File("fifo") + " is a FIFO, not a file\n"},
        {"a device", {"notify", "verify", "/dev/zero"}, "", 2, "f2fpay: /dev/zero is a device, not a file\n"},
        {"unknown command",
         {"notify", "check"},
         "",
         2,
         "f2fpay: notify takes the command verify (f2fpay help notify shows the usage)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stdin_text = c.in;
        const CliRun run = Run(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        if (c.status == 0) {
            const auto fields = nlohmann::json::parse(run.out);
            EXPECT_EQ(fields["subject"], "测试 商品&a=b");
            EXPECT_EQ(fields["trade_status"], "TRADE_SUCCESS");
        }
    }
    EXPECT_TRUE(transport->calls.empty());
}

// The listener as a child process whose standard output is read line by line.
class ListenProcess {
public:
    explicit ListenProcess(const std::vector<std::string>& env, const std::vector<std::string>& args = {}) {
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            std::vector<char*> argv = {const_cast<char*>(F2FPAY_CLI_BINARY), const_cast<char*>("listen")};
            for (const auto& arg : args) {
                argv.push_back(const_cast<char*>(arg.c_str()));
            }
            argv.push_back(nullptr);
            std::vector<char*> envp;
            for (const auto& e : env) {
                envp.push_back(const_cast<char*>(e.c_str()));
            }
            envp.push_back(nullptr);
            execve(F2FPAY_CLI_BINARY, argv.data(), envp.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
    }
    ~ListenProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
    }

    // The next line of its output, waiting at most 20 s.
    std::string ReadLine() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (buffer_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{out_, POLLIN, 0};
            if (poll(&fd, 1, 200) > 0) {
                char chunk[4096];
                const ssize_t n = read(out_, chunk, sizeof chunk);
                if (n <= 0) {
                    break;
                }
                buffer_.append(chunk, static_cast<std::size_t>(n));
            }
        }
        const std::size_t end = buffer_.find('\n');
        if (end == std::string::npos) {
            return {};
        }
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
    }

    // The signal (SIGINT: Ctrl-C), then its exit status (-1 when it did not exit by itself
    // within 10 s, or was killed).
    int Interrupt(int signal_number = SIGINT) {
        kill(pid_, signal_number);
        for (int i = 0; i < 100; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

TEST(CliListen, ReportsEachNotificationAndStopsOnCtrlC) {
    ListenProcess listen(
        {"F2FPAY_APP_ID=" + std::string(kNotifyAppId), "F2FPAY_PUBLIC_KEY=" + TestKeys().gateway.public_file});
    const std::string first = listen.ReadLine();
    std::smatch port;
    ASSERT_TRUE(std::regex_match(first, port, std::regex(R"(listening: http://127\.0\.0\.1:(\d+)/notify)"))) << first;

    httplib::Client client("127.0.0.1", std::stoi(port[1].str()));
    const std::string body = SignedNotification(PaidNotificationFields("utf-8"), "utf-8");
    for (int i = 0; i < 2; ++i) {
        auto answer = client.Post("/notify", body, "application/x-www-form-urlencoded; charset=utf-8");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->body, "success");
    }
    const auto report = nlohmann::json::parse(listen.ReadLine());
    EXPECT_EQ(report["verified"], true);
    EXPECT_EQ(report["repeat"], false);
    EXPECT_EQ(report["out_trade_no"], "20240131235959123");
    EXPECT_EQ(nlohmann::json::parse(listen.ReadLine())["repeat"], true);
    EXPECT_EQ(listen.Interrupt(), 0);
}

TEST(CliListen, SigtermAndSighupFinishTheNotificationInHand) {
    // The shop takes its time: the signal comes while the notification is being passed on.
    httplib::Server shop;
    shop.Post("/shop", [](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        response.set_content("success", "text/plain");
    });
    const int shop_port = shop.bind_to_any_port("127.0.0.1");
    std::thread shop_thread([&] { shop.listen_after_bind(); });
    const TempDir dir;
    for (const int signal_number : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        const std::string journal = dir.File("journal-" + std::to_string(signal_number) + ".sqlite");
        ListenProcess listen(
            {"F2FPAY_APP_ID=" + std::string(kNotifyAppId), "F2FPAY_PUBLIC_KEY=" + TestKeys().gateway.public_file},
            {"--forward", "http://127.0.0.1:" + std::to_string(shop_port) + "/shop", "--journal=" + journal});
        std::smatch port;
        const std::string first = listen.ReadLine();
        ASSERT_TRUE(std::regex_match(first, port, std::regex(R"(listening: http://127\.0\.0\.1:(\d+)/notify)")))
            << first;
        std::optional<httplib::Result> answer;
        std::thread gateway([&] {
            httplib::Client client("127.0.0.1", std::stoi(port[1].str()));
            answer.emplace(client.Post("/notify", SignedNotification(PaidNotificationFields("utf-8"), "utf-8"),
                                       "application/x-www-form-urlencoded; charset=utf-8"));
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(listen.Interrupt(signal_number), 0);
        gateway.join();
        ASSERT_TRUE(*answer);
        EXPECT_EQ((*answer)->body, "success");
        EXPECT_EQ(nlohmann::json::parse(listen.ReadLine())["verified"], true);
        // --journal=FILE: the notification finished in hand is in the journal too.
        const auto rows = journal::TJournal(journal).History();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].trade_status, "TRADE_SUCCESS");
    }
    shop.stop();
    shop_thread.join();
}

TEST_F(CliTest, ListenRefusesABadForwardUrlAndAPortInUse) {
    env["F2FPAY_APP_ID"] = kNotifyAppId;
    env["F2FPAY_PUBLIC_KEY"] = TestKeys().gateway.public_file;
    httplib::Server holder;
    const int taken = holder.bind_to_any_port("127.0.0.1");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"listen", "--forward", "http://"}, "--forward takes a whole http:// or https:// URL"},
        {{"listen", "--forward", "http://127.0.0.1:1/ x"}, "--forward takes a whole http:// or https:// URL"},
        {{"listen", "--forward", "ftp://127.0.0.1/"}, "--forward takes a whole http:// or https:// URL"},
        {{"listen", "--port", std::to_string(taken)},
         "f2fpay: cannot listen on 127.0.0.1:" + std::to_string(taken) + ": the port is in use\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const CliRun run = Run(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

} // namespace
} // namespace f2fpay::testing
