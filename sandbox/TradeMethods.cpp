// The seven trade methods of the gateway on the sandbox's store.
#include <algorithm>
#include <functional>

#include "BizFields.h"
#include "TradeRules.h"
#include "TradeStore.h"

namespace f2fpay::sandbox {

namespace {

constexpr const char* kBuyerLogonId = "159****5620";

// The answer node of body, or of its business failure with the request fields it echoes.
TJson NodeOrBusinessError(TEcho echo, const TJson& biz, const std::function<TJson()>& body) {
    try {
        return body();
    } catch (const TBusinessError& failure) {
        return FailureNode(failure.error, echo, biz);
    }
}

[[noreturn]] void FailTradeNotExist() {
    FailBusiness("ACQ.TRADE_NOT_EXIST", "交易不存在");
}
[[noreturn]] void FailTradeStatus() {
    FailBusiness("ACQ.TRADE_STATUS_ERROR", "交易状态不合法");
}

// A buyer's payment code: 16 to 24 digits beginning with 25 to 30.
bool IsPaymentCode(const std::string& code) {
    if (code.size() < 16 || code.size() > 24 ||
        !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const int prefix = (code[0] - '0') * 10 + (code[1] - '0');
    return prefix >= 25 && prefix <= 30;
}

std::string BuyerUserId(const std::string& seed) {
    std::string digits = std::to_string(std::hash<std::string>{}(seed) % 1'000'000'000'000ULL);
    return "2088" + std::string(12 - digits.size(), '0') + digits;
}

TJson FundBill(TCents amount) {
    TJson bill = TJson::object();
    bill["fund_channel"] = "ALIPAYACCOUNT";
    bill["amount"] = FormatAmount(amount);
    return bill;
}

// The trade named by out_trade_no and trade_no; at least one of them must be given.
void RequireTradeName(const TJson& biz) {
    if (BizText(biz, "out_trade_no").empty() && BizText(biz, "trade_no").empty()) {
        FailMissing("out_trade_no或trade_no");
    }
}

// The members that the pay and query answers share.
TAnswerNode TradeMembers(const TTrade& trade) {
    const bool paid = !trade.gmt_payment.empty();
    const std::string paid_amount = FormatAmount(paid ? trade.total : 0);
    TAnswerNode node;
    node.SetFilled("buyer_logon_id", trade.buyer_logon_id)
        .SetFilled("buyer_user_id", trade.buyer_user_id)
        .Set("buyer_pay_amount", paid_amount)
        .Set("invoice_amount", paid_amount)
        .Set("out_trade_no", trade.out_trade_no)
        .Set("point_amount", "0.00")
        .Set("receipt_amount", paid_amount)
        .Set("total_amount", FormatAmount(trade.total))
        .Set("trade_no", trade.trade_no);
    if (paid) {
        node.Set("fund_bill_list", TJson::array({FundBill(trade.total)}));
    }
    return node;
}

// refund_royalty_parameters: null when missing, else an array of objects whose amounts are valid.
TJson ReadRoyalties(const TJson& biz) {
    const auto member = biz.find("refund_royalty_parameters");
    if (member == biz.end() || member->is_null()) {
        return nullptr;
    }
    if (!member->is_array() || member->size() > kMaxRoyaltiesPerRefund) {
        FailInvalid("refund_royalty_parameters");
    }
    // Only the members an answer tells again are kept, each within its bounds.
    TJson kept = TJson::array();
    for (const TJson& royalty : *member) {
        if (!royalty.is_object()) {
            FailInvalid("refund_royalty_parameters");
        }
        TJson element = TJson::object();
        for (const char* name : {"amount", "royalty_type", "trans_in", "trans_out"}) {
            if (const std::string text = BizText(royalty, name); !text.empty()) {
                element[name] = text;
            }
        }
        OptionalAmount(royalty, "amount");
        kept.push_back(std::move(element));
    }
    return kept;
}

TJson RefundRoyaltys(const TJson& royalties) {
    TJson list = TJson::array();
    for (const TJson& royalty : royalties) {
        const TCents amount = OptionalAmount(royalty, "amount");
        TAnswerNode element;
        element.Set("refund_amount", FormatAmount(std::max<TCents>(amount, 0)))
            .Set("result_code", "SUCCESS")
            .SetFilled("royalty_type", BizText(royalty, "royalty_type"))
            .SetFilled("trans_in", BizText(royalty, "trans_in"))
            .SetFilled("trans_out", BizText(royalty, "trans_out"));
        TJson built = element.Build();
        built.erase("code");
        built.erase("msg");
        list.push_back(std::move(built));
    }
    return list;
}

// query_options: the optional members a refund query asks for.
std::vector<std::string> ReadQueryOptions(const TJson& biz) {
    const auto member = biz.find("query_options");
    std::vector<std::string> options;
    if (member == biz.end() || member->is_null()) {
        return options;
    }
    if (!member->is_array()) {
        FailInvalid("query_options");
    }
    for (const TJson& option : *member) {
        if (!option.is_string()) {
            FailInvalid("query_options");
        }
        options.push_back(option.get<std::string>());
    }
    return options;
}

// A time-out member in the gateway's form ("90m", "1h", "2d", "1c"); nullopt when missing.
std::optional<TTimeout> OptionalTimeout(const TJson& biz, const std::string& name) {
    const std::string text = BizText(biz, name);
    if (text.empty()) {
        return std::nullopt;
    }
    const std::optional<TTimeout> timeout = ParseTimeout(text);
    if (!timeout) {
        FailInvalid(name);
    }
    return timeout;
}

// How the buyer of a payment code that waits for them confirms; None for codes that pay at once.
TConfirmation ConfirmationOf(const std::string& auth_code) {
    if (auth_code == kAuthCodeNeedsConfirmation) {
        return TConfirmation::OnPage;
    }
    if (auth_code == kAuthCodeConfirmsItself) {
        return TConfirmation::ByItself;
    }
    if (auth_code == kAuthCodeNeverConfirms) {
        return TConfirmation::Never;
    }
    return TConfirmation::None;
}

void StopWaiting(TTrade& trade) {
    trade.status = TTradeStatus::TradeClosed;
    trade.confirmation = TConfirmation::None;
    trade.confirms_at.reset();
}

// The order fields of pay and precreate, checked.
TOrder ReadOrder(const std::string& app_id, const TJson& biz) {
    TOrder order;
    order.app_id = app_id;
    order.out_trade_no = RequiredText(biz, "out_trade_no");
    order.total = LimitedAmount(biz, "total_amount");
    order.subject = RequiredText(biz, "subject");
    if (OptionalAmount(biz, "discountable_amount") > order.total) {
        FailInvalid("discountable_amount");
    }
    order.body = BizText(biz, "body");
    order.store_id = BizText(biz, "store_id");
    order.terminal_id = BizText(biz, "terminal_id");
    order.operator_id = BizText(biz, "operator_id");
    return order;
}

} // namespace

TJson TTradeStore::Pay(const std::string& app_id, const TJson& biz, const TOrderMade& made) {
    return NodeOrBusinessError(TEcho::Pay, biz, [&] {
        const TOrder order = ReadOrder(app_id, biz);
        const std::string scene = RequiredText(biz, "scene");
        if (scene != "bar_code" && scene != "wave_code") {
            FailInvalid("scene");
        }
        const std::string auth_code = RequiredText(biz, "auth_code");
        const std::optional<TTimeout> timeout = OptionalTimeout(biz, "timeout_express");
        std::lock_guard lock(mutex_);
        TTrade* trade = Find(app_id, order.out_trade_no, {});
        if (trade != nullptr) {
            if (trade->status == TTradeStatus::TradeSuccess) {
                FailBusiness("ACQ.TRADE_HAS_SUCCESS", "交易已被支付");
            }
            if (trade->status == TTradeStatus::TradeClosed) {
                FailBusiness("ACQ.TRADE_HAS_CLOSE", "交易已经关闭");
            }
            if (trade->total != order.total) {
                FailBusiness("ACQ.CONTEXT_INCONSISTENT", "交易信息被篡改");
            }
        }
        if (!IsPaymentCode(auth_code)) {
            FailBusiness("ACQ.PAYMENT_AUTH_CODE_INVALID", "支付失败，获取顾客账户信息失败，请顾客刷新付款码后重新收款，"
                                                          "如再次收款失败，请联系管理员处理。[SOUNDWAVE_PARSER_FAIL]");
        }
        if (auth_code == kAuthCodeBalanceShort) {
            FailBusiness("ACQ.BUYER_BALANCE_NOT_ENOUGH", "买家余额不足");
        }
        if (auth_code == kAuthCodeGatewayFault) {
            throw TBusinessError{ServiceUnavailable()};
        }
        const TTimePoint now = clock_();
        std::optional<TTrade> before = Before(trade);
        if (trade == nullptr) {
            if (pending_by_order_.find({app_id, order.out_trade_no}) == pending_by_order_.end()) {
                ReserveOrder(app_id);
            }
            TTrade fresh;
            static_cast<TOrder&>(fresh) = order;
            fresh.trans_currency = BizText(biz, "trans_currency");
            fresh.settle_currency = BizText(biz, "settle_currency");
            fresh.expires_at = timeout ? timeout->ExpiryFrom(now) : now + kDefaultPayTimeout;
            trade = &AddTrade(std::move(fresh));
            if (made) {
                made(*trade);
            }
        }
        trade->buyer_logon_id = kBuyerLogonId;
        trade->buyer_user_id = BuyerUserId(auth_code);
        trade->confirmation = ConfirmationOf(auth_code);
        if (trade->confirmation != TConfirmation::None) {
            if (trade->confirmation != TConfirmation::ByItself) {
                trade->confirms_at.reset();
            } else if (!trade->confirms_at) {
                trade->confirms_at = now + kSelfConfirmDelay;
            }
            Keep(*trade, std::move(before));
            return TradeMembers(*trade).Build("10003", " order success pay inprocess");
        }
        MarkPaid(*trade, now);
        Keep(*trade, std::move(before));
        Changed(TTradeEvent::Paid, *trade, now);
        return TradeMembers(*trade).Set("gmt_payment", trade->gmt_payment).Build();
    });
}

TJson TTradeStore::Precreate(const std::string& app_id, const TJson& biz, const TOrderMade& made) {
    return NodeOrBusinessError(TEcho::None, biz, [&] {
        TPendingOrder order;
        static_cast<TOrder&>(order) = ReadOrder(app_id, biz);
        // The code's own time-out counts from now and wins; timeout_express alone counts from the scan.
        const std::optional<TTimeout> qr_timeout = OptionalTimeout(biz, "qr_code_timeout_express");
        const std::optional<TTimeout> timeout = OptionalTimeout(biz, "timeout_express");
        const TTimePoint now = clock_();
        order.expires_at = qr_timeout ? qr_timeout->ExpiryFrom(now) : now + kDefaultQrTimeout;
        if (!qr_timeout) {
            order.after_scan = timeout;
        }
        std::lock_guard lock(mutex_);
        std::string token;
        if (const TTrade* trade = Find(app_id, order.out_trade_no, {})) {
            if (trade->status == TTradeStatus::TradeSuccess) {
                FailBusiness("ACQ.TRADE_HAS_SUCCESS", "交易已被支付");
            }
            if (trade->status == TTradeStatus::TradeClosed) {
                FailBusiness("ACQ.TRADE_HAS_CLOSE", "交易已经关闭");
            }
            if (trade->qr_token.empty()) {
                FailTradeStatus();
            }
            token = trade->qr_token;
        } else {
            const std::pair key{app_id, order.out_trade_no};
            const auto pending = pending_by_order_.find(key);
            if (pending == pending_by_order_.end()) {
                ReserveOrder(app_id);
            }
            token = pending != pending_by_order_.end() ? pending->second : NewToken();
            std::optional<TPendingOrder> before;
            if (pending != pending_by_order_.end() && db_ != nullptr) {
                before = pending_.at(token);
            }
            pending_by_order_[key] = token;
            pending_[token] = std::move(order);
            if (made) {
                made(pending_.at(token));
            }
            KeepPending(token, std::move(before));
        }
        return TAnswerNode().Set("out_trade_no", BizText(biz, "out_trade_no")).Set("qr_code", QrCode(token)).Build();
    });
}

TJson TTradeStore::Query(const std::string& app_id, const TJson& biz) {
    return NodeOrBusinessError(TEcho::Query, biz, [&] {
        RequireTradeName(biz);
        std::lock_guard lock(mutex_);
        const TTrade* trade = Find(app_id, BizText(biz, "out_trade_no"), BizText(biz, "trade_no"));
        if (trade == nullptr) {
            FailTradeNotExist();
        }
        const bool finished = RefundPeriodOver(*trade, clock_(), refund_period_);
        return TradeMembers(*trade)
            .Set("trade_status", finished ? "TRADE_FINISHED" : StatusName(trade->status))
            .SetFilled("buyer_user_type", trade->buyer_user_id.empty() ? "" : kBuyerUserType)
            .SetFilled("store_name", trade->store_id.empty() ? "" : StoreName(trade->store_id))
            .SetFilled("send_pay_date", trade->gmt_payment)
            .SetFilled("subject", trade->subject)
            .SetFilled("body", trade->body)
            .SetFilled("store_id", trade->store_id)
            .SetFilled("terminal_id", trade->terminal_id)
            .SetFilled("trans_currency", trade->trans_currency)
            .SetFilled("settle_currency", trade->settle_currency)
            .Build();
    });
}

TJson TTradeStore::Refund(const std::string& app_id, const TJson& biz) {
    return NodeOrBusinessError(TEcho::Refund, biz, [&] {
        RequireTradeName(biz);
        TRefundRecord record;
        record.amount = LimitedAmount(biz, "refund_amount");
        record.out_request_no = BizText(biz, "out_request_no");
        record.refund_reason = BizText(biz, "refund_reason");
        record.royalties = ReadRoyalties(biz);
        std::lock_guard lock(mutex_);
        TTrade* trade = Find(app_id, BizText(biz, "out_trade_no"), BizText(biz, "trade_no"));
        if (trade == nullptr) {
            FailTradeNotExist();
        }
        // Without a request number the refund is a full refund, named by the order number, as at
        // the gateway.
        const bool full = record.out_request_no.empty();
        if (full) {
            record.out_request_no = trade->out_trade_no;
        }
        auto answer = [trade](const TRefundRecord& refund, const char* fund_change) {
            return TAnswerNode()
                .SetFilled("buyer_logon_id", trade->buyer_logon_id)
                .SetFilled("buyer_user_id", trade->buyer_user_id)
                .Set("fund_change", fund_change)
                .Set("gmt_refund_pay", refund.gmt_refund_pay)
                .Set("out_trade_no", trade->out_trade_no)
                .Set("refund_fee", FormatAmount(trade->refunded))
                .Set("send_back_fee", FormatAmount(refund.amount))
                .Set("trade_no", trade->trade_no)
                .Build();
        };
        for (const TRefundRecord& earlier : trade->refunds) {
            if (earlier.out_request_no == record.out_request_no) {
                if (earlier.amount != record.amount) {
                    FailBusiness("ACQ.DISCORDANT_REPEAT_REQUEST", "不一致的请求重复");
                }
                return answer(earlier, "N");
            }
        }
        if (trade->status == TTradeStatus::WaitBuyerPay) {
            FailTradeStatus();
        }
        if (trade->status == TTradeStatus::TradeClosed) {
            FailBusiness("ACQ.TRADE_HAS_CLOSE", "交易已经关闭");
        }
        if (RefundPeriodOver(*trade, clock_(), refund_period_)) {
            FailBusiness("ACQ.TRADE_HAS_FINISHED", "交易已经完结");
        }
        if (full && record.amount != trade->total) {
            FailBusiness("ACQ.REFUND_AMT_NOT_EQUAL_TOTAL", "撤销或退款金额与订单金额不一致");
        }
        if (trade->refunded + record.amount > trade->total) {
            FailBusiness("ACQ.REASON_TRADE_REFUND_FEE_ERR", "退款金额无效");
        }
        if (trade->refunds.size() >= kMaxRefundsPerTrade) {
            FailBusiness("ACQ.SANDBOX_LIMIT_REACHED",
                         "沙箱中每笔交易最多退款" + std::to_string(kMaxRefundsPerTrade) + "次，已达上限");
        }
        std::optional<TTrade> before = Before(trade);
        record.gmt_refund_pay = Now();
        trade->refunded += record.amount;
        if (trade->refunded == trade->total) {
            trade->status = TTradeStatus::TradeClosed;
        }
        trade->refunds.push_back(std::move(record));
        Keep(*trade, std::move(before), &trade->refunds.back());
        Changed(TTradeEvent::Refunded, *trade, clock_(), &trade->refunds.back());
        return answer(trade->refunds.back(), "Y");
    });
}

TJson TTradeStore::RefundQuery(const std::string& app_id, const TJson& biz) {
    return NodeOrBusinessError(TEcho::None, biz, [&] {
        RequireTradeName(biz);
        const std::string out_request_no = RequiredText(biz, "out_request_no");
        const std::vector<std::string> options = ReadQueryOptions(biz);
        auto asked = [&options](const char* option) {
            return std::find(options.begin(), options.end(), option) != options.end();
        };
        std::lock_guard lock(mutex_);
        const TTrade* trade = Find(app_id, BizText(biz, "out_trade_no"), BizText(biz, "trade_no"));
        if (trade == nullptr) {
            FailTradeNotExist();
        }
        TAnswerNode node;
        node.Set("out_trade_no", trade->out_trade_no).Set("trade_no", trade->trade_no);
        const auto refund = std::find_if(trade->refunds.begin(), trade->refunds.end(),
                                         [&](const TRefundRecord& r) { return r.out_request_no == out_request_no; });
        if (refund == trade->refunds.end()) {
            return node.Build();
        }
        node.Set("out_request_no", refund->out_request_no)
            .Set("refund_amount", FormatAmount(refund->amount))
            .SetFilled("refund_reason", refund->refund_reason)
            .Set("refund_status", "REFUND_SUCCESS")
            .Set("total_amount", FormatAmount(trade->total));
        if (!refund->royalties.is_null()) {
            node.Set("refund_royaltys", RefundRoyaltys(refund->royalties));
        }
        if (asked("gmt_refund_pay")) {
            node.Set("gmt_refund_pay", refund->gmt_refund_pay);
        }
        if (asked("refund_detail_item_list")) {
            node.Set("refund_detail_item_list", TJson::array({FundBill(refund->amount)}));
        }
        return node.Build();
    });
}

TJson TTradeStore::Cancel(const std::string& app_id, const TJson& biz) {
    return NodeOrBusinessError(TEcho::None, biz, [&] {
        RequireTradeName(biz);
        std::lock_guard lock(mutex_);
        TTrade* trade = Find(app_id, BizText(biz, "out_trade_no"), BizText(biz, "trade_no"));
        if (trade == nullptr) {
            FailTradeNotExist();
        }
        // A cancel is for a payment whose outcome is unknown: not after a refund, and only on its day.
        if (std::any_of(trade->refunds.begin(), trade->refunds.end(),
                        [](const TRefundRecord& refund) { return !refund.out_request_no.empty(); })) {
            FailBusiness("ACQ.REASON_TRADE_REFUND_FEE_ERR", "退款金额无效");
        }
        const bool was_open = trade->status != TTradeStatus::TradeClosed;
        if (was_open && !CancelledOnTheDay(*trade, clock_())) {
            FailBusiness("ACQ.TRADE_CANCEL_TIME_OUT", "超过撤销时间范围");
        }
        TAnswerNode node;
        std::optional<TTrade> before = Before(trade);
        const TRefundRecord* added = nullptr;
        const bool was_paid = trade->status == TTradeStatus::TradeSuccess;
        if (was_paid) {
            TRefundRecord rest;
            rest.amount = trade->total - trade->refunded;
            rest.gmt_refund_pay = Now();
            node.Set("gmt_refund_pay", rest.gmt_refund_pay);
            trade->refunded = trade->total;
            trade->refunds.push_back(std::move(rest));
            added = &trade->refunds.back();
        }
        StopWaiting(*trade);
        Keep(*trade, std::move(before), added);
        if (was_open) {
            Changed(TTradeEvent::Cancelled, *trade, clock_(), added);
        }
        // A cancel may be repeated: a closed trade answers what its cancel did.
        return node.Set("action", trade->gmt_payment.empty() ? "close" : "refund")
            .Set("out_trade_no", trade->out_trade_no)
            .Set("retry_flag", "N")
            .Set("trade_no", trade->trade_no)
            .Build();
    });
}

TJson TTradeStore::Close(const std::string& app_id, const TJson& biz) {
    return NodeOrBusinessError(TEcho::None, biz, [&] {
        RequireTradeName(biz);
        BizText(biz, "operator_id");
        std::lock_guard lock(mutex_);
        TTrade* trade = Find(app_id, BizText(biz, "out_trade_no"), BizText(biz, "trade_no"));
        if (trade == nullptr) {
            FailTradeNotExist();
        }
        if (trade->status != TTradeStatus::WaitBuyerPay) {
            FailTradeStatus();
        }
        std::optional<TTrade> before = Before(trade);
        StopWaiting(*trade);
        Keep(*trade, std::move(before));
        Changed(TTradeEvent::Closed, *trade, clock_());
        return TAnswerNode().Set("out_trade_no", trade->out_trade_no).Set("trade_no", trade->trade_no).Build();
    });
}

} // namespace f2fpay::sandbox
