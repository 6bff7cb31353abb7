// Each misbehaviour the sandbox can be told to show, as a TAliPay client sees it, and the
// normal answers that follow once the injected ones are used up.
#include <functional>

#include <gtest/gtest.h>
#include <httplib.h>

#include "Server.h"
#include "SharedSandbox.h"

namespace f2fpay::sandbox_tests {
namespace {

// One paid trade serves the whole suite, while each test gets a client of its own, so a connection
// or an answer left over from one test's fault does not reach the next.
class FaultInjection : public SharedSandbox<> {
protected:
    static void SetUpTestSuite() {
        Start();
        order_ = NewNumber("FI");
        PayNow(*MakeClient(sandbox()), order_, "6.66");
    }
    // A client whose whole exchange may take at most 2 s.
    void SetUp() override { client_ = MakeClient(sandbox(), {}, std::chrono::seconds(2)); }

    // Queries the paid trade; how it ended.
    TEnding Query() {
        return EndingOf([&] { return client_->query(Now(), order_, ""); });
    }
    // Run before a fault, it shows that nothing is still planned; run after one, that the plan is
    // used up. It also leaves a known good answer in the client for the next comparison.
    void ExpectNormalAnswer() {
        const TEnding normal = Query();
        EXPECT_FALSE(normal.threw) << normal;
        EXPECT_TRUE(normal.result);
        EXPECT_EQ(Member(client_->LastAnswer(), "trade_status"), "TRADE_SUCCESS");
    }

    // Static because SetUpTestSuite, which fills it, runs once before any fixture object exists.
    inline static std::string order_;
    std::unique_ptr<TAliPay> client_;
};

TEST_F(FaultInjection, EachFaultAsTheClientSeesIt) {
    struct Case {
        std::string fault;
        int ms;
        // Gets how the query ended, the client's result after it, and the response text the client
        // held before the fault.
        std::function<void(const TEnding&, const TPayResult&, const std::string& earlier)> check;
    };
    // Two groups show in what the client keeps. With http500 and close, the response still holds
    // the earlier answer; with html, blank, unsigned and bad-signature, it holds what came with
    // the fault. The time matters only for delay: 6000 ms is well beyond the client's 2 s, so the
    // query ends as NoAnswer.
    const std::vector<Case> cases = {
        {"http500", 0,
         [](const TEnding& o, const TPayResult& r, const std::string& earlier) {
             EXPECT_TRUE(o.threw);
             EXPECT_EQ(o.kind, TErrorKind::HttpStatus) << o;
             EXPECT_EQ(o.http_status, 500);
             EXPECT_EQ(r.response, earlier); // nothing was read
         }},
        {"html", 0,
         [](const TEnding& o, const TPayResult& r, const std::string&) {
             EXPECT_TRUE(o.threw);
             EXPECT_EQ(o.kind, TErrorKind::NotJson) << o;
             EXPECT_NE(o.message, "");
             EXPECT_NE(r.response.find("<html"), std::string::npos) << r.response; // the page is kept
         }},
        {"blank", 0,
         [](const TEnding& o, const TPayResult& r, const std::string&) {
             EXPECT_FALSE(o.threw) << o;
             // A blank answer is the one fault here that does not throw: the query just returns
             // false.
             EXPECT_FALSE(o.result);
             EXPECT_EQ(r.response.find_first_not_of(" \t\r\n"), std::string::npos) << r.response;
         }},
        {"unsigned", 0,
         [](const TEnding& o, const TPayResult& r, const std::string&) {
             // A success without the gateway's signature is refused.
             EXPECT_TRUE(o.threw);
             EXPECT_EQ(o.kind, TErrorKind::BadSignature) << o;
             EXPECT_EQ(o.message, "验证签名失败！");
             EXPECT_EQ(r.response.find("\"sign\""), std::string::npos) << r.response;
         }},
        {"bad-signature", 0,
         [](const TEnding& o, const TPayResult& r, const std::string&) {
             EXPECT_TRUE(o.threw);
             EXPECT_EQ(o.kind, TErrorKind::BadSignature);
             EXPECT_EQ(o.message, "验证签名失败！");
             EXPECT_NE(r.response.find("TRADE_SUCCESS"), std::string::npos) << r.response; // the answer is kept
         }},
        {"delay", 6000,
         [](const TEnding& o, const TPayResult&, const std::string&) {
             EXPECT_TRUE(o.threw);
             EXPECT_EQ(o.kind, TErrorKind::NoAnswer) << o;
             // The request went out before the time ran out, so the caller must not take the
             // missing answer as proof that nothing happened.
             EXPECT_TRUE(o.may_have_reached);
         }},
        {"close", 0,
         [](const TEnding& o, const TPayResult& r, const std::string& earlier) {
             EXPECT_TRUE(o.threw);
             EXPECT_EQ(o.kind, TErrorKind::NoAnswer) << o;
             EXPECT_TRUE(o.may_have_reached);
             EXPECT_EQ(r.response, earlier);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ExpectNormalAnswer();
        // A copy, because the query below may overwrite the client's response.
        const std::string earlier = client_->PayResult().response;
        sandbox().InjectFault(c.fault, 1, c.ms);
        const TEnding outcome = Query();
        c.check(outcome, client_->PayResult(), earlier);
        if (c.fault == "delay") {
            // The delayed answer may still be on its way; the next request must get its own.
            client_ = MakeClient(sandbox(), {}, std::chrono::seconds(20));
        }
        ExpectNormalAnswer();
    }
}

TEST_F(FaultInjection, AFaultLastsForTheCountGiven) {
    // Three queries use up the count of 3; the fourth must already be normal.
    sandbox().InjectFault("http500", 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const TEnding outcome = Query();
        EXPECT_TRUE(outcome.threw);
        EXPECT_EQ(outcome.http_status, 500) << outcome;
    }
    ExpectNormalAnswer();
}

TEST_F(FaultInjection, AFaultAppliesToEveryMethodAndErrorAnswers) {
    // A delay that fits within the client's time-out only slows the answer down.
    sandbox().InjectFault("delay", 1, 300);
    ExpectNormalAnswer();
    // A wrong signature is caught before the business error is reported.
    sandbox().InjectFault("bad-signature");
    EXPECT_EQ(FailureOf([&] { client_->close(Now(), NewNumber("FI"), ""); }), "验证签名失败！");
    sandbox().InjectFault("unsigned");
    // Unlike the unsigned TRADE_SUCCESS above, an unsigned error answer is accepted, so the
    // business error comes through instead of a signature failure.
    EXPECT_EQ(FailureOf([&] { client_->close(Now(), NewNumber("FI"), ""); }), "交易不存在(ACQ.TRADE_NOT_EXIST)");
}

TEST_F(FaultInjection, ControlEndpointsObeyOnlyTheirHeaderAndNoOtherSite) {
    const std::string site = sandbox().base_url();
    const auto http = SandboxHttp(sandbox());
    struct Case {
        std::string name;
        httplib::Headers headers;
        int status;
    };
    // The control header must appear exactly once with the value 1. An Origin, if sent, must be
    // the sandbox's own, port included: the same host on port 1 is refused.
    const std::vector<Case> cases = {
        {"no header (a plain form post of any page)", {}, 403},
        {"the header with another value", {{sandbox::kControlHeader, "yes"}}, 403},
        {"the header twice", {{sandbox::kControlHeader, "1"}, {sandbox::kControlHeader, "1"}}, 403},
        {"the header and a page of another site",
         {{sandbox::kControlHeader, "1"}, {"Origin", "https://evil.example"}},
         403},
        {"the header and another port on this host",
         {{sandbox::kControlHeader, "1"}, {"Origin", "https://127.0.0.1:1"}},
         403},
        {"the header and the sandbox's own page", {{sandbox::kControlHeader, "1"}, {"Origin", site}}, 200},
        {"the header alone", {{sandbox::kControlHeader, "1"}}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both endpoints must give the same verdict. Advancing by 0 leaves the clock alone, so the
        // accepted cases have just one effect to use up: the planned HTTP 500.
        for (const auto& [path, form] :
             {std::pair{"/sandbox/next-answers", "fault=http500&count=1"}, std::pair{"/sandbox/clock", "advance=0"}}) {
            SCOPED_TRACE(path);
            const auto result = http->Post(path, c.headers, form, "application/x-www-form-urlencoded");
            ASSERT_TRUE(result) << httplib::to_string(result.error());
            EXPECT_EQ(result->status, c.status) << result->body;
        }
        if (c.status == 200) {
            EXPECT_EQ(Query().http_status, 500); // the planned HTTP 500
        }
        // After a 403 this is the proof that the refused post planned nothing; after a 200, that
        // the count of 1 is spent.
        ExpectNormalAnswer();
    }
}

} // namespace
} // namespace f2fpay::sandbox_tests
