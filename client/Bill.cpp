// The bill's CSV files, read line by line as they come out of the archive: comment lines
// ('#') above and below one table, its header naming the columns, then its rows until the
// line that ends the table. A file without that line was cut short and is refused.
#include "Bill.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <optional>

#include "Charset.h"
#include "Error.h"
#include "TextHelpers.h"

namespace f2fpay {
namespace {

constexpr std::string_view kTableEnd = "列表结束"; // "#----业务明细列表结束----"

// A field or line without the spaces, tabs and carriage returns around it.
std::string_view TrimField(std::string_view text) {
    return Trim(text, " \t\r");
}

// Column names compared with half-width parentheses, whichever the file uses.
std::string NormalizeColumn(std::string_view name) {
    std::string text(TrimField(name));
    for (const auto& [wide, narrow] : {std::pair<std::string_view, std::string_view>{"（", "("}, {"）", ")"}}) {
        for (std::size_t at; (at = text.find(wide)) != std::string::npos;) {
            text.replace(at, wide.size(), narrow);
        }
    }
    return text;
}

// The value of "...<key>[VALUE]..." in a comment line, or nullopt.
std::optional<std::string> Bracketed(std::string_view line, std::string_view key) {
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t open = line.find('[', at + key.size());
    const std::size_t close = line.find(']', open);
    if (open == std::string_view::npos || close == std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(line.substr(open + 1, close - open - 1));
}

class TCsvFile {
public:
    TCsvFile(bool summary, std::string name, TBill& bill) : summary_(summary), name_(std::move(name)), bill_(bill) {}

    void Feed(std::string_view chunk) {
        for (std::size_t newline; (newline = chunk.find('\n')) != std::string_view::npos;) {
            if (pending_.empty()) {
                Line(chunk.substr(0, newline));
            } else {
                pending_.append(chunk.substr(0, newline));
                Line(pending_);
                pending_.clear();
            }
            chunk.remove_prefix(newline + 1);
        }
        pending_.append(chunk);
    }

    void Finish() {
        if (!pending_.empty()) {
            Line(pending_);
            pending_.clear();
        }
        if (state_ != TState::Done) {
            Fail(state_ == TState::Header ? "no table in it" : "cut short: the table has no end line");
        }
    }

private:
    enum class TState { Header, Rows, Done };

    [[noreturn]] void Fail(const std::string& what) const {
        throw EAliPayError("bill file " + name_ + ", line " + std::to_string(line_) + ": " + what);
    }

    void Line(std::string_view gbk) {
        ++line_;
        utf8_.clear();
        if (!decoder_.Decode(gbk, utf8_)) {
            Fail("not GBK text");
        }
        const std::string_view line = TrimField(utf8_);
        if (line.empty()) {
            return;
        }
        if (line.front() == '#') {
            Comment(line);
            return;
        }
        Split(line);
        switch (state_) {
        case TState::Header:
            Header();
            state_ = TState::Rows;
            break;
        case TState::Rows:
            summary_ ? SummaryRow() : DetailRow();
            break;
        case TState::Done:
            Fail("a table row after the end of the table");
        }
    }

    void Comment(std::string_view line) {
        if (state_ == TState::Rows && line.find(kTableEnd) != std::string_view::npos) {
            state_ = TState::Done;
            return;
        }
        if (auto account = Bracketed(line, "账号:")) {
            bill_.account = *account;
        }
        if (auto from = Bracketed(line, "起始日期:")) {
            bill_.period_from = *from;
        }
        if (auto to = Bracketed(line, "终止日期:")) {
            bill_.period_to = *to;
        }
    }

    // The fields of a CSV line: separated by commas, each one trimmed; a field in double
    // quotes may hold commas, and "" stands for a quote inside it.
    void Split(std::string_view line) {
        fields_.clear();
        std::size_t at = 0;
        for (;;) {
            while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
                ++at;
            }
            std::string field;
            if (at < line.size() && line[at] == '"') {
                for (++at;; ++at) {
                    if (at >= line.size()) {
                        Fail("a quoted field is not closed");
                    }
                    if (line[at] == '"') {
                        if (at + 1 < line.size() && line[at + 1] == '"') {
                            field += '"';
                            ++at;
                            continue;
                        }
                        ++at;
                        break;
                    }
                    field += line[at];
                }
                while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
                    ++at;
                }
                if (at < line.size() && line[at] != ',') {
                    Fail("text after a quoted field");
                }
            } else {
                const std::size_t comma = std::min(line.find(',', at), line.size());
                field = TrimField(line.substr(at, comma - at));
                at = comma;
            }
            fields_.push_back(std::move(field));
            if (at >= line.size()) {
                return;
            }
            ++at; // the comma
        }
    }

    void Header() {
        const std::vector<std::string_view>& wanted = summary_ ? BillSummaryColumns() : BillDetailColumns();
        std::map<std::string, std::size_t> position;
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            position.emplace(NormalizeColumn(fields_[i]), i);
        }
        columns_.clear();
        for (std::string_view column : wanted) {
            const auto found = position.find(NormalizeColumn(column));
            if (found == position.end()) {
                Fail("the header has no column " + std::string(column));
            }
            columns_.push_back(found->second);
        }
        width_ = fields_.size();
    }

    const std::string& Field(std::size_t column) const { return fields_[columns_[column]]; }
    std::string_view Column(std::size_t column) const {
        return (summary_ ? BillSummaryColumns() : BillDetailColumns())[column];
    }

    void CheckWidth() const {
        // A trailing comma after the last column is written by some exports.
        if (fields_.size() != width_ && !(fields_.size() == width_ + 1 && fields_.back().empty())) {
            Fail(std::to_string(fields_.size()) + " fields where the header has " + std::to_string(width_));
        }
    }

    TBillText Text(std::size_t column) {
        try {
            return bill_.Add(Field(column));
        } catch (const EAliPayError& e) {
            Fail(e.what());
        }
    }

    TCents Amount(std::size_t column, bool required = false) const {
        const std::string& value = Field(column);
        if (value.empty() && !required) {
            return 0;
        }
        const std::optional<TCents> cents = ParseSignedAmount(value);
        if (!cents) {
            Fail(std::string(Column(column)) + " \"" + value + "\" is not an amount");
        }
        return *cents;
    }

    std::int64_t Count(std::size_t column) const {
        const std::string& value = Field(column);
        if (value.empty() || value.size() > 12 || value.find_first_not_of("0123456789") != std::string::npos) {
            Fail(std::string(Column(column)) + " \"" + value + "\" is not a count");
        }
        return std::stoll(value);
    }

    std::int64_t Time(std::size_t column) const {
        const std::optional<std::int64_t> seconds = ParseBeijingTime(Field(column));
        if (!seconds) {
            Fail(std::string(Column(column)) + " \"" + Field(column) + "\" is not a time yyyy-MM-dd HH:mm:ss");
        }
        return *seconds;
    }

    void DetailRow() {
        CheckWidth();
        TBillRow row;
        std::size_t c = 0;
        row.trade_no = Text(c++);
        row.out_trade_no = Text(c++);
        const std::string& kind = Field(c++);
        if (kind == "交易") {
            row.kind = TBillKind::Trade;
        } else if (kind == "退款") {
            row.kind = TBillKind::Refund;
        } else {
            Fail("业务类型 \"" + kind + "\" is neither 交易 nor 退款");
        }
        if (Field(0).empty()) {
            Fail("支付宝交易号 is empty");
        }
        row.subject = Text(c++);
        row.created = Time(c++);
        row.finished = Time(c++);
        for (TBillText* text : {&row.store_id, &row.store_name, &row.operator_id, &row.terminal_id, &row.buyer}) {
            *text = Text(c++);
        }
        row.total = Amount(c++, true);
        row.received = Amount(c++, true);
        for (TCents* cents :
             {&row.red_packet, &row.jifenbao, &row.alipay_discount, &row.merchant_discount, &row.voucher_amount}) {
            *cents = Amount(c++);
        }
        row.voucher_name = Text(c++);
        row.merchant_red_packet = Amount(c++);
        row.card_amount = Amount(c++);
        row.out_request_no = Text(c++);
        row.service_fee = Amount(c++);
        row.royalty = Amount(c++);
        row.memo = Text(c++);
        bill_.rows.push_back(row);
    }

    void SummaryRow() {
        CheckWidth();
        TBillSummaryRow row;
        std::size_t c = 0;
        row.store_id = Text(c++);
        row.store_name = Text(c++);
        row.trade_count = Count(c++);
        row.refund_count = Count(c++);
        row.voucher_count = Count(c++);
        for (TCents* cents : {&row.total, &row.received, &row.alipay_discount, &row.merchant_discount, &row.card_amount,
                              &row.service_fee, &row.royalty, &row.net}) {
            *cents = Amount(c++, true);
        }
        bill_.summary.push_back(row);
    }

    const bool summary_;
    const std::string name_;
    TBill& bill_;
    TGbkDecoder decoder_;
    TState state_ = TState::Header;
    std::size_t line_ = 0;
    std::string pending_;
    std::string utf8_;
    std::vector<std::string> fields_;
    std::vector<std::size_t> columns_; // for each wanted column, its field
    std::size_t width_ = 0;
};

} // namespace

const std::vector<std::string_view>& BillDetailColumns() {
    static const std::vector<std::string_view> columns = {
        "支付宝交易号",     "商户订单号",        "业务类型",         "商品名称",         "创建时间",
        "完成时间",         "门店编号",          "门店名称",         "操作员",           "终端号",
        "对方账户",         "订单金额（元）",    "商家实收（元）",   "支付宝红包（元）", "集分宝（元）",
        "支付宝优惠（元）", "商家优惠（元）",    "券核销金额（元）", "券名称",           "商家红包消费金额（元）",
        "卡消费金额（元）", "退款批次号/请求号", "服务费（元）",     "分润（元）",       "备注",
    };
    return columns;
}

const std::vector<std::string_view>& BillSummaryColumns() {
    static const std::vector<std::string_view> columns = {
        "门店编号",       "门店名称",       "交易订单总笔数",   "退款订单总笔数", "已核销等级券总笔数",
        "订单金额（元）", "商家实收（元）", "支付宝优惠（元）", "商家优惠（元）", "卡消费金额（元）",
        "服务费（元）",   "分润（元）",     "实收净额（元）",
    };
    return columns;
}

void ParseBillCsv(std::string_view gbk, bool summary, const std::string& name, TBill& bill) {
    TCsvFile file(summary, name, bill);
    file.Feed(gbk);
    file.Finish();
}

TBill ParseBillZip(std::string_view zip, const TZipLimits& limits) {
    TBill bill;
    std::optional<TCsvFile> file;
    std::string current;
    bool details = false;
    bool summary = false;
    ReadZipEntries(zip, limits, [&](const std::string& name, std::string_view chunk, bool last) {
        if (name != current) {
            current = name;
            file.reset();
            const bool is_summary = name.find("汇总") != std::string::npos;
            if (name.ends_with(".csv") && (is_summary || name.find("业务明细") != std::string::npos)) {
                if ((is_summary ? summary : details)) {
                    throw EAliPayError("the bill archive holds two " + std::string(is_summary ? "summary" : "details") +
                                       " files");
                }
                (is_summary ? summary : details) = true;
                file.emplace(is_summary, name, bill);
            }
        }
        if (!file) {
            return; // another file of the archive
        }
        if (last) {
            file->Finish();
            file.reset();
        } else {
            file->Feed(chunk);
        }
    });
    if (!details || !summary) {
        throw EAliPayError(std::string("the bill archive holds no ") + (details ? "业务明细(汇总)" : "业务明细") +
                           " CSV file");
    }
    return bill;
}

TBillText TBill::Add(std::string_view text) {
    if (text.size() > kBlockBytes) {
        throw EAliPayError("a text of the bill is longer than 1 MiB");
    }
    if (blocks_.empty() || used_ + text.size() > kBlockBytes) {
        if (blocks_.size() >= std::numeric_limits<std::uint32_t>::max() / kBlockBytes) {
            throw EAliPayError("the bill's texts pass 4 GiB");
        }
        blocks_.push_back(std::make_unique<char[]>(kBlockBytes));
        used_ = 0;
    }
    const TBillText kept{static_cast<std::uint32_t>((blocks_.size() - 1) * kBlockBytes + used_),
                         static_cast<std::uint32_t>(text.size())};
    std::copy(text.begin(), text.end(), blocks_.back().get() + used_);
    used_ += text.size();
    return kept;
}

std::string BillCsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

std::optional<TCents> ParseSignedAmount(std::string_view text) {
    const bool negative = text.starts_with('-');
    if (negative) {
        text.remove_prefix(1);
    }
    const std::optional<TCents> cents = ParseAmount(text);
    if (!cents) {
        return std::nullopt;
    }
    return negative ? -*cents : *cents;
}

std::string FormatSignedAmount(TCents cents) {
    return cents < 0 ? "-" + FormatAmount(-cents) : FormatAmount(cents);
}

std::optional<std::int64_t> ParseBeijingTime(std::string_view text) {
    // yyyy-MM-dd HH:mm:ss
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':') {
        return std::nullopt;
    }
    auto number = [&](std::size_t at, std::size_t length) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                return std::nullopt;
            }
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok()) {
        return std::nullopt;
    }
    const auto days = std::chrono::sys_days(date).time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(days).count() + *hour * 3600 + *minute * 60 + *second -
           8 * 3600;
}

std::string FormatBeijingTime(std::int64_t seconds) {
    const std::int64_t local = seconds + 8 * 3600;
    const std::int64_t day_seconds = ((local % 86400) + 86400) % 86400;
    const auto days = std::chrono::sys_days(std::chrono::days((local - day_seconds) / 86400));
    const std::chrono::year_month_day date(days);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(day_seconds / 3600), static_cast<int>(day_seconds / 60 % 60),
                  static_cast<int>(day_seconds % 60));
    return text;
}

} // namespace f2fpay
