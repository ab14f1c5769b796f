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

}  // namespace srfs::host
