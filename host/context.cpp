/*
 * Keeps each thread's current context pointer and one process-wide generation counter, and turns
 * table and fate values into fixed words.
 */
#include "host/context.h"

#include <atomic>

#include "host/i18n.h"

namespace srfs::host {

namespace {
thread_local HostContext* tCurrent = nullptr;
std::atomic<std::uint64_t> gParameterGeneration{0};
}  // namespace

// fetch_add returns the old value, so the first call gives 0 + 1 = 1 and 0 stays free for an
// unfilled slot. Relaxed order keeps numbers distinct but publishes no other data between threads.
std::uint64_t newParameterGeneration() { return gParameterGeneration.fetch_add(1, std::memory_order_relaxed) + 1; }
std::uint64_t currentParameterGeneration() { return gParameterGeneration.load(std::memory_order_relaxed); }

HostContext* current() { return tCurrent; }

// Takes no ownership: ctx must outlive its time as current, and passing the returned pointer back
// restores an outer scope.
HostContext* setCurrent(HostContext* ctx) {
    HostContext* prev = tCurrent;
    tCurrent = ctx;
    return prev;
}

const char* tableName(Table t) {
    switch (t) {
        case Table::EMP: return "EMP";
        case Table::PRF: return "PRF";
        case Table::EMR: return "EMR";
        case Table::EMV: return "EMV";
        case Table::TNM: return "TNM";
        case Table::RRU: return "RRU";
    }
    // Reached only by a value outside the enumerators; having no default case lets compilers warn
    // about a missing one.
    return "?";
}

// The words the run record keeps; marked so that a listing can show them
// translated.
const char* fateName(Fate f) {
    switch (f) {
        case Fate::Written: return N_("written");
        case Fate::Unchanged: return N_("unchanged");
        case Fate::NotWritten: return N_("not written");
        case Fate::LeftOut: return N_("left out");
        case Fate::NotCalculated: return N_("not calculated");
        case Fate::NotStored: return N_("not stored");
    }
    return "?";
}

}  // namespace srfs::host
