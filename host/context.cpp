#include "host/context.h"

namespace srfs::host {

namespace {
thread_local HostContext* tCurrent = nullptr;
}

HostContext* current() { return tCurrent; }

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
    return "?";
}

const char* fateName(Fate f) {
    switch (f) {
        case Fate::Written: return "written";
        case Fate::Unchanged: return "unchanged";
        case Fate::NotWritten: return "not written";
        case Fate::LeftOut: return "left out";
        case Fate::NotCalculated: return "not calculated";
        case Fate::NotStored: return "not stored";
    }
    return "?";
}

}  // namespace srfs::host
