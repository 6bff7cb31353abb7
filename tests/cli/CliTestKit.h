// Runs the command line in-process against a recording transport, with a fixed clock, a
// given environment and standard input, and the test keys of the client tests.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "Clock.h"
#include "FakeTransport.h"
#include "FormCodec.h"
#include "TestPki.h"

namespace f2fpay::testing {

inline constexpr const char* kAppId = "2021000000000001";

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The fields of a posted form body, decoded; fails the test when it does not decode.
TFormFields PostedForm(const std::string& body);
// One field of a posted form body; empty when it is missing.
std::string PostedField(const std::string& body, std::string_view name);

class CliTest : public ::testing::Test {
protected:
    // 2024-03-05 06:07:08.009 local time is what the clock says.
    static std::chrono::system_clock::time_point FixedNow();
    // The timestamp of a request sent at FixedNow: that instant in Beijing time (UTC+8).
    static std::string FixedStamp() { return FormatTimestamp(FixedNow()); }

    // Runs f2fpay with args; env and stdin_text as set in the test.
    CliRun Run(const std::vector<std::string>& args);

    // The application id and both key files, as a shell would have them from sandbox.env.
    std::map<std::string, std::string> env;
    std::string stdin_text;
    bool err_is_terminal = false; // standard error as a terminal (escaped messages)
    bool out_is_terminal = false; // standard output as a terminal (the pretty answer)
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    TClock clock = [] { return FixedNow(); }; // what the command line takes for now

    void SetUp() override;
};

} // namespace f2fpay::testing
