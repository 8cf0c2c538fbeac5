// The self-pay method chooser (unit RateVAK_YB).
//
// After an insurance settlement that left a self-paid remainder, the patient chooses how
// to pay it: a small modal dialog with the four other payment methods as large buttons,
// reporting the choice as a pay kind (2 bank POS, 3 WeChat, 4 Alipay, 5 member card). The
// payment itself is made by the settlement window.
#pragma once

#include "CForms.h"

#include <cstdint>
#include <string>

class QPushButton;

class TFrmRateVak_YB : public TDForm {
    Q_OBJECT
public:
    explicit TFrmRateVak_YB(QWidget* AOwner = nullptr);
    ~TFrmRateVak_YB() override;

    // The chosen pay kind; 0 until a button is pressed.
    int32_t PayKind() const { return FPayKind; }
    void SetPayKind(int32_t AValue) { FPayKind = AValue; }

    // Each stores its pay kind and closes the dialog with modal result 1.
    void btn_posKardClick();
    void btn_WeChatClick();
    void btn_alipayClick();
    void btn_ybkardClick();

    // Controls (owned by the dialog; object names are the component names).
    QPushButton* btn_ybkard;
    QPushButton* btn_posKard;
    QPushButton* btn_WeChat;
    QPushButton* btn_alipay;

private:
    void Choose(int32_t APayKind);

    int32_t FPayKind = 0;
};

// Shows the chooser modally with the caption "自付金额:" + AAmountText. Returns the modal
// result: 1 when a method was chosen, 2 when the dialog was closed otherwise. APayKind
// receives the chosen pay kind, 0 when none. The dialog is freed before returning, also
// when showing it raised.
int ChooseSelfPayMethod(const std::string& AAmountText, int32_t& APayKind);
