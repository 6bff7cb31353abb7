// The notification listener under hostile clients: endless heads, huge bodies (announced or
// chunked), trickling and idle connections must neither exhaust it nor keep a genuine
// notification waiting; genuine large notifications pass; a second listener cannot share the
// port; and what it passes on, records and prints.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "HttpReading.h"
#include "Journal.h"
#include "Listener.h"
#include "ListenerTestKit.h"
#include "NotificationSamples.h"

namespace f2fpay::cli {
namespace {

using f2fpay::testing::kNotifyAppId;
using f2fpay::testing::PaidNotificationFields;
using f2fpay::testing::SignedNotification;
using f2fpay::testing::TestKeys;

// A raw TCP connection to the listener, closed on destruction.
class RawConnection {
public:
    explicit RawConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { close(fd_); }
    bool connected() const { return connected_; }
    // Sends data until it is all sent or the listener stops taking it (it closed or answered).
    void Send(const std::string& data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            pollfd fd{fd_, POLLOUT, 0};
            if (poll(&fd, 1, 2000) <= 0 || (fd.revents & (POLLERR | POLLHUP)) != 0) {
                return;
            }
            const ssize_t n = send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) {
                if (errno == EAGAIN) {
                    continue;
                }
                return;
            }
            sent += static_cast<std::size_t>(n);
        }
    }
    // The answer's status line, read within 5 s (empty when none came).
    std::string StatusLine() {
        std::string in;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (in.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{fd_, POLLIN, 0};
            if (poll(&fd, 1, 100) > 0) {
                char buffer[4096];
                const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                in.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return in.substr(0, in.find("\r\n"));
    }

private:
    int fd_;
    bool connected_ = false;
};

// A signed paid notification of about `size` bytes (a long subject fills it).
std::string GenuineOfSize(std::size_t size, const std::string& notify_id) {
    TFormFields fields = PaidNotificationFields("utf-8", notify_id);
    const std::size_t plain = SignedNotification(fields, "utf-8").size();
    for (auto& [name, value] : fields) {
        if (name == "subject") {
            value += std::string(size > plain ? size - plain : 0, 'x');
        }
    }
    return SignedNotification(fields, "utf-8");
}

TEST(ListenerHostileTest, AGenuineNotificationIsAnsweredWithinASecondUnderEachAttack) {
    struct Attack {
        const char* name;
        int connections;
        std::string sent;   // what each connection sends
        std::string status; // the status line it must get, empty: none expected (it is held)
    };
    std::string endless_head = "POST /notify HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    while (endless_head.size() < 256 * 1024) {
        endless_head += "X-Filler: " + std::string(100, 'h') + "\r\n";
    }
    const std::string chunked = "POST /notify HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
                                "Content-Type: application/x-www-form-urlencoded\r\n\r\n"
                                "100000\r\n" + // 1 MiB chunks, of a body of 300 MiB
                                std::string(256 * 1024, 'a');
    const std::string announced =
        "POST /notify HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 314572800\r\n\r\n" + std::string(256 * 1024, 'a');
    const std::vector<Attack> attacks = {
        {"endless header lines", 1, endless_head, "HTTP/1.1 431 Request Header Fields Too Large"},
        {"a chunked body of 300 MiB", 1, chunked, "HTTP/1.1 413 Payload Too Large"},
        {"an announced body of 300 MiB", 1, announced, "HTTP/1.1 413 Payload Too Large"},
        {"14 connections trickling their first byte", 14, "P", ""},
        {"64 idle connections", 64, "", ""},
    };
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.name);
        RunningListener listener;
        std::vector<std::unique_ptr<RawConnection>> connections;
        std::vector<std::thread> senders;
        for (int i = 0; i < attack.connections; ++i) {
            connections.push_back(std::make_unique<RawConnection>(listener.port()));
            ASSERT_TRUE(connections.back()->connected());
            RawConnection* connection = connections.back().get();
            senders.emplace_back([connection, &attack] { connection->Send(attack.sent); });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the attack is under way
        const auto answer = listener.Post(GenuineOfSize(0, "genuine"), kForm, std::chrono::seconds(1));
        ASSERT_TRUE(answer) << httplib::to_string(answer.error());
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, "success");
        if (!attack.status.empty()) {
            EXPECT_EQ(connections.front()->StatusLine(), attack.status);
        }
        for (std::thread& sender : senders) {
            sender.join();
        }
    }
}

TEST(ListenerHostileTest, LargeGenuineNotificationsPassAndEveryRefusalIsReported) {
    RunningListener listener;
    // Sizes of genuine notifications that were once refused (over 8 KiB), and one near the limit.
    for (const std::size_t size : {8799u, 9697u, 30707u, 60000u}) {
        SCOPED_TRACE(size);
        const auto answer = listener.Post(GenuineOfSize(size, "n" + std::to_string(size)));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->body, "success");
    }
    const auto too_large = listener.Post(GenuineOfSize(70000, "too-large"));
    ASSERT_TRUE(too_large);
    EXPECT_EQ(too_large->status, 413);
    {
        RawConnection endless(listener.port());
        endless.Send("POST /notify HTTP/1.1\r\n" + std::string(20000, 'x'));
        EXPECT_EQ(endless.StatusLine(), "HTTP/1.1 431 Request Header Fields Too Large");
    }

    const std::vector<TListenEvent> events = listener.events();
    ASSERT_EQ(events.size(), 6u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(events[i].verified) << events[i].json_line;
    }
    const auto refused = nlohmann::json::parse(events[4].json_line);
    EXPECT_EQ(refused["verified"], false);
    EXPECT_EQ(refused["status"], 413);
    EXPECT_EQ(refused["reason"], "the notification is larger than 64 KiB");
    EXPECT_GT(refused["bytes"].get<std::size_t>(), 65536u);
    EXPECT_EQ(nlohmann::json::parse(events[5].json_line)["status"], 431);
}

TEST(ListenerHostileTest, ASecondListenerCannotTakeThePort) {
    RunningListener first;
    TNotificationListener second(TNotificationVerifier(kNotifyAppId, TestKeys().gateway.public_file),
                                 {.port = first.port()}, [](const TListenEvent&) {});
    try {
        second.Bind();
        FAIL() << "a second listener took port " << first.port();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot listen on 127.0.0.1:" + std::to_string(first.port()) + ": the port is in use");
    }
}

// A shop's endpoint that records what reaches it and answers `answer`, after `delay`.
class Shop {
public:
    explicit Shop(std::string answer, std::chrono::milliseconds delay = {}) {
        server_.Post("/shop", [this, answer, delay](const httplib::Request& request, httplib::Response& response) {
            std::this_thread::sleep_for(delay);
            std::lock_guard lock(mutex_);
            repeat_headers_.push_back(request.get_header_value("X-F2fpay-Repeat"));
            response.set_content(answer, "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~Shop() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/shop"; }
    std::vector<std::string> repeat_headers() {
        std::lock_guard lock(mutex_);
        return repeat_headers_;
    }

private:
    httplib::Server server_;
    int port_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> repeat_headers_;
};

TEST(ListenerHostileTest, ARepeatedNotificationReachesTheShopMarked) {
    Shop shop("success");
    RunningListener listener({.forward_url = shop.url()});
    const std::string body = GenuineOfSize(0, "repeated");
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(listener.Post(body));
    }
    EXPECT_EQ(shop.repeat_headers(), (std::vector<std::string>{"", "1"}));
}

TEST(ListenerHostileTest, StopFinishesTheNotificationInHand) {
    Shop shop("success", std::chrono::milliseconds(700));
    auto listener = std::make_unique<RunningListener>(TListenOptions{.forward_url = shop.url()});
    std::optional<httplib::Result> answer;
    std::thread gateway([&] { answer.emplace(listener->Post(GenuineOfSize(0, "in-hand"))); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the shop is being asked
    listener.reset();                                            // Stop, and wait for the server
    gateway.join();
    ASSERT_TRUE(*answer) << httplib::to_string(answer->error());
    EXPECT_EQ((*answer)->body, "success");
}

TEST(ListenerHostileTest, VerifiedNotificationsAreJournaledAndSettleTheQrOrder) {
    const f2fpay::testing::TempDir dir;
    journal::TJournal journal(dir.File("journal.sqlite"));
    ASSERT_TRUE(journal.enabled());
    // A QR order made and not yet paid: open until something says how it ended.
    const journal::TTicket precreate = journal.Begin(
        {.app_id = kNotifyAppId, .operation = "alipay.trade.precreate", .out_trade_no = "20240131235959123"});
    journal.Complete(precreate, {.code = "10000", .out_trade_no = "20240131235959123"});
    ASSERT_EQ(journal.Unsettled().size(), 1u);

    {
        RunningListener listener({.journal = &journal});
        std::string forged = GenuineOfSize(0, "paid");
        forged.replace(forged.find("total_amount=0.01"), 17, "total_amount=9.99");
        ASSERT_TRUE(listener.Post(forged)); // refused: recorded nowhere
        ASSERT_TRUE(listener.Post(GenuineOfSize(0, "paid")));
    }
    EXPECT_TRUE(journal.Unsettled().empty());
    const auto rows = journal.History({.out_trade_no = "20240131235959123"});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].gateway, "notification");
    EXPECT_EQ(rows[0].trade_status, "TRADE_SUCCESS");
    EXPECT_EQ(rows[0].trade_no, "2024013122001400001234567890");
    EXPECT_EQ(rows[0].answer.find("\"sign\""), std::string::npos);
}

TEST(ListenerHostileTest, ControlCharactersAreEscapedOnATerminalOnly) {
    // The shop's answer carries CSI (U+009B), DEL and ESC: on a terminal none of them is printed raw.
    Shop shop("ok\xc2\x9b"
              "2J\x7f\x1b]0;x");
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal);
        RunningListener listener({.forward_url = shop.url(), .terminal = terminal});
        ASSERT_TRUE(listener.Post(GenuineOfSize(0, terminal ? "t" : "p")));
        const std::string line = listener.events().at(0).json_line;
        EXPECT_EQ(line.find("\xc2\x9b") == std::string::npos, terminal) << line;
        EXPECT_EQ(line.find('\x7f') == std::string::npos, terminal) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        // Either way the line is the same JSON.
        EXPECT_EQ(nlohmann::json::parse(line)["forward"]["answer"], "ok\xc2\x9b"
                                                                    "2J\x7f\x1b]0;x");
    }
}

// The shared request reading, fed from a script of pieces: each call of read_more appends the
// next piece, and an exhausted script waits out the deadline.
struct Script {
    std::vector<std::string> pieces;
    std::chrono::milliseconds pause{0};
    std::size_t next = 0;

    http::TIoWait operator()(std::string& in, http::TSteadyClock::time_point deadline) {
        std::this_thread::sleep_for(pause);
        if (http::TSteadyClock::now() >= deadline) {
            return http::TIoWait::TimedOut;
        }
        if (next == pieces.size()) {
            return http::TIoWait::Closed;
        }
        in += pieces[next++];
        return http::TIoWait::Ok;
    }
};

TEST(HttpReadingTest, FramesBodiesStrictlyAndWithinTheirLimits) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        int status;
        std::string body;
        std::string left = ""; // what stays for the next request
    };
    const std::string head = "POST /n HTTP/1.1\r\nHost: h\r\n";
    const std::vector<Case> cases = {
        {"announced length, next request kept", {head + "Content-Length: 5\r\n\r\nhel", "loGET"}, 0, "hello", "GET"},
        {"chunked, with an extension and a trailer",
         {head + "Transfer-Encoding: chunked\r\n\r\n4;x=y\r\nWiki\r\n", "5\r\npedia\r\n0\r\nT: v\r\n\r\nnext"},
         0,
         "Wikipedia",
         "next"},
        {"chunks over the body limit", {head + "Transfer-Encoding: chunked\r\n\r\n41\r\n"}, 413, ""},
        {"many small chunks over the body limit",
         {head + "Transfer-Encoding: chunked\r\n\r\n", "20\r\n" + std::string(32, 'a') + "\r\n",
          "20\r\n" + std::string(32, 'a') + "\r\n", "1\r\n"},
         413,
         ""},
        {"announced length over the limit", {head + "Content-Length: 65\r\n\r\n"}, 413, ""},
        {"chunked and a length", {head + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"}, 400, ""},
        {"another coding", {head + "Transfer-Encoding: gzip, chunked\r\n\r\n"}, 501, ""},
        {"a chunk size that is not hex", {head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n"}, 400, ""},
        {"a chunk without its line end", {head + "Transfer-Encoding: chunked\r\n\r\n1\r\nab\r\n"}, 400, ""},
        {"an endless chunk size line", {head + "Transfer-Encoding: chunked\r\n\r\n" + std::string(2000, '1')}, 400, ""},
        {"a head over its limit", {head + std::string(300, 'x')}, 431, ""},
        {"closed in the body", {head + "Content-Length: 5\r\n\r\nab"}, http::kConnectionEnded, ""},
        {"nothing at all", {}, http::kConnectionEnded, ""},
    };
    http::THttpLimits limits;
    limits.max_head_bytes = 256;
    limits.max_body_bytes = 64;
    limits.chunked_bodies = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string in;
        httplib::Request req;
        Script script{c.pieces};
        EXPECT_EQ(http::ReadRequest(
                      in, std::ref(script), [](std::string_view) {}, limits, req),
                  c.status);
        if (c.status == 0) {
            EXPECT_EQ(req.body, c.body);
            EXPECT_EQ(in, c.left);
        }
    }
}

TEST(HttpReadingTest, ARequestTrickledPastItsDeadlineIsRefused) {
    http::THttpLimits limits;
    limits.request_deadline = std::chrono::milliseconds(150);
    // One byte at a time, each well within any idle wait, the whole far beyond the deadline.
    Script script{std::vector<std::string>(100, "P"), std::chrono::milliseconds(20)};
    std::string in;
    httplib::Request req;
    EXPECT_EQ(http::ReadRequest(
                  in, std::ref(script), [](std::string_view) {}, limits, req),
              408);
}

} // namespace
} // namespace f2fpay::cli
