#include "FormBuilder.h"

#include <algorithm>

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "QrView.h"

namespace f2fpay::desk {
namespace {

constexpr int kMinimumBoxWidth = 60;
constexpr const char* kCurrencyProperty = "f2fpayCurrencyList";

// A box with the preferred width of its table entry; it may shrink a little when the
// window is narrow, and never grows past it, so the rows stay aligned.
template <class Widget> class TSized : public Widget {
public:
    TSized(int width, QWidget* parent, int minimumWidth = kMinimumBoxWidth)
        : Widget(parent), width_(width), minimumWidth_(minimumWidth) {
        this->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        this->setMaximumWidth(width);
    }
    QSize sizeHint() const override { return {width_, Widget::sizeHint().height()}; }
    QSize minimumSizeHint() const override {
        return {std::min(width_, minimumWidth_), Widget::minimumSizeHint().height()};
    }

private:
    int width_;
    int minimumWidth_;
};

QGridLayout& GridOf(QWidget& group) {
    return *static_cast<QGridLayout*>(group.layout());
}

QLabel* NewCaption(QWidget* parent, const TFieldText& text, QWidget* buddy) {
    auto* label = new QLabel(QString::fromStdString(text.label), parent);
    label->setObjectName(QStringLiteral("Label_") + QString::fromStdString(text.name));
    label->setBuddy(buddy);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (text.required) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::red);
        label->setPalette(palette);
    }
    return label;
}

QWidget* NewControl(QWidget* parent, const TFieldLayout& field, const TFieldText& text, int width) {
    switch (field.kind) {
    case TControlKind::Edit: {
        // A box that only the program writes (order number, request time) keeps its full
        // width, so the number shown stays whole.
        auto* edit = new TSized<QLineEdit>(width, parent, field.read_only ? width : kMinimumBoxWidth);
        edit->setText(QString::fromUtf8(field.text));
        edit->setReadOnly(field.read_only);
        return edit;
    }
    case TControlKind::List:
    case TControlKind::Currency: {
        auto* list = new TSized<QComboBox>(width, parent);
        list->setEditable(false);
        for (const QString& item : QString::fromUtf8(field.items).split(u'|', Qt::SkipEmptyParts))
            list->addItem(item, item);
        list->setCurrentIndex(field.chosen);
        list->setProperty(kCurrencyProperty, field.kind == TControlKind::Currency);
        return list;
    }
    case TControlKind::Button: {
        auto* button = new QPushButton(QString::fromStdString(text.label), parent);
        button->setMinimumWidth(90);
        return button;
    }
    case TControlKind::QrView: {
        auto* view = new TQrView(parent);
        view->setFixedSize(110, 110);
        view->hide();
        return view;
    }
    }
    return nullptr;
}

QGroupBox* NewOutputGroup(const char* name, const char* caption, QWidget* content) {
    auto* group = new QGroupBox(QString::fromUtf8(caption));
    group->setObjectName(QString::fromUtf8(name));
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(6, 4, 6, 6);
    content->setParent(group);
    layout->addWidget(content);
    return group;
}

QGroupBox* BuildGroup(QWidget* parent, const TGroup& group, const TOperation& operation, std::string_view prefix) {
    QGroupBox* box = NewGroup(parent, group.ui);
    for (const auto& field : group.fields)
        AddField(*box, field, TextOf(field, &operation, prefix), group.ui.box_width);
    for (const auto& sub : group.sub_groups)
        AddSubGroup(*box, *BuildGroup(box, sub, operation, prefix), sub.ui.row);
    FinishGroup(*box);
    return box;
}

void ReadGroup(const QWidget& root, const TGroup& group, const TTab& tab, TTradeArgs& args) {
    const TOperation& operation = OperationOf(tab.operation);
    for (const auto& field : group.fields) {
        const TParam* param = *field.param ? operation.FindParam(field.param) : nullptr;
        if (param && param->IsArgument())
            ArgumentOf(args, *param) = ReadField(root, TextOf(field, &operation, tab.prefix).name);
    }
    for (const auto& sub : group.sub_groups)
        ReadGroup(root, sub, tab, args);
}

} // namespace

QWidget* BuildTab(QTabWidget& pages, const TTab& tab) {
    return NewTabPage(pages, tab.name, tab.caption,
                      *BuildGroup(nullptr, tab.biz, OperationOf(tab.operation), tab.prefix), tab.output);
}

TTradeArgs ReadTabArgs(const QWidget& root, const TTab& tab, const std::string& timestamp) {
    TTradeArgs args = OperationOf(tab.operation).NewArgs();
    TimestampOf(args) = timestamp;
    ReadGroup(root, tab.biz, tab, args);
    return args;
}

THeaderArgs ReadHeader(const QWidget& root, const THeaderLayout& header) {
    THeaderArgs args;
    for (const auto& field : header.fields)
        if (field.member)
            args.*field.member = ReadField(root, field.ui.name);
    return args;
}

TCertificateTexts ReadCertificates(const QWidget& root, const THeaderLayout& header) {
    TCertificateTexts texts;
    for (const auto& field : header.cert_fields)
        texts.*field.member = ReadField(root, field.ui.name);
    return texts;
}

QString TrimText(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first].unicode() <= 0x20)
        ++first;
    while (last > first && text[last - 1].unicode() <= 0x20)
        --last;
    return text.mid(first, last - first);
}

std::string ClientText(const QString& text) {
    return TrimText(text).toStdString();
}

QGroupBox* NewGroup(QWidget* parent, const TGroupLayout& group) {
    auto* box = new QGroupBox(QString::fromUtf8(group.caption), parent);
    box->setObjectName(QString::fromUtf8(group.name));
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(6, 4, 6, 6);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(4);
    return box;
}

void AddField(QWidget& group, const TFieldLayout& field, const TFieldText& text, int box_width) {
    QGridLayout& grid = GridOf(group);
    QWidget* control = NewControl(&group, field, text, field.width > 0 ? field.width : box_width);
    control->setObjectName(QString::fromStdString(text.name));
    control->setEnabled(!field.disabled);
    const int column = 2 * field.column;
    switch (field.kind) {
    case TControlKind::Button:
        grid.addWidget(control, field.row, column, field.row_span, field.caption_cell ? 1 : 2 * field.column_span,
                       Qt::AlignCenter);
        break;
    case TControlKind::QrView:
        // The view keeps its place while hidden, so showing a code moves nothing else.
        {
            QSizePolicy policy = control->sizePolicy();
            policy.setRetainSizeWhenHidden(true);
            control->setSizePolicy(policy);
        }
        grid.addWidget(control, field.row, column + 1, field.row_span, 1, Qt::AlignLeft | Qt::AlignTop);
        break;
    default:
        grid.addWidget(NewCaption(&group, text, control), field.row, column);
        grid.addWidget(control, field.row, column + 1);
        break;
    }
}

void AddSubGroup(QGroupBox& group, QGroupBox& sub_group, int row) {
    // Across the whole width, the spare column at the right included.
    GridOf(group).addWidget(&sub_group, row, 0, 1, -1);
}

void FinishGroup(QGroupBox& group) {
    QGridLayout& grid = GridOf(group);
    // Spare width goes to an empty last column: the fields keep their size and place.
    grid.setColumnStretch(grid.columnCount(), 1);
}

QPlainTextEdit* NewMemo(QWidget* parent, const char* name) {
    auto* memo = new QPlainTextEdit(parent);
    memo->setObjectName(QString::fromUtf8(name));
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return memo;
}

QTableWidget* NewAnswerList(QWidget* parent, const char* name) {
    auto* list = new QTableWidget(0, 2, parent);
    list->setObjectName(QString::fromUtf8(name));
    list->setHorizontalHeaderLabels({QStringLiteral("参数"), QStringLiteral("值")});
    list->setColumnWidth(0, 170);
    list->setColumnWidth(1, 230);
    list->horizontalHeader()->setStretchLastSection(true);
    list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list->verticalHeader()->hide();
    list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 6);
    list->setShowGrid(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSortingEnabled(false);
    list->setWordWrap(false);
    return list;
}

QWidget* NewTabPage(QTabWidget& pages, const char* name, const char* caption, QGroupBox& biz,
                    const TOutputLayout& output) {
    auto* page = new QWidget;
    page->setObjectName(QString::fromUtf8(name));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(6, 4, 6, 6);
    layout->setSpacing(6);
    biz.setParent(page);
    biz.setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(&biz);

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(NewOutputGroup(output.group, "输出JSON", NewMemo(nullptr, output.memo)), 1);
    if (output.list_group)
        row->addWidget(NewOutputGroup(output.list_group, "解析结果", NewAnswerList(nullptr, output.list)), 1);
    layout->addLayout(row, 1);
    pages.addTab(page, QString::fromUtf8(caption));
    return page;
}

std::string ReadField(const QWidget& root, const std::string& name) {
    QWidget* control = root.findChild<QWidget*>(QString::fromStdString(name));
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        return ClientText(edit->text());
    if (auto* list = qobject_cast<QComboBox*>(control)) {
        if (TrimText(list->currentText()).isEmpty())
            return {};
        if (list->property(kCurrencyProperty).toBool())
            return ClientText(list->currentData().toString());
        return ClientText(list->currentText());
    }
    return {};
}

void FillCurrencies(QComboBox& list) {
    list.clear();
    for (const char* entry : CurrencyTable()) {
        const QString text = QString::fromUtf8(entry);
        const qsizetype equals = text.indexOf(u'=');
        list.addItem(text.left(equals), text.mid(equals + 1));
    }
    list.setCurrentIndex(-1);
}

} // namespace f2fpay::desk
