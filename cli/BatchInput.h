// f2fpay batch, reading its input: the lines one at a time with a bound on each, and what a
// line asks for.
#pragma once

#include <atomic>
#include <cstdint>
#include <istream>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <streambuf>
#include <string>
#include <string_view>

#include "Catalogue.h"

namespace f2fpay::cli {

// The longest input line read; a longer one fails as an input line of its own.
inline constexpr std::size_t kMaxBatchLine = 64 * 1024;

// One input line that holds more than white space.
struct TBatchLine {
    std::size_t number = 0; // in the input, counted from 1
    std::string text{};     // empty when too_long
    bool too_long = false;  // longer than kMaxBatchLine bytes: its text was not kept
};

// A file descriptor read as a stream buffer whose reads give up once stop is requested (a pipe
// or a terminal may hold a read for ever): the input then ends, with stopped() true.
class TStoppableInput : public std::streambuf {
public:
    // Takes fd over and closes it.
    TStoppableInput(int fd, std::stop_token stop);
    ~TStoppableInput() override;
    TStoppableInput(const TStoppableInput&) = delete;
    TStoppableInput& operator=(const TStoppableInput&) = delete;

    bool stopped() const { return stopped_; }

protected:
    int_type underflow() override;

private:
    int fd_;
    std::stop_token stop_;
    bool stopped_ = false;
    char buffer_[64 * 1024];
};

// Reads the lines of an input one at a time, keeping no more than the line it returns.
// One thread at a time; bytes_read may be read from any thread.
class TLineReader {
public:
    explicit TLineReader(std::istream& in) : in_(in) {}

    // The next line that holds more than spaces, tabs and carriage returns; nothing at the
    // input's end or when it cannot be read further (failed() says which).
    std::optional<TBatchLine> Next();
    // Whether the input stopped with a read error rather than at its end.
    bool failed() const { return in_.bad(); }
    std::uint64_t bytes_read() const { return bytes_read_; }

private:
    std::istream& in_;
    std::size_t number_ = 0;
    std::atomic<std::uint64_t> bytes_read_{0};
};

// What a line asks for: an operation and its arguments (their timestamp not yet set).
struct TLineRequest {
    const TOperation* operation = nullptr;
    TTradeArgs args;
};

// A line that cannot be run: what is wrong with it, and the operation when it named one.
class ELineRefused : public std::runtime_error {
public:
    ELineRefused(const std::string& message, const TOperation* operation = nullptr)
        : std::runtime_error(message), operation_(operation) {}
    const TOperation* operation() const { return operation_; }

private:
    const TOperation* operation_;
};

// Reads a line's JSON object: "op" names an operation as the command line does, every other
// member is one of its parameters with a string value, and no member is named twice.
// Throws ELineRefused.
TLineRequest ReadLineRequest(std::string_view text);

} // namespace f2fpay::cli
