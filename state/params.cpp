/*
 * Answers reads of policy parameters, asking the host's reader only when no kept answer still
 * applies. paramText finds the entry for a definition and concept code and returns its held text
 * if that came from the current services object and parameter generation; otherwise askReader
 * fetches it. paramWhole and paramNumber parse that text, so they share the same entries. The
 * fallbacks stand apart: no read here applies them.
 */
#include "state/params.h"

#include <cstdint>

namespace srfs {

// Open addressing keyed by the definition alone: a definition has one entry, so reading it with
// another concept code refills that entry and drops the answer kept for the former code.
ParamSlots::Entry& ParamSlots::place(const void* def, std::string_view conceptCode, std::uint64_t code) {
    // A code longer than the eight bytes of `code` is also compared as full text.
    const bool isLong = conceptCode.size() > sizeof code;
    auto fresh = [&](Entry& e) -> Entry& {
        e = Entry{};
        e.def = def;
        e.code = code;
        e.codeSize = conceptCode.size();
        if (isLong) e.longCode.assign(conceptCode);
        return e;
    };
    std::size_t i = placeOf(def);
    // Linear probing that wraps: from the last index the next probe is 0. A null def ends the
    // search, as the definition would have been placed there.
    for (std::size_t probes = 0; probes < kEntries; ++probes, i = (i + 1) % kEntries) {
        Entry& e = entries_[i];
        if (e.def == def) {
            const bool same =
                e.code == code && e.codeSize == conceptCode.size() && (!isLong || e.longCode == conceptCode);
            return same ? e : fresh(e);
        }
        if (e.def == nullptr) return fresh(e);
    }
    // Every entry belongs to another definition: the spare is reset on each such call, so it
    // carries no answer over to the next.
    return fresh(spare_);
}

namespace {

// The concept code the reader is given: characters 6 to 9 of GLO:TAB_C, or
// CPT:Concepto as stored.
std::string_view conceptCodeOf(const RunState& rs, const ParamDef& p) {
    if (p.tabC()) return std::string_view(rs.h().glo.TAB_C.str()).substr(5, 4);
    return rs.h().cpt.Concepto.str();
}

}  // namespace

namespace {

// The reader asked: what it answers is kept when it says the answer is the
// same for every employee.
[[gnu::noinline]] std::string_view askReader(RunState& rs, const ParamDef& p, std::string_view code,
                                             ParamSlots::Entry& e) {
    host::PayrollServices& services = *rs.h().services;
    host::ParameterRequest r;
    r.name = p.name;
    r.class1 = r.class2 = p.classText;
    r.conceptCode = code;
    r.flag = p.conceptCode != ConceptSource::TabCNoFlag;
    e.slot.sameForEveryone = false;  // unless this read says so
    const std::string_view value = services.readParameter(e.slot, r);
    if (e.slot.sameForEveryone) {
        e.heldBy = &services;
        e.heldAt = host::currentParameterGeneration();
        e.held = value;
    } else {
        // Makes the heldBy test in paramText fail, so the next read asks again.
        e.heldBy = nullptr;
    }
    return value;
}

}  // namespace

std::string_view paramText(RunState& rs, const ParamDef& p) {
    const std::string_view code = conceptCodeOf(rs, p);
    ParamSlots::Entry& e = rs.paramSlots.at(&p, code);
    if (e.heldBy == rs.h().services && e.heldAt == host::currentParameterGeneration()) return e.held;
    return askReader(rs, p, code, e);
}

long paramWhole(RunState& rs, const ParamDef& p) { return static_cast<long>(parseWhole(paramText(rs, p))); }

double paramNumber(RunState& rs, const ParamDef& p) {
    constexpr double kHundred = 100.0;
    const double v = parseNumber(paramText(rs, p));
    // A text of 1250 gives 12.5 under DecimalDiv100; 12.5 gives 1250 under DecimalMul100.
    switch (p.storage) {
        case Storage::DecimalDiv100: return v / kHundred;
        case Storage::DecimalMul100: return v * kHundred;
        default: return v;
    }
}

double fallbackNumber(const RunState& rs, const ParamDef& p) {
    // A law takes precedence; the entry's words are parsed only without one.
    if (p.fallback.law != nullptr) return p.fallback.law->at(rs.rules);
    return parseNumber(p.fallback.words);
}

void copyConceptToTabC(RunState& rs) {
    auto& h = rs.h();
    std::string tab = h.glo.TAB_C.str();
    // Characters after the ninth keep their place only if Concepto gives exactly four characters.
    tab.replace(5, 4, h.cpt.Concepto.str());
    h.glo.TAB_C = tab;
}

std::string tabCConcept(const RunState& rs) { return rs.h().glo.TAB_C.str().substr(5, 4); }

}  // namespace srfs
