// Reads made ahead on the PostgreSQL server: the shape of a statement the
// rules send for every employee, and a connection that carries reads ahead
// in pipeline mode, their results taken when the run needs them.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "host/postgres/pg_conn.h"

namespace srfs::host::pg {

// The code as a plain quoted literal ('code'); nothing when the code holds a
// quote, which a statement may quote in more than one way.
std::optional<std::string> plainLiteral(std::string_view code);

// A statement that differs from one employee to the next only by his code
// written as a literal: learned from one employee's text, it gives the exact
// text it would have for another code. A text is served from a read made
// ahead only when it is byte for byte the one predicted, so a wrong shape
// costs time, never a figure.
class StatementShape {
public:
    // Learns the shape from a statement holding the code's plain literal
    // exactly once; false (and no shape) otherwise.
    bool learn(std::string_view statement, std::string_view code);
    bool known() const { return known_; }
    // The text for this code; nothing without a shape or for a code with no
    // plain literal.
    std::optional<std::string> predict(std::string_view code) const;
    void forget();

private:
    bool known_ = false;
    std::string before_, after_;
};

// Reads sent ahead on one connection in pipeline mode, each followed by its
// own synchronisation point (a read the server refuses affects no other).
// Results come in the order the reads were sent; taking a later one keeps
// the earlier ones until they are taken or dropped. A connection that stops
// answering as the protocol says is given up: every read still pending then
// gives no result, and the caller reads directly.
class AheadReads {
public:
    using Ticket = std::uint64_t;

    AheadReads() = default;
    // Puts the connection in pipeline mode; false when it cannot.
    bool start(PGconn* c);
    bool usable() const { return conn_ && !broken_; }

    // Sends a read (one statement, text parameters, results in text or, with
    // format 1, binary); 0 when it could not be sent.
    Ticket send(const char* sql, int nParams, const char* const* values, int format = 0);
    // The result of a read sent, waiting for it: nullptr when the connection
    // failed it (a result with the server's error when the server refused
    // it).
    Result take(Ticket t);
    // True once the answer to this read has arrived (taking it then does not
    // wait); reads what has arrived without waiting for more.
    bool ready(Ticket t);
    // The result of this read is not wanted (it is read and thrown away).
    void drop(Ticket t);
    // Drops every read still pending and waits for the server to finish
    // them, so that the connection is idle.
    void dropAll();
    // Lets the server go on sending: reads what has arrived.
    void poll();
    std::size_t pending() const { return entries_.size(); }

private:
    struct Entry {
        Ticket ticket = 0;
        bool received = false, dropped = false;
        Result result;
    };
    bool flushAll();
    bool receiveNext();
    void giveUp();
    void popDone();

    PGconn* conn_ = nullptr;
    bool broken_ = false;
    Ticket next_ = 1;
    std::deque<Entry> entries_;
};

}  // namespace srfs::host::pg
