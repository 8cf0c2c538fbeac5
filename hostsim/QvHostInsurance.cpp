/*
 * Implements a scripted insurance component behind the extension interface. Execute logs each call
 * in the shared journal, passes the command to Run, and writes the reply text back into the
 * caller's BSTR. Run accepts two settle and two cancel commands only. It first takes the first
 * queued scripted reply whose command is unset or matches, then either answers with that reply or
 * computes one. Settle builds a PayInfo answer numbered from FNextIAS01 and records its links in
 * the shared record; Cancel marks those links cancelled by IAS01. FMessage holds the text
 * GetMessage answers and is cleared at each supported command.
 */
#include "QvHostInsurance.h"

#include "QvText.h"

#include <pugixml.hpp>

#include <sstream>

namespace {

// A null BSTR gives an empty string without calling BstrToUtf8.
std::string TextOf(BSTR AText) {
    return AText ? BstrToUtf8(AText) : std::string();
}

// Raw format with no declaration prints the element alone on one line, with no indentation and no
// XML header.
std::string Compact(const pugi::xml_node& ANode) {
    std::ostringstream out;
    ANode.print(out, "", pugi::format_raw | pugi::format_no_declaration);
    return out.str();
}

class TQvInsuranceComponent : public TInterfacedObject<IQVInsurance> {
public:
    // The settings are held by value, so the scripted replies this instance uses up and its IAS01
    // counter are its own. The journal and the record are shared with whoever created it.
    TQvInsuranceComponent(TQvInsuranceSettings ASettings, std::shared_ptr<TQvComponentJournal> AJournal,
                          std::shared_ptr<TQvInsuranceRecord> ARecord)
        : FSettings(std::move(ASettings)), FJournal(std::move(AJournal)), FRecord(std::move(ARecord)),
          FNextIAS01(FSettings.FirstIAS01) {}

    HRESULT QV_STDCALL GetVersion(double* AVersion) override {
        return SafeCall([&] { *Need(AVersion) = 1.0; });
    }
    HRESULT QV_STDCALL GetName(BSTR* AName) override {
        return SafeCall([&] { *Need(AName) = Utf8ToBstr("Qv.Insurance"); });
    }
    HRESULT QV_STDCALL GetMessage(BSTR* AMessage) override {
        return SafeCall([&] { *Need(AMessage) = Utf8ToBstr(FMessage); });
    }
    HRESULT QV_STDCALL GetModuleHandle(QvHandle* AHandle) override {
        return SafeCall([&] { *Need(AHandle) = 0; });
    }
    HRESULT QV_STDCALL GetInitialized(WordBool* AValue) override {
        // -1 is the WordBool value for true.
        return SafeCall([&] { *Need(AValue) = -1; });
    }
    // Creates nothing: the object is set to null, and the result is set to 0 when a pointer is
    // given.
    HRESULT QV_STDCALL CreateObject(IInterface** AObject, int32_t, BSTR, int32_t* AResult) override {
        return SafeCall([&] {
            *Need(AObject) = nullptr;
            if (AResult) *AResult = 0;
        });
    }
    // The journal entry is filled before the body runs, so it keeps the command and the request
    // even when the call fails. Result and Reply are only set on success.
    HRESULT QV_STDCALL Execute(int32_t ACommand, int32_t AParam, BSTR* AData, int32_t* AResult) override {
        TComponentRequest req;
        req.Component = "Qv.Insurance";
        req.Operation = "Execute";
        req.Command = ACommand;
        req.Param = AParam;
        // With a null AData the request stays empty, and Need then throws inside SafeCall.
        req.Request = AData ? TextOf(*AData) : std::string();
        const HRESULT hr = SafeCall([&] {
            int32_t& result = *Need(AResult);
            BSTR& data = *Need(AData);
            std::string text = req.Request;
            result = Run(ACommand, AParam, text);
            // AData is in and out: the received BSTR is freed before the reply text replaces it.
            SysFreeString(data);
            data = Utf8ToBstr(text);
            req.Result = result;
            req.Reply = text;
        });
        // On failure the error text becomes FMessage, so a later GetMessage answers it. It is also
        // set again as the error info.
        if (Failed(hr)) {
            req.Error = GetErrorInfoText();
            FMessage = req.Error;
            SetErrorInfoText(req.Error);
        }
        // The entry is appended whether the call succeeded or failed.
        if (FJournal) FJournal->Requests.push_back(std::move(req));
        return hr;
    }

private:
    // Throws when an output pointer is null, so the body stops before writing through it.
    template <class T> static T* Need(T* p) {
        if (!p) throw Exception("缺少输出参数。");
        return p;
    }

    int32_t Run(int32_t ACommand, int32_t AInsurer, std::string& AData) {
        const bool settle = ACommand == QvInsuranceSettleClinic || ACommand == QvInsuranceSettle2;
        const bool cancel = ACommand == QvInsuranceCancelClinic || ACommand == QvInsuranceCancel2;
        // Any other command throws before FMessage is cleared or a scripted reply is used up.
        if (!settle && !cancel)
            throw Exception("组件Qv.Insurance不支持命令" + std::to_string(ACommand) + "。");
        FMessage.clear();
        std::optional<TInsuranceReply> reply;
        // A reply with no Command matches any settle or cancel. It is erased so each reply answers
        // one call only. The break right after erase keeps the invalidated iterator from being
        // used.
        for (auto it = FSettings.Replies.begin(); it != FSettings.Replies.end(); ++it) {
            if (it->Command && *it->Command != ACommand) continue;
            reply = *it;
            FSettings.Replies.erase(it);
            break;
        }
        if (settle) {
            // The person is asked only when no scripted reply was taken. Ask receives
            // FSettings.Shares by reference, so shares it fills are read by the Settle call that
            // follows.
            if (!reply && FSettings.Ask) reply = AskPerson(AData);
            if (const std::optional<int32_t> scripted = Scripted(reply, AData)) return *scripted;
            return Settle(ACommand, AInsurer, AData);
        }
        // Every cancellation is kept with what it carried, whatever it is answered.
        TQvInsuranceRecord::TCancellation cancellation = ReadCancellation(ACommand, AInsurer, AData);
        // The cancellation is recorded on both paths. On an exception its Error is filled and it
        // is stored before rethrowing, so Execute still fails.
        try {
            if (const std::optional<int32_t> scripted = Scripted(reply, AData))
                cancellation.Result = *scripted;
            else
                cancellation.Result = Cancel(cancellation);
        } catch (const std::exception& e) {
            cancellation.Error = e.what();
            if (FRecord) FRecord->Cancellations.push_back(std::move(cancellation));
            throw;
        }
        // The result is copied before the cancellation is moved into the record.
        const int32_t result = cancellation.Result;
        if (FRecord) FRecord->Cancellations.push_back(std::move(cancellation));
        return result;
    }

    // A scripted reply's answer; none when the component is to compute it (no reply, or
    // result 1 without a text).
    std::optional<int32_t> Scripted(const std::optional<TInsuranceReply>& AReply, std::string& AData) {
        if (!AReply) return std::nullopt;
        // A failing reply throws without setting FMessage; Execute's failure path then sets
        // FMessage to this text.
        if (!AReply->Fail.empty()) throw Exception(AReply->Fail);
        FMessage = AReply->Message;
        // A whole reply text replaces AData and its Result is returned as given, even when that
        // Result is 1.
        if (AReply->Reply) {
            AData = *AReply->Reply;
            return AReply->Result;
        }
        // With no reply text, Result 3 returns 3 and leaves AData as the request. Result 1 returns
        // nullopt so the component computes the answer, with FMessage already set from the reply.
        if (AReply->Result != 1) return AReply->Result;
        return std::nullopt;
    }

    // The fee records of a settle request for the person; none asked when the request is
    // not one (the settlement refuses it then).
    std::optional<TInsuranceReply> AskPerson(const std::string& AData) {
        pugi::xml_document request;
        // Unparsable XML or no fee records gives nullopt without asking. Settle then refuses the
        // same text with its own message.
        if (!request.load_string(AData.c_str())) return std::nullopt;
        std::vector<std::pair<std::string, std::string>> fees;
        for (pugi::xml_node fee :
             request.child("Root").child("CheckoutInfo").child("VAIList").children("VAI01"))
            fees.emplace_back(Trim(fee.child_value()), fee.attribute("VAI23").value());
        if (fees.empty()) return std::nullopt;
        // Ask may answer a reply to be scripted, or nullopt after filling the shares.
        return FSettings.Ask(fees, FSettings.Shares);
    }

    int32_t Refuse(const std::string& AMessage) {
        FMessage = AMessage;
        // 3 is the refusing result; the reason is left in FMessage.
        return 3;
    }

    int32_t Settle(int32_t ACommand, int32_t AInsurer, std::string& AData) {
        pugi::xml_document request;
        const pugi::xml_parse_result parsed = request.load_string(AData.c_str());
        if (!parsed) return Refuse(std::string("医保结算请求不是有效的XML：") + parsed.description());
        const pugi::xml_node root = request.child("Root");
        const pugi::xml_node list = root.child("CheckoutInfo").child("VAIList");
        // A list with no VAI01 child, or no list at all, is refused.
        if (!list.child("VAI01")) return Refuse("医保结算请求没有费用记录。");

        TQvInsuranceRecord::TSettlement settlement{ACommand, AInsurer, {}};
        pugi::xml_document answer;
        pugi::xml_node answerRoot = answer.append_child("Root");
        pugi::xml_node payInfo = answerRoot.append_child("PayInfo");
        for (pugi::xml_node fee = list.child("VAI01"); fee; fee = fee.next_sibling("VAI01")) {
            const std::string vai01 = fee.child_value();
            // A record id that is not a number becomes 0 and is looked up as share 0.
            const int32_t id = StrToIntDef(Trim(vai01), 0);
            // The fallback gives the whole amount to insurance. For example, VAI23 "12.50" with no
            // listed share and no DefaultShare gives IAS45 "12.50" and IAS46 "0".
            TInsuranceShare share{fee.attribute("VAI23").value(), "0"};
            if (const auto s = FSettings.Shares.find(id); s != FSettings.Shares.end())
                share = s->second;
            else if (FSettings.DefaultShare)
                share = *FSettings.DefaultShare;
            // The counter is never reset between calls. With FirstIAS01 90001, three fees get
            // 90001, 90002 and 90003, and the next settlement starts at 90004.
            const std::string ias01 = std::to_string(FNextIAS01++);
            pugi::xml_node ie = payInfo.append_child("Ie");
            ie.append_attribute("IAS01") = ias01.c_str();
            ie.append_attribute("VAI01") = vai01.c_str();
            ie.append_attribute("IAS45") = share.IAS45.c_str();
            ie.append_attribute("IAS46") = share.IAS46.c_str();
            // The link keeps the untrimmed VAI01 text, exactly as it was written into the answer.
            settlement.Links.push_back({ias01, vai01, false});
        }
        // The request's own Root children are copied after PayInfo, so PayInfo stays the first
        // child of the answer's Root.
        for (pugi::xml_node child : root.children())
            answerRoot.append_copy(child);
        AData = Compact(answerRoot);
        // A settlement is recorded only when it succeeded; refusals return before this point.
        if (FRecord) FRecord->Settlements.push_back(std::move(settlement));
        return 1;
    }

    static TQvInsuranceRecord::TCancellation ReadCancellation(int32_t ACommand, int32_t AInsurer,
                                                              const std::string& AData) {
        TQvInsuranceRecord::TCancellation cancellation;
        cancellation.Command = ACommand;
        cancellation.Insurer = AInsurer;
        cancellation.Request = AData;
        pugi::xml_document request;
        // The text is parsed even when it is not XML; pugixml's null nodes then make the lookups
        // below find nothing.
        const pugi::xml_parse_result parsed = request.load_string(AData.c_str());
        cancellation.Parsed = static_cast<bool>(parsed);
        if (!parsed) cancellation.ParseError = parsed.description();
        const pugi::xml_node root = request.child("Root");
        const pugi::xml_node refund = root.child("RefundInfo");
        if (refund) {
            cancellation.RefundInfo = Compact(refund);
            // True only when RefundInfo is the first child of Root, for example when it comes
            // before PayInfo.
            cancellation.RefundFirst = root.first_child() == refund;
        }
        // An Ie without an IAS01 attribute adds an empty text.
        for (pugi::xml_node ie : root.child("PayInfo").children("Ie"))
            cancellation.IAS01.push_back(ie.attribute("IAS01").value());
        return cancellation;
    }

    int32_t Cancel(const TQvInsuranceRecord::TCancellation& ACancellation) {
        if (!ACancellation.Parsed)
            return Refuse("医保取消结算请求不是有效的XML：" + ACancellation.ParseError);
        if (ACancellation.RefundInfo.empty()) return Refuse("医保取消结算请求没有RefundInfo。");
        // Each listed IAS01 marks every matching link in every recorded settlement. IAS01 values
        // that match nothing are ignored, and the cancellation still answers 1.
        if (FRecord)
            for (TQvInsuranceRecord::TSettlement& s : FRecord->Settlements)
                for (TQvInsuranceRecord::TLink& l : s.Links)
                    for (const std::string& ias01 : ACancellation.IAS01)
                        if (l.IAS01 == ias01) l.Cancelled = true;
        return 1;
    }

    TQvInsuranceSettings FSettings;
    std::shared_ptr<TQvComponentJournal> FJournal;
    std::shared_ptr<TQvInsuranceRecord> FRecord;
    int32_t FNextIAS01;
    // The text GetMessage answers; it is cleared by each supported command and set by refusals,
    // scripted replies and failures.
    std::string FMessage;
};

} // namespace

ComPtr<IQVExtention> NewInsuranceComponent(TQvInsuranceSettings ASettings,
                                           std::shared_ptr<TQvComponentJournal> AJournal,
                                           std::shared_ptr<TQvInsuranceRecord> ARecord) {
    return MakeCom<TQvInsuranceComponent>(std::move(ASettings), std::move(AJournal), std::move(ARecord));
}
