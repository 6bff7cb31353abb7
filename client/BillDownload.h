// Fetching a bill: its address from the gateway's answer, then the archive by HTTPS GET at
// once (the address is valid for 30 seconds), with the same TLS rules as the gateway's
// transport, a cap on its size and no redirect followed.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "AnswerReader.h"
#include "Catalogue.h"

namespace f2fpay {

struct TBillDownloadSettings {
    std::string ca_file{}; // PEM bundle of trusted roots; empty: the system's trusted roots
    std::chrono::milliseconds connect_timeout{15000};
    std::chrono::milliseconds total_timeout{120000};
    std::size_t max_bytes = 512 * 1024 * 1024; // a larger archive is refused while it is read
};

// bill_download_url of a bill answer node; throws EAliPayError (kind NotJson) when it has none.
std::string BillDownloadUrl(const TJson& answer_node);

// GETs the archive at url (https:// only). Throws EAliPayError: NotSent when the host was not
// reached (or the address is not https), HttpStatus with the server's short text for a status
// other than 2xx (an expired address is 404 or 410; a redirect is refused), NoAnswer when the
// transfer broke off, Other when it passes max_bytes.
std::string DownloadBill(const std::string& url, const TBillDownloadSettings& settings = {});

class TAliPay;

// The whole fetch: the bill operation on client, then the archive at the address it answers,
// at once. Throws EAliPayError: the operation's failures, NoAnswer for a blank answer, and
// DownloadBill's.
std::string FetchBillArchive(TAliPay& client, const TBillArgs& args, const TBillDownloadSettings& settings = {});

} // namespace f2fpay
