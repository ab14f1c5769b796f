// The calculation's parameter reads through the slots of the run state: the
// slot of a definition follows the concept code it is read with, and the
// overrides in front of the reader answer for the overrides given, not for
// those a slot was first used with.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "cli/run_support.h"
#include "state/params.h"
#include "tests/support/fixture.h"

namespace srfs::test {
namespace {

// A reader that keeps in the slot the entry of its table it found, as the
// hosts' reader does, and so answers from the slot whatever the request.
class SlotReader : public MemoryServices {
public:
    using MemoryServices::MemoryServices;
    std::map<std::pair<std::string, std::string>, std::string> values;  // (concept code, name in capitals)
    int lookups = 0;
    std::string_view readParameter(host::ParameterSlot& slot, const host::ParameterRequest& r) override {
        if (slot.generation != 1) {
            ++lookups;
            auto it = values.find({std::string(rtrim(r.conceptCode)), rtupper(r.name)});
            slot.entry = it == values.end() ? nullptr : &it->second;
            slot.generation = 1;
        }
        return slot.entry == nullptr ? std::string_view()
                                     : std::string_view(*static_cast<const std::string*>(slot.entry));
    }
};

void setTabC(Fixture& f, std::string_view code) {
    f.h.cpt.Concepto = code;
    copyConceptToTabC(*f.rs);
}

TEST(ParameterReads, ASlotFollowsTheConceptCodeItIsReadWith) {
    Fixture f;
    SlotReader reader(f.h);
    reader.values = {{{"AAAA", "PRF:VRB_DEP"}, "1"},
                     {{"BBBB", "PRF:VRB_DEP"}, "2"},
                     {{"AAAA", "TOPDED"}, "10"},
                     {{"BBBB", "TOPDED"}, "20"}};
    f.h.services = &reader;
    RunState& rs = f.newRun();
    f.h.glo.TAB_C = "TAB_CAAAA";
    f.h.cpt.Concepto = "BBBB";
    // The first reads the copy in GLO:TAB_C, the second CPT:Concepto.
    struct Step {
        const char* tabC;
        const char* code;
        long dependents;
        double cap;
    };
    const Step steps[] = {{"AAAA", "BBBB", 1, 20}, {"AAAA", "BBBB", 1, 20}, {"BBBB", "AAAA", 2, 10},
                          {"AAAA", "AAAA", 1, 10}, {"BBBB", "BBBB", 2, 20}, {"BBBB", "BBBB", 2, 20}};
    for (const Step& s : steps) {
        setTabC(f, s.tabC);
        f.h.cpt.Concepto = s.code;
        EXPECT_EQ(paramWhole(rs, param::PRF_Vrb_Dep), s.dependents) << s.tabC << " " << s.code;
        EXPECT_EQ(paramNumber(rs, param::TopDed), s.cap) << s.tabC << " " << s.code;
    }
    // A slot is found again only when its code changed.
    EXPECT_EQ(reader.lookups, 7);
}

TEST(ParameterReads, TheOverridesAnswerForThemselvesAndNoteTheIncomeGrouping) {
    Fixture f;
    SlotReader reader(f.h);
    reader.values = {{{"RTF1", "RETTIPDIVTIK"}, "stored"}, {{"RTF1", "RETSEMBAS"}, "ING "}};
    RunState& rs = f.newRun();
    f.h.cpt.Concepto = "RTF1";
    {
        cli::OverrideServices over(reader, {{"RETTIPDIVTIK", "given"}});
        f.h.services = &over;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(paramText(rs, param::RetTipDivTik), "given");
            EXPECT_EQ(paramText(rs, param::RetSemBas), "ING ");
        }
        EXPECT_EQ(over.incomeGrouping(), "ING");
    }
    // The same slots with other overrides in front of the same reader.
    cli::OverrideServices other(reader, {{"RETSEMBAS", "OTH"}});
    f.h.services = &other;
    EXPECT_EQ(paramText(rs, param::RetTipDivTik), "stored");
    EXPECT_EQ(paramText(rs, param::RetSemBas), "OTH");
    EXPECT_EQ(other.incomeGrouping(), "OTH");
    f.h.services = &f.svc;
}

}  // namespace
}  // namespace srfs::test
