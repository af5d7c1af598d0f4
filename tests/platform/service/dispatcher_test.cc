// The dispatcher under a fake service manager: status reports, control signals and its life
// cycle, run in the test process itself (each test runs in a process of its own under ctest).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/service/service_manager.h"
#include "platform/sync/event.h"
#include "tests/platform/service/signal_mask.h"
#include "tests/support/fake_service_manager.h"
#include "tests/support/temp_root.h"

namespace {

using namespace std::chrono_literals;
using Platform::Error;
using Platform::Service::Control;
using Platform::Service::RegisterControlHandler;
using Platform::Service::RunDispatcher;
using Platform::Service::ServiceStatus;
using Platform::Service::State;
using Platform::Service::StatusHandle;

// An upper bound for a failing run only. A wait returns as soon as its event or message arrives.
constexpr auto kTimeout = 30s;
const std::wstring kName = L"Test Service";

ServiceStatus StatusOf(State state, std::uint32_t exitCode = 0, std::uint32_t waitHint = 0) {
    ServiceStatus status;
    status.currentState = state;
    status.win32ExitCode = exitCode;
    status.waitHint = waitHint;
    return status;
}

// What the handler saw: each control with the thread it ran on.
class ControlLog {
  public:
    std::uint32_t Record(Control control, std::uint32_t eventType) {
        {
            std::lock_guard lock(mutex_);
            entries_.push_back({control, eventType, std::this_thread::get_id()});
        }
        // Set only after the entry is stored, so a thread woken by the event finds it in
        // Entries().
        arrived_.Set();
        return 0;
    }

    // Waits for the next control after the ones already taken.
    bool WaitForNext() {
        // The event holds no count: two controls recorded before a wait give one wake. Tests that
        // send several signals therefore wait after each one.
        if (Platform::WaitFor(arrived_, kTimeout) != Platform::WaitStatus::Signalled)
            return false;
        arrived_.Reset();
        return true;
    }

    struct Entry {
        Control control;
        std::uint32_t eventType;
        std::thread::id thread;
    };

    std::vector<Entry> Entries() {
        // Returns a copy made under the lock, so the caller can walk it while the handler may
        // still be recording.
        std::lock_guard lock(mutex_);
        return entries_;
    }

  private:
    std::mutex mutex_;
    std::vector<Entry> entries_;
    Platform::Event arrived_;
};

class Dispatcher : public testing::Test {
  protected:
    TestSupport::FakeServiceManager manager_;
    // Declared after manager_ because its initialiser asks the manager for the socket. Destruction
    // runs in reverse, so the variable is restored while the manager still exists.
    TestSupport::ScopedEnvironment notifySocket_{"NOTIFY_SOCKET", manager_.NotifySocket()};
};

TEST(DispatcherOutsideAManager, FailsAtOnceWith1063) {
    for (const std::optional<std::string>& value : {std::optional<std::string>{}, {""}}) {
        TestSupport::ScopedEnvironment notifySocket("NOTIFY_SOCKET", value);
        bool ran = false;
        // Neither NOTIFY_SOCKET value in the loop may start a dispatcher. The call has to fail
        // before the service main runs and leave SIGTERM unblocked in the caller.
        EXPECT_EQ(RunDispatcher(kName, [&] { ran = true; }), Error::FailedServiceControllerConnect);
        EXPECT_FALSE(ran);
        EXPECT_FALSE(TestSupport::IsBlocked(SIGTERM));
    }
}

TEST_F(Dispatcher, EachReportBecomesItsMessageInOrder) {
    struct Case {
        ServiceStatus status;
        std::string message;
    };
    // The texts are compared whole, so the order of the lines within a message matters as well. A
    // wait hint is in milliseconds and is sent in microseconds: 2500 becomes
    // EXTEND_TIMEOUT_USEC=2500000. A non-zero exit code adds an EXIT_STATUS line, as 1067 does,
    // while the zero in the last case adds none.
    const std::vector<Case> cases = {
        {StatusOf(State::StartPending), "STATUS=Starting\nX_NORVAK_STATE=2"},
        {StatusOf(State::Running), "READY=1\nSTATUS=Running\nX_NORVAK_STATE=4"},
        {StatusOf(State::PausePending), "STATUS=Pausing\nX_NORVAK_STATE=6"},
        {StatusOf(State::Paused), "STATUS=Paused\nX_NORVAK_STATE=7"},
        {StatusOf(State::ContinuePending, 0, 2500),
         "STATUS=Continuing\nEXTEND_TIMEOUT_USEC=2500000\nX_NORVAK_STATE=5"},
        // A wait hint means nothing outside the pending states.
        {StatusOf(State::Running, 0, 2500), "READY=1\nSTATUS=Running\nX_NORVAK_STATE=4"},
        {StatusOf(State::StopPending), "STOPPING=1\nSTATUS=Stopping\nX_NORVAK_STATE=3"},
        {StatusOf(State::Stopped, 1067), "STATUS=Stopped\nEXIT_STATUS=1067\nX_NORVAK_STATE=1"},
        {StatusOf(State::Stopped), "STATUS=Stopped\nX_NORVAK_STATE=1"},
    };
    // Atomic because the service main runs on a different thread from the one that called
    // RunDispatcher and reads the flag afterwards.
    std::atomic<bool> serviceMainFinished = false;
    const Error result = RunDispatcher(kName, [&] {
        const auto handle =
            RegisterControlHandler(kName, [](Control, std::uint32_t) { return 0u; });
        ASSERT_TRUE(handle.has_value());
        for (const auto& entry : cases)
            EXPECT_TRUE(handle->Report(entry.status));
        // RunDispatcher must wait for serviceMain, however late it ends.
        std::this_thread::sleep_for(100ms);
        // Set after the sleep, so a RunDispatcher that returned early would leave it false for the
        // check below.
        serviceMainFinished = true;
    });
    EXPECT_EQ(result, Error::Success);
    EXPECT_TRUE(serviceMainFinished);

    // Messages may still be on their way when RunDispatcher returns, so wait for the last one
    // before comparing the full list. The earlier Stopped message carries an EXIT_STATUS line and
    // so differs from this text.
    ASSERT_TRUE(manager_.WaitForMessage("STATUS=Stopped\nX_NORVAK_STATE=1", kTimeout));
    std::vector<std::string> expected;
    for (const auto& entry : cases)
        expected.push_back(entry.message);
    EXPECT_EQ(manager_.Messages(), expected);
}

TEST_F(Dispatcher, HandleOfAnEndedDispatcherReportsNothing) {
    // Kept outside the service main so that the handle outlives the run that issued it.
    std::optional<StatusHandle> handle;
    ASSERT_EQ(RunDispatcher(kName,
                            [&] {
                                handle = RegisterControlHandler(
                                    kName, [](Control, std::uint32_t) { return 0u; });
                            }),
              Error::Success);
    ASSERT_TRUE(handle.has_value());
    EXPECT_FALSE(handle->Report(StatusOf(State::Running)));

    // Nor does it speak for a later run of the dispatcher.
    ASSERT_EQ(RunDispatcher(kName,
                            [&] {
                                // This run registers a handler of its own, so there is a live
                                // registration that the old handle could wrongly report through.
                                ASSERT_TRUE(RegisterControlHandler(
                                    kName, [](Control, std::uint32_t) { return 0u; }));
                                EXPECT_FALSE(handle->Report(StatusOf(State::Running)));
                            }),
              Error::Success);
    // Covers both runs: the refused reports sent nothing, and a dispatcher whose service reports
    // no status sends nothing by itself.
    EXPECT_TRUE(manager_.Messages().empty());
}

TEST_F(Dispatcher, RegistrationNeedsARunningDispatcherOfThatName) {
    const auto handler = [](Control, std::uint32_t) { return 0u; };
    EXPECT_FALSE(RegisterControlHandler(kName, handler).has_value());
    ASSERT_EQ(RunDispatcher(kName,
                            [&] {
                                EXPECT_FALSE(RegisterControlHandler(L"Other", handler));
                                // Differs from kName only in case, so the name comparison has to
                                // be exact. The refused attempts must also leave the registration
                                // free for the valid one that follows them.
                                EXPECT_FALSE(RegisterControlHandler(L"test service", handler));
                                EXPECT_FALSE(RegisterControlHandler(kName, nullptr));
                                EXPECT_TRUE(RegisterControlHandler(kName, handler));
                            }),
              Error::Success);
    EXPECT_FALSE(RegisterControlHandler(kName, handler).has_value());
}

TEST_F(Dispatcher, OnlyOneRunsAtATime) {
    // Starts as Success, so the check at the end also fails if the inner call never ran.
    Error nested = Error::Success;
    ASSERT_EQ(RunDispatcher(kName, [&] { nested = RunDispatcher(L"Other", [] {}); }),
              Error::Success);
    EXPECT_EQ(nested, Error::ServiceAlreadyRunning);
}

struct SignalCase {
    int signal;
    Control control;
    const char* name;
};

void PrintTo(const SignalCase& c, std::ostream* out) {
    *out << c.name;
}

// Dispatcher already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class DispatcherSignal : public Dispatcher, public testing::WithParamInterface<SignalCase> {};

TEST_P(DispatcherSignal, ReachesTheHandlerOnTheDispatcherThread) {
    ControlLog log;
    // RunDispatcher is called on this thread, and the handler is expected to run here while the
    // service main runs on another.
    const auto dispatcherThread = std::this_thread::get_id();
    ASSERT_EQ(RunDispatcher(kName,
                            [&] {
                                ASSERT_TRUE(RegisterControlHandler(
                                    kName, [&](Control control, std::uint32_t eventType) {
                                        return log.Record(control, eventType);
                                    }));
                                ::kill(::getpid(), GetParam().signal);
                                // Keeps the service main alive until the handler has run. A signal
                                // still pending when the service main returns is discarded, so
                                // returning at once could lose the control.
                                EXPECT_TRUE(log.WaitForNext());
                            }),
              Error::Success);
    const auto entries = log.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].control, GetParam().control);
    EXPECT_EQ(entries[0].eventType, 0u);
    EXPECT_EQ(entries[0].thread, dispatcherThread);
    EXPECT_FALSE(TestSupport::IsBlocked(GetParam().signal));
}

// SIGTERM and SIGINT both map to Stop, while the other three signals have a control each.
INSTANTIATE_TEST_SUITE_P(Controls, DispatcherSignal,
                         testing::Values(SignalCase{SIGTERM, Control::Stop, "Terminate"},
                                         SignalCase{SIGINT, Control::Stop, "Interrupt"},
                                         SignalCase{SIGHUP, Control::ParamChange, "HangUp"},
                                         SignalCase{SIGUSR1, Control::Interrogate, "User1"},
                                         SignalCase{SIGPWR, Control::PowerEvent, "Power"}),
                         [](const testing::TestParamInfo<SignalCase>& info) {
                             // Becomes the suffix of the test name, so it may hold only letters,
                             // digits and underscores.
                             return std::string(info.param.name);
                         });

TEST_F(Dispatcher, SignalsReachTheHandlerOneByOne) {
    ControlLog log;
    ASSERT_EQ(RunDispatcher(kName,
                            [&] {
                                ASSERT_TRUE(RegisterControlHandler(
                                    kName, [&](Control control, std::uint32_t eventType) {
                                        return log.Record(control, eventType);
                                    }));
                                // Each signal is sent only after the previous one was recorded.
                                // Several pending at once could be taken in another order than
                                // they were sent, and the event would not count them.
                                for (const int signal : {SIGUSR1, SIGHUP, SIGTERM}) {
                                    ::kill(::getpid(), signal);
                                    // A failed ASSERT leaves only this lambda, not the test. The
                                    // comparison after the run then fails too, as the list of
                                    // controls is too short.
                                    ASSERT_TRUE(log.WaitForNext());
                                }
                            }),
              Error::Success);
    std::vector<Control> controls;
    for (const auto& entry : log.Entries())
        controls.push_back(entry.control);
    EXPECT_EQ(controls,
              (std::vector<Control>{Control::Interrogate, Control::ParamChange, Control::Stop}));
}

TEST_F(Dispatcher, StopBeforeTheHandlerIsRegisteredWaitsForIt) {
    ControlLog log;
    ASSERT_EQ(RunDispatcher(kName,
                            [&] {
                                // Pending before kill returns, as every thread blocks it.
                                ::kill(::getpid(), SIGTERM);
                                // The signal is already pending here, so it has to be held until
                                // this registration and then delivered.
                                ASSERT_TRUE(RegisterControlHandler(
                                    kName, [&](Control control, std::uint32_t eventType) {
                                        return log.Record(control, eventType);
                                    }));
                                EXPECT_TRUE(log.WaitForNext());
                            }),
              Error::Success);
    const auto entries = log.Entries();
    // Exactly one entry: the early stop was neither lost nor delivered twice.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].control, Control::Stop);
}

TEST_F(Dispatcher, SignalsLeftWhenTheServiceEndsAreDiscarded) {
    // Reaching the next line at all shows the pending SIGTERM did not end the process when
    // the dispatcher unblocked it.
    ASSERT_EQ(RunDispatcher(kName, [] { ::kill(::getpid(), SIGTERM); }), Error::Success);
    // Both checks are needed: the signal must have been consumed, not merely left pending behind a
    // mask that still blocks it.
    EXPECT_FALSE(TestSupport::IsPending(SIGTERM));
    EXPECT_FALSE(TestSupport::IsBlocked(SIGTERM));
}

TEST_F(Dispatcher, LeavesSignalsBlockedBeforeItBlocked) {
    // Blocked by the caller beforehand, so the dispatcher has to put the old mask back and not
    // simply unblock every signal it handles.
    const TestSupport::ScopedBlockedSignal alreadyBlocked(SIGHUP);
    ASSERT_EQ(RunDispatcher(kName, [] {}), Error::Success);
    EXPECT_TRUE(TestSupport::IsBlocked(SIGHUP));
    for (const int signal : {SIGTERM, SIGINT, SIGUSR1, SIGPWR})
        EXPECT_FALSE(TestSupport::IsBlocked(signal)) << signal;
}

TEST_F(Dispatcher, ExceptionFromServiceMainIsRethrownAfterTheDispatcherEnds) {
    // The exception starts on the service main's thread and has to be carried over to the caller
    // of RunDispatcher.
    EXPECT_THROW(RunDispatcher(kName, [] { throw std::runtime_error("service failed"); }),
                 std::runtime_error);
    EXPECT_FALSE(TestSupport::IsBlocked(SIGTERM));
    // After the throw the name must no longer accept a handler, and the next line shows that a new
    // dispatcher can still start.
    EXPECT_FALSE(RegisterControlHandler(kName, [](Control, std::uint32_t) { return 0u; }));
    EXPECT_EQ(RunDispatcher(kName, [] {}), Error::Success);
}

}  // namespace
