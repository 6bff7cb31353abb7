// Clients that keep their connection: one connection for many calls, a new one when the
// sandbox has closed the kept one while it was idle, and never a request sent twice, even
// when the gateway carried a request out and closed the connection without a byte of answer.
#include <thread>

#include <gtest/gtest.h>

#include "SharedSandbox.h"

namespace f2fpay::sandbox_tests {
namespace {

// Long enough that a busy machine's pause between two calls stays below it.
constexpr auto kIdleTimeout = std::chrono::seconds(1);

class KeepAlive : public SharedSandbox<> {
protected:
    static void SetUpTestSuite() { Start({"--idle-timeout", "1"}); }

    // The sandbox's counts since the last call; the connection that reads them is not counted.
    SandboxProcess::Stats Served() {
        const SandboxProcess::Stats now = sandbox().ReadStats();
        const SandboxProcess::Stats served{now.connections - last_.connections - 1,
                                           now.gateway_requests - last_.gateway_requests};
        last_ = now;
        return served;
    }
    void SetUp() override { Served(); }

    SandboxProcess::Stats last_{};
};

TEST_F(KeepAlive, OneConnectionServesEveryCallUnlessANewOneIsAsked) {
    for (const bool keep_alive : {true, false}) {
        SCOPED_TRACE(keep_alive ? "kept alive" : "new connection per call");
        const auto client = MakeClient(sandbox(), {.keep_alive = keep_alive});
        const std::string order = NewNumber("KA");
        PayNow(*client, order, "1.00");
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(client->query(Now(), order, ""));
        }
        const SandboxProcess::Stats served = Served();
        EXPECT_EQ(served.gateway_requests, 5);
        EXPECT_EQ(served.connections, keep_alive ? 1 : 5);
    }
}

// The sandbox closes a connection idle for longer than its idle time-out: each call after such
// a pause goes out once, on a new connection.
TEST_F(KeepAlive, ANewConnectionReplacesOneClosedWhileIdle) {
    const auto client = MakeClient(sandbox());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        if (i > 0) {
            std::this_thread::sleep_for(kIdleTimeout + std::chrono::milliseconds(600));
        }
        // A payment sent twice would answer ACQ.TRADE_HAS_SUCCESS the second time.
        EXPECT_NO_THROW(PayNow(*client, NewNumber("IDLE"), "2.00"));
    }
    const SandboxProcess::Stats served = Served();
    EXPECT_EQ(served.gateway_requests, 3);
    EXPECT_EQ(served.connections, 3);
}

// libcurl would send a request again on a new connection when a kept one ends before any byte
// of the answer; here the gateway has carried the payment out, so it must not be.
TEST_F(KeepAlive, ARequestWrittenIsNeverSentAgain) {
    for (const bool keep_alive : {true, false}) {
        SCOPED_TRACE(keep_alive ? "kept alive" : "new connection per call");
        const auto client = MakeClient(sandbox(), {.keep_alive = keep_alive});
        PayNow(*client, NewNumber("WARM"), "1.00"); // the connection is made and kept
        Served();
        sandbox().InjectFault("drop");
        const std::string order = NewNumber("DROP");
        try {
            client->Pay(PayArgs(order, "3.00"));
            ADD_FAILURE() << "the dropped payment succeeded";
        } catch (const EAliPayError& e) {
            EXPECT_EQ(e.kind(), TErrorKind::NoAnswer) << e.what();
            EXPECT_TRUE(e.may_have_reached_gateway());
        }
        // (libcurl may have connected anew to send it again, and was stopped there.)
        EXPECT_EQ(Served().gateway_requests, 1);

        // The payment went through once; the client goes on, on a new connection.
        ASSERT_TRUE(client->query(Now(), order, ""));
        EXPECT_EQ(Member(client->LastAnswer(), "trade_status"), "TRADE_SUCCESS");
        EXPECT_EQ(Served().gateway_requests, 1);
    }
}

} // namespace
} // namespace f2fpay::sandbox_tests
