// One table per operation: the parameter's name, the member of the argument struct it fills,
// whether it is required and its meaning. The tables follow the order of the operation's
// parameters, so the help lists them as the client takes them.
#include "Operations.h"

#include <utility>

namespace f2fpay::cli {
namespace {

template <class Args> struct TField {
    std::string_view name;
    std::string Args::*member;
    ERequired required;
    std::string_view meaning;
};

// The name is the member's own name, so a table cannot send a value to the wrong member.
#define F2FPAY_FIELD(Args, member, required, meaning)                                                                  \
    TField<Args> {                                                                                                     \
#member, &Args::member, ERequired::required, meaning                                                           \
    }

// The values of query, cancel, close and fastpay_refund_query, which the client takes as
// positional texts; each operation's table names the members it uses.
struct TTradeArgs {
    std::string timestamp;
    std::string out_trade_no;
    std::string trade_no;
    std::string out_request_no;
    std::string operator_id;
    std::string org_pid;
};

template <class Args> using TFields = std::vector<TField<Args>>;

template <class Args> TFields<Args> Join(std::initializer_list<TFields<Args>> parts) {
    TFields<Args> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The goods line shared by pay, precreate and refund.
template <class Args> TFields<Args> GoodsFields() {
    return {
        F2FPAY_FIELD(Args, goods_id, GoodsGroup, "goods number"),
        F2FPAY_FIELD(Args, goods_name, GoodsGroup, "goods name"),
        F2FPAY_FIELD(Args, quantity, GoodsGroup, "goods quantity"),
        F2FPAY_FIELD(Args, price, GoodsGroup, "goods unit price"),
        F2FPAY_FIELD(Args, goods_category, No, "goods category"),
        F2FPAY_FIELD(Args, categories_tree, No, "goods category tree"),
        F2FPAY_FIELD(Args, goods_body, No, "goods description"),
        F2FPAY_FIELD(Args, show_url, No, "display address of the goods"),
    };
}

template <class Args> TFields<Args> TerminalFields() {
    return {
        F2FPAY_FIELD(Args, operator_id, No, "operator number"),
        F2FPAY_FIELD(Args, store_id, No, "store number"),
        F2FPAY_FIELD(Args, terminal_id, No, "terminal number"),
    };
}

// The trade named by its merchant order number, its gateway trade number or both.
template <class Args> TFields<Args> TradeFields() {
    return {
        F2FPAY_FIELD(Args, out_trade_no, OrTradeNo, "merchant order number of the trade"),
        F2FPAY_FIELD(Args, trade_no, OrOutTradeNo, "gateway trade number of the trade"),
    };
}

TFields<TPayArgs> PayFields() {
    using A = TPayArgs;
    return Join<A>({
        {
            F2FPAY_FIELD(A, out_trade_no, Yes, "merchant order number (default: a new one, yyyymmddHHnnsszzz)"),
            F2FPAY_FIELD(A, auth_code, Yes, "the buyer's payment code"),
            F2FPAY_FIELD(A, subject, Yes, "order title"),
            F2FPAY_FIELD(A, total_amount, Yes, "order total amount"),
            F2FPAY_FIELD(A, product_code, No, "sales product code"),
            F2FPAY_FIELD(A, buyer_id, No, "the buyer's account id at the gateway"),
            F2FPAY_FIELD(A, seller_id, No, "the merchant's account id at the gateway"),
            F2FPAY_FIELD(A, trans_currency, No, "currency in which the order is priced"),
            F2FPAY_FIELD(A, settle_currency, No, "settlement currency"),
            F2FPAY_FIELD(A, discountable_amount, No, "amount open to discounts"),
            F2FPAY_FIELD(A, body, No, "order description"),
        },
        GoodsFields<A>(),
        TerminalFields<A>(),
        {F2FPAY_FIELD(A, timeout_express, No, "latest time by which the buyer must pay")},
    });
}

TFields<TPrecreateArgs> PrecreateFields() {
    using A = TPrecreateArgs;
    return Join<A>({
        {
            F2FPAY_FIELD(A, out_trade_no, Yes, "merchant order number (default: a new one, yyyymmddHHnnsszzz)"),
            F2FPAY_FIELD(A, total_amount, Yes, "order total amount"),
            F2FPAY_FIELD(A, subject, Yes, "order title"),
            F2FPAY_FIELD(A, seller_id, No, "the merchant's account id at the gateway"),
            F2FPAY_FIELD(A, discountable_amount, No, "amount open to discounts"),
            F2FPAY_FIELD(A, body, No, "order description"),
        },
        GoodsFields<A>(),
        TerminalFields<A>(),
        {
            F2FPAY_FIELD(A, timeout_express, No, "latest time by which the buyer must pay"),
            F2FPAY_FIELD(A, merchant_order_no, No, "the merchant's source order number"),
            F2FPAY_FIELD(A, qr_code_timeout_express, No, "latest time by which the QR code must be paid"),
        },
    });
}

TFields<TRefundArgs> RefundFields() {
    using A = TRefundArgs;
    return Join<A>({
        TradeFields<A>(),
        {
            F2FPAY_FIELD(A, refund_amount, Yes, "amount to refund"),
            F2FPAY_FIELD(A, out_request_no, No, "refund request number, this refund's identifier within the trade"),
            F2FPAY_FIELD(A, refund_currency, No, "refund currency"),
            F2FPAY_FIELD(A, refund_reason, No, "reason for the refund"),
        },
        TerminalFields<A>(),
        GoodsFields<A>(),
        {
            F2FPAY_FIELD(A, royalty_type, No, "royalty type"),
            F2FPAY_FIELD(A, trans_out, No, "paying account of the royalty"),
            F2FPAY_FIELD(A, trans_out_type, No, "type of the paying account"),
            F2FPAY_FIELD(A, trans_in, No, "receiving account of the royalty"),
            F2FPAY_FIELD(A, trans_in_type, No, "type of the receiving account"),
            F2FPAY_FIELD(A, amount, No, "royalty amount"),
            F2FPAY_FIELD(A, amount_percentage, No, "royalty percentage"),
            F2FPAY_FIELD(A, desc, No, "royalty description"),
        },
    });
}

TFields<TTradeArgs> CloseFields() {
    return Join<TTradeArgs>(
        {TradeFields<TTradeArgs>(), {F2FPAY_FIELD(TTradeArgs, operator_id, No, "operator number")}});
}

TFields<TTradeArgs> RefundQueryFields() {
    using A = TTradeArgs;
    return Join<A>({
        TradeFields<A>(),
        {
            F2FPAY_FIELD(A, out_request_no, Yes, "refund request number of the refund asked about"),
            F2FPAY_FIELD(A, org_pid, No, "partner id of the acquiring institution"),
        },
    });
}

#undef F2FPAY_FIELD

template <class Args>
TOperation MakeOperation(std::string_view name, std::string_view method, std::string_view summary, TFields<Args> fields,
                         std::function<bool(TAliPay&, const Args&)> call) {
    TOperation operation;
    operation.name = name;
    operation.method = method;
    operation.summary = summary;
    for (const auto& field : fields) {
        operation.params.push_back({field.name, field.required, field.meaning});
    }
    operation.run = [fields = std::move(fields), call = std::move(call)](TAliPay& client, const std::string& timestamp,
                                                                         const TParamValues& values) {
        Args args{};
        args.timestamp = timestamp;
        for (const auto& field : fields) {
            if (const auto it = values.find(field.name); it != values.end()) {
                args.*field.member = it->second;
            }
        }
        return call(client, args);
    };
    return operation;
}

std::vector<TOperation> BuildOperations() {
    std::vector<TOperation> operations;
    operations.push_back(
        MakeOperation<TPayArgs>("pay", "alipay.trade.pay", "take a payment from the buyer's payment barcode",
                                PayFields(), [](TAliPay& client, const TPayArgs& args) { return client.Pay(args); }));
    operations.back().defaults_out_trade_no = true;
    operations.push_back(MakeOperation<TPrecreateArgs>(
        "precreate", "alipay.trade.precreate", "create an order and get the QR code the buyer scans to pay",
        PrecreateFields(), [](TAliPay& client, const TPrecreateArgs& args) { return client.precreate(args); }));
    operations.back().defaults_out_trade_no = true;
    operations.push_back(MakeOperation<TTradeArgs>(
        "query", "alipay.trade.query", "read the state of a trade", TradeFields<TTradeArgs>(),
        [](TAliPay& client, const TTradeArgs& a) { return client.query(a.timestamp, a.out_trade_no, a.trade_no); }));
    operations.push_back(
        MakeOperation<TRefundArgs>("refund", "alipay.trade.refund", "refund an amount of a paid trade", RefundFields(),
                                   [](TAliPay& client, const TRefundArgs& args) { return client.refund(args); }));
    operations.push_back(MakeOperation<TTradeArgs>(
        "fastpay_refund_query", "alipay.trade.fastpay.refund.query", "read the state of one refund request",
        RefundQueryFields(), [](TAliPay& client, const TTradeArgs& a) {
            return client.fastpay_refund_query(a.timestamp, a.out_trade_no, a.trade_no, a.out_request_no, a.org_pid);
        }));
    operations.push_back(MakeOperation<TTradeArgs>(
        "cancel", "alipay.trade.cancel", "cancel a trade", TradeFields<TTradeArgs>(),
        [](TAliPay& client, const TTradeArgs& a) { return client.cancel(a.timestamp, a.out_trade_no, a.trade_no); }));
    operations.push_back(MakeOperation<TTradeArgs>(
        "close", "alipay.trade.close", "close a trade", CloseFields(), [](TAliPay& client, const TTradeArgs& a) {
            return client.close(a.timestamp, a.out_trade_no, a.trade_no, a.operator_id);
        }));
    return operations;
}

} // namespace

const TParamInfo* TOperation::FindParam(std::string_view param) const {
    for (const auto& info : params) {
        if (info.name == param) {
            return &info;
        }
    }
    return nullptr;
}

const std::vector<TOperation>& Operations() {
    static const std::vector<TOperation> operations = BuildOperations();
    return operations;
}

const TOperation* FindOperation(std::string_view name) {
    for (const auto& operation : Operations()) {
        if (operation.name == name) {
            return &operation;
        }
    }
    return nullptr;
}

} // namespace f2fpay::cli
