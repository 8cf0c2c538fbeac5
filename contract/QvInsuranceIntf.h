// The medical insurance component's interface. Declared as every interface of the contract
// is (see QvHostIntf.h).
#pragma once

#include "QvHostIntf.h"

// The medical insurance component "Qv.Insurance": settles a patient's outpatient charges
// with the insurer and cancels such a settlement. Implemented by the host's insurance
// component, which the host library hands out as its IQVExtention (GetLibraryComponent);
// it adds no operations of its own. The plug-in calls two inherited ones:
// - Execute (slot 8): ACommand an insurance command (below), AParam the insurer id (IAA01),
//   AData the request XML in and the component's answer out; AResult 1 done, 3 failed with
//   an error text, anything else failed without text;
// - GetMessage (slot 5): the error text of the last command that answered 3.
// The settle commands answer with the request's document carrying /Root/PayInfo/Ie
// elements (IAS01, VAI01, IAS45, IAS46); the cancel commands take that answer with a
// /Root/RefundInfo/Ie element (the settlement request's Ie) right after the Root tag.
struct IQVInsurance : IQVExtention {
    QV_INTERFACE("{D0111912-7CDC-4D9E-BC04-1AF7DE5A0211}", IQVExtention);
};

// The insurance commands, by the service object of the settlement window (ACF01).
enum TQvInsuranceCommand : int32_t {
    QvInsuranceSettleClinic = 100110, // settle the outpatient charges (service object 1)
    QvInsuranceCancelClinic = 100111, // cancel that settlement (service object 1)
    QvInsuranceSettle2 = 100139,      // settle (service object 2)
    QvInsuranceCancel2 = 100140,      // cancel (service object 2)
};
