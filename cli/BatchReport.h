// f2fpay batch, reporting: each line's result as one JSON line on standard output in the
// input's order, the progress on a terminal, and the summary at the end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "AnswerReader.h"
#include "Catalogue.h"
#include "Cli.h"

namespace f2fpay::cli {

// What one line came to.
struct TOutcome {
    bool ok = false;
    bool may_have_reached = false; // the request may have reached the gateway
    std::string report{};          // the output line, without its line end
};

TOutcome SuccessOutcome(std::size_t number, const TOperation& operation, const TJson& answer);
// english: the client's failure in one English line (EnglishLine), beside its own message; empty:
// none (the line's own refusals are English already).
TOutcome FailureOutcome(std::size_t number, const TOperation* operation, std::string_view kind,
                        const std::string& message, bool may_have_reached, const TJson& answer,
                        const std::string& english = {});

// The lines printed so far.
struct TBatchTotals {
    std::size_t lines = 0;
    std::size_t ok = 0;
    std::size_t may_have_reached = 0; // of the failed ones
};

// "f2fpay: batch: 12 lines, 10 ok, 2 failed (1 of them may have reached the gateway), 3.4 s"
std::string SummaryLine(const TBatchTotals& totals, std::chrono::duration<double> elapsed);

// Prints outcomes, which come in any order, in the order their lines were taken (index 0 on):
// each once every one before it is printed. It holds at most kLookAhead of them, because a
// line is taken only once it is within kLookAhead of the first not yet printed (WaitForRoom):
// memory stays flat however long the input. On a terminal, standard error shows the progress.
class TReporter {
public:
    static constexpr std::size_t kLookAhead = 256;

    // fraction_read: how much of the input has been read, from 0 to 1; empty when unknown.
    TReporter(const TCliContext& context, std::function<double()> fraction_read);
    ~TReporter();
    TReporter(const TReporter&) = delete;
    TReporter& operator=(const TReporter&) = delete;

    // Waits until the line index may be taken; false when stop came first.
    bool WaitForRoom(std::size_t index, std::stop_token stop);
    void Finish(std::size_t index, TOutcome outcome);
    // Ends the progress line; the output has every outcome that could be printed.
    void EndProgress();
    TBatchTotals Totals() const;

private:
    void ShowProgress(std::stop_token stop);

    const TCliContext& context_;
    const std::function<double()> fraction_read_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    mutable std::mutex mutex_; // everything below and the output
    std::condition_variable_any changed_;
    std::vector<std::optional<TOutcome>> waiting_; // by index modulo kLookAhead
    std::atomic<std::size_t> printed_{0};          // the lines printed, the first ones taken
    std::size_t waiting_for_room_ = 0;             // takers in WaitForRoom
    std::size_t done_ = 0;                         // the lines finished, printed or not
    TBatchTotals totals_{};
    std::jthread progress_; // last: started once the members above are made
};

} // namespace f2fpay::cli
