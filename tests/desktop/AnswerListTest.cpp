// The answer field lists of the two query tabs, built from the memo text with no network:
// success and error rows, row kinds, first-element blocks and their failures, repeats and
// memos that are blank or not JSON.
#include "AnswerLists.h"
#include "DeskFixture.h"

namespace f2fpay::desk::testing {
namespace {

struct ListCase {
    const char* title;
    bool trade;       // the trade-query tab; else the refund-query tab
    const char* memo; // the answer text
    Rows rows;
    std::vector<QString> messages;
};

const char* kTradeSuccess = R"({"alipay_trade_query_response":{"code":"10000","msg":"Success",)"
                            R"("trade_no":"2024013122001412340501234567","out_trade_no":"20240131235959123",)"
                            R"("buyer_logon_id":"159****5620","trade_status":"TRADE_SUCCESS","total_amount":"88.88",)"
                            R"("trans_currency":"","buyer_pay_amount":88.88,"point_amount":0,"invoice_amount":null,)"
                            R"("send_pay_date":"2024-01-31 23:59:59","store_id":"NJ_001",)"
                            R"("fund_bill_list":[{"fund_channel":"ALIPAYACCOUNT","amount":"80.00"},)"
                            R"({"fund_channel":"PCREDIT","amount":"8.88","real_amount":"8.88"}],)"
                            R"("store_name":"南京店","buyer_user_id":"2088101117955611","discount_amount":"0.00",)"
                            R"("subject":"Iphone6 16G","alipay_sub_merchant_id":""},"sign":"abc"})";

std::vector<ListCase> Cases() {
    return {
        {"empty object: the four code rows, empty",
         true,
         "{}",
         {{"网关返回码", ""}, {"网关返回码描述", ""}, {"业务返回码", ""}, {"业务返回码描述", ""}},
         {}},
        {"error answer: the four code rows, then the request fields it echoes",
         false,
         R"({"alipay_trade_fastpay_refund_query_response":{"code":"40004","msg":"Business Failed",)"
         R"("sub_code":"ACQ.TRADE_NOT_EXIST","sub_msg":"交易不存在","trade_no":"2024","refund_amount":"1.00"}})",
         {{"网关返回码", "40004"},
          {"网关返回码描述", "Business Failed"},
          {"业务返回码", "ACQ.TRADE_NOT_EXIST"},
          {"业务返回码描述", "交易不存在"},
          {"支付宝交易号", "2024"},
          {"本次退款金额", "1.00"}},
         {}},
        {"trade query of an unknown trade: its echo of out_trade_no and the zero amounts",
         true,
         R"({"alipay_trade_query_response":{"code":"40004","msg":"Business Failed","sub_code":"ACQ.TRADE_NOT_EXIST",)"
         R"("sub_msg":"交易不存在","buyer_pay_amount":"0.00","invoice_amount":"0.00","out_trade_no":"T1",)"
         R"("point_amount":"0.00","receipt_amount":"0.00"}})",
         {{"网关返回码", "40004"},
          {"网关返回码描述", "Business Failed"},
          {"业务返回码", "ACQ.TRADE_NOT_EXIST"},
          {"业务返回码描述", "交易不存在"},
          {"商家订单号", "T1"},
          {"买家实付金额", "0.00"},
          {"积分支付的金额", "0.00"},
          {"可开具发票的金额", "0.00"},
          {"商户账户能够实际收到的金额", "0.00"}},
         {}},
        {"trade query success with only code and msg: the six always rows stand empty",
         true,
         R"({"alipay_trade_query_response":{"code":"10000","msg":"Success"}})",
         {{"网关返回码", "10000"},
          {"网关返回码描述", "Success"},
          {"支付宝交易号", ""},
          {"商家订单号", ""},
          {"买家支付宝账号", ""},
          {"交易状态", ""},
          {"订单金额", ""},
          {"买家在支付宝的用户id", ""}},
         {}},
        {"refund query success with only code and msg: the gateway rows only",
         false,
         R"({"alipay_trade_fastpay_refund_query_response":{"code":"10000","msg":"Success"}})",
         {{"网关返回码", "10000"}, {"网关返回码描述", "Success"}},
         {}},
        {"trade query: filled rows skip empty members, numbers shown plainly, the first element only",
         true,
         kTradeSuccess,
         {{"网关返回码", "10000"},
          {"网关返回码描述", "Success"},
          {"支付宝交易号", "2024013122001412340501234567"},
          {"商家订单号", "20240131235959123"},
          {"买家支付宝账号", "159****5620"},
          {"交易状态", "TRADE_SUCCESS"},
          {"订单金额", "88.88"},
          {"买家实付金额", "88.88"},
          {"积分支付的金额", "0"},
          {"本次交易打款给卖家的时间", "2024-01-31 23:59:59"},
          {"商户门店编号", "NJ_001"},
          {"交易使用的资金渠道", "ALIPAYACCOUNT"},
          {"该支付工具类型所使用的金额", "80.00"},
          {"请求交易支付中的商户店铺的名称", "南京店"},
          {"买家在支付宝的用户id", "2088101117955611"},
          {"平台优惠金额", "0.00"},
          {"订单标题", "Iphone6 16G"}},
         {}},
        {"trade query: an empty fund_bill_list stops the list where the block stands",
         true,
         R"({"alipay_trade_query_response":{"code":"10000","msg":"Success","trade_no":"T1",)"
         R"("terminal_id":"POS1","fund_bill_list":[],"store_name":"南京店","buyer_user_id":"2088"}})",
         {{"网关返回码", "10000"},
          {"网关返回码描述", "Success"},
          {"支付宝交易号", "T1"},
          {"商家订单号", ""},
          {"买家支付宝账号", ""},
          {"交易状态", ""},
          {"订单金额", ""},
          {"商户机具终端编号", "POS1"}},
         {"添加支付信息失败！"}},
        {"trade query: a fund_bill_list that holds no object stops the list too",
         true,
         R"({"alipay_trade_query_response":{"code":"10000","fund_bill_list":"ALIPAYACCOUNT","buyer_user_id":"2088"}})",
         {{"网关返回码", "10000"},
          {"网关返回码描述", ""},
          {"支付宝交易号", ""},
          {"商家订单号", ""},
          {"买家支付宝账号", ""},
          {"交易状态", ""},
          {"订单金额", ""}},
         {"添加支付信息失败！"}},
        {"refund query: royalty block reads the element's own refund_amount; detail block with two elements",
         false,
         R"({"alipay_trade_fastpay_refund_query_response":{"code":"10000","msg":"Success","trade_no":"T2",)"
         R"("out_trade_no":"O2","out_request_no":"R2","total_amount":"100.00","refund_amount":"12.00",)"
         R"("refund_royaltys":[{"refund_amount":"2.00","result_code":"SUCCESS","trans_in":"2088111"}],)"
         R"("gmt_refund_pay":"2024-02-01 10:00:00","refund_detail_item_list":[{"fund_channel":"ALIPAYACCOUNT",)"
         R"("amount":"12.00","fund_type":"DEBIT_CARD"},{"fund_channel":"PCREDIT","amount":"1.00"}],)"
         R"("send_back_fee":"12.00","present_refund_buyer_amount":"12.00"}})",
         {{"网关返回码", "10000"},
          {"网关返回码描述", "Success"},
          {"支付宝交易号", "T2"},
          {"商家订单号", "O2"},
          {"退款标识号", "R2"},
          {"订单支付总金额", "100.00"},
          {"本次退款金额", "12.00"},
          {"退分账金额", "2.00"},
          {"退分账结果码", "SUCCESS"},
          {"转入人支付宝账号对应用户ID", "2088111"},
          {"退款时间", "2024-02-01 10:00:00"},
          {"交易使用的资金渠道", "ALIPAYACCOUNT"},
          {"该支付工具类型所使用的金额", "12.00"},
          {"渠道所使用的资金类型", "DEBIT_CARD"},
          {"本次商户实际退回金额", "12.00"},
          {"本次退款金额中买家退款金额", "12.00"}},
         {}},
        {"refund query: an empty refund_royaltys stops the list at its block",
         false,
         R"({"alipay_trade_fastpay_refund_query_response":{"code":"10000","msg":"Success","refund_amount":"1.00",)"
         R"("refund_royaltys":[],"gmt_refund_pay":"2024-02-01 10:00:00"}})",
         {{"网关返回码", "10000"}, {"网关返回码描述", "Success"}, {"本次退款金额", "1.00"}},
         {"添加支付信息失败！"}},
        {"refund query: an empty refund_detail_item_list stops the list at its block",
         false,
         R"({"alipay_trade_fastpay_refund_query_response":{"code":"10000","msg":"Success",)"
         R"("gmt_refund_pay":"2024-02-01 10:00:00","refund_detail_item_list":[],"send_back_fee":"1.00"}})",
         {{"网关返回码", "10000"}, {"网关返回码描述", "Success"}, {"退款时间", "2024-02-01 10:00:00"}},
         {"添加支付信息失败！"}},
    };
}

struct TabOf {
    const char* memo;
    const char* list;
    const char* parse;
    const char* query;
};
TabOf Tab(bool trade) {
    return trade ? TabOf{"Memo_cx_out", "ListView_cx", "Button14", "Button2"}
                 : TabOf{"Memo_tkcx_out", "ListView_tkcx", "Button6", "Button5"};
}

using AnswerListTest = DeskTest;

TEST_F(AnswerListTest, RowsOfEachAnswer) {
    for (const ListCase& c : Cases()) {
        SCOPED_TRACE(c.title);
        const TabOf tab = Tab(c.trade);
        messages.clear();
        SetText(tab.memo, QString::fromUtf8(c.memo));
        Click(tab.parse);
        EXPECT_EQ(ListRows(tab.list), c.rows);
        EXPECT_EQ(messages, c.messages);
        // A second run gives the same rows once: the list is cleared first.
        messages.clear();
        Click(tab.parse);
        EXPECT_EQ(ListRows(tab.list), c.rows);
        EXPECT_EQ(messages, c.messages);
        EXPECT_EQ(Text(tab.memo), QString::fromUtf8(c.memo)); // the memo is never changed
    }
}

TEST_F(AnswerListTest, BlankOrNonJsonMemoKeepsTheRows) {
    for (const bool trade : {true, false}) {
        SCOPED_TRACE(trade ? "trade query" : "refund query");
        const TabOf tab = Tab(trade);
        Find<QTabWidget>("PageControl1")->setCurrentIndex(trade ? 2 : 4);
        form->activateWindow();
        QApplication::setActiveWindow(form.get());
        SetText(tab.memo, trade ? R"({"alipay_trade_query_response":{"code":"40004","msg":"Business Failed"}})"
                                : R"({"alipay_trade_fastpay_refund_query_response":{"code":"20000"}})");
        Click(tab.parse);
        const Rows before = ListRows(tab.list);
        ASSERT_EQ(before.size(), 4u);

        messages.clear();
        SetText(tab.memo, " \r\n\t \n");
        Click(tab.parse);
        EXPECT_EQ(messages, std::vector<QString>{trade ? "请先交易查询后再解析！" : "请先退款查询后再解析！"});
        EXPECT_EQ(ListRows(tab.list), before);
        EXPECT_EQ(QApplication::focusWidget(), Find<QWidget>(tab.query));

        // Not JSON (an error page): the reader's failure reaches the default error report.
        messages.clear();
        SetText(tab.memo, "<html><body>502 Bad Gateway</body></html>");
        Click(tab.parse);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(
            messages[0].startsWith("the text is not valid JSON (the JSON reader: [json.exception.parse_error.101]"))
            << messages[0].toStdString();
        EXPECT_EQ(ListRows(tab.list), before);
    }
}

// A hostile answer nested 100,000 levels deep fails to read as JSON; nothing deep is walked.
TEST(AnswerListReading, DeeplyNestedAnswerIsNotJson) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    for (const TAnswerList* list : {&TradeQueryAnswer(), &RefundQueryAnswer()}) {
        const std::string& node = OperationOf(list->operation).node;
        SCOPED_TRACE(node);
        const std::string memo = "{\"" + node + R"(":{"code":"40004","msg":)" + deep + "}}";
        EXPECT_THROW(ReadAnswerRows(*list, QString::fromStdString(memo)), nlohmann::json::parse_error);
    }
}

} // namespace
} // namespace f2fpay::desk::testing
