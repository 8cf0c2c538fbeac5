// Every interface of the contract: each operation at the slot its header gives it, one
// identifier per interface, and no interface of contract/ left out of the table.
#include "ContractTable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

// The interfaces the contract's headers declare: a struct whose first line is its GUID.
std::set<std::string> DeclaredInterfaces() {
    static const std::regex declaration(R"(struct\s+(\w+)\s*:\s*\w+\s*\{\s*QV_INTERFACE\()");
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(QV_CONTRACT_DIR)) {
        if (entry.path().extension() != ".h") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        for (std::sregex_iterator m(s.begin(), s.end(), declaration), end; m != end; ++m)
            names.insert((*m)[1]);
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
