#include "BatchReport.h"

#include <cstdio>
#include <ostream>

#include "TerminalText.h"

namespace f2fpay::cli {
namespace {

std::string Dump(const nlohmann::ordered_json& report) {
    return report.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace

TOutcome SuccessOutcome(std::size_t number, const TOperation& operation, const TJson& answer) {
    nlohmann::ordered_json report;
    report["line"] = number;
    report["op"] = operation.name;
    report["ok"] = true;
    report["may_have_reached_gateway"] = true;
    report["answer"] = answer;
    return {.ok = true, .may_have_reached = true, .report = Dump(report)};
}

TOutcome FailureOutcome(std::size_t number, const TOperation* operation, std::string_view kind,
                        const std::string& message, bool may_have_reached, const TJson& answer,
                        const std::string& english) {
    nlohmann::ordered_json report;
    report["line"] = number;
    if (operation) {
        report["op"] = operation->name;
    }
    report["ok"] = false;
    report["error"] = {{"kind", kind}, {"message", message}};
    if (!english.empty()) {
        report["error"]["english"] = english;
    }
    report["may_have_reached_gateway"] = may_have_reached;
    report["answer"] = answer;
    return {.ok = false, .may_have_reached = may_have_reached, .report = Dump(report)};
}

std::string SummaryLine(const TBatchTotals& totals, std::chrono::duration<double> elapsed) {
    const std::size_t failed = totals.lines - totals.ok;
    std::string line = "f2fpay: batch: " + std::to_string(totals.lines) + (totals.lines == 1 ? " line, " : " lines, ") +
                       std::to_string(totals.ok) + " ok, " + std::to_string(failed) + " failed";
    if (totals.may_have_reached > 0) {
        line += " (" + std::to_string(totals.may_have_reached) + " of them may have reached the gateway)";
    }
    char time[32];
    std::snprintf(time, sizeof time, ", %.1f s", elapsed.count());
    return line + time;
}

TReporter::TReporter(const TCliContext& context, std::function<double()> fraction_read)
    : context_(context), fraction_read_(std::move(fraction_read)), waiting_(kLookAhead) {
    if (context_.err_is_terminal) {
        progress_ = std::jthread([this](std::stop_token stop) { ShowProgress(stop); });
    }
}

TReporter::~TReporter() {
    EndProgress();
}

bool TReporter::WaitForRoom(std::size_t index, std::stop_token stop) {
    if (index < printed_ + kLookAhead) {
        return !stop.stop_requested();
    }
    std::unique_lock lock(mutex_);
    ++waiting_for_room_;
    const bool room = changed_.wait(lock, stop, [&] { return index < printed_ + kLookAhead; });
    --waiting_for_room_;
    return room;
}

void TReporter::Finish(std::size_t index, TOutcome outcome) {
    std::lock_guard lock(mutex_);
    ++done_;
    waiting_[index % kLookAhead] = std::move(outcome);
    bool printed = false;
    for (std::optional<TOutcome>* next = &waiting_[printed_ % kLookAhead]; next->has_value();
         next = &waiting_[printed_ % kLookAhead]) {
        const TOutcome& outcome = **next;
        context_.out << (context_.out_is_terminal ? EscapeControls(outcome.report) : outcome.report) << '\n';
        ++totals_.lines;
        totals_.ok += outcome.ok ? 1 : 0;
        totals_.may_have_reached += !outcome.ok && outcome.may_have_reached ? 1 : 0;
        next->reset();
        ++printed_;
        printed = true;
    }
    if (printed) {
        context_.out.flush();
        if (waiting_for_room_ > 0) {
            changed_.notify_all();
        }
    }
}

void TReporter::EndProgress() {
    if (progress_.joinable()) {
        progress_.request_stop();
        progress_.join();
    }
}

TBatchTotals TReporter::Totals() const {
    std::lock_guard lock(mutex_);
    return totals_;
}

// One line on standard error, redrawn in place: "[#####     ] 523 lines  412/s  0:23 left",
// the bar and the time left only when how much of the input was read is known.
void TReporter::ShowProgress(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        const bool ending = stop.stop_requested();
        const std::size_t done = done_;
        lock.unlock();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
        std::string bar = "\r\x1b[K";
        const double fraction = fraction_read_ ? std::min(1.0, std::max(0.0, fraction_read_())) : -1;
        if (fraction >= 0) {
            constexpr std::size_t kWidth = 30;
            const auto filled = static_cast<std::size_t>(fraction * kWidth);
            bar += "[" + std::string(filled, '#') + std::string(kWidth - filled, ' ') + "] ";
        }
        char figures[96];
        std::snprintf(figures, sizeof figures, "%zu lines  %.0f/s", done, rate);
        bar += figures;
        if (fraction > 0 && fraction < 1) {
            const auto left = static_cast<long long>(seconds * (1 - fraction) / fraction + 0.5);
            std::snprintf(figures, sizeof figures, "  %lld:%02lld left", left / 60, left % 60);
            bar += figures;
        }
        context_.err << bar << (ending ? "\n" : "") << std::flush;
        lock.lock();
        if (ending) {
            return;
        }
        changed_.wait_for(lock, stop, std::chrono::milliseconds(200), [] { return false; });
    }
}

} // namespace f2fpay::cli
