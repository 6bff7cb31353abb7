// A refund with its record: an exchange observer writes a line before each request is sent and
// another when it has ended, matched by the exchange's id, so that a refund whose answer never
// came is on record as sent and can be asked about (refund query) instead of sent twice. The
// record is a file of JSON lines; the f2fpay programs keep their journal in SQLite the same way.
//   refund_with_record RECORD_FILE OUT_TRADE_NO REFUND_AMOUNT [OUT_REQUEST_NO]
// Exit status: 0 refunded, 1 refused or not known (see the record), 2 a usage or set-up error.
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include <f2fpay/AliPay.h>
#include <f2fpay/Clock.h>
#include <f2fpay/ExchangeObserver.h>

#include "ExampleClient.h"

namespace {

// Appends one JSON line per event to a file, flushed at once: a line is on the disk before the
// request goes out.
class TRecordFile : public f2fpay::IExchangeObserver {
public:
    explicit TRecordFile(const std::string& path) : out_(path, std::ios::app) {
        if (!out_) {
            throw std::runtime_error("cannot open " + path);
        }
    }
    void BeforeSend(const f2fpay::TExchangeRequest& request) override {
        Write({{"exchange", request.exchange_id},
               {"event", "sent"},
               {"method", request.operation.method},
               {"biz_content", request.biz_content}});
    }
    void AfterExchange(const f2fpay::TExchangeEnd& end) override {
        nlohmann::json line = {{"exchange", end.exchange_id}, {"event", "ended"}};
        if (!end.answer.is_null()) {
            line["code"] = f2fpay::MemberAsText(end.answer, "code");
            line["sub_code"] = f2fpay::MemberAsText(end.answer, "sub_code");
            line["fund_change"] = f2fpay::MemberAsText(end.answer, "fund_change");
        }
        if (end.error != nullptr) {
            line["error"] = end.error->what();
            line["may_have_reached_gateway"] = end.error->may_have_reached_gateway();
        }
        Write(line);
    }

private:
    void Write(const nlohmann::json& line) { out_ << line.dump() << std::endl; }
    std::ofstream out_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: refund_with_record RECORD_FILE OUT_TRADE_NO REFUND_AMOUNT [OUT_REQUEST_NO]\n");
        return 2;
    }
    try {
        f2fpay::TAliPay client(example::TextsFromEnvironment(), example::SettingsFromEnvironment());
        client.SetObserver(std::make_shared<TRecordFile>(argv[1]));
        // The refund's own number: the same number asked again is the same refund, never a second one.
        const std::string out_request_no =
            argc > 4 ? argv[4] : "R" + f2fpay::FormatOrderNumber(std::chrono::system_clock::now());
        try {
            if (!client.refund({.timestamp = client.Timestamp(),
                                .out_trade_no = argv[2],
                                .refund_amount = argv[3],
                                .out_request_no = out_request_no})) {
                std::printf("not known %s: the gateway's answer was blank; ask with a refund query\n",
                            out_request_no.c_str());
                return 1;
            }
            std::printf("refunded %s of %s (out_request_no %s)\n", argv[3], argv[2], out_request_no.c_str());
            return 0;
        } catch (const f2fpay::EAliPayError& e) {
            const char* what = e.kind() == f2fpay::TErrorKind::GatewayCode ? "refused"
                               : e.may_have_reached_gateway()              ? "not known"
                                                                           : "not sent";
            std::printf("%s %s: %s\n", what, out_request_no.c_str(), e.what());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "refund_with_record: %s\n", e.what());
        return 2;
    }
}
