// workers_test.cpp - worker processes (platform/workers.h), on both
// platforms: this test program starts itself again as a worker (the
// disabled test below, chosen by its arguments) that echoes what it was
// given. Arguments with spaces, quotes, trailing backslashes and UTF-8
// arrive as they were sent (on Windows they go through one command line),
// and the starter's interrupt runs the worker's interrupt handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/events.h"
#include "platform/host_paths.h"
#include "platform/workers.h"

namespace {

constexpr char EchoMark[] = "qx-worker-echo";
constexpr char EchoBegin[] = "<<echo>>";
constexpr char EchoEnd[] = "<<end>>";
constexpr char InterruptedMark[] = "<<interrupted>>";

// Each one a way of getting a command line wrong.
const std::vector<std::string> TrickyArguments = {
    "plain",
    "",
    "two words",
    "  leading and trailing  ",
    "tab\there",
    "new\nline",
    "quote\"inside",
    "\"",
    "\"\"",
    "\"quoted\"",
    "trailing\\",
    "trailing\\\\",
    "space and trailing\\",
    "back\\\"quote",
    "back\\\\\"quote",
    "\\\\server\\share\\",
    "C:\\Program Files\\",
    "a\\b c\\\\d",
    "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac",
    "100% ^&|<>*?",
};

volatile bool EchoInterrupted = false;
void OnEchoInterrupt() { EchoInterrupted = true; }

// The arguments after the mark, from "<<echo>>" length:bytes ... "<<end>>".
bool ParseEcho(const std::string& answer, std::vector<std::string>& echoed) {
    size_t at = answer.find(EchoBegin);
    if (at == std::string::npos) return false;
    at += sizeof EchoBegin - 1;
    while (answer.compare(at, sizeof EchoEnd - 1, EchoEnd) != 0) {
        size_t colon = answer.find(':', at);
        if (colon == std::string::npos) return false;
        size_t length = std::stoul(answer.substr(at, colon - at));
        echoed.push_back(answer.substr(colon + 1, length));
        at = colon + 1 + length;
        if (at > answer.size()) return false;
    }
    return true;
}

}  // namespace

// The worker's side: runs only when started by the test below.
TEST(WorkersTest, DISABLED_EchoAsWorker) {
    std::vector<std::string> argvs = ::testing::internal::GetArgvs();
    std::vector<char*> pointers;
    for (std::string& argument : argvs) pointers.push_back(argument.data());
    std::vector<std::string> arguments = Platform::Utf8Arguments(static_cast<int>(pointers.size()), pointers.data());
    auto mark = std::find(arguments.begin(), arguments.end(), EchoMark);
    ASSERT_NE(mark, arguments.end());
    Platform::SetInterruptHandler(OnEchoInterrupt);
    std::string message = EchoBegin;
    for (auto argument = mark + 1; argument != arguments.end(); ++argument)
        message += std::to_string(argument->size()) + ":" + *argument;
    message += EchoEnd;
    ASSERT_EQ(Platform::WriteToStarter(message.data(), message.size()), 0u);
    for (int i = 0; i < 6000 && !EchoInterrupted; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Platform::SetInterruptHandler(nullptr);
    ASSERT_TRUE(EchoInterrupted);
    ASSERT_EQ(Platform::WriteToStarter(InterruptedMark, sizeof InterruptedMark - 1), 0u);
}

TEST(WorkersTest, ArgumentsArriveAsGivenAndTheInterruptReachesTheWorker) {
    std::vector<std::string> arguments = {"--gtest_filter=WorkersTest.DISABLED_EchoAsWorker",
                                          "--gtest_also_run_disabled_tests", EchoMark};
    arguments.insert(arguments.end(), TrickyArguments.begin(), TrickyArguments.end());
    Platform::Worker* worker = nullptr;
    ASSERT_EQ(Platform::StartWorker(arguments, worker), 0u);
    std::string answer;
    // What the worker wrote (its test framework's lines too) until what
    // shows, or it ended, or a minute passed.
    auto readUntil = [&](const std::string& what) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (answer.find(what) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            if (Platform::WaitForWorkers(&worker, 1, 500) != 0) continue;
            char buffer[4096];
            size_t got = 0;
            if (Platform::ReadFromWorker(worker, buffer, sizeof buffer, got) != 0 || got == 0) return false;
            answer.append(buffer, got);
        }
        return answer.find(what) != std::string::npos;
    };
    ASSERT_TRUE(readUntil(EchoEnd)) << answer;
    std::vector<std::string> echoed;
    ASSERT_TRUE(ParseEcho(answer, echoed)) << answer;
    ASSERT_EQ(echoed.size(), TrickyArguments.size()) << answer;
    for (size_t i = 0; i < echoed.size(); i++) EXPECT_EQ(echoed[i], TrickyArguments[i]) << "argument " << i;
    Platform::InterruptWorker(worker);
    EXPECT_TRUE(readUntil(InterruptedMark)) << answer;
    // The worker's test passed: status 0.
    EXPECT_EQ(Platform::EndWorker(worker), 0) << answer;
}
