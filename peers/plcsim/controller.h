// The controller's answer to one request payload p[]: a reply payload r[],
// silence or a dropped connection. Requests are untrusted: every field is
// checked against the length that arrived before it is used.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "image.h"
#include "vexa/bytes.hpp"

namespace plcsim {

// Error codes this controller answers (r[0] bit 7 set, code in r[1]).
enum : uint8_t {
    kErrMalformed = 0x81,  // unknown command, wrong length or fixed bytes
    kErrNotFound = 0x82,   // no such table
    kErrRange = 0x83,      // registers or a table window out of range or too large
    kErrSequence = 0x84,   // block numbers or stream counts out of order
    kErrBusy = 0x9B,
};

inline constexpr std::size_t kMaxRequest = 2040;
inline constexpr std::size_t kMaxReply = 2048;

struct Faults {
    uint32_t busyCount = 0;  // answer busy this many times ...
    uint32_t busyAfter = 0;  // ... once this many requests have been answered
    std::map<std::string, uint8_t> errorFor;  // item name -> error code
    std::map<uint8_t, uint8_t> errorForCommand;  // command byte -> error code
    int64_t silentAfter = -1;  // answer nothing after this many requests (-1: never)
    int64_t dropAfter = -1;    // drop the connection once, after this many requests
    int64_t slowCount = -1;    // answers held for the delay (-1: every one) ...
    uint32_t slowAfter = 0;    // ... once this many requests have been answered
};

struct Outcome {
    enum Kind { Reply, Silent, Drop } kind = Reply;
    vexa::Bytes reply;
    bool slow = false;  // held for the delay before it goes out
};

class Controller {
public:
    Controller(Image& image, Faults faults) : image_(image), faults_(std::move(faults)) {}

    Outcome Handle(vexa::ByteSpan request);

    uint64_t requests() const { return requests_; }
    // Brings what lists the items up to date (before the memory is saved).
    void Settle();
    // Reads of the CPU state register (S register 40 alone), as an idle panel polls it.
    uint64_t statusChecks() const { return statusChecks_; }
    // Milliseconds from the first to the last answer to any other request.
    double busyMs() const { return std::chrono::duration<double, std::milli>(lastAt_ - firstAt_).count(); }
    // Those other requests from the first CPU control to the last (a load's
    // STOP to its RUN), both counted, and the milliseconds between the two.
    uint64_t controlSpanRequests() const { return controlFirst_ ? controlLast_ - controlFirst_ + 1 : 0; }
    double controlSpanMs() const
    {
        return std::chrono::duration<double, std::milli>(controlLastAt_ - controlFirstAt_).count();
    }

private:
    Outcome Answer(vexa::ByteSpan request);
    vexa::Bytes SourceRead(vexa::ByteSpan p);
    vexa::Bytes SourceWrite(vexa::ByteSpan p);
    vexa::Bytes RegRead(vexa::ByteSpan p);
    vexa::Bytes RegWrite(vexa::ByteSpan p);
    vexa::Bytes CpuControl(vexa::ByteSpan p);
    vexa::Bytes LoadControl(vexa::ByteSpan p);
    vexa::Bytes TableData(vexa::ByteSpan p, bool write);
    vexa::Bytes PlcInfo(vexa::ByteSpan p);
    vexa::Bytes BinRead(vexa::ByteSpan p);
    vexa::Bytes BinWrite(vexa::ByteSpan p);

    // Resolves a register range to its storage; null with `code` set on refusal.
    std::vector<uint16_t>* Registers(uint8_t kind, uint32_t start, uint32_t count, uint8_t& code);
    // The local D registers a request names, grown to cover the range.
    vexa::Bytes* LocalRegisters(vexa::ByteSpan p, uint32_t start, uint32_t count);

    Image& image_;
    Faults faults_;
    uint64_t requests_ = 0;
    uint64_t statusChecks_ = 0;
    std::chrono::steady_clock::time_point firstAt_{}, lastAt_{};
    uint64_t others_ = 0, controlFirst_ = 0, controlLast_ = 0;
    std::chrono::steady_clock::time_point controlFirstAt_{}, controlLastAt_{};
    uint32_t busyLeft_ = 0;
    bool busyArmed_ = false;
    bool dropped_ = false;
    int64_t slowLeft_ = 0;
    bool slowArmed_ = false;

    // The multi-block transfer in progress; any other request ends it.
    struct Session {
        uint8_t cmd = 0;
        uint16_t keyId = 0;
        std::string name;
        uint32_t part = 0;
        uint32_t parts = 0;
        uint32_t next = 0;       // next block of the current part
        uint32_t blocks = 0;     // blocks of the current part
        uint32_t partSize = 0;   // bin writes: size of the part being received
        uint32_t received = 0;   // bin writes: bytes of this part so far
        uint8_t partsLeft = 0;   // bin writes: parts announced after this one
        int32_t expect = -1;     // source writes: block number of the next block
        vexa::Bytes data;
        bool active = false;
    } session_;
};

}  // namespace plcsim
