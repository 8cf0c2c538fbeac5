// A charge document as the charge adapter builds it, and the settlement calls the charge
// adapter makes (shared by the settlement tests and the tests over the TDS listener).
#pragma once

#include "DbTestUtil.h"

#include <sstream>
#include <vector>

// A charge document as the charge adapter builds it; the defaults settle patient 1's
// two fee records (105.50) by WeChat.
struct TChargeDoc {
    std::string VAA01 = "1", VAA07 = "1001", ACF01 = "1", VAK07 = "105.5", VAK08 = "105.5";
    std::vector<std::string> Fees = {"1023", "1024"};
    struct TPay {
        std::string VBU01 = "0", VBL13 = "105.5", VBL14 = "微信扫码", VBL15 = "09", VBL11 = "WX20240305001";
    };
    std::vector<TPay> Pays = {TPay{}};
    struct TCard {
        std::string VBU01 = "1", VCA10 = "105.5", AMODE = "1";
    };
    std::vector<TCard> Cards;
    std::vector<std::pair<std::string, std::string>> Links; // IAS01, VAI01
    bool Oper = true;

    std::string Xml() const {
        std::ostringstream x;
        x << "<Root><VAA><Ie VAA01=\"" << VAA01 << "\" VAA07=\"" << VAA07 << "\" ACF01=\"" << ACF01
          << "\" VAK07=\"" << VAK07 << "\" VAK08=\"" << VAK08 << "\" VAK09=\"" << VAK08
          << "\" VAK10=\"0\" WorkType=\"4\" WorkFrom=\"1\" WorkName=\"\" IsHyType=\"0\" "
             "BCK01A=\"101\"/></VAA><VAI>";
        for (const auto& f : Fees)
            x << "<Ie VAI01=\"" << f << "\" Enabled=\"0\" VAI17=\"1\"/>";
        x << "</VAI><VAJ/><VBL>";
        for (const auto& p : Pays)
            x << "<Ie VBU01=\"" << p.VBU01 << "\" VBL13=\"" << p.VBL13 << "\" VBL14=\"" << p.VBL14
              << "\" VBL15=\"" << p.VBL15 << "\" FAF01=\"0\" BAQ03=\"\" VBL11=\"" << p.VBL11 << "\"/>";
        x << "</VBL>";
        if (!Cards.empty()) {
            x << "<VCA>";
            for (const auto& c : Cards)
                x << "<Ie VBU01=\"" << c.VBU01 << "\" VBU07=\"1\" AMODE=\"" << c.AMODE
                  << "\" AAO01=\"05\" BBP02=\"会员卡\" VCA10=\"" << c.VCA10 << "\" VCA20=\"0\" VCB04=\"\"/>";
            x << "</VCA>";
        }
        if (!Links.empty()) {
            x << "<IAS>";
            for (const auto& [ias, vai] : Links)
                x << "<Ie IAS01=\"" << ias << "\" VAI01=\"" << vai << "\"/>";
            x << "</IAS>";
        }
        if (Oper)
            x << "<OperInfo UserId=\"7\" UserCode=\"u7\" UserName=\"门诊医生\" UserLoginDate=\"2024-03-05 "
                 "08:00:00\" "
                 "HostName=\"QV-CLINIC-01\" HostIp=\"127.0.0.1\" HostMac=\"00-16\" EmpId=\"1001\" "
                 "EmpNo=\"0101\" "
                 "EmpName=\"张明\" DeptId=\"101\" DeptNo=\"NK01\" DeptName=\"内科门诊\" "
                 "FileVer=\"8.0.1.33\"/>";
        x << "</Root>";
        return x.str();
    }
};

// Settles as the charge adapter does in procedure mode 0 (output parameter) or 1 (row).
inline int Settle(TADOConnection& c, const std::string& xml, int mode = 0) {
    if (mode == 0) {
        auto q = NewQuery(c, "Exec QVRate_VAK1_Update :XML,:VAK01 out,:VAK04 out");
        q->Parameters().ParamByName("XML").SetDataType(ftWideString);
        q->Parameters().ParamByName("XML").SetValue(Variant(xml));
        q->SetExecuteOptions({eoExecuteNoRecords});
        q->ExecSQL();
        const Variant v = q->Parameters().ParamByName("VAK01").Value();
        return v.IsNull() ? 0 : v.AsInteger();
    }
    auto q = NewQuery(c, "Exec QVRate_DVAK01_Update :XML ");
    q->Parameters().ParamByName("XML").SetValue(Variant(xml));
    q->Open();
    return q->FieldByName("VAK01").AsInteger();
}

