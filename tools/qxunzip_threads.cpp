// qxunzip_threads.cpp - test and extract on threads. Why it is built this
// way:
//   - The engine decodes in a context of its own per extraction, and each
//     thread has its own extraction (its archive handle, its input block and
//     window, its memory of plain folders), so threads share no decoding
//     state; what they share (the batch, its plan, the password) is guarded
//     by one lock, taken only between entries.
//   - The entries go in batches of at most BatchLimit, so that memory stays
//     the same whatever the number of entries. Inside a batch the large
//     entries go first, largest first, the others by folder (Plan below);
//     the reports are written in directory order as soon as the ones before
//     them are in. The main thread reads the next batch from the directory
//     while the threads work on this one, so that they never wait for it.
//   - Whatever depends on order is kept as one thread has it. A batch ends
//     before an entry whose target, or a folder on its way, is already a
//     target of the batch under another spelling or as a file: the same
//     name again (the later one replaces the earlier, as it would on one
//     thread), names that differ only in letter case (the later one is
//     refused, naming the earlier), a file and a folder of one name. Such
//     an entry starts the next batch, once the earlier one is done. So no
//     two threads ever write one file, and folders two threads both make
//     have one spelling (a folder another made meanwhile is fine).
//   - The password, when asked, is asked in directory order: an encrypted
//     entry that a thread found without a password is done again by the
//     main thread, at its turn in the report, after the question.
//   - An interrupt, or an entry that found the disk full, stops every
//     thread: each stops the entry in progress (the abort key the engine
//     polls), whose partial output is removed, and takes no other.
#include "tools/qxunzip_threads.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/events.h"
#include "platform/letter_case.h"
#include "tools/qxunzip_text.h"

namespace QXUnzipTool {

namespace {

constexpr size_t BatchLimit = 2048;
// How often the main thread looks at the interrupt flag while it waits.
constexpr auto InterruptPoll = std::chrono::milliseconds(50);

struct Slot {
    std::string Shown;  // escaped, as reported
    EntryJob Job;
    bool Done = false;
    bool Taken = false;
    EntryReport Report;
};

// Where each target of a batch and each folder on its way stand: by a hash
// of the name folded to capitals, a hash of its spelling and whether it is
// a folder. Hashes, not the names: every folder on the way of a name
// 15,000 folders deep would otherwise be a string of its own, memory
// quadratic in the depth. Two names that share a hash only end a batch
// early, which is always safe.
using TargetMap = std::unordered_map<uint64_t, std::pair<uint64_t, bool>>;

// FNV-1a over bytes, continued from hash.
uint64_t HashOn(uint64_t hash, const char* bytes, size_t count) {
    for (size_t i = 0; i < count; i++) hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 0x100000001b3ull;
    return hash;
}

// The hash of each step of path (each folder on the way, named without its
// last backslash, then the file), continued step by step: linear in the
// path's length.
std::vector<uint64_t> StepHashes(const std::string& path) {
    std::vector<uint64_t> hashes;
    uint64_t hash = 0xcbf29ce484222325ull;
    size_t from = 0;
    for (size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1)) {
        hash = HashOn(hash, path.data() + from, at - from);
        hashes.push_back(hash);
        from = at;
    }
    if (from < path.size() && path.back() != '\\') hashes.push_back(HashOn(hash, path.data() + from, path.size() - from));
    return hashes;
}

// True when the entry's target meets a target of the batch in another
// spelling, or a file meets anything; else its names join the batch's.
bool MeetsBatch(const std::string& destFolder, const EntryJob& job, TargetMap& targets) {
    QXUnzip::TargetCheck check = QXUnzip::CheckTargetPath(destFolder, job.Entry.Name);
    // A refused name writes nothing.
    if (check.Refusal != QXUnzip::NameRefusal::None) return false;
    // Each step is named without its last backslash, so that a file and a
    // folder of one name meet. Folding keeps the backslashes where they
    // are, so both spellings have the same steps.
    std::string path = check.Path.substr(destFolder.size());
    std::vector<uint64_t> spelled = StepHashes(path);
    std::vector<uint64_t> folded = StepHashes(Platform::UpperUtf8(path));
    if (folded.size() != spelled.size()) return true;
    bool endsAsFile = !path.empty() && path.back() != '\\';
    for (size_t i = 0; i < folded.size(); i++) {
        bool folder = !(endsAsFile && i + 1 == folded.size());
        auto known = targets.find(folded[i]);
        if (known == targets.end()) continue;
        if (!folder || !known->second.second || known->second.first != spelled[i]) return true;
    }
    for (size_t i = 0; i < folded.size(); i++)
        targets.emplace(folded[i], std::make_pair(spelled[i], !(endsAsFile && i + 1 == folded.size())));
    return false;
}

// The work of a batch. Large entries go first, largest first, to whichever
// thread is free, which balances the end of the batch. The others go by
// folder: the entries of one folder to one thread, so that the folders a
// thread looks names up in are mostly changed by it alone; a thread with
// nothing left of its own takes from the end of the longest other queue.
constexpr uint64_t LargeEntry = 256 * 1024;  // compressed bytes

struct Plan {
    std::vector<size_t> Large;
    size_t NextLarge = 0;
    std::vector<std::deque<size_t>> Own;
    // The next slot for thread h; false when nothing is left.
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
};

Plan PlanOf(const std::vector<Slot>& batch, size_t threads) {
    Plan plan;
    plan.Own.resize(std::max<size_t>(threads, 1));
    for (size_t i = 0; i < batch.size(); i++) {
        if (batch[i].Done) continue;
        const QXUnzip::WalkedEntry& entry = batch[i].Job.Entry;
        if (entry.Fields.CompressedSize >= LargeEntry) {
            plan.Large.push_back(i);
            continue;
        }
        size_t cut = entry.Name.find_last_of('\\');
        std::string folder = Platform::UpperUtf8(cut == std::string::npos ? std::string() : entry.Name.substr(0, cut));
        plan.Own[std::hash<std::string>{}(folder) % plan.Own.size()].push_back(i);
    }
    std::stable_sort(plan.Large.begin(), plan.Large.end(), [&](size_t a, size_t b) {
        return batch[a].Job.Entry.Fields.CompressedSize > batch[b].Job.Entry.Fields.CompressedSize;
    });
    return plan;
}

// What the threads share, under Lock.
struct Shared {
    std::mutex Lock;
    std::condition_variable WorkReady;  // a batch to work on, or the end
    std::condition_variable SlotDone;   // the awaited slot is done, or the run stops
    size_t Awaited = 0;       // the slot the main thread reports next
    std::vector<Slot>* Batch = nullptr;
    Plan Work;
    uint64_t Generation = 0;  // counts the batches handed out
    bool Stopping = false;    // interrupt or full disk: take nothing more
    bool Ending = false;      // no more batches
    bool SawDiskFull = false;
    std::string Password;
    const NamesSeen* Names = nullptr;
};

void RunThread(Shared& shared, size_t index, const QXUnzip::Extraction& model, const RunRules& rules) {
    QXUnzip::Extraction extraction;
    extraction.ArchivePath = model.ArchivePath;
    extraction.DestFolder = model.DestFolder;
    extraction.Discard = model.Discard;
    extraction.NoReplace = model.NoReplace;
    // No progress window: the engine polls the abort key, which an interrupt
    // or a full disk holds down for every thread.
    extraction.ProgressCommand = Platform::VirtualKeyCancel;
    std::string password;
    std::unique_lock<std::mutex> lock(shared.Lock);
    uint64_t seen = 0;
    for (;;) {
        shared.WorkReady.wait(lock, [&] { return shared.Ending || shared.Stopping || shared.Generation != seen; });
        if (shared.Ending || shared.Stopping) return;
        size_t taken = 0;
        if (!shared.Work.Take(index, taken)) {
            seen = shared.Generation;  // this batch has nothing more for it
            continue;
        }
        Slot& slot = (*shared.Batch)[taken];
        slot.Taken = true;
        if (password != shared.Password) password = shared.Password;
        extraction.Password = password.empty() ? nullptr : password.c_str();
        const NamesSeen& names = *shared.Names;
        lock.unlock();
        QXUnzip::EntryOutcome outcome = TryEntry(extraction, slot.Job);
        EntryReport report = SettleEntry(extraction, slot.Job, outcome, rules, names);
        lock.lock();
        // An entry stopped by the run's stop was never done: its output is
        // gone, and it is not reported.
        if (!(report.Aborted && shared.Stopping)) {
            slot.Report = std::move(report);
            slot.Done = true;
            if (slot.Report.DiskFull && !shared.SawDiskFull) {
                shared.SawDiskFull = true;
                shared.Stopping = true;
                Platform::SetAbortKeyDown(true);
                shared.WorkReady.notify_all();
                shared.SlotDone.notify_one();
            }
        }
        // The main thread wakes for the slot it reports next only: a wake
        // for every entry costs more than the entry on small files.
        if (taken == shared.Awaited) shared.SlotDone.notify_one();
    }
}

}  // namespace

ParallelEnd ExtractOnThreads(unsigned threadCount, ParallelRun& run) {
    Shared shared;
    NamesSeen names;
    shared.Names = &names;
    shared.Password = run.PasswordText();
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < threadCount; i++)
        threads.emplace_back(RunThread, std::ref(shared), i, std::cref(*run.Extraction), std::cref(run.Rules));

    std::vector<Slot> batch, next;
    std::optional<Slot> carried;
    TargetMap targets;
    bool walked = false;
    ParallelEnd end = ParallelEnd::Walked;
    const std::string& destFolder = run.Rules.Testing ? std::string() : run.Extraction->DestFolder;
    // Reports an entry whose report is in, in its turn; an encrypted entry
    // done without a password is done here, after the question.
    auto tell = [&](Slot& slot) {
        EntryReport& report = slot.Report;
        if (report.NoPassword && !*run.Interrupted && (!run.PasswordAsked() || !run.PasswordText().empty())) {
            run.ClearProgress();
            bool given = run.PasswordAsked() ? true : run.AskPassword();
            if (given) {
                {
                    std::lock_guard<std::mutex> guard(shared.Lock);
                    shared.Password = run.PasswordText();
                }
                QXUnzip::EntryOutcome outcome = TryEntry(*run.Extraction, slot.Job);
                report = SettleEntry(*run.Extraction, slot.Job, outcome, run.Rules, names);
            }
        }
        TellEntry(run.Report, slot.Shown, report, *run.Counts);
        if (run.FlushEachLine) std::fflush(run.Report);
    };
    // Stops the threads: after an interrupt or a full disk, each stops the
    // entry in progress.
    auto stopThreads = [&](bool stopping) {
        {
            std::lock_guard<std::mutex> guard(shared.Lock);
            shared.Ending = true;
            shared.Stopping = shared.Stopping || stopping;
            if (shared.Stopping) Platform::SetAbortKeyDown(true);
        }
        shared.WorkReady.notify_all();
        for (std::thread& thread : threads) thread.join();
    };

    // Fills next from the walk: the entries up to BatchLimit, or up to the
    // one that meets a target of the batch (carried to the batch after).
    // Runs while the threads work on the batch before it, so their names
    // are noted, and published only once that batch is done.
    auto fill = [&] {
        next.clear();
        targets.clear();
        while (!walked && next.size() < BatchLimit) {
            Slot slot;
            if (carried) {
                slot = std::move(*carried);
                carried.reset();
                if (!destFolder.empty()) (void)MeetsBatch(destFolder, slot.Job, targets);
                next.push_back(std::move(slot));
                continue;
            }
            QXUnzip::WalkedEntry entry;
            if (!QXUnzip::NextWalkedEntry(*run.Walk, entry)) {
                walked = true;
                break;
            }
            names.Note(entry, run.Walk->Count);
            if (!run.Selects(entry.ShownName)) continue;
            slot.Shown = Escaped(entry.ShownName);
            if (ScreenEntry(entry, run.Rules, slot.Report)) {
                slot.Done = true;
                next.push_back(std::move(slot));
                continue;
            }
            slot.Job.Index = run.Walk->Count;
            slot.Job.Entry = std::move(entry);
            if (!destFolder.empty() && MeetsBatch(destFolder, slot.Job, targets)) {
                carried = std::move(slot);
                break;
            }
            next.push_back(std::move(slot));
        }
    };

    fill();
    while (!next.empty() || carried) {
        // The batch before is done: no thread reads the names now.
        names.Publish();
        batch.swap(next);
        {
            std::lock_guard<std::mutex> guard(shared.Lock);
            shared.Batch = &batch;
            shared.Work = PlanOf(batch, threads.size());
            shared.Generation++;
        }
        shared.WorkReady.notify_all();
        fill();
        size_t told = 0;
        std::unique_lock<std::mutex> lock(shared.Lock);
        for (;;) {
            while (told < batch.size() && batch[told].Done) {
                lock.unlock();
                tell(batch[told++]);
                lock.lock();
            }
            if (told == batch.size()) break;
            if (*run.Interrupted) end = ParallelEnd::Interrupted;
            // A full disk stops the run at once, not at its turn in the report.
            if (shared.SawDiskFull) end = ParallelEnd::DiskFull;
            if (end != ParallelEnd::Walked) break;
            shared.Awaited = told;
            shared.SlotDone.wait_for(lock, InterruptPoll);
        }
        lock.unlock();
        if (end != ParallelEnd::Walked) {
            // What the threads finished is on disk: every entry done is
            // reported, in directory order; the others were not started or
            // were stopped without a trace.
            stopThreads(true);
            for (; told < batch.size(); told++)
                if (batch[told].Done) tell(batch[told]);
            return end;
        }
    }
    stopThreads(false);
    return end;
}

}  // namespace QXUnzipTool
