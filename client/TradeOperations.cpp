// The seven trade operations of TAliPay: each checks its arguments, writes its business
// parameters and runs the gateway exchange.
#include "AliPay.h"
#include "Exchange.h"
#include "RequestBuilder.h"

namespace f2fpay {
namespace {

void Require(const std::string& value, const char* message) {
    if (value.empty()) {
        throw EAliPayError(message);
    }
}

void RequireTimestamp(const std::string& timestamp) {
    Require(timestamp, "timestamp(发送请求的时间)为空");
}

void RequireTrade(const std::string& out_trade_no, const std::string& trade_no) {
    if (out_trade_no.empty() && trade_no.empty()) {
        throw EAliPayError("out_trade_no(商户订单号)或trade_no(支付宝交易号)都为空");
    }
}

struct Goods {
    const std::string& goods_id;
    const std::string& goods_name;
    const std::string& quantity;
    const std::string& price;
    const std::string& goods_category;
    const std::string& categories_tree;
    const std::string& goods_body;
    const std::string& show_url;
};

// The goods members of an operation's arguments (Pay, precreate and refund name them alike).
template <typename Args> Goods GoodsOf(const Args& a) {
    return Goods{a.goods_id,       a.goods_name,      a.quantity,   a.price,
                 a.goods_category, a.categories_tree, a.goods_body, a.show_url};
}

// The four goods group members are all empty or all present; the others never open the group.
void RequireGoodsGroup(const Goods& g) {
    if (g.goods_id.empty() && g.goods_name.empty() && g.quantity.empty() && g.price.empty()) {
        return;
    }
    Require(g.goods_id, "goods_id(商品编号)为空");
    Require(g.goods_name, "goods_name(商品名称)为空");
    Require(g.quantity, "quantity(商品数量)为空");
    Require(g.price, "price(商品单价)为空");
}

// The one-line goods_detail array, or empty when no goods are given.
std::string GoodsDetail(const Goods& g) {
    if (g.goods_id.empty()) {
        return {};
    }
    return BuildNestedArray({
        {"goods_id", g.goods_id},
        {"goods_name", g.goods_name},
        {"quantity", g.quantity},
        {"price", g.price},
        {"goods_category", g.goods_category},
        {"categories_tree", g.categories_tree},
        {"body", g.goods_body},
        {"show_url", g.show_url},
    });
}

} // namespace

bool TAliPay::query(const std::string& timestamp, const std::string& out_trade_no, const std::string& trade_no) {
    RequireTimestamp(timestamp);
    RequireTrade(out_trade_no, trade_no);
    return RunExchange({
        .timestamp = timestamp,
        .method = "alipay.trade.query",
        .biz_content = BuildBizContent({{"out_trade_no", out_trade_no}, {"trade_no", trade_no}}),
    });
}

bool TAliPay::cancel(const std::string& timestamp, const std::string& out_trade_no, const std::string& trade_no) {
    RequireTimestamp(timestamp);
    RequireTrade(out_trade_no, trade_no);
    return RunExchange({
        .timestamp = timestamp,
        .method = "alipay.trade.cancel",
        .biz_content = BuildBizContent({{"out_trade_no", out_trade_no}, {"trade_no", trade_no}}),
    });
}

bool TAliPay::close(const std::string& timestamp, const std::string& out_trade_no, const std::string& trade_no,
                    const std::string& operator_id) {
    RequireTimestamp(timestamp);
    RequireTrade(out_trade_no, trade_no);
    return RunExchange({
        .timestamp = timestamp,
        .method = "alipay.trade.close",
        .biz_content =
            BuildBizContent({{"out_trade_no", out_trade_no}, {"trade_no", trade_no}, {"operator_id", operator_id}}),
    });
}

bool TAliPay::Pay(const TPayArgs& a) {
    const Goods goods = GoodsOf(a);
    RequireTimestamp(a.timestamp);
    Require(a.out_trade_no, "out_trade_no(商户订单号)为空");
    Require(a.auth_code, "auth_code(授权码)为空");
    Require(a.subject, "subject(订单标题)为空");
    Require(a.total_amount, "total_amount(订单总金额)为空");
    RequireGoodsGroup(goods);
    return RunExchange({
        .timestamp = a.timestamp,
        .method = "alipay.trade.pay",
        .biz_content = BuildBizContent({
            {"out_trade_no", a.out_trade_no},
            {"scene", "bar_code"},
            {"auth_code", a.auth_code},
            {"product_code", a.product_code},
            {"subject", a.subject},
            {"buyer_id", a.buyer_id},
            {"seller_id", a.seller_id},
            {"total_amount", a.total_amount},
            {"trans_currency", a.trans_currency},
            {"settle_currency", a.settle_currency},
            {"discountable_amount", a.discountable_amount},
            {"body", a.body},
            {"goods_detail", GoodsDetail(goods), true},
            {"operator_id", a.operator_id},
            {"store_id", a.store_id},
            {"terminal_id", a.terminal_id},
            {"timeout_express", a.timeout_express},
        }),
    });
}

bool TAliPay::precreate(const TPrecreateArgs& a) {
    const Goods goods = GoodsOf(a);
    RequireTimestamp(a.timestamp);
    Require(a.out_trade_no, "out_trade_no(商户订单号)为空");
    Require(a.total_amount, "total_amount(订单总金额)为空");
    Require(a.subject, "subject(订单标题)为空");
    RequireGoodsGroup(goods);
    return RunExchange({
        .timestamp = a.timestamp,
        .method = "alipay.trade.precreate",
        .biz_content = BuildBizContent({
            {"out_trade_no", a.out_trade_no},
            {"seller_id", a.seller_id},
            {"total_amount", a.total_amount},
            {"discountable_amount", a.discountable_amount},
            {"subject", a.subject},
            {"body", a.body},
            {"goods_detail", GoodsDetail(goods), true},
            {"operator_id", a.operator_id},
            {"store_id", a.store_id},
            {"terminal_id", a.terminal_id},
            {"timeout_express", a.timeout_express},
            {"merchant_order_no", a.merchant_order_no},
            {"qr_code_timeout_express", a.qr_code_timeout_express},
        }),
        .escape_slashes = true,
    });
}

bool TAliPay::refund(const TRefundArgs& a) {
    const Goods goods = GoodsOf(a);
    RequireTimestamp(a.timestamp);
    RequireTrade(a.out_trade_no, a.trade_no);
    Require(a.refund_amount, "refund_amount(退款金额)为空");
    RequireGoodsGroup(goods);
    const std::string royalty = BuildNestedArray({
        {"royalty_type", a.royalty_type},
        {"trans_out", a.trans_out},
        {"trans_out_type", a.trans_out_type},
        {"trans_in", a.trans_in},
        {"trans_in_type", a.trans_in_type},
        {"amount", a.amount},
        {"amount_percentage", a.amount_percentage},
        {"desc", a.desc},
    });
    return RunExchange({
        .timestamp = a.timestamp,
        .method = "alipay.trade.refund",
        .biz_content = BuildBizContent({
            {"out_trade_no", a.out_trade_no},
            {"trade_no", a.trade_no},
            {"refund_amount", a.refund_amount},
            {"refund_currency", a.refund_currency},
            {"refund_reason", a.refund_reason},
            {"out_request_no", a.out_request_no},
            {"operator_id", a.operator_id},
            {"store_id", a.store_id},
            {"terminal_id", a.terminal_id},
            {"goods_detail", GoodsDetail(goods), true},
            {"refund_royalty_parameters", royalty, true},
        }),
    });
}

bool TAliPay::fastpay_refund_query(const std::string& timestamp, const std::string& out_trade_no,
                                   const std::string& trade_no, const std::string& out_request_no,
                                   const std::string& org_pid) {
    RequireTimestamp(timestamp);
    RequireTrade(out_trade_no, trade_no);
    Require(out_request_no, "out_request_no(退款标识号)为空");
    return RunExchange({
        .timestamp = timestamp,
        .method = "alipay.trade.fastpay.refund.query",
        .biz_content = BuildBizContent({
            {"out_trade_no", out_trade_no},
            {"trade_no", trade_no},
            {"out_request_no", out_request_no},
            {"org_pid", org_pid},
        }),
    });
}

} // namespace f2fpay
