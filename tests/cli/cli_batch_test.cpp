// f2fpay batch, the real program against f2fpay-sandbox: every input line reported once, in
// order, whatever the number of workers; the rate cap held; Ctrl-C, SIGTERM and SIGHUP leaving
// no line half reported and no request sent without its line; the summary on standard error.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Batch.h"
#include "Hints.h"
#include "ProcessRunner.h"
#include "SandboxProcess.h"
#include "TestPki.h"

extern char** environ;

namespace f2fpay::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Paid once when the suite starts; the tests then query it as an order that is known to succeed.
constexpr const char* kPaidOrder = "BATCHPAID1";

// Parses each line on its own, so a blank line fails as well: a parse error is thrown and ends the
// test.
std::vector<json> JsonLines(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(json::parse(line)); // a half-written line fails here
    }
    return lines;
}

// Every entry gets its own newline, so an empty entry becomes a blank input line and still takes
// up a line number.
std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text;
}

// The order goes into the JSON as it is, so it must hold nothing that needs escaping.
std::string Query(const std::string& order) {
    return R"({"op":"query","out_trade_no":")" + order + R"("})";
}

// f2fpay started in the background, its standard output and error going to files, its
// standard input empty or, with piped_input, a pipe written by Write.
class TBackgroundRun {
public:
    TBackgroundRun(const std::vector<std::string>& args, const std::vector<std::string>& env, const TempDir& dir,
                   bool piped_input = false)
        : out_file_(dir.File("batch.out")), err_file_(dir.File("batch.err")) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int pipe_ends[2] = {-1, -1};
        if (piped_input && pipe2(pipe_ends, O_CLOEXEC) == 0) {
            posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], 0);
            input_ = pipe_ends[1];
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, 1, out_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> argv_text = {F2FPAY_CLI_BINARY};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv, envp;
        for (auto& arg : argv_text) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> env_text = env;
        for (auto& entry : env_text) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        const int failed = posix_spawn(&pid_, F2FPAY_CLI_BINARY, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (pipe_ends[0] >= 0) {
            close(pipe_ends[0]);
        }
        if (failed != 0) {
            throw std::runtime_error("cannot start f2fpay");
        }
    }
    ~TBackgroundRun() {
        CloseInput();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    TBackgroundRun(const TBackgroundRun&) = delete;
    TBackgroundRun& operator=(const TBackgroundRun&) = delete;

    void Interrupt(int signal = SIGINT) const { kill(pid_, signal); }
    bool Write(const std::string& text) const {
        return input_ >= 0 && write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    void CloseInput() {
        if (input_ >= 0) {
            close(input_);
            input_ = -1;
        }
    }
    // The exit status, or -1 when it did not exit by itself within limit (it is then killed).
    int Wait(std::chrono::seconds limit) {
        const auto end = Clock::now() + limit;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > end) {
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Out() const { return ReadFile(out_file_); }
    std::string Err() const { return ReadFile(err_file_); }

private:
    std::string out_file_, err_file_;
    pid_t pid_ = -1;
    int input_ = -1; // the pipe's end written to
};

// One sandbox serves the whole suite, while each test has a temporary directory, and with it a
// journal, of its own. Counts of journal rows therefore start from zero in each test, but the
// sandbox's request count does not.
class CliBatch : public ::testing::Test {
protected:
    // The payment runs without a journal and before any test, so it adds no row to the histories
    // counted later.
    static void SetUpTestSuite() {
        sandbox_ = new SandboxProcess();
        const ProcessResult paid = RunProcess(F2FPAY_CLI_BINARY,
                                              {"--no-journal", "pay", "--out_trade_no", kPaidOrder, "--auth_code",
                                               "283456789012345678", "--subject", "批量", "--total_amount", "9.99"},
                                              sandbox_->CliEnvironment(), "");
        ASSERT_EQ(paid.status, 0) << paid.err;
    }
    static void TearDownTestSuite() {
        delete sandbox_;
        sandbox_ = nullptr;
    }

    // Points the journal into this test's directory; a run that names another with --journal or
    // passes --no-journal goes its own way.
    std::vector<std::string> Env() const {
        std::vector<std::string> env = sandbox_->CliEnvironment();
        env.push_back("F2FPAY_JOURNAL=" + dir_.File("journal.sqlite"));
        return env;
    }
    // f2fpay batch with args, the input given as a file.
    ProcessResult Batch(const std::vector<std::string>& args, const std::string& input) {
        WriteFile(dir_.File("in.jsonl"), input);
        std::vector<std::string> all = {"batch"};
        all.insert(all.end(), args.begin(), args.end());
        // The file always comes last, which matters for args that end in an option without its
        // value: the path is then taken as that value.
        all.push_back(dir_.File("in.jsonl"));
        const ProcessResult result = RunProcess(F2FPAY_CLI_BINARY, all, Env(), "", std::chrono::seconds(60));
        EXPECT_FALSE(result.timed_out);
        return result;
    }

    inline static SandboxProcess* sandbox_ = nullptr;
    TempDir dir_;
};

TEST_F(CliBatch, EveryLineIsReportedInOrderGoodBadOrFailing) {
    struct Case {
        std::string line;
        std::string kind; // "" for ok
        bool may_have_reached;
    };
    const std::vector<Case> cases = {
        {Query(kPaidOrder), "", true},
        {R"({"op":"pay","out_trade_no":"BATCHNEW1","auth_code":"283456789012345678","subject":"咖啡",)"
         R"("total_amount":"1.50"})",
         "", true},
        {"{\"op\":\"query\",", "input", false},                                   // malformed JSON
        {R"({"op":"qurey","out_trade_no":"X"})", "input", false},                 // unknown operation
        {R"(["query"])", "input", false},                                         // not an object
        {R"({"op":"refund","out_trade_no":"X","amount_x":"1"})", "input", false}, // unknown parameter
        {R"({"op":"query","out_trade_no":7})", "input", false},                   // not a string
        {R"({"op":"refund","out_trade_no":"BATCHPAID1"})", "argument", false},    // refund_amount missing
        {Query("BATCHNOSUCHORDER"), "gateway code", true},                        // the gateway's refusal
        {R"({"op":"pay","out_trade_no":"BATCHSHORT1","auth_code":"280000000000000020","subject":"咖啡",)"
         R"("total_amount":"1.00"})",
         "gateway code", true},
        {R"({"op":"refund-query","out_trade_no":"BATCHPAID1","out_request_no":"none"})", "", true},
        {R"({"op":"refund","out_trade_no":"BATCHPAID1","refund_amount":"1.005"})", "argument", false}, // typing error
        // A line over 64 KiB fails by itself, and the next lines go on.
        {R"({"op":"query","out_trade_no":")" + std::string(70000, 'A') + R"("})", "input", false},
        {R"({"op":"query","out_trade_no":"X")" + std::string(65536 - 38, ' ') + "}", "gateway code", true},
        // A member named twice is refused, not taken last.
        {R"({"op":"query","out_trade_no":"BATCHNOSUCHORDER","out_trade_no":"BATCHPAID1"})", "input", false},
        {R"({"op":"query","op":"cancel","out_trade_no":"BATCHPAID1"})", "input", false},
    };
    std::vector<std::string> input;
    for (const auto& c : cases) {
        input.push_back(c.line);
        input.emplace_back(""); // blank lines are skipped, but counted
    }
    const ProcessResult result = Batch({"--jobs", "4"}, Lines(input));
    EXPECT_EQ(result.status, 1) << result.err;
    const std::vector<json> reports = JsonLines(result.out);
    ASSERT_EQ(reports.size(), cases.size()) << result.out;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].line);
        const json& report = reports[i];
        EXPECT_EQ(report["line"], 2 * i + 1);
        EXPECT_EQ(report["ok"], cases[i].kind.empty()) << report.dump();
        EXPECT_EQ(report["may_have_reached_gateway"], cases[i].may_have_reached);
        if (cases[i].kind.empty()) {
            EXPECT_EQ(report["answer"]["code"], "10000");
        } else {
            EXPECT_EQ(report["error"]["kind"], cases[i].kind) << report.dump();
            EXPECT_FALSE(report["error"]["message"].get<std::string>().empty());
            EXPECT_EQ(report["answer"].is_null(), cases[i].kind != "gateway code");
        }
    }
    EXPECT_EQ(reports[0]["answer"]["trade_status"], "TRADE_SUCCESS");
    EXPECT_EQ(reports[9]["answer"]["sub_code"], "ACQ.BUYER_BALANCE_NOT_ENOUGH");
    // The client's (Chinese) message has its English line beside it, as the CLI's hint line.
    EXPECT_EQ(reports[9]["error"]["english"],
              "the gateway refused the request: code 40004 (Business Failed), sub_code ACQ.BUYER_BALANCE_NOT_ENOUGH");
    EXPECT_FALSE(reports[2]["error"].contains("english")) << reports[2].dump(); // the line's own, in English
    EXPECT_NE(reports[12]["error"]["message"].get<std::string>().find("longer than 65536 bytes"), std::string::npos);
    EXPECT_NE(reports[14]["error"]["message"].get<std::string>().find("\"out_trade_no\" is given twice"),
              std::string::npos);

    // The summary: lines, ok, failed, those that may have reached the gateway, the time.
    const std::regex summary(R"(f2fpay: batch: 16 lines, 3 ok, 13 failed \(3 of them may have reached the gateway\), )"
                             R"([0-9]+\.[0-9] s\n$)");
    EXPECT_TRUE(std::regex_search(result.err, summary)) << result.err;

    // Each request that was sent has its journal row, as an operation of its own would.
    const ProcessResult history = RunProcess(F2FPAY_CLI_BINARY, {"history", "--json"}, Env(), "");
    ASSERT_EQ(history.status, 0) << history.err;
    EXPECT_EQ(json::parse(history.out).size(), 6u);
}

TEST_F(CliBatch, OneWorkerAndEightPrintTheSame) {
    std::vector<std::string> input;
    for (int i = 0; i < 40; ++i) {
        // Of the 40 queries, the 8 with i at 3, 8, up to 38 ask for unknown orders, and 6 bad
        // lines are put in after i at 0, 7, up to 35. That makes 46 lines, with quick local
        // failures between requests that take longer, so workers finish out of order.
        input.push_back(i % 5 == 3 ? Query("BATCHUNKNOWN" + std::to_string(i)) : Query(kPaidOrder));
        if (i % 7 == 0) {
            input.emplace_back("not json");
        }
    }
    const ProcessResult one = Batch({"--jobs", "1", "--no-journal"}, Lines(input));
    const ProcessResult eight = Batch({"--jobs", "8", "--no-journal"}, Lines(input));
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(eight.status, 1);
    EXPECT_EQ(JsonLines(one.out).size(), input.size());
    // Compared byte for byte, so nothing in a report may depend on timing or on which worker ran
    // the line.
    EXPECT_EQ(one.out, eight.out);

    // With the 6 bad lines and the 8 unknown orders taken out, 32 good queries are left, and the
    // status must drop to 0.
    input.erase(std::remove(input.begin(), input.end(), "not json"), input.end());
    std::erase_if(input, [](const std::string& line) { return line.find("UNKNOWN") != std::string::npos; });
    EXPECT_EQ(Batch({"--jobs", "8", "--no-journal"}, Lines(input)).status, 0);
}

TEST_F(CliBatch, UsageErrorsSendNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {"--jobs", "0"},       {"--jobs", "65"}, {"--jobs", "two"}, {"--rate", "-1"},   {"--rate", "fast"},
        {"--speed", "3"},      {"--jobs"},       {"extra-file"},    {"--no-journal=1"}, {"--rate", "1e-10"},
        {"--rate", "0.00001"}, // below one request a day
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ProcessResult result = Batch(args, Query(kPaidOrder) + "\n");
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.err.ends_with(" (f2fpay help batch shows the usage)\n")) << result.err;
    }
    const ProcessResult missing = RunProcess(F2FPAY_CLI_BINARY, {"batch", dir_.File("none.jsonl")}, Env(), "");
    EXPECT_EQ(missing.status, 2) << missing.err;
    const ProcessResult help = RunProcess(F2FPAY_CLI_BINARY, {"batch", "--help"}, Env(), "");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: f2fpay [OPTIONS] batch [--jobs N] [--rate R] [FILE | -]"), std::string::npos);
}

// Standard input serves as the file, with "-" or without a FILE.
TEST_F(CliBatch, ReadsStandardInput) {
    // The second form also shows that a general option may stand before the command word.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"batch", "-"}, std::vector<std::string>{"--no-journal", "batch"}}) {
        const ProcessResult result = RunProcess(F2FPAY_CLI_BINARY, args, Env(), Query(kPaidOrder) + "\n");
        EXPECT_EQ(result.status, 0) << result.err;
        ASSERT_EQ(JsonLines(result.out).size(), 1u);
    }
}

// The input is read as the lines run: a line's result is out while the next line is still to
// be written. The input's end ends the batch; so does SIGTERM while the pipe's writer is
// silent, the read that waits for the next line given up.
TEST_F(CliBatch, StreamsTheInputAsItComes) {
    for (const bool terminated : {false, true}) {
        SCOPED_TRACE(terminated ? "SIGTERM" : "end of input");
        TBackgroundRun run({"--no-journal", "batch", "--jobs", "2"}, Env(), dir_, true);
        for (int i = 1; i <= 3; ++i) {
            ASSERT_TRUE(run.Write(Query(kPaidOrder) + "\n"));
            // Until the line's result is out (at most 10 s).
            for (int wait = 0; wait < 500 && JsonLines(run.Out()).size() < static_cast<std::size_t>(i); ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ASSERT_EQ(JsonLines(run.Out()).size(), static_cast<std::size_t>(i)) << run.Err();
        }
        ASSERT_TRUE(run.Write(R"({"op":"query","out_trade_no":")")); // half a line, then silence
        if (terminated) {
            run.Interrupt(SIGTERM);
        } else {
            run.CloseInput();
        }
        EXPECT_EQ(run.Wait(std::chrono::seconds(20)), 1) << run.Err();
        EXPECT_EQ(JsonLines(run.Out()).size(), terminated ? 3u : 4u);
        EXPECT_NE(run.Err().find(terminated ? "f2fpay: batch: 3 lines, 3 ok, 0 failed, "
                                            : "f2fpay: batch: 4 lines, 3 ok, 1 failed, "),
                  std::string::npos)
            << run.Err();
    }
    const ProcessResult folder = RunProcess(F2FPAY_CLI_BINARY, {"batch", dir_.path()}, Env(), "");
    EXPECT_EQ(folder.status, 2) << folder.err;
    EXPECT_NE(folder.err.find("is a folder"), std::string::npos) << folder.err;
}

// Only a gateway on this machine goes without the default rate cap.
TEST(CliBatchGateway, LoopbackIsTheAddressNotTheName) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://127.0.0.1:8443/gateway.do", true},         {"https://127.10.20.30/gateway.do", true},
        {"https://LOCALHOST:8443/gateway.do", true},         {"https://[::1]:8443/gateway.do", true},
        {"https://user@127.0.0.1/gateway.do", true},         {"https://openapi.alipay.com/gateway.do", false},
        {"https://127.example.com/gateway.do", false},       {"https://127.0.0.1.example.com/gateway.do", false},
        {"https://localhost.example.com/gateway.do", false}, {"https://[::2]/gateway.do", false},
    };
    for (const auto& [url, loopback] : cases) {
        EXPECT_EQ(cli::IsLoopbackGateway(url), loopback) << url;
    }
}

// The requests the sandbox has served so far.
long long Served(const SandboxProcess& sandbox) {
    // Counted by the sandbox, not by the program under test. The count runs on through the suite,
    // so callers use the difference of two readings.
    return sandbox.ReadStats().gateway_requests;
}

TEST_F(CliBatch, RateHoldsWithinTenPercent) {
    // At 20 a second, 400 lines last about 20 seconds, so the run is still busy when the
    // measurement ends after some 3.5 seconds.
    std::vector<std::string> input(400, Query(kPaidOrder));
    WriteFile(dir_.File("in.jsonl"), Lines(input));
    TBackgroundRun run({"batch", "--jobs", "8", "--rate", "20", "--no-journal", dir_.File("in.jsonl")}, Env(), dir_);
    // Leaves the start of the program out of the measured window.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long long first = Served(*sandbox_);
    const auto from = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long long last = Served(*sandbox_);
    // Divides by the time that really passed, since the sleep may overrun. Over 3 seconds the
    // bounds allow roughly 54 to 66 requests around the expected 60.
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    run.Interrupt();
    // An interrupted run exits with 1, although every line it reported may have succeeded.
    EXPECT_EQ(run.Wait(std::chrono::seconds(20)), 1) << run.Err();
    const double rate = static_cast<double>(last - first) / seconds;
    EXPECT_GE(rate, 18.0);
    EXPECT_LE(rate, 22.0);
}

// Ctrl-C, SIGTERM or SIGHUP: the requests under way end and are printed whole, in order; no
// other line is run. Each worker holds a line signed ahead, mostly waiting for its slot of the
// rate when the signal comes: it is neither sent, nor journaled, nor printed.
TEST_F(CliBatch, InterruptLeavesNoLineHalfReported) {
    const std::size_t total = 3000;
    std::vector<std::string> input(total, Query(kPaidOrder));
    WriteFile(dir_.File("in.jsonl"), Lines(input));
    // Without a cap the workers' lines overtake each other most: one taken later is often
    // sent first, and a line taken before it must then be sent too, so that no gap is left.
    struct Case {
        std::string jobs, rate;
        int signal;
        std::string name;
    };
    const std::vector<Case> cases = {{"1", "300", SIGINT, "SIGINT"},
                                     {"8", "300", SIGTERM, "SIGTERM"},
                                     {"8", "0", SIGINT, "SIGINT"},
                                     {"8", "0", SIGHUP, "SIGHUP"},
                                     {"4", "0", SIGTERM, "SIGTERM"}};
    for (const auto& [jobs, rate, signal, name] : cases) {
        SCOPED_TRACE("--jobs " + jobs + " --rate " + rate + " " + name);
        const std::string journal = dir_.File("journal" + jobs + "-" + rate + "-" + name + ".sqlite");
        const long long before = Served(*sandbox_);
        TBackgroundRun run({"--journal", journal, "batch", "--jobs", jobs, "--rate", rate, dir_.File("in.jsonl")},
                           Env(), dir_);
        // Until some lines are out (at most 10 s), then Ctrl-C.
        for (int i = 0; i < 500 && run.Out().size() < 20000; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        run.Interrupt(signal);
        ASSERT_EQ(run.Wait(std::chrono::seconds(20)), 1) << run.Err();
        const std::string out = run.Out();
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), '\n');
        const std::vector<json> reports = JsonLines(out);
        EXPECT_GT(reports.size(), 0u);
        EXPECT_LT(reports.size(), total);
        for (std::size_t i = 0; i < reports.size(); ++i) {
            EXPECT_EQ(reports[i]["line"], i + 1);
            EXPECT_EQ(reports[i]["ok"], true);
        }
        // Every request the sandbox saw has its line and its journal row: none was sent, or
        // journaled, and left unreported.
        EXPECT_EQ(Served(*sandbox_) - before, static_cast<long long>(reports.size()));
        const ProcessResult history =
            RunProcess(F2FPAY_CLI_BINARY, {"--journal", journal, "history", "--json"}, Env(), "");
        ASSERT_EQ(history.status, 0) << history.err;
        const json rows = json::parse(history.out);
        EXPECT_EQ(rows.size(), reports.size());
        for (const json& row : rows) {
            EXPECT_EQ(row["state"], "answered") << row.dump(); // none left "sent"
        }
        const std::string count = std::to_string(reports.size());
        EXPECT_NE(run.Err().find("interrupted by " + name + ": " + count + " lines run and printed"), std::string::npos)
            << run.Err();
        EXPECT_NE(run.Err().find("f2fpay: batch: " + count + " lines, " + count + " ok, 0 failed, "), std::string::npos)
            << run.Err();
    }
}

} // namespace
} // namespace f2fpay::testing
