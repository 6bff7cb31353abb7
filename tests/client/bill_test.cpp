// The bill archive: a fixture written from the documents' layout (comment lines, GBK, a quoted
// field holding a comma, a refund row) parsed exactly; broken and cut-short files refused with
// their line named; a cut-short archive and one that inflates past the cap refused.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bill.h"
#include "BillZip.h"
#include "Catalogue.h"
#include "Charset.h"
#include "Error.h"

namespace f2fpay {
namespace {

// As the documents show a details file: half-width parentheses in the header, fields padded
// with spaces and a tab, CRLF line ends, a trailing comma after the last column.
const std::string kDetails =
    "#支付宝业务明细查询\r\n"
    "#账号:[20881234567890156]\r\n"
    "#起始日期:[2020年07月22日 00:00:00]   终止日期:[2020年07月23日 00:00:00]\r\n"
    "#-----------------------------------------业务明细列表----------------------------------------\r\n"
    "支付宝交易号,商户订单号,业务类型,商品名称,创建时间,完成时间,门店编号,门店名称,操作员,终端号,对方账户,"
    "订单金额(元),商家实收(元),支付宝红包(元),集分宝(元),支付宝优惠(元),商家优惠(元),券核销金额(元),券名称,"
    "商家红包消费金额(元),卡消费金额(元),退款批次号/请求号,服务费(元),分润(元),备注\r\n"
    "2020072222001404491000012345 ,411735202007221613 ,交易 ,\"可乐,大瓶\",2020-07-22 16:13:11,"
    "2020-07-22 16:14:24,S01 ,一店 ,op7 ,\tT9 ,**佳(yan***@163.com) ,1.00,0.96,0.04,0.00,0.00,0.00,0.00,"
    "红包,0.00 ,0.00, ,-0.01,0.00,\r\n"
    "2020072222001404491000012345 ,411735202007221613 ,退款 ,\"可乐,大瓶\",2020-07-22 16:13:11,"
    "2020-07-22 18:00:00,S01 ,一店 ,op7 ,T9 ,**佳(yan***@163.com) ,-0.50,-0.50,0.00,0.00,0.00,0.00,0.00,"
    ",0.00 ,0.00,R1 ,0.00,0.00,顾客退回\r\n"
    "#-----------------------------------------业务明细列表结束------------------------------------\r\n"
    "#导出时间:[2020年07月23日 09:12:10]\r\n";

const std::string kSummary = "#支付宝业务汇总查询\r\n"
                             "#账号:[20881234567890156]\r\n"
                             "#-----------------------------------------业务汇总列表-------------\r\n"
                             "门店编号,门店名称,交易订单总笔数,退款订单总笔数,已核销等级券总笔数,订单金额（元）,"
                             "商家实收（元）,支付宝优惠（元）,商家优惠（元）,卡消费金额（元）,服务费（元）,"
                             "分润（元）,实收净额（元）\r\n"
                             "S01,一店,1,1,0,0.50,0.46,0.00,0.00,0.00,-0.01,0.00,0.45\r\n"
                             "合计,,1,1,0,0.50,0.46,0.00,0.00,0.00,-0.01,0.00,0.45\r\n"
                             "#-----------------------------------------业务汇总列表结束---------\r\n";

std::string Archive(const std::string& details, const std::string& summary) {
    return WriteZip({{"20881234567890156_20200722_业务明细.csv", Utf8ToGbk(details)},
                     {"20881234567890156_20200722_业务明细(汇总).csv", Utf8ToGbk(summary)}});
}

TEST(BillTest, TheDocumentsLayoutParsesExactly) {
    const TBill bill = ParseBillZip(Archive(kDetails, kSummary));
    EXPECT_EQ(bill.account, "20881234567890156");
    EXPECT_EQ(bill.period_from, "2020年07月22日 00:00:00");
    EXPECT_EQ(bill.period_to, "2020年07月23日 00:00:00");
    ASSERT_EQ(bill.rows.size(), 2u);
    const TBillRow& pay = bill.rows[0];
    EXPECT_EQ(bill.Text(pay.trade_no), "2020072222001404491000012345");
    EXPECT_EQ(bill.Text(pay.out_trade_no), "411735202007221613");
    EXPECT_EQ(pay.kind, TBillKind::Trade);
    EXPECT_EQ(bill.Text(pay.subject), "可乐,大瓶");
    EXPECT_EQ(FormatBeijingTime(pay.created), "2020-07-22 16:13:11");
    EXPECT_EQ(pay.finished, *ParseBeijingTime("2020-07-22 16:14:24"));
    EXPECT_EQ(pay.finished, 1595405664); // 08:14:24 UTC
    EXPECT_EQ(bill.Text(pay.store_id), "S01");
    EXPECT_EQ(bill.Text(pay.store_name), "一店");
    EXPECT_EQ(bill.Text(pay.operator_id), "op7");
    EXPECT_EQ(bill.Text(pay.terminal_id), "T9");
    EXPECT_EQ(bill.Text(pay.buyer), "**佳(yan***@163.com)");
    EXPECT_EQ(pay.total, 100);
    EXPECT_EQ(pay.received, 96);
    EXPECT_EQ(pay.red_packet, 4);
    EXPECT_EQ(bill.Text(pay.voucher_name), "红包");
    EXPECT_EQ(bill.Text(pay.out_request_no), "");
    EXPECT_EQ(pay.service_fee, -1);
    EXPECT_EQ(bill.Text(pay.memo), "");

    const TBillRow& refund = bill.rows[1];
    EXPECT_EQ(refund.kind, TBillKind::Refund);
    EXPECT_EQ(refund.total, -50);
    EXPECT_EQ(refund.received, -50);
    EXPECT_EQ(bill.Text(refund.out_request_no), "R1");
    EXPECT_EQ(bill.Text(refund.memo), "顾客退回");

    ASSERT_EQ(bill.summary.size(), 2u);
    EXPECT_EQ(bill.Text(bill.summary[1].store_id), "合计");
    EXPECT_EQ(bill.summary[1].trade_count, 1);
    EXPECT_EQ(bill.summary[1].refund_count, 1);
    EXPECT_EQ(bill.summary[1].received, 46);
    EXPECT_EQ(bill.summary[1].net, 45);
}

// One line of the details replaced, or the file cut: refused, naming the file and the line.
TEST(BillTest, BrokenFilesAreRefusedNamingTheLine) {
    const auto replace = [](std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    const std::string end_line = "#-----------------------------------------业务明细列表结束";
    struct Case {
        std::string name;
        std::string details;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"cut short", kDetails.substr(0, kDetails.find(end_line)), "line 7: cut short: the table has no end line"},
        {"cut mid-row", kDetails.substr(0, kDetails.find("退款 ,") + 4), "line 7: 3 fields where the header has 25"},
        {"amount", replace(kDetails, "-0.50,-0.50", "-0.50,0.5x"), "line 7: 商家实收（元） \"0.5x\" is not an amount"},
        {"kind", replace(kDetails, "退款 ,", "退货 ,"), "line 7: 业务类型 \"退货\" is neither 交易 nor 退款"},
        {"time", replace(kDetails, "2020-07-22 18:00:00", "2020-07-22 24:00:00"), "line 7: 完成时间"},
        {"quote", replace(kDetails, "\"可乐,大瓶\"", "\"可乐,大瓶"), "line 6: a quoted field is not closed"},
        {"column", replace(kDetails, "商户订单号,", "订单号,"), "line 5: the header has no column 商户订单号"},
        {"row after", kDetails + "1,2,交易\r\n", "line 10: a table row after the end of the table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            ParseBillZip(Archive(c.details, kSummary));
            ADD_FAILURE() << "parsed";
        } catch (const EAliPayError& e) {
            EXPECT_NE(std::string(e.what()).find("20881234567890156_20200722_业务明细.csv"), std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(BillTest, BytesThatAreNotGbkAreRefused) {
    TBill bill;
    const std::string gbk = Utf8ToGbk(kDetails).replace(Utf8ToGbk(kDetails).find("op7"), 3, "\x81\x20\x81");
    try {
        ParseBillCsv(gbk, false, "d.csv", bill);
        ADD_FAILURE() << "parsed";
    } catch (const EAliPayError& e) {
        EXPECT_STREQ(e.what(), "bill file d.csv, line 6: not GBK text");
    }
}

TEST(BillTest, ACutShortArchiveIsRefused) {
    const std::string zip = Archive(kDetails, kSummary);
    for (const std::size_t keep : {zip.size() - 10, zip.size() / 2, std::size_t{30}}) {
        SCOPED_TRACE(keep);
        try {
            ParseBillZip(zip.substr(0, keep));
            ADD_FAILURE() << "parsed";
        } catch (const EAliPayError& e) {
            EXPECT_NE(std::string(e.what()).find("is not a zip archive or is cut short"), std::string::npos)
                << e.what();
        }
    }
}

// 64 MiB of one byte deflate to some 64 KiB: past a 16 MiB cap it is refused. The entry's
// stated size is checked before anything is inflated; an archive that misstates it is stopped
// by the count of inflated bytes (and by libzip's own check of the size).
TEST(BillTest, AnArchiveThatInflatesPastTheCapIsRefused) {
    const std::string bomb = WriteZip({{"x_业务明细.csv", std::string(64 << 20, ',')}});
    EXPECT_LT(bomb.size(), 1u << 20);
    const TZipLimits limits{.max_entries = 4, .max_inflated = 16 << 20};
    try {
        ParseBillZip(bomb, limits);
        ADD_FAILURE() << "parsed";
    } catch (const EAliPayError& e) {
        EXPECT_NE(std::string(e.what()).find("past the cap of 16777216"), std::string::npos) << e.what();
    }
    std::size_t inflated = 0;
    EXPECT_THROW(ReadZipEntries(bomb, limits,
                                [&](const std::string&, std::string_view chunk, bool) { inflated += chunk.size(); }),
                 EAliPayError);
    EXPECT_EQ(inflated, 0u); // refused at its stated size, before a byte was inflated
}

TEST(BillTest, TheMethodChecksItsTwoParameters) {
    const TOperation& bill = OperationOf(TOperationId::Bill);
    EXPECT_EQ(bill.method, "alipay.data.dataservice.bill.downloadurl.query");
    EXPECT_EQ(bill.node, "alipay_data_dataservice_bill_downloadurl_query_response");
    struct Case {
        std::string type, date, message;
    };
    const std::vector<Case> cases = {
        {"trade", "2016-04-05", ""},
        {"signcustomer", "2016-04", ""},
        {"", "2016-04-05", "bill_type(账单类型)为空"},
        {"trade", "", "bill_date(账单时间)为空"},
        {"fund", "2016-04-05", "bill_type(账单类型)格式错误，应为trade或signcustomer"},
        {"trade", "2016-4-5", "bill_date(账单时间)格式错误，应为yyyy-MM-dd或yyyy-MM"},
        {"trade", "2016-13", "bill_date(账单时间)格式错误，应为yyyy-MM-dd或yyyy-MM"},
        {"trade", "2016-04-00", "bill_date(账单时间)格式错误，应为yyyy-MM-dd或yyyy-MM"},
        {"trade", "20160405", "bill_date(账单时间)格式错误，应为yyyy-MM-dd或yyyy-MM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + " " + c.date);
        const TBillArgs args{.timestamp = "2016-04-06 10:00:00", .bill_type = c.type, .bill_date = c.date};
        std::string message;
        try {
            CheckArguments(bill, args.timestamp,
                           [&](const TParam& param) -> const std::string& { return ArgumentOf(args, param); });
        } catch (const EAliPayError& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message);
    }
}

TEST(BillTest, SignedAmountsAndBeijingTimes) {
    EXPECT_EQ(ParseSignedAmount("-0.01"), -1);
    EXPECT_EQ(ParseSignedAmount("12.30"), 1230);
    EXPECT_EQ(ParseSignedAmount("+1"), std::nullopt);
    EXPECT_EQ(ParseSignedAmount("--1"), std::nullopt);
    EXPECT_EQ(FormatSignedAmount(-5), "-0.05");
    EXPECT_EQ(ParseBeijingTime("2020-02-30 00:00:00"), std::nullopt);
    EXPECT_EQ(ParseBeijingTime("1970-01-01 08:00:00"), 0);
    EXPECT_EQ(FormatBeijingTime(-1), "1970-01-01 07:59:59");
}

} // namespace
} // namespace f2fpay
