// Every interface of the contract: each operation at the slot its header gives it, one
// identifier per interface, and no interface of contract/ left out of the table.
#include "ContractTable.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A header's words and punctuation, blanks dropped.
std::vector<std::string> Tokens(const std::string& s) {
    std::vector<std::string> tokens;
    const auto isWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (size_t i = 0; i < s.size();) {
        if (std::isspace(static_cast<unsigned char>(s[i]))) {
            ++i;
        } else if (isWord(s[i])) {
            size_t j = i;
            while (j < s.size() && isWord(s[j]))
                ++j;
            tokens.emplace_back(s, i, j - i);
            i = j;
        } else {
            tokens.emplace_back(1, s[i++]);
        }
    }
    return tokens;
}

// The interfaces the contract's headers declare: a struct whose first line is its GUID
// ("struct Name : Base { QV_INTERFACE(").
std::set<std::string> DeclaredInterfaces() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(QV_CONTRACT_DIR)) {
        if (entry.path().extension() != ".h") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::vector<std::string> t = Tokens(text.str());
        for (size_t i = 0; i + 6 < t.size(); ++i)
            if (t[i] == "struct" && t[i + 2] == ":" && t[i + 4] == "{" && t[i + 5] == "QV_INTERFACE" &&
                t[i + 6] == "(")
                names.insert(t[i + 1]);
    }
    return names;
}

} // namespace

TEST(ContractSlots, EveryOperationSitsAtItsSlot) {
    for (const qvcontract::TInterface& intf : kContractInterfaces)
        for (const qvcontract::TOperation& op : intf.Operations())
            EXPECT_EQ(op.Actual(), op.Slot) << intf.Name << "::" << op.Name;
}

TEST(ContractSlots, EveryInterfaceHasItsOwnIdentifier) {
    const std::span<const qvcontract::TInterface> all(kContractInterfaces);
    for (std::size_t i = 0; i < all.size(); ++i)
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            EXPECT_FALSE(all[i].IID == all[j].IID)
                << all[i].Name << " and " << all[j].Name << ": " << GUIDToString(all[i].IID);
        }
}

TEST(ContractSlots, EveryInterfaceOfTheContractIsInTheTable) {
    std::set<std::string> listed;
    for (const qvcontract::TInterface& intf : kContractInterfaces)
        listed.insert(std::string(intf.Name));
    const std::set<std::string> declared = DeclaredInterfaces();
    ASSERT_FALSE(declared.empty()) << QV_CONTRACT_DIR;
    for (const std::string& name : declared)
        EXPECT_TRUE(listed.count(name)) << name << " has no entry in ContractTable.h";
}
