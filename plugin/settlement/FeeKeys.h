// The fee-record key list (sVAI01): the one rule that turns the text the order-sending
// plug-in hands over into fee-record ids, and the one rendering of those ids into the
// host's SQL texts. The window, the charge adapter and the stock deduction use nothing
// else, so a text that is not a plain list of ids never reaches a statement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Fee-record ids in the order written, each once.
using TFeeKeys = std::vector<int32_t>;

// The longest rendered list (each id followed by a comma) a statement receives. Some host
// texts hand the list to a procedure parameter that may be a VARCHAR(8000); a longer list
// would be cut there without a word.
inline constexpr size_t MaxFeeKeysText = 8000;

// Reads a key list: ids separated by commas, blanks (spaces) allowed around each id, one
// final comma allowed. An id is written in decimal digits only and lies between 1 and
// 2147483647; a repeated id counts once. An empty text or one of blanks only is an empty
// list. Anything else raises "费用单据号无效：" followed by the text (tabs, signs, hex,
// empty keys, full-width digits or commas, ...); a list whose rendering would be longer
// than MaxFeeKeysText raises "费用单据号太多（共N个，超过8000个字符），请分次结算。".
TFeeKeys ParseFeeKeys(const std::string& AText);

// The ids as a host SQL text takes them: "1023,1024", or with AEachFollowedByComma
// "1023,1024," (the form of the settlement's fee queries). Nothing else is written.
std::string FeeKeysSQLText(const TFeeKeys& AKeys, bool AEachFollowedByComma = false);
