// Runs tshark with the relay trace dissector over a capture file, for tests
// that check what an engineer would see.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "linkrelay/trace/pcapng.hpp"
#include "linkrelay/trace/trace_record.hpp"

namespace linkrelay::trace_testing {

// The copy installed beside the programs.
inline std::string DissectorPath() { return std::string(VEXA_BIN_DIR) + "/linkrelay.lua"; }

struct TsharkRun {
    int status = -1;
    std::string out, err;
};

inline std::string Quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string ReadText(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// `args` are tshark options, already quoted where needed.
inline TsharkRun RunTshark(const std::string& capture, const std::string& args)
{
    TsharkRun run;
    const std::string err_path = capture + ".stderr";
    const std::string command = "tshark -n -X lua_script:" + Quoted(DissectorPath()) + " -r " + Quoted(capture) +
                                " " + args + " 2>" + Quoted(err_path);
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
        const int status = ::pclose(p);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    run.err = ReadText(err_path);
    std::filesystem::remove(err_path);
    return run;
}

inline bool TsharkPresent() { return std::system("command -v tshark >/dev/null 2>&1") == 0; }

// Nothing the dissector's loading or running complained about.
inline void ExpectCleanRun(const TsharkRun& run)
{
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("Lua"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("rror"), std::string::npos) << run.err;
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// For each packet that passes `filter`, the values of `fields` (several
// occurrences in one packet joined by ';', empty when absent).
inline std::vector<std::vector<std::string>> FieldRows(const std::string& capture,
                                                       const std::vector<std::string>& fields,
                                                       const std::string& filter = {})
{
    std::string args = "-T fields -E separator=/t -E occurrence=a -E aggregator=';'";
    for (const std::string& f : fields) args += " -e " + f;
    if (!filter.empty()) args += " -Y " + Quoted(filter);
    const TsharkRun run = RunTshark(capture, args);
    ExpectCleanRun(run);
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : Lines(run.out)) {
        std::vector<std::string> row;
        std::size_t pos = 0;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const std::size_t tab = std::min(line.find('\t', pos), line.size());
            row.push_back(pos <= line.size() ? line.substr(pos, tab - pos) : std::string());
            pos = tab + 1;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// One line per packet that passes `filter`: "field=value" for each of `fields`
// the packet has.
inline std::vector<std::string> PacketFields(const std::string& capture, const std::vector<std::string>& fields,
                                             const std::string& filter = {})
{
    std::vector<std::string> packets;
    for (const auto& row : FieldRows(capture, fields, filter)) {
        std::string packet;
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (!row[i].empty()) packet += (packet.empty() ? "" : " ") + fields[i] + "=" + row[i];
        packets.push_back(packet);
    }
    return packets;
}

// One field of every packet that passes `filter`, run together in order
// (the ';' between occurrences dropped): the letters of all frames, or the
// hex of all their data bytes.
inline std::string Joined(const std::string& capture, const std::string& field, const std::string& filter)
{
    std::string out;
    for (const auto& row : FieldRows(capture, {field}, filter))
        for (char c : row[0])
            if (c != ';') out += c;
    return out;
}

// Numbers of the packets the dissector flags as malformed.
inline std::vector<int> MalformedPackets(const std::string& capture)
{
    const TsharkRun run =
        RunTshark(capture, "-Y 'lrtrace.malformed || lrframe.malformed || lrenv.malformed || lrcmd.malformed' "
                           "-T fields -e frame.number");
    ExpectCleanRun(run);
    std::vector<int> numbers;
    for (const std::string& line : Lines(run.out)) numbers.push_back(std::stoi(line));
    return numbers;
}

// A capture with one interface and the given packets, written at once.
inline void WriteCapture(const std::string& path, const std::vector<vexa::Bytes>& packets)
{
    vexa::ByteBuilder out;
    pcapng::AppendSectionHeader(out, {{}, "Linux", "test", {}});
    pcapng::AppendInterfaceDescription(out, {pcapng::kLinkTypeUser0, 0, "test", {}, 9});
    uint64_t t = 1'700'000'000'000'000'000ull;
    for (const vexa::Bytes& p : packets) pcapng::AppendEnhancedPacket(out, {0, t += 1000, 0, {}, {}}, {}, p);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(out.bytes().data()),  // NOLINT: file bytes
               static_cast<std::streamsize>(out.size()));
}

// A record head followed by `data`.
inline vexa::Bytes TraceRecordBytes(const TracePoint& point, vexa::ByteSpan data,
                                    TraceRecorder recorder = TraceRecorder::relay)
{
    vexa::Bytes out(kTraceHeadSize);
    WriteTraceHead(out, point, recorder);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace linkrelay::trace_testing
