/*
 * Writes trace records to a pcapng file from a background writer thread, so producers only pay for
 * a queue push in Record. The writer waits on the queue for up to kWriterPeriod, peeks a batch and
 * turns each entry into an enhanced packet block. The first time an interface appears, it declares
 * an interface block for it. It writes the collected bytes in blocks of about kBlockBytes and
 * releases the queue room of what it has written. Close stops and joins the thread, which drains a
 * last time and appends notes on dropped records. After a failed write the output gets nothing
 * more, and Close returns false.
 */
#include "linkrelay/trace/tracer.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cerrno>

#include "vexa/format.hpp"

namespace linkrelay {
namespace {

// How long records wait to be written: what a relay that dies can lose.
constexpr auto kWriterPeriod = std::chrono::milliseconds(50);
// Blocks of this size go to the file while a drain runs, so a long drain
// neither holds records the producers could use the room of nor grows a
// buffer that falls out of the cache.
constexpr std::size_t kBlockBytes = std::size_t{256} << 10;

class FileOutput final : public TraceOutput {
public:
    explicit FileOutput(std::FILE* file) : file_(file) {}
    ~FileOutput() override { std::fclose(file_); }
    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;

    bool Write(vexa::ByteSpan bytes) override
    {
        // Flushed each time, so a relay that dies keeps what was written.
        return std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size() && std::fflush(file_) == 0;
    }

private:
    std::FILE* file_;
};

}  // namespace

std::unique_ptr<TraceOutput> OpenTraceFile(const std::filesystem::path& path, std::string& error)
{
    // "wb" truncates an existing file, so each trace starts a fresh file.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = vexa::format("cannot write %s: %s", path.c_str(), std::strerror(errno));
        return nullptr;
    }
    std::setvbuf(f, nullptr, _IONBF, 0);  // the tracer writes whole blocks: one write each, no copy
    return std::make_unique<FileOutput>(f);
}

uint64_t TraceTimeNow()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

Tracer::Tracer(std::unique_ptr<TraceOutput> output, TraceRecorder recorder, std::string application,
               const TraceLimits& limits, TraceQueue::NowFn now)
    : output_(std::move(output)), recorder_(recorder), now_(now), queue_(limits, now)
{
    // Room for a full block, plus the record that pushes it over kBlockBytes (its head and the
    // largest record), plus slack, so a drain does not normally reallocate.
    block_.reserve(kBlockBytes + kTraceHeadSize + limits.record_bytes + 1024);
    pcapng::AppendSectionHeader(
        block_, {{}, "Linux", application,
                 "Vexa relay traffic trace: decode the records with the linkrelay.lua dissector"});
    // Written before the writer thread exists, so the section header is the first block in the
    // file.
    Emit(block_);
    writer_ = std::thread([this] { Run(); });
}

Tracer::~Tracer() { Close(); }

void Tracer::Record(const TracePoint& point, vexa::ByteSpan bytes) noexcept { queue_.Push(point, bytes); }

bool Tracer::Close()
{
    // closed_ makes a second Close, such as the destructor's, only report the result.
    if (!closed_) {
        closed_ = true;
        stop_ = true;
        // Wake ends the writer's current wait, so stop_ is seen without waiting out the period.
        // The join must come before the output is reset, since the thread still writes.
        queue_.Wake();
        writer_.join();
        output_.reset();
        queue_.Free();
        block_ = {};
        std::vector<TraceEntry>().swap(batch_);
        vexa::Bytes().swap(scratch_);
    }
    return !failed_;
}

void Tracer::Run()
{
    while (!stop_) {
        queue_.Wait(kWriterPeriod);
        Drain();
    }
    // Closing the queue yields the count of records dropped after the last kept one, which no
    // later entry can carry as dropped_before. The Drain that follows writes whatever is still
    // queued.
    const uint64_t trailing = queue_.Close();
    Drain();
    // The notes go into block_, which the final Drain left empty, and are emitted together.
    vexa::ByteBuilder& out = block_;
    if (trailing > 0)
        AppendNote(out, vexa::format("%llu records dropped at the end: the trace queue was full",
                                     static_cast<unsigned long long>(trailing)));
    AppendNote(out, vexa::format("trace ends: %llu records written, %llu dropped because the trace queue was full",
                                 static_cast<unsigned long long>(written_.load()),
                                 static_cast<unsigned long long>(queue_.Dropped())));
    Emit(out);
}

void Tracer::Drain()
{
    // Peek copies entries without removing them, and Release frees their room later. Example: with
    // five entries and block_ reaching kBlockBytes at i = 2, three are emitted and released, and
    // after the loop the last two are released and then emitted.
    queue_.Peek(batch_);
    std::size_t released = 0;
    for (std::size_t i = 0; i < batch_.size(); ++i) {
        const TraceEntry& e = batch_[i];
        std::string comment;
        if (e.dropped_before > 0)
            comment = vexa::format("%llu records dropped before this one: the trace queue was full",
                                   static_cast<unsigned long long>(e.dropped_before));
        const vexa::ByteSpan bytes = queue_.BytesOf(e, scratch_);
        // A note from a relaying thread (a relay lost, made again) is a comment too.
        if (e.point.kind == TraceKind::note && comment.empty()) comment = std::string(vexa::as_chars(bytes));
        AppendRecord(block_, e, bytes, comment);
        if (block_.size() >= kBlockBytes) {
            Emit(block_);
            queue_.Release(i + 1 - released);  // their room is free for the producers now
            written_ += i + 1 - released;
            released = i + 1;
        }
    }
    queue_.Release(batch_.size() - released);
    written_ += batch_.size() - released;
    // The remainder goes out even below block size, so records do not wait for a full block.
    Emit(block_);
}

uint32_t Tracer::InterfaceFor(const TracePoint& point, vexa::ByteBuilder& out)
{
    const TraceInterface itf = InterfaceOf(point);
    // Ids are assigned in order of first appearance, which is the order their description blocks
    // enter the file; pcapng numbers interfaces by that order within a section.
    const auto found = interfaces_.find(itf);
    if (found != interfaces_.end()) return found->second;
    const std::string name = InterfaceName(itf), description = InterfaceDescription(itf);
    // The description block goes into out ahead of the packet that first uses its id.
    pcapng::AppendInterfaceDescription(out, {pcapng::kLinkTypeUser0, 0, name, description, 9});
    const auto id = static_cast<uint32_t>(interfaces_.size());
    interfaces_.emplace(itf, id);
    return id;
}

void Tracer::AppendRecord(vexa::ByteBuilder& out, const TraceEntry& entry, vexa::ByteSpan bytes,
                          std::string_view comment)
{
    std::array<std::byte, kTraceHeadSize> head{};
    WriteTraceHead(head, entry.point, recorder_);
    pcapng::PacketInfo info;
    info.interface_id = InterfaceFor(entry.point, out);
    info.timestamp = entry.time_ns;
    // Counts the head plus the entry's original length, which can be larger than the bytes kept.
    info.original_length = static_cast<uint32_t>(kTraceHeadSize + entry.original_length);
    info.direction = PacketDirectionOf(entry.point, recorder_);
    info.comment = comment;
    pcapng::AppendEnhancedPacket(out, info, head, bytes);
}

void Tracer::AppendNote(vexa::ByteBuilder& out, const std::string& text)
{
    TraceEntry note;
    note.time_ns = now_();
    // The text is both the packet data and its comment.
    note.length = note.original_length = static_cast<uint32_t>(text.size());
    AppendRecord(out, note, vexa::as_bytes(text), text);
}

void Tracer::Emit(vexa::ByteBuilder& out)
{
    if (out.size() == 0) return;
    if (!failed_ && !output_->Write(out.bytes())) failed_ = true;  // a failed file gets nothing more
    // Cleared even after a failure, so the buffer does not keep growing.
    out.clear();
}

std::unique_ptr<Tracer> OpenTracer(const std::filesystem::path& path, TraceRecorder recorder,
                                   std::string application, std::string& error, const TraceLimits& limits)
{
    std::unique_ptr<TraceOutput> file = OpenTraceFile(path, error);
    if (!file) return nullptr;
    return std::make_unique<Tracer>(std::move(file), recorder, std::move(application), limits);
}

}  // namespace linkrelay
