// Shared by the journal tests: a journal in a fresh folder, a settable clock, the warnings
// it gave, and a shorthand for one whole exchange.
#pragma once

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Journal.h"
#include "TestPki.h"

namespace f2fpay::testing {

using namespace f2fpay::journal;

// Local time of the given day and hour.
inline std::chrono::system_clock::time_point LocalTimePoint(int year, int month, int day, int hour) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

class JournalTest : public ::testing::Test {
protected:
    std::unique_ptr<TJournal> Open(std::chrono::milliseconds busy_timeout = std::chrono::milliseconds(5000)) {
        return Open(path, busy_timeout);
    }
    std::unique_ptr<TJournal> Open(const std::string& file, std::chrono::milliseconds busy_timeout) {
        return std::make_unique<TJournal>(file, TJournalOptions{
                                                    .warn = [this](const std::string& m) { warnings.push_back(m); },
                                                    .clock = [this] { return now; },
                                                    .busy_timeout = busy_timeout,
                                                });
    }

    // Begins and completes one exchange; outcome nullopt leaves the row "sent".
    static TTicket Exchange(TJournal& journal, TExchangeStart start, std::optional<TExchangeOutcome> outcome) {
        if (start.sign_content.empty()) {
            start.sign_content = "app_id=2021000000000001&method=" + start.operation;
        }
        const TTicket ticket = journal.Begin(start);
        if (outcome) {
            journal.Complete(ticket, *outcome);
        }
        return ticket;
    }

    TempDir dir;
    std::string path = dir.File("data/f2fpay/journal.sqlite");
    std::chrono::system_clock::time_point now = LocalTimePoint(2024, 3, 5, 9);
    std::vector<std::string> warnings;
};

} // namespace f2fpay::testing
