// The sandbox's HTTP handling against hostile clients, over raw TLS: lengths that could be read
// two ways are refused, requests sent in one write are all answered in order (or refused
// explicitly), and clients that trickle their requests lose their own connections without
// keeping anyone else from being served.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "RawTls.h"
#include "SharedSandbox.h"

namespace f2fpay::sandbox_tests {
namespace {

using namespace std::chrono_literals;

class Connections : public SharedSandbox<> {
protected:
    static void SetUpTestSuite() {
        Start();
        order_ = NewNumber("CONN");
        PayNow(*MakeClient(sandbox()), order_, "3.00");
    }

    static std::string Signed(const std::string& method, const std::string& biz_content) {
        return SignedBody(CommonParams(sandbox().app_id(), method, biz_content), app_key());
    }
    static std::string QueryBody(const std::string& out_trade_no) {
        return Signed("alipay.trade.query", R"({"out_trade_no":")" + out_trade_no + R"("})");
    }
    static std::string PayBody(const std::string& out_trade_no) {
        return Signed("alipay.trade.pay", R"({"out_trade_no":")" + out_trade_no +
                                              R"(","scene":"bar_code","auth_code":")" + kGoodAuthCode +
                                              R"(","total_amount":"1.00","subject":"S"})");
    }
    // A request to the gateway; fields are the header lines after Host, each ending in CRLF.
    static std::string Request(const std::string& body, const std::string& fields) {
        return "POST /gateway.do HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               "Content-Type: application/x-www-form-urlencoded;charset=utf-8\r\n" +
               fields + "\r\n" + body;
    }
    static std::string Request(const std::string& body) {
        return Request(body, "Content-Length: " + std::to_string(body.size()) + "\r\n");
    }
    static std::string TTradeStatus(const TRawAnswer& answer) {
        return Member(ReadAnswer(answer.body).node, "trade_status");
    }

    inline static std::string order_;
};

TEST_F(Connections, FramingThatCouldBeReadTwoWaysIsRefusedAndEndsTheConnection) {
    const std::string body = QueryBody(order_);
    const std::string length = std::to_string(body.size());
    struct Case {
        std::string name;
        std::string request;
        int status;
    };
    const std::vector<Case> cases = {
        {"two different lengths", Request(body, "Content-Length: " + length + "\r\nContent-Length: 5\r\n"), 400},
        {"the same length twice", Request(body, "Content-Length: " + length + "\r\nContent-Length: " + length + "\r\n"),
         400},
        {"a list of lengths", Request(body, "Content-Length: " + length + ", " + length + "\r\n"), 400},
        {"a length that is no number", Request(body, "Content-Length: abc\r\n"), 400},
        {"a negative length", Request(body, "Content-Length: -1\r\n"), 400},
        {"a length with a plus sign", Request(body, "Content-Length: +" + length + "\r\n"), 400},
        {"an empty length", Request(body, "Content-Length:\r\n"), 400},
        {"a length beyond any body", Request(body, "Content-Length: 99999999999999999999\r\n"), 413},
        {"a length and chunked", Request(body, "Content-Length: " + length + "\r\nTransfer-Encoding: chunked\r\n"),
         501},
        {"chunked", Request(body, "Transfer-Encoding: chunked\r\n"), 501},
        {"white space before a colon", Request(body, "Content-Length : " + length + "\r\n"), 400},
        {"a line without a colon", Request(body, "Content-Length: " + length + "\r\nno colon\r\n"), 400},
        {"a folded line", Request(body, "Content-Length: " + length + "\r\nX-A: 1\r\n  more\r\n"), 400},
        {"a head over 16 KiB",
         Request(body, "Content-Length: " + length + "\r\nX-A: " + std::string(17000, 'a') + "\r\n"), 431},
        {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n", 505},
        {"a request line of four parts", "GET / x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRawTls tls(sandbox());
        ASSERT_TRUE(tls.Send(c.request));
        const std::vector<TRawAnswer> answers = SplitAnswers(tls.ReadUntilClosed(15s));
        EXPECT_TRUE(tls.closed());
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].status, c.status) << answers[0].body;
        EXPECT_EQ(answers[0].headers.count("connection") ? answers[0].headers.at("connection") : "", "close");
    }
    // The genuine request on the same terms is answered and the connection stays.
    TRawTls tls(sandbox());
    ASSERT_TRUE(tls.Send(Request(body)));
    const std::vector<TRawAnswer> answers = tls.ReadAnswers(1, 15s);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(TTradeStatus(answers[0]), "TRADE_SUCCESS");
    EXPECT_FALSE(tls.closed());
}

TEST_F(Connections, RequestsInOneWriteAreAllAnsweredInOrder) {
    const std::string fresh = NewNumber("PIPE");
    TRawTls tls(sandbox());
    // A pay, a query of what it paid, the buyer's page and a query of a trade that does not exist.
    ASSERT_TRUE(tls.Send(Request(PayBody(fresh)) + Request(QueryBody(fresh)) +
                         "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + Request(QueryBody(NewNumber("NONE")))));
    const std::vector<TRawAnswer> answers = tls.ReadAnswers(4, 15s);
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(Member(ReadAnswer(answers[0].body).node, "code"), "10000");
    EXPECT_EQ(TTradeStatus(answers[1]), "TRADE_SUCCESS");
    EXPECT_NE(answers[2].body.find(fresh), std::string::npos);
    EXPECT_EQ(ReadAnswer(answers[3].body).SubCode(), "ACQ.TRADE_NOT_EXIST");
    EXPECT_FALSE(tls.closed());
}

TEST_F(Connections, ARequestAfterConnectionCloseIsRefusedExplicitly) {
    const std::string fresh = NewNumber("PIPE");
    TRawTls tls(sandbox());
    const std::string first = QueryBody(order_);
    ASSERT_TRUE(
        tls.Send(Request(first, "Content-Length: " + std::to_string(first.size()) + "\r\nConnection: close\r\n") +
                 Request(PayBody(fresh))));
    const std::vector<TRawAnswer> answers = SplitAnswers(tls.ReadUntilClosed(15s));
    EXPECT_TRUE(tls.closed());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(TTradeStatus(answers[0]), "TRADE_SUCCESS");
    EXPECT_EQ(answers[0].headers.at("connection"), "close");
    // The pay after it was not carried out.
    TRawTls check(sandbox());
    ASSERT_TRUE(check.Send(Request(QueryBody(fresh))));
    const std::vector<TRawAnswer> query = check.ReadAnswers(1, 15s);
    ASSERT_EQ(query.size(), 1u);
    EXPECT_EQ(ReadAnswer(query[0].body).SubCode(), "ACQ.TRADE_NOT_EXIST");
}

TEST_F(Connections, ClientsThatTrickleLoseTheirOwnConnectionsAndStarveNobody) {
    // More tricklers than the worker threads that once served every connection.
    constexpr int kTricklers = 80;
    std::vector<std::unique_ptr<TRawTls>> tricklers;
    for (int i = 0; i < kTricklers; ++i) {
        tricklers.push_back(std::make_unique<TRawTls>(sandbox()));
    }
    const std::string request = Request(QueryBody(order_));
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        // One byte each, twice a second, for at most 30 s: far slower than any deadline allows.
        for (std::size_t at = 0; at < 60 && !done; ++at) {
            for (auto& trickler : tricklers) {
                trickler->Send(request.substr(at, 1));
            }
            std::this_thread::sleep_for(500ms);
        }
    });
    // Meanwhile a client is served as usual.
    auto client = MakeClient(sandbox(), {}, 8s);
    const TEnding served = EndingOf([&] { return client->query(Now(), order_, ""); });
    EXPECT_FALSE(served.threw) << served;
    EXPECT_TRUE(served.result);
    EXPECT_EQ(Member(client->LastAnswer(), "trade_status"), "TRADE_SUCCESS");

    // Each trickler is told its request took too long, and loses its connection.
    int dropped = 0;
    for (auto& trickler : tricklers) {
        const std::vector<TRawAnswer> answers = SplitAnswers(trickler->ReadUntilClosed(30s));
        dropped += trickler->closed() && answers.size() == 1 && answers[0].status == 408 ? 1 : 0;
    }
    done = true;
    trickle.join();
    EXPECT_EQ(dropped, kTricklers);
}

} // namespace
} // namespace f2fpay::sandbox_tests
