// A scan-pay component's reply (UTF-16, as it comes back in the request's text): the
// order number read from it is one line's value up to any NUL, found whatever else the
// reply holds, and it reaches the settlement request's XML and comes back from its text
// unchanged.
#include "ClinicRateVAK.h"
#include "FuzzHost.h"
#include "SettleXml.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TQvHost& host = ConnectFuzzHost();
    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * 2);
    // What the client hands the window: the reply taken out of the component's BSTR.
    const std::string text = WideString(std::u16string_view(units)).str();
    for (const char* key : {"WXPayID", "BillNo"}) {
        const std::string order = TFrmClinicRateVAK::ReadReplyValue(WideString(text), key);
        const std::string line = TStringList(text).Values(key);
        if (order != line.substr(0, line.find('\0'))) abort();
        if (order.find_first_of("\r\n") != std::string::npos) abort();

        ComPtr<TQVXMLDocument> doc = QvApp->CreateXMLDocument();
        XmlNewDocument(*doc, "Root");
        ComPtr<TQVXMLNode> ie = XmlAddChild(*doc, *XmlForceNode(*doc, "/Root/VBL1"), "Ie");
        XmlSetText(*ie, "VBL11", order);
        ComPtr<TQVXMLDocument> back = QvApp->CreateXMLDocument();
        XmlLoad(*back, XmlRootText(*doc));
        const ComPtr<TQVXMLNode> read = XmlSelectNode(*back, "/Root/VBL1/Ie");
        if (!read || XmlAttr(*read, "VBL11") != order) abort();
    }
    host.State().Log.clear();
    return 0;
}
