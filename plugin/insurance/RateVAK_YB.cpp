/*
 * Builds and shows the modal dialog for choosing how a self-paid remainder is paid. The
 * constructor makes four identical large buttons, and each button's click runs through
 * GuardedHandler into a handler that stores a fixed pay kind and closes the dialog with modal
 * result mrOk. ChooseSelfPayMethod owns the dialog for a single use: it resets the kind to 0,
 * shows the dialog modally, reads the kind back while the form is still alive, and frees the form
 * when it returns.
 */
#include "RateVAK_YB.h"

#include "QvForms.h"

#include <QPushButton>
#include <QStyle>

#include <memory>

namespace {

// The buttons' font: 宋体, bold, 27 pixels high.
QFont ButtonFont() {
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(27);
    font.setBold(true);
    return font;
}

} // namespace

TFrmRateVak_YB::TFrmRateVak_YB(QWidget* AOwner) : TDForm(AOwner) {
    setObjectName(QStringLiteral("FrmRateVak_YB"));
    SetCaption("自付金额支付方式");
    SetBorderStyle(TFormBorderStyle::Single);
    // Only the system menu's close button, as a fixed single border with no other icons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);

    // Makes one button, 248 by 55 pixels at x = 28, at the given top; the four tops 19, 92, 165
    // and 236 put the last button's bottom at 291, inside the 320-pixel-high client area. The
    // click calls the given member function through a pointer to member, wrapped in
    // GuardedHandler.
    auto button = [this](const char* AName, int ATop, const char* ACaption, QStyle::StandardPixmap APicture,
                         void (TFrmRateVak_YB::*AClick)()) {
        auto* b = new QPushButton(QString::fromUtf8(ACaption), this);
        b->setObjectName(QString::fromLatin1(AName));
        b->setGeometry(28, ATop, 248, 55);
        b->setFont(ButtonFont());
        b->setIcon(StandardIcon(style(), APicture));
        b->setIconSize(QSize(32, 32));
        // Without this, a focused button in a dialog becomes its default button and takes the
        // Enter key.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this,
                [this, AClick] { GuardedHandler([this, AClick] { (this->*AClick)(); }); });
        return b;
    };
    // The same pictures as the settlement window's buttons of the same methods.
    btn_ybkard =
        button("btn_ybkard", 19, "会员卡支付结算", QStyle::SP_DriveHDIcon, &TFrmRateVak_YB::btn_ybkardClick);
    btn_posKard = button("btn_posKard", 92, "刷银行POS结算", QStyle::SP_ComputerIcon,
                         &TFrmRateVak_YB::btn_posKardClick);
    btn_WeChat = button("btn_WeChat", 165, "微信支付结算", QStyle::SP_DialogApplyButton,
                        &TFrmRateVak_YB::btn_WeChatClick);
    btn_alipay = button("btn_alipay", 236, "支付宝支付结算", QStyle::SP_DialogOkButton,
                        &TFrmRateVak_YB::btn_alipayClick);

    // Tab order by the buttons' tab order numbers: POS 0, WeChat 1, Alipay 2, member card 3.
    setTabOrder(btn_posKard, btn_WeChat);
    setTabOrder(btn_WeChat, btn_alipay);
    setTabOrder(btn_alipay, btn_ybkard);

    SetClientSize(319, 320);
    // The dialog is centred only after SetClientSize, so rect() already has the final size.
    const QRect area = ScreenWorkArea();
    move(area.center() - rect().center());
    AfterConstruction();
}

TFrmRateVak_YB::~TFrmRateVak_YB() = default;

// The kind is stored before the modal result is set, so it is in place when ShowModal returns.
void TFrmRateVak_YB::Choose(int32_t APayKind) {
    FPayKind = APayKind;
    SetModalResult(mrOk);
}

void TFrmRateVak_YB::btn_posKardClick() {
    Choose(2);
}
void TFrmRateVak_YB::btn_WeChatClick() {
    Choose(3);
}
void TFrmRateVak_YB::btn_alipayClick() {
    Choose(4);
}
void TFrmRateVak_YB::btn_ybkardClick() {
    Choose(5);
}

int ChooseSelfPayMethod(const std::string& AAmountText, int32_t& APayKind) {
    auto form = std::make_unique<TFrmRateVak_YB>(Application ? Application->OwnerWidget() : nullptr);
    form->SetCaption("自付金额:" + AAmountText);
    // A dialog closed by its close box presses no button, so the reset value 0 reaches APayKind.
    form->SetPayKind(0);
    const int result = form->ShowModal();
    // The kind is read before the unique_ptr frees the form, which also happens when ShowModal
    // raises.
    APayKind = form->PayKind();
    return result;
}
