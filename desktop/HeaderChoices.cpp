// The header's choices: the signing mode, with the certificate group that takes the public key
// group's place in certificate mode, and the profile of the configuration file that fills the
// header and names the gateway.
#include <algorithm>
#include <stdexcept>
#include <string_view>

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "FieldTables.h"
#include "FormBuilder.h"
#include "Unit1.h"

namespace f2fpay::desk {
namespace {

constexpr int kCertificateBoxWidth = 1000; // as wide as the group lets it be

template <class Control> Control* Child(const QWidget& root, const char* name) {
    return root.findChild<Control*>(QString::fromUtf8(name));
}

const TFieldLayout& HeaderField(const char* name) {
    for (const auto& field : HeaderTable().fields)
        if (std::string_view(field.ui.name) == name)
            return field.ui;
    throw std::logic_error(std::string("no header field ") + name);
}

// The index of the item `text` in a list of the header, case aside; the item at start for
// nullopt. Throws EProfileError for a text the list does not hold.
int ItemIndex(const QComboBox& list, const std::optional<QString>& text, const char* list_name, const char* setting,
              const QString& profile) {
    if (!text)
        return HeaderField(list_name).chosen;
    const int index = list.findText(*text, Qt::MatchFixedString);
    if (index < 0) {
        QStringList items;
        for (int i = 0; i < list.count(); ++i)
            items << list.itemText(i);
        throw EProfileError("profile [" + profile.toStdString() + "]: " + setting + " '" + text->toStdString() +
                            "' is not one of " + items.join(QStringLiteral(", ")).toStdString());
    }
    return index;
}

} // namespace

QGroupBox* TForm1::BuildCertificateGroup(QWidget* panel) {
    const THeaderLayout& header = HeaderTable();
    QGroupBox* group = NewGroup(panel, {.name = header.cert_group, .caption = header.cert_caption});
    group->setMinimumWidth(240);
    group->setFixedHeight(105); // as the key groups
    for (const auto& field : header.cert_fields) {
        AddField(*group, field.ui, TextOf(field.ui, nullptr, ""), kCertificateBoxWidth);
        Child<QLineEdit>(*group, field.ui.name)->setPlaceholderText(QStringLiteral("证书文件路径或PEM文本"));
    }
    static_cast<QGridLayout*>(group->layout())->setColumnStretch(1, 1);
    group->hide();
    return group;
}

QWidget* TForm1::BuildChoices(QWidget* panel) {
    auto* choices = new QWidget(panel);
    choices->setObjectName(QStringLiteral("Panel_choices"));
    auto* grid = new QGridLayout(choices);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(4);
    for (const auto& field : HeaderTable().choices)
        AddField(*choices, field, TextOf(field, nullptr, ""), field.width);
    grid->setColumnMinimumWidth(2, 12); // between the two lists' pairs
    ComboBox_profile = Child<QComboBox>(*choices, "ComboBox_profile");
    ComboBox_sign_mode = Child<QComboBox>(*choices, "ComboBox_sign_mode");
    connect(ComboBox_sign_mode, &QComboBox::activated, this, [this](int index) {
        RunEventRoutine([&] { SetSignMode(index == 1 ? TSignMode::Certificate : TSignMode::PublicKey); });
    });
    connect(ComboBox_profile, &QComboBox::activated, this, [this](int index) {
        RunEventRoutine([&] { ChooseProfile(ComboBox_profile->itemData(index).toString()); });
    });
    return choices;
}

void TForm1::BuildTokenField() {
    auto* corner = new QWidget(PageControl1);
    corner->setObjectName(QStringLiteral("Panel_app_auth_token"));
    auto* grid = new QGridLayout(corner);
    grid->setContentsMargins(0, 0, 8, 0);
    grid->setHorizontalSpacing(4);
    const TFieldLayout& field = HeaderTable().app_auth_token;
    AddField(*corner, field, TextOf(field, nullptr, ""), field.width);
    auto* token = Child<QLineEdit>(*corner, field.name);
    token->setEchoMode(QLineEdit::PasswordEchoOnEdit); // a secret: shown only while typed
    token->setToolTip(QStringLiteral("app_auth_token(应用授权令牌)：服务商应用代商户调用时填写"));
    PageControl1->setCornerWidget(corner, Qt::TopRightCorner);
}

TSignMode TForm1::SignMode() const {
    return ComboBox_sign_mode->currentIndex() == 1 ? TSignMode::Certificate : TSignMode::PublicKey;
}

void TForm1::SetSignMode(TSignMode mode) {
    const bool certificate = mode == TSignMode::Certificate;
    ComboBox_sign_mode->setCurrentIndex(certificate ? 1 : 0);
    GroupBox_public->setVisible(!certificate);
    GroupBox_certs->setVisible(certificate);
    Label_note->setText(QString::fromUtf8(certificate ? HeaderTable().cert_note : HeaderTable().note));
    setWindowTitle(WindowTitle(mode, settings_.client.gateway_url));
}

THeaderValues TForm1::StartValues() const {
    return {
        .mode = settings_.mode,
        .client = settings_.client,
        .app_id = settings_.app_id,
        .private_key = settings_.private_key,
        .public_key = settings_.public_key,
        .app_cert = settings_.app_cert,
        .gateway_cert = settings_.gateway_cert,
        .root_cert = settings_.root_cert,
        .app_auth_token = settings_.app_auth_token,
        .auth_app_id = settings_.auth_app_id,
    };
}

void TForm1::ShowHeaderValues(const THeaderValues& values) {
    auto* charset = Child<QComboBox>(*this, "ComboBox_charset");
    auto* signType = Child<QComboBox>(*this, "ComboBox_sign_type");
    const int charsetIndex = ItemIndex(*charset, values.charset, "ComboBox_charset", "charset", profile_);
    const int signTypeIndex = ItemIndex(*signType, values.sign_type, "ComboBox_sign_type", "sign-type", profile_);
    charset->setCurrentIndex(charsetIndex);
    signType->setCurrentIndex(signTypeIndex);
    Child<QLineEdit>(*this, "Edit_app_id")->setText(values.app_id);
    Memo_PrivateKey->setPlainText(values.private_key);
    Memo_PublicKey->setPlainText(values.public_key);
    Child<QLineEdit>(*this, "Edit_app_cert")->setText(values.app_cert);
    Child<QLineEdit>(*this, "Edit_alipay_cert")->setText(values.gateway_cert);
    Child<QLineEdit>(*this, "Edit_alipay_root_cert")->setText(values.root_cert);
    Child<QLineEdit>(*this, "Edit_app_auth_token")->setText(values.app_auth_token);
    settings_.app_auth_token = values.app_auth_token;
    settings_.auth_app_id = values.auth_app_id;
    shop_name_ = values.shop_name;
    settings_.client = values.client;
    SetSignMode(values.mode);
}

void TForm1::FillProfileList() {
    const QSignalBlocker blocker(ComboBox_profile);
    ComboBox_profile->clear();
    ComboBox_profile->addItem(QStringLiteral("（无）"), QString());
    ComboBox_profile->setToolTip({});
    try {
        for (const std::string& name : ListProfiles())
            ComboBox_profile->addItem(QString::fromStdString(name), QString::fromStdString(name));
    } catch (const EProfileError& e) {
        ComboBox_profile->setToolTip(QString::fromUtf8(e.what())); // a file to mend: nothing to choose
    }
    ComboBox_profile->setCurrentIndex(std::max(0, ComboBox_profile->findData(profile_)));
}

void TForm1::ChooseProfile(const QString& name) {
    const QString before = profile_;
    try {
        profile_ = name;
        ShowHeaderValues(name.isEmpty() ? start_ : ProfileValues(ReadProfile(name.toStdString()), start_));
    } catch (...) {
        profile_ = before;
        ComboBox_profile->setCurrentIndex(std::max(0, ComboBox_profile->findData(before)));
        throw;
    }
    ComboBox_profile->setCurrentIndex(std::max(0, ComboBox_profile->findData(name)));
}

} // namespace f2fpay::desk
