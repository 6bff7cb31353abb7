#include "AnswerLists.h"

#include <stdexcept>

#include "AnswerReader.h"

namespace f2fpay::desk {
namespace {

const TJson& EmptyObject() {
    static const TJson empty = TJson::object();
    return empty;
}

// The object that a first-element block reads its rows from: the member's text less its
// first and last character (the array's brackets), read as the first element.
TJson FirstElement(const TJson& node, const char* member) {
    const auto found = node.find(member);
    if (found != node.end() && found->is_array()) {
        if (found->empty() || !found->front().is_object())
            throw std::runtime_error("no object in the array");
        return found->front();
    }
    const std::string text = MemberAsText(node, member);
    TJson element = ParseBoundedJson<TJson>(text.substr(1, text.size() - 2));
    if (!element.is_object())
        throw std::runtime_error("no object in the array");
    return element;
}

void AddRows(const std::vector<TAnswerRow>& table, const TJson& node, TAnswerRows& out) {
    for (const TAnswerRow& row : table) {
        const std::string value = MemberAsText(node, row.member);
        switch (row.kind) {
        case TRowKind::Always:
            out.rows.emplace_back(QString::fromUtf8(row.label), QString::fromStdString(value));
            break;
        case TRowKind::Filled:
            if (!value.empty())
                out.rows.emplace_back(QString::fromUtf8(row.label), QString::fromStdString(value));
            break;
        case TRowKind::Block:
            if (!value.empty())
                AddRows(row.block, FirstElement(node, row.member), out);
            break;
        }
    }
}

// The fields of the request that an error answer writes again (out_trade_no, zero amounts):
// the rows of the list whose member the answer carries, blocks left out.
void AddEchoedRows(const std::vector<TAnswerRow>& table, const TJson& node, TAnswerRows& out) {
    for (const TAnswerRow& row : table) {
        if (const std::string value = MemberAsText(node, row.member); row.kind != TRowKind::Block && !value.empty())
            out.rows.emplace_back(QString::fromUtf8(row.label), QString::fromStdString(value));
    }
}

} // namespace

const TJson& TAnswerNode(const TJson& document, std::string_view node) {
    if (!document.is_object())
        return EmptyObject();
    const auto found = document.find(node);
    return found != document.end() && found->is_object() ? *found : EmptyObject();
}

TAnswerRows ReadAnswerRows(const TAnswerList& list, const QString& memo) {
    const TJson document = ParseBoundedJson<TJson>(memo.toStdString());
    const TJson& node = TAnswerNode(document, OperationOf(list.operation).node);
    TAnswerRows out;
    try {
        const std::string code = MemberAsText(node, "code");
        out.rows.emplace_back(QStringLiteral("网关返回码"), QString::fromStdString(code));
        out.rows.emplace_back(QStringLiteral("网关返回码描述"), QString::fromStdString(MemberAsText(node, "msg")));
        if (code != "10000") {
            out.rows.emplace_back(QStringLiteral("业务返回码"), QString::fromStdString(MemberAsText(node, "sub_code")));
            out.rows.emplace_back(QStringLiteral("业务返回码描述"),
                                  QString::fromStdString(MemberAsText(node, "sub_msg")));
            AddEchoedRows(list.success_rows, node, out);
            return out;
        }
        AddRows(list.success_rows, node, out);
    } catch (const std::exception&) {
        out.failed = true;
    }
    return out;
}

const TAnswerList& TradeQueryAnswer() {
    using K = TRowKind;
    static const TAnswerList list{
        TOperationId::Query,
        "请先交易查询后再解析！",
        {
            {"支付宝交易号", "trade_no"},
            {"商家订单号", "out_trade_no"},
            {"买家支付宝账号", "buyer_logon_id"},
            {"交易状态", "trade_status"},
            {"订单金额", "total_amount"},
            {"标价币种", "trans_currency", K::Filled},
            {"结算币种", "settle_currency", K::Filled},
            {"结算币种订单金额", "settle_amount", K::Filled},
            {"订单支付币种", "pay_currency", K::Filled},
            {"支付币种订单金额", "pay_amount", K::Filled},
            {"结算币种兑换标价币种汇率", "settle_trans_rate", K::Filled},
            {"标价币种兑换支付币种汇率", "trans_pay_rate", K::Filled},
            {"买家实付金额", "buyer_pay_amount", K::Filled},
            {"积分支付的金额", "point_amount", K::Filled},
            {"可开具发票的金额", "invoice_amount", K::Filled},
            {"本次交易打款给卖家的时间", "send_pay_date", K::Filled},
            {"商户账户能够实际收到的金额", "receipt_amount", K::Filled},
            {"商户门店编号", "store_id", K::Filled},
            {"商户机具终端编号", "terminal_id", K::Filled},
            {"",
             "fund_bill_list",
             K::Block,
             {
                 {"交易使用的资金渠道", "fund_channel"},
                 {"该支付工具类型所使用的金额", "amount"},
                 {"渠道实际付款金额", "real_amount", K::Filled},
             }},
            {"请求交易支付中的商户店铺的名称", "store_name", K::Filled},
            {"买家在支付宝的用户id", "buyer_user_id"},
            {"该笔交易针对收款方的收费金额", "charge_amount", K::Filled},
            {"买家用户类型", "buyer_user_type", K::Filled},
            {"商家优惠金额", "mdiscount_amount", K::Filled},
            {"平台优惠金额", "discount_amount", K::Filled},
            {"买家名称", "buyer_user_name", K::Filled},
            {"订单标题", "subject", K::Filled},
            {"订单描述", "body", K::Filled},
            {"商户编号", "alipay_sub_merchant_id", K::Filled},
        },
    };
    return list;
}

const TAnswerList& RefundQueryAnswer() {
    using K = TRowKind;
    static const TAnswerList list{
        TOperationId::RefundQuery,
        "请先退款查询后再解析！",
        {
            {"支付宝交易号", "trade_no", K::Filled},
            {"商家订单号", "out_trade_no", K::Filled},
            {"退款标识号", "out_request_no", K::Filled},
            {"退款原因", "refund_reason", K::Filled},
            {"订单支付总金额", "total_amount", K::Filled},
            {"本次退款金额", "refund_amount", K::Filled},
            {"",
             "refund_royaltys",
             K::Block,
             {
                 {"退分账金额", "refund_amount"},
                 {"分账类型", "royalty_type", K::Filled},
                 {"退分账结果码", "result_code"},
                 {"转出人支付宝账号对应用户ID", "trans_out", K::Filled},
                 {"转出人支付宝账号", "trans_out_email", K::Filled},
                 {"转入人支付宝账号对应用户ID", "trans_in", K::Filled},
                 {"转入人支付宝账号", "trans_in_email", K::Filled},
             }},
            {"退款时间", "gmt_refund_pay", K::Filled},
            {"",
             "refund_detail_item_list",
             K::Block,
             {
                 {"交易使用的资金渠道", "fund_channel"},
                 {"该支付工具类型所使用的金额", "amount"},
                 {"渠道实际付款金额", "real_amount", K::Filled},
                 {"渠道所使用的资金类型", "fund_type", K::Filled},
             }},
            {"本次商户实际退回金额", "send_back_fee", K::Filled},
            {"本次退款针对收款方的退收费金额", "refund_charge_amount", K::Filled},
            {"退款清算编号", "refund_settlement_id", K::Filled},
            {"本次退款金额中买家退款金额", "present_refund_buyer_amount", K::Filled},
            {"本次退款金额中平台优惠退款金额", "present_refund_discount_amount", K::Filled},
            {"本次退款金额中商家优惠退款金额", "present_refund_mdiscount_amount", K::Filled},
        },
    };
    return list;
}

} // namespace f2fpay::desk
