#include "host/postgres/pg_ahead.h"

#include <poll.h>

#include <cerrno>

namespace srfs::host::pg {

std::optional<std::string> plainLiteral(std::string_view code) {
    if (code.find('\'') != std::string_view::npos) return std::nullopt;
    std::string s;
    s.reserve(code.size() + 2);
    s += '\'';
    s += code;
    s += '\'';
    return s;
}

bool StatementShape::learn(std::string_view statement, std::string_view code) {
    forget();
    const auto literal = plainLiteral(code);
    if (!literal) return false;
    const std::size_t at = statement.find(*literal);
    if (at == std::string_view::npos) return false;
    // A second occurrence (even one overlapping the first) leaves it open
    // which one is the code.
    if (statement.find(*literal, at + 1) != std::string_view::npos) return false;
    before_.assign(statement.substr(0, at));
    after_.assign(statement.substr(at + literal->size()));
    known_ = true;
    return true;
}

std::optional<std::string> StatementShape::predict(std::string_view code) const {
    if (!known_) return std::nullopt;
    const auto literal = plainLiteral(code);
    if (!literal) return std::nullopt;
    std::string s;
    s.reserve(before_.size() + literal->size() + after_.size());
    s += before_;
    s += *literal;
    s += after_;
    return s;
}

void StatementShape::forget() {
    known_ = false;
    before_.clear();
    after_.clear();
}

// ------------------------------------------------------------------ reads ahead

bool AheadReads::start(PGconn* c) {
    conn_ = c;
    broken_ = !c || PQsetnonblocking(c, 1) != 0 || PQenterPipelineMode(c) != 1;
    return !broken_;
}

AheadReads::Ticket AheadReads::send(const char* sql, int nParams, const char* const* values, int format) {
    if (!usable()) return 0;
    if (PQsendQueryParams(conn_, sql, nParams, nullptr, values, nullptr, nullptr, format) != 1 ||
        PQpipelineSync(conn_) != 1) {
        giveUp();
        return 0;
    }
    Entry e;
    e.ticket = next_++;
    entries_.push_back(std::move(e));
    return entries_.back().ticket;
}

// Every read not yet answered gives no result; the connection is not used
// again.
void AheadReads::giveUp() {
    broken_ = true;
    for (Entry& e : entries_)
        if (!e.received) {
            e.received = true;
            e.result.reset();
        }
}

// Sends every read still in the client's buffer. The server may meanwhile
// be sending results and stop reading until they are read, so what arrives
// is read while waiting (libpq, waiting for the connection to take more,
// would not read it).
bool AheadReads::flushAll() {
    while (true) {
        const int f = PQflush(conn_);
        if (f == 0) return true;
        if (f < 0) return false;
        pollfd p{PQsocket(conn_), POLLIN | POLLOUT, 0};
        if (p.fd < 0) return false;
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) return false;
        if ((p.revents & (POLLIN | POLLERR | POLLHUP)) && PQconsumeInput(conn_) != 1) return false;
    }
}

// Receives the answer to the oldest read not yet answered: its result, the
// end of its results, its synchronisation point.
bool AheadReads::receiveNext() {
    Entry* e = nullptr;
    for (Entry& x : entries_)
        if (!x.received) {
            e = &x;
            break;
        }
    if (!e) return false;
    if (broken_ || !flushAll()) {
        giveUp();
        return false;
    }
    Result first(PQgetResult(conn_));
    if (!first || PQresultStatus(first.get()) == PGRES_PIPELINE_SYNC) {
        giveUp();
        return false;
    }
    // The end of this read's results (anything more is thrown away).
    while (PGresult* more = PQgetResult(conn_)) {
        const bool sync = PQresultStatus(more) == PGRES_PIPELINE_SYNC;
        PQclear(more);
        if (sync) {
            giveUp();
            return false;
        }
    }
    Result sync(PQgetResult(conn_));
    if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) {
        giveUp();
        return false;
    }
    if (!e->dropped) e->result = std::move(first);
    e->received = true;
    return true;
}

void AheadReads::popDone() {
    while (!entries_.empty() && entries_.front().received && entries_.front().dropped) entries_.pop_front();
}

Result AheadReads::take(Ticket t) {
    if (t == 0 || entries_.empty() || t < entries_.front().ticket) return nullptr;
    const std::size_t i = static_cast<std::size_t>(t - entries_.front().ticket);
    if (i >= entries_.size() || entries_[i].dropped) return nullptr;
    while (!entries_[i].received)
        if (!receiveNext()) break;
    Entry& e = entries_[i];
    Result r = e.received ? std::move(e.result) : nullptr;
    e.dropped = true;
    e.result.reset();
    popDone();
    return r;
}

bool AheadReads::ready(Ticket t) {
    if (t == 0 || entries_.empty() || t < entries_.front().ticket) return false;
    const std::size_t i = static_cast<std::size_t>(t - entries_.front().ticket);
    if (i >= entries_.size()) return false;
    if (entries_[i].received) return true;
    if (!usable()) return false;
    PQflush(conn_);
    if (PQconsumeInput(conn_) != 1) return false;
    while (!entries_[i].received && !PQisBusy(conn_))
        if (!receiveNext()) break;
    return entries_[i].received;
}

void AheadReads::drop(Ticket t) {
    if (t == 0 || entries_.empty() || t < entries_.front().ticket) return;
    const std::size_t i = static_cast<std::size_t>(t - entries_.front().ticket);
    if (i >= entries_.size()) return;
    entries_[i].dropped = true;
    entries_[i].result.reset();
    popDone();
}

void AheadReads::dropAll() {
    for (Entry& e : entries_) {
        e.dropped = true;
        e.result.reset();
    }
    while (!entries_.empty()) {
        if (!entries_.front().received && !receiveNext()) giveUp();
        entries_.front().result.reset();
        popDone();
    }
}

void AheadReads::poll() {
    if (usable() && !entries_.empty()) {
        PQflush(conn_);
        PQconsumeInput(conn_);
    }
}

}  // namespace srfs::host::pg
