// qxunzip_workers.cpp - test and extract with worker processes. Why it is
// built this way:
//   - The engine keeps its working state in module-level variables, so the
//     work is spread over processes; each worker is this program again.
//   - The entries go in batches of at most BatchLimit, so that memory stays
//     the same whatever the number of entries. Inside a batch the large
//     entries go first, largest first, the others by folder (Plan below);
//     the reports are written in directory order as soon as the ones before
//     them are in.
//   - Whatever depends on order is kept as one process has it. A batch ends
//     before an entry whose target, or a folder on its way, is already a
//     target of the batch under another spelling or as a file: the same
//     name again (the later one replaces the earlier, as it would in one
//     process), names that differ only in letter case (the later one is
//     refused, naming the earlier), a file and a folder of one name. Such
//     an entry starts the next batch, once the earlier one is done. So no
//     two workers ever write one file, and folders two workers both make
//     have one spelling (a folder another made meanwhile is fine).
//   - The password, when asked, is asked in directory order: an encrypted
//     entry that a worker found without a password is done again here, at
//     its turn in the report, after the question.
//   - An interrupt, or an entry that found the disk full, stops every
//     worker: each stops the entry in progress, whose partial output the
//     engine removes, and takes no other.
#include "tools/qxunzip_workers.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/unzip.h"
#include "platform/events.h"
#include "platform/letter_case.h"
#include "platform/workers.h"
#include "tools/qxunzip_text.h"

namespace QXUnzipTool {

namespace {

constexpr size_t BatchLimit = 2048;
// Entries sent to a worker before its first answer, so that it never waits
// for the next; a request past SmallRequest goes only to an idle worker, so
// that what is sent never fills a pipe that the other end is not reading.
constexpr unsigned Ahead = 4;
constexpr size_t SmallRequest = 8192;
constexpr uint32_t WaitMilliseconds = 200;

// Messages: a 32-bit little-endian length, then the body, whose first byte
// says what it is.
constexpr char SettingsMessage = 'S';  // run rules, destination, password
constexpr char EntryMessage = 'E';     // one entry to do
constexpr char ReportMessage = 'R';    // what became of it

struct Packet {
    std::string Bytes = std::string(4, '\0');
    void Put(uint64_t value, int bytes) {
        for (int i = 0; i < bytes; i++) Bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    void PutText(const std::string& text) {
        Put(text.size(), 4);
        Bytes += text;
    }
    // The body's length, in front.
    const std::string& Sealed() {
        uint64_t length = Bytes.size() - 4;
        for (int i = 0; i < 4; i++) Bytes[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
        return Bytes;
    }
};

struct Unpacker {
    const std::string& Body;
    size_t At = 0;
    bool Whole = true;
    uint64_t Take(int bytes) {
        if (Body.size() - At < static_cast<size_t>(bytes)) {
            Whole = false;
            return 0;
        }
        uint64_t value = 0;
        for (int i = 0; i < bytes; i++) value |= static_cast<uint64_t>(static_cast<uint8_t>(Body[At + i])) << (8 * i);
        At += static_cast<size_t>(bytes);
        return value;
    }
    std::string TakeText() {
        uint64_t length = Take(4);
        if (!Whole || Body.size() - At < length) {
            Whole = false;
            return {};
        }
        std::string text = Body.substr(At, length);
        At += length;
        return text;
    }
};

// Bytes read from a pipe, cut into whole messages.
struct Inbox {
    std::string Pending;
    // The next whole message's body, taken out; false when none is whole yet.
    bool Next(std::string& body) {
        if (Pending.size() < 4) return false;
        uint64_t length = 0;
        for (int i = 0; i < 4; i++) length |= static_cast<uint64_t>(static_cast<uint8_t>(Pending[i])) << (8 * i);
        if (Pending.size() - 4 < length) return false;
        body = Pending.substr(4, length);
        Pending.erase(0, 4 + length);
        return true;
    }
};

Packet SettingsPacket(const RunRules& rules, const std::string& destFolder, const std::string& password) {
    Packet packet;
    packet.Bytes += SettingsMessage;
    packet.Put(rules.Testing ? 1 : 0, 1);
    packet.Put(rules.KeepExisting ? 1 : 0, 1);
    packet.PutText(rules.Archive);
    packet.PutText(destFolder);
    packet.PutText(password);
    return packet;
}

Packet EntryPacket(const EntryJob& job) {
    Packet packet;
    packet.Bytes += EntryMessage;
    packet.Put(job.Index, 8);
    packet.Put(static_cast<uint64_t>(job.Source.HeaderOffset), 8);
    packet.Put(job.Source.CompressedSize, 8);
    packet.Put(job.Source.UncompressedSize, 8);
    packet.Put(job.Source.Crc, 4);
    packet.Put(job.Source.Attributes, 2);
    packet.Put(job.Source.UnixMode, 4);
    packet.Put(job.Method, 2);
    packet.PutText(job.Name);
    packet.PutText(job.ShownName);
    return packet;
}

EntryJob JobFrom(Unpacker& in) {
    EntryJob job;
    job.Index = in.Take(8);
    job.Source.HeaderOffset = static_cast<int64_t>(in.Take(8));
    job.Source.DirectoryKnown = true;
    job.Source.CompressedSize = in.Take(8);
    job.Source.UncompressedSize = in.Take(8);
    job.Source.Crc = static_cast<uint32_t>(in.Take(4));
    job.Source.Attributes = static_cast<uint16_t>(in.Take(2));
    job.Source.UnixMode = static_cast<uint32_t>(in.Take(4));
    job.Method = static_cast<uint16_t>(in.Take(2));
    job.Name = in.TakeText();
    job.ShownName = in.TakeText();
    return job;
}

Packet ReportPacket(uint64_t index, const EntryReport& report) {
    Packet packet;
    packet.Bytes += ReportMessage;
    packet.Put(index, 8);
    packet.Put(static_cast<uint8_t>(report.Counted), 1);
    packet.Put((report.Said ? 1 : 0) | (report.NoPassword ? 2 : 0) | (report.DiskFull ? 4 : 0), 1);
    packet.PutText(report.Text);
    return packet;
}

// ---- The worker's side.

volatile std::sig_atomic_t WorkerInterrupted = 0;

void OnWorkerInterrupt() {
    WorkerInterrupted = 1;
    Platform::SetAbortKeyDown(true);
}

void OnWorkerProgress(uint16_t, int16_t, uint16_t* percent) {
    if (WorkerInterrupted) *percent = 0xFFFF;
}

// ---- The starting side.

struct Slot {
    std::string Shown;  // escaped, as reported
    EntryJob Job;
    bool Done = false;
    bool Sent = false;
    EntryReport Report;
};

struct Helper {
    Platform::Worker* Process = nullptr;
    Inbox Answers;
    std::vector<size_t> InFlight;  // slots sent, in the order sent
    bool Ended = false;
};

// Where each target of a batch and each folder on its way stand: by the
// name folded to capitals, its spelling and whether it is a folder.
using TargetMap = std::unordered_map<std::string, std::pair<std::string, bool>>;

// True when the entry's target meets a target of the batch in another
// spelling, or a file meets anything; else its names join the batch's.
bool MeetsBatch(const std::string& destFolder, const EntryJob& job, TargetMap& targets) {
    QXUnzip::TargetCheck check = QXUnzip::CheckTargetPath(destFolder, job.Name);
    // A refused name writes nothing.
    if (check.Refusal != QXUnzip::NameRefusal::None) return false;
    // Each step is named without its last backslash, so that a file and a
    // folder of one name meet.
    std::string path = check.Path.substr(destFolder.size());
    std::vector<std::pair<std::string, bool>> steps;
    for (size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1))
        steps.emplace_back(path.substr(0, at), true);
    if (!path.empty() && path.back() != '\\') steps.emplace_back(path, false);
    std::vector<std::string> folded;
    for (const auto& [name, folder] : steps) {
        folded.push_back(Platform::UpperUtf8(name));
        auto known = targets.find(folded.back());
        if (known == targets.end()) continue;
        if (!folder || !known->second.second || known->second.first != name) return true;
    }
    for (size_t i = 0; i < steps.size(); i++) targets.emplace(folded[i], steps[i]);
    return false;
}

// The work of a batch. Large entries go first, largest first, to whichever
// worker is free, which balances the end of the batch. The others go by
// folder: the entries of one folder to one worker, so that the folders a
// worker looks names up in are mostly changed by it alone (every process
// keeps the names of its folders, brought up to date by the events of
// every change, its own and the others'); a worker with nothing left of
// its own takes from the end of the longest other queue.
constexpr uint64_t LargeEntry = 256 * 1024;  // compressed bytes

struct Plan {
    std::vector<size_t> Large;
    size_t NextLarge = 0;
    std::vector<std::deque<size_t>> Own;
    // The next slot for helper h; false when nothing is left.
    bool Take(size_t h, size_t& slot) {
        if (NextLarge < Large.size()) {
            slot = Large[NextLarge++];
            return true;
        }
        std::deque<size_t>* from = &Own[h];
        if (from->empty()) {
            for (std::deque<size_t>& other : Own)
                if (other.size() > from->size()) from = &other;
            if (from->empty()) return false;
            slot = from->back();
            from->pop_back();
            return true;
        }
        slot = from->front();
        from->pop_front();
        return true;
    }
    void GiveBack(size_t h, size_t slot) { Own[h].push_front(slot); }
};

Plan PlanOf(const std::vector<Slot>& batch, size_t helpers) {
    Plan plan;
    plan.Own.resize(std::max<size_t>(helpers, 1));
    for (size_t i = 0; i < batch.size(); i++) {
        if (batch[i].Done) continue;
        const EntryJob& job = batch[i].Job;
        if (job.Source.CompressedSize >= LargeEntry) {
            plan.Large.push_back(i);
            continue;
        }
        size_t cut = job.Name.find_last_of('\\');
        std::string folder = Platform::UpperUtf8(cut == std::string::npos ? std::string() : job.Name.substr(0, cut));
        plan.Own[std::hash<std::string>{}(folder) % plan.Own.size()].push_back(i);
    }
    std::stable_sort(plan.Large.begin(), plan.Large.end(), [&](size_t a, size_t b) {
        return batch[a].Job.Source.CompressedSize > batch[b].Job.Source.CompressedSize;
    });
    return plan;
}

class Pool {
public:
    std::vector<Helper> Helpers;
    bool SawDiskFull = false;
    bool Stopping = false;  // interrupted: what is not answered was not taken

    bool Send(Helper& helper, const std::string& message) {
        if (Platform::WriteToWorker(helper.Process, message.data(), message.size()) == 0) return true;
        helper.Ended = true;
        return false;
    }
    void SendAll(const std::string& message) {
        for (Helper& helper : Helpers)
            if (!helper.Ended) (void)Send(helper, message);
    }
    size_t Alive() const {
        return static_cast<size_t>(std::count_if(Helpers.begin(), Helpers.end(), [](const Helper& h) { return !h.Ended; }));
    }
    // Reads what one helper answered (waits up to WaitMilliseconds); each
    // whole report goes to its slot. A helper that ended with entries in
    // flight leaves them failed.
    void Collect(std::vector<Slot>& batch) {
        std::vector<Platform::Worker*> watched;
        std::vector<Helper*> owners;
        for (Helper& helper : Helpers) {
            if (helper.Ended && helper.InFlight.empty()) continue;
            if (helper.Ended) {
                LoseInFlight(helper, batch);
                continue;
            }
            watched.push_back(helper.Process);
            owners.push_back(&helper);
        }
        if (watched.empty()) return;
        int ready = Platform::WaitForWorkers(watched.data(), watched.size(), WaitMilliseconds);
        if (ready < 0) return;
        ReadFrom(*owners[static_cast<size_t>(ready)], batch);
    }
    void ReadFrom(Helper& helper, std::vector<Slot>& batch) {
        char buffer[65536];
        size_t got = 0;
        if (Platform::ReadFromWorker(helper.Process, buffer, sizeof buffer, got) != 0 || got == 0) {
            helper.Ended = true;
            LoseInFlight(helper, batch);
            return;
        }
        helper.Answers.Pending.append(buffer, got);
        std::string body;
        while (helper.Answers.Next(body)) {
            Unpacker in{body};
            if (in.Take(1) != static_cast<uint8_t>(ReportMessage)) continue;
            uint64_t index = in.Take(8);
            auto tally = static_cast<Tally>(in.Take(1));
            uint64_t flags = in.Take(1);
            std::string text = in.TakeText();
            auto sent = std::find_if(helper.InFlight.begin(), helper.InFlight.end(),
                                     [&](size_t slot) { return batch[slot].Job.Index == index; });
            if (!in.Whole || sent == helper.InFlight.end()) continue;
            Slot& slot = batch[*sent];
            helper.InFlight.erase(sent);
            slot.Report.Counted = tally;
            slot.Report.Said = (flags & 1) != 0;
            slot.Report.NoPassword = (flags & 2) != 0;
            slot.Report.DiskFull = (flags & 4) != 0;
            slot.Report.Text = std::move(text);
            slot.Done = true;
            if (slot.Report.DiskFull) SawDiskFull = true;
        }
    }
    void LoseInFlight(Helper& helper, std::vector<Slot>& batch) {
        for (size_t slot : helper.InFlight) {
            if (Stopping) break;
            batch[slot].Report = EntryReport{};
            batch[slot].Report.Counted = Tally::Failed;
            batch[slot].Report.Text = "not done (its worker process ended)";
            batch[slot].Done = true;
        }
        helper.InFlight.clear();
    }
    // Tells every helper that no more work comes and takes what they still
    // answer; after an interrupt they are interrupted first, so that each
    // stops the entry in progress.
    // Entries sent but never answered then were never taken.
    void Finish(std::vector<Slot>& batch, bool interrupt) {
        Stopping = interrupt;
        for (Helper& helper : Helpers) {
            if (interrupt) Platform::InterruptWorker(helper.Process);
            Platform::CloseWorkerInput(helper.Process);
        }
        for (Helper& helper : Helpers) {
            while (!helper.Ended) ReadFrom(helper, batch);
            (void)Platform::EndWorker(helper.Process);
            helper.Process = nullptr;
        }
        Helpers.clear();
    }
};

}  // namespace

ParallelEnd ExtractWithWorkers(unsigned workerCount, ParallelRun& run) {
    Pool pool;
    for (unsigned i = 0; i < workerCount; i++) {
        Platform::Worker* process = nullptr;
        if (Platform::StartWorker({WorkerArgument}, process) != 0) break;
        pool.Helpers.push_back(Helper{process, {}, {}, false});
    }
    if (pool.Helpers.empty()) return ParallelEnd::NoWorkers;
    pool.SendAll(SettingsPacket(run.Rules, run.DestFolder, run.PasswordText()).Sealed());

    std::vector<Slot> batch;
    std::optional<Slot> carried;
    TargetMap targets;
    bool walked = false;
    ParallelEnd end = ParallelEnd::Walked;
    // Reports an entry whose report is in, in its turn; an encrypted entry
    // done without a password is done here, after the question.
    auto tell = [&](Slot& slot) {
        EntryReport& report = slot.Report;
        if (report.NoPassword && !*run.Interrupted && (!run.PasswordAsked() || !run.PasswordText().empty())) {
            run.ClearProgress();
            bool given = run.PasswordAsked() ? true : run.AskPassword();
            if (given) {
                pool.SendAll(SettingsPacket(run.Rules, run.DestFolder, run.PasswordText()).Sealed());
                Attempt attempt = TryEntry(*run.Extraction, slot.Job);
                report = SettleEntry(*run.Extraction, slot.Job, attempt, run.Rules);
            }
        }
        TellEntry(run.Report, slot.Shown, report, *run.Counts);
        if (run.FlushEachLine) std::fflush(run.Report);
    };
    while (!walked && end == ParallelEnd::Walked) {
        batch.clear();
        targets.clear();
        while (batch.size() < BatchLimit) {
            Slot slot;
            if (carried) {
                slot = std::move(*carried);
                carried.reset();
                if (!run.DestFolder.empty()) (void)MeetsBatch(run.DestFolder, slot.Job, targets);
                batch.push_back(std::move(slot));
                continue;
            }
            QXUnzip::WalkedEntry entry;
            if (!QXUnzip::NextWalkedEntry(*run.Walk, entry)) {
                walked = true;
                break;
            }
            if (!run.Selects(entry.ShownName)) continue;
            slot.Shown = Escaped(entry.ShownName);
            if (ScreenEntry(entry, run.Rules, slot.Report)) {
                slot.Done = true;
                batch.push_back(std::move(slot));
                continue;
            }
            slot.Job = JobOf(entry, run.Walk->Count);
            if (!run.DestFolder.empty() && MeetsBatch(run.DestFolder, slot.Job, targets)) {
                carried = std::move(slot);
                break;
            }
            batch.push_back(std::move(slot));
        }
        Plan plan = PlanOf(batch, pool.Helpers.size());
        size_t told = 0;
        for (;;) {
            while (told < batch.size() && batch[told].Done) tell(batch[told++]);
            if (told == batch.size()) break;
            if (*run.Interrupted) end = ParallelEnd::Interrupted;
            if (end != ParallelEnd::Walked) break;
            size_t taken = 0;
            if (pool.Alive() == 0) {
                // Every worker is gone: the rest is done here.
                while (!pool.SawDiskFull && !*run.Interrupted && plan.Take(0, taken)) {
                    Slot& slot = batch[taken];
                    Attempt attempt = TryEntry(*run.Extraction, slot.Job);
                    slot.Report = SettleEntry(*run.Extraction, slot.Job, attempt, run.Rules);
                    slot.Done = true;
                    if (slot.Report.DiskFull) pool.SawDiskFull = true;
                }
            }
            for (size_t h = 0; h < pool.Helpers.size(); h++) {
                Helper& helper = pool.Helpers[h];
                while (!helper.Ended && helper.InFlight.size() < Ahead && plan.Take(h, taken)) {
                    Slot& slot = batch[taken];
                    std::string message = EntryPacket(slot.Job).Sealed();
                    if ((message.size() > SmallRequest && !helper.InFlight.empty()) || !pool.Send(helper, message)) {
                        plan.GiveBack(h, taken);
                        break;
                    }
                    slot.Sent = true;
                    helper.InFlight.push_back(taken);
                }
            }
            pool.Collect(batch);
            // A full disk stops the run at once, not at its turn in the report.
            if (pool.SawDiskFull) end = ParallelEnd::DiskFull;
            if (end != ParallelEnd::Walked) break;
        }
        if (end != ParallelEnd::Walked) {
            // What the workers finished is on disk: every entry done is
            // reported, in directory order; the others were not started or
            // were stopped without a trace.
            pool.Finish(batch, true);
            for (; told < batch.size(); told++)
                if (batch[told].Done) tell(batch[told]);
            return end;
        }
    }
    pool.Finish(batch, false);
    return end;
}

int WorkerMain() {
    Platform::SetInterruptHandler(OnWorkerInterrupt);
    Platform::SetProgressReceiver(OnWorkerProgress);
    QXUnzip::Extraction extraction;
    extraction.ProgressCommand = Platform::VirtualKeyCancel;
    RunRules rules;
    std::string password;
    Inbox inbox;
    char buffer[65536];
    while (!WorkerInterrupted) {
        std::string body;
        if (!inbox.Next(body)) {
            size_t got = 0;
            if (Platform::ReadFromStarter(buffer, sizeof buffer, got) != 0 || got == 0) break;
            inbox.Pending.append(buffer, got);
            continue;
        }
        Unpacker in{body};
        uint64_t kind = in.Take(1);
        if (kind == static_cast<uint8_t>(SettingsMessage)) {
            rules.Testing = in.Take(1) != 0;
            rules.KeepExisting = in.Take(1) != 0;
            rules.Archive = in.TakeText();
            std::string destFolder = in.TakeText();
            password = in.TakeText();
            if (!in.Whole) return 2;
            extraction.ArchivePath = rules.Archive;
            extraction.DestFolder = rules.Testing ? "C:\\" : destFolder;
            extraction.Discard = rules.Testing;
            extraction.NoReplace = !rules.Testing;
            extraction.Password = password.empty() ? nullptr : password.c_str();
            continue;
        }
        if (kind != static_cast<uint8_t>(EntryMessage)) return 2;
        EntryJob job = JobFrom(in);
        if (!in.Whole) return 2;
        Attempt attempt = TryEntry(extraction, job);
        EntryReport report = SettleEntry(extraction, job, attempt, rules);
        Packet packet = ReportPacket(job.Index, report);
        const std::string& answer = packet.Sealed();
        if (Platform::WriteToStarter(answer.data(), answer.size()) != 0) return 2;
    }
    for (volatile char& c : password) c = 0;
    return WorkerInterrupted ? 1 : 0;
}

}  // namespace QXUnzipTool
