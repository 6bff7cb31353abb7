// The gateway's bill of a day or a month (对账单): a zip archive of CSV files in GBK, the
// details (业务明细) and their summary (业务明细(汇总)), each a table between '#' comment
// lines. Parsed into typed rows: amounts in cents, times in seconds, kinds. A file that is cut
// short or broken is refused whole, with the file and line named.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BillZip.h"
#include "Money.h"

namespace f2fpay {

// A text of the bill: where it stands in the bill's store of texts (see TBill::Add).
struct TBillText {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

enum class TBillKind { Trade, Refund }; // 业务类型: 交易 / 退款

// One row of the details, in the column order of the table.
struct TBillRow {
    TBillText trade_no;     // 支付宝交易号
    TBillText out_trade_no; // 商户订单号
    TBillKind kind = TBillKind::Trade;
    TBillText subject;              // 商品名称
    std::int64_t created = 0;       // 创建时间, seconds since the epoch (the text is Beijing time)
    std::int64_t finished = 0;      // 完成时间
    TBillText store_id;             // 门店编号
    TBillText store_name;           // 门店名称
    TBillText operator_id;          // 操作员
    TBillText terminal_id;          // 终端号
    TBillText buyer;                // 对方账户
    TCents total = 0;               // 订单金额（元）; a refund's is negative
    TCents received = 0;            // 商家实收（元）
    TCents red_packet = 0;          // 支付宝红包（元）
    TCents jifenbao = 0;            // 集分宝（元）
    TCents alipay_discount = 0;     // 支付宝优惠（元）
    TCents merchant_discount = 0;   // 商家优惠（元）
    TCents voucher_amount = 0;      // 券核销金额（元）
    TBillText voucher_name;         // 券名称
    TCents merchant_red_packet = 0; // 商家红包消费金额（元）
    TCents card_amount = 0;         // 卡消费金额（元）
    TBillText out_request_no;       // 退款批次号/请求号
    TCents service_fee = 0;         // 服务费（元）
    TCents royalty = 0;             // 分润（元）
    TBillText memo;                 // 备注
};

// One row of the summary: a store's, or the total (store_id "合计").
struct TBillSummaryRow {
    TBillText store_id;             // 门店编号
    TBillText store_name;           // 门店名称
    std::int64_t trade_count = 0;   // 交易订单总笔数
    std::int64_t refund_count = 0;  // 退款订单总笔数
    std::int64_t voucher_count = 0; // 已核销等级券总笔数
    TCents total = 0;               // 订单金额（元）
    TCents received = 0;            // 商家实收（元）
    TCents alipay_discount = 0;     // 支付宝优惠（元）
    TCents merchant_discount = 0;   // 商家优惠（元）
    TCents card_amount = 0;         // 卡消费金额（元）
    TCents service_fee = 0;         // 服务费（元）
    TCents royalty = 0;             // 分润（元）
    TCents net = 0;                 // 实收净额（元）
};

struct TBill {
    std::string account;     // #账号:[...]
    std::string period_from; // #起始日期:[...], as written
    std::string period_to;   // 终止日期:[...]
    std::deque<TBillRow> rows;
    std::vector<TBillSummaryRow> summary;
    std::string_view Text(TBillText text) const {
        return {blocks_[text.offset / kBlockBytes].get() + text.offset % kBlockBytes, text.size};
    }
    // Keeps a text (UTF-8) of the rows. Texts are kept in blocks that never move, so that a
    // day of a million rows needs no more memory than its texts. Throws EAliPayError for a text
    // longer than a block or past 4 GiB of texts.
    TBillText Add(std::string_view text);

private:
    static constexpr std::uint32_t kBlockBytes = 1 << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::uint64_t used_ = 0; // in the last block
};

// The columns of the details and of the summary, in the order the sandbox writes them (a
// parsed file may order them otherwise: the header names them).
const std::vector<std::string_view>& BillDetailColumns();
const std::vector<std::string_view>& BillSummaryColumns();

// Reads the two CSV files of a bill archive. Throws EAliPayError naming the file and the line.
TBill ParseBillZip(std::string_view zip, const TZipLimits& limits = {});

// Parses one CSV file's bytes (GBK) into bill: the details, or the summary when summary is set.
// name is the file's name for the messages.
void ParseBillCsv(std::string_view gbk, bool summary, const std::string& name, TBill& bill);

// A field as a bill's CSV writes it: in double quotes, quotes doubled, when it holds a comma,
// a quote or a line end.
std::string BillCsvField(std::string_view text);

// Signed amounts as the bill writes them: "-0.01", "12.30"; nullopt for anything else.
std::optional<TCents> ParseSignedAmount(std::string_view text);
std::string FormatSignedAmount(TCents cents);

// "yyyy-MM-dd HH:mm:ss" in Beijing time <-> seconds since the epoch.
std::optional<std::int64_t> ParseBeijingTime(std::string_view text);
std::string FormatBeijingTime(std::int64_t seconds);

} // namespace f2fpay
