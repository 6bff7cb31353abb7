#include "Pages.h"

#include <algorithm>

#include <httplib.h>
#include <openssl/rand.h>

#include "TextHelpers.h"

namespace f2fpay::sandbox {

namespace {

constexpr auto kTokenLife = std::chrono::hours(1);

const char* kStyle = "body{font-family:sans-serif;margin:2em;color:#222}"
                     "table{border-collapse:collapse;margin-bottom:1.5em}"
                     "th,td{border:1px solid #bbb;padding:.3em .6em;text-align:left}"
                     "th{background:#eee;white-space:nowrap}.amount{text-align:right}"
                     "button{font-size:1em;padding:.4em 1.2em}.big{font-size:1.4em}";

std::string Page(const std::string& title, const std::string& content) {
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>" +
           HtmlEscape(title) + "</title><style>" + kStyle + "</style></head><body><h1>" + HtmlEscape(title) + "</h1>" +
           content + "</body></html>\n";
}

std::string Cell(const std::string& text, const char* css_class = nullptr) {
    return std::string("<td") + (css_class != nullptr ? std::string(" class=\"") + css_class + "\"" : "") + ">" +
           HtmlEscape(text) + "</td>";
}

std::string HiddenField(const char* name, const std::string& value) {
    return std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" + HtmlEscape(value) + "\">";
}

std::string TradeRows(const std::vector<TTrade>& trades, const std::string& csrf) {
    std::string rows;
    for (const TTrade& trade : trades) {
        std::string action;
        if (ConfirmsOnPage(trade)) {
            action = "<form method=\"post\" action=\"/confirm\" data-out-trade-no=\"" + HtmlEscape(trade.out_trade_no) +
                     "\">" + HiddenField("csrf", csrf) + HiddenField("trade_no", trade.trade_no) +
                     "<button type=\"submit\">确认付款</button></form>";
        } else if (trade.status == TTradeStatus::WaitBuyerPay && !trade.qr_token.empty()) {
            action = "<a href=\"/qr/" + HtmlEscape(trade.qr_token) + "\">去付款</a>";
        }
        rows += "<tr>" + Cell(trade.out_trade_no) + Cell(trade.trade_no) + Cell(trade.subject) +
                Cell(FormatAmount(trade.total), "amount") + Cell(FormatAmount(trade.refunded), "amount") +
                Cell(StatusName(trade.status)) + Cell(trade.gmt_create) + "<td>" + action + "</td></tr>";
    }
    return rows;
}

std::string RefundRows(const std::vector<TTrade>& trades) {
    std::string rows;
    for (const TTrade& trade : trades) {
        for (const TRefundRecord& refund : trade.refunds) {
            rows += "<tr>" + Cell(trade.out_trade_no) +
                    Cell(refund.out_request_no.empty() ? std::string("（撤销）") : refund.out_request_no) +
                    Cell(FormatAmount(refund.amount), "amount") + Cell("REFUND_SUCCESS") + Cell(refund.gmt_refund_pay) +
                    "</tr>";
        }
    }
    return rows;
}

} // namespace

std::string RandomHex(std::size_t count) {
    std::string bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
        throw std::runtime_error("no random numbers");
    }
    return HexEncode(bytes);
}

std::string TCsrfTokens::Issue() {
    const std::string token = RandomHex(16);
    std::lock_guard lock(mutex_);
    while (order_.size() >= kMaxTokens) {
        issued_.erase(order_.front());
        order_.pop_front();
    }
    issued_[token] = std::chrono::steady_clock::now();
    order_.push_back(token);
    return token;
}

bool TCsrfTokens::Redeem(const std::string& token) {
    std::lock_guard lock(mutex_);
    const auto found = issued_.find(token);
    if (found == issued_.end()) {
        return false;
    }
    const bool fresh = std::chrono::steady_clock::now() - found->second < kTokenLife;
    issued_.erase(found); // the deque keeps the name until it ages out; erasing a missing key is harmless
    return fresh;
}

std::string HtmlEscape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string RenderIndex(const TTradePage& page_trades, std::size_t page, const std::vector<std::string>& pending_tokens,
                        const std::string& csrf, const std::string& notifications, const std::string& kept_in) {
    const std::vector<TTrade>& trades = page_trades.trades;
    const std::size_t pages = std::max<std::size_t>(1, (page_trades.total + kTradesPerPage - 1) / kTradesPerPage);
    std::string content = "<p id=\"kept\">本页是 f2fpay 沙箱网关的买家一侧。";
    content += kept_in.empty() ? "状态只保存在内存中，沙箱停止后全部丢失。</p>"
                               : "状态保存在 " + HtmlEscape(kept_in) + " 中，沙箱重启后继续。</p>";
    content += "<h2>交易</h2>";
    if (trades.empty()) {
        content += "<p>还没有交易。</p>";
    } else {
        content += "<table id=\"trades\"><tr><th>商户订单号</th><th>支付宝交易号</th><th>订单标题</th>"
                   "<th>订单金额</th><th>已退款</th><th>交易状态</th><th>创建时间</th><th>买家操作</th></tr>" +
                   TradeRows(trades, csrf) + "</table>";
    }
    if (pages > 1) {
        content += "<p id=\"pages\">第 " + std::to_string(page) + " 页，共 " + std::to_string(pages) + " 页（" +
                   std::to_string(page_trades.total) + " 笔交易）";
        if (page > 1) {
            content += " <a href=\"/?page=" + std::to_string(page - 1) + "\" rel=\"prev\">上一页</a>";
        }
        if (page < pages) {
            content += " <a href=\"/?page=" + std::to_string(page + 1) + "\" rel=\"next\">下一页</a>";
        }
        content += "</p>";
    }
    const std::string refunds = RefundRows(trades);
    content += "<h2>退款</h2>";
    content += refunds.empty() ? "<p>还没有退款。</p>"
                               : "<table id=\"refunds\"><tr><th>商户订单号</th><th>退款请求号</th>"
                                 "<th>退款金额</th><th>退款状态</th><th>退款时间</th></tr>" +
                                     refunds + "</table>";
    if (!pending_tokens.empty()) {
        content += "<h2>等待扫码的订单</h2><ul>";
        for (const std::string& token : pending_tokens) {
            content += "<li><a href=\"/qr/" + HtmlEscape(token) + "\">/qr/" + HtmlEscape(token) + "</a></li>";
        }
        content += "</ul>";
    }
    return Page("f2fpay 沙箱", content + notifications);
}

std::string RenderQrPage(const TTrade& trade, const std::string& token, const std::string& csrf,
                         const std::string& notifications) {
    std::string content = "<table><tr><th>订单标题</th>" + Cell(trade.subject) + "</tr><tr><th>商户订单号</th>" +
                          Cell(trade.out_trade_no) + "</tr><tr><th>订单金额</th>" +
                          Cell(FormatAmount(trade.total), "amount") + "</tr><tr><th>交易状态</th>" +
                          Cell(StatusName(trade.status)) + "</tr></table>";
    switch (trade.status) {
    case TTradeStatus::WaitBuyerPay:
        content += "<form method=\"post\" action=\"/qr/" + HtmlEscape(token) + "/pay\">" + HiddenField("csrf", csrf) +
                   "<button type=\"submit\" id=\"pay\" class=\"big\">确认付款 ¥" + FormatAmount(trade.total) +
                   "</button></form>";
        break;
    case TTradeStatus::TradeSuccess:
        content += "<p class=\"big\" id=\"paid\">支付成功</p>";
        break;
    case TTradeStatus::TradeClosed:
        content += trade.expired ? "<p class=\"big\" id=\"expired\">订单已超时关闭，无法付款</p>"
                                 : "<p class=\"big\" id=\"closed\">交易已关闭</p>";
        break;
    }
    content += notifications + "<p><a href=\"/\">全部交易</a></p>";
    return Page("扫码付款", content);
}

std::string RenderMessage(const std::string& title, const std::string& message, const std::string& back) {
    return Page(title, "<p>" + HtmlEscape(message) + "</p><p><a href=\"" + HtmlEscape(back) + "\">返回</a></p>");
}

void SetPage(httplib::Response& res, int status, const std::string& html, const char* policy, const char* referrer) {
    res.status = status;
    res.set_header("Content-Security-Policy", policy);
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", referrer);
    res.set_header("Cache-Control", "no-store");
    res.set_content(html, "text/html; charset=utf-8");
}

} // namespace f2fpay::sandbox
