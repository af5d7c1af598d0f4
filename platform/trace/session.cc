#include "platform/trace/session.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>

#include "platform/fs/set_aside.h"
#include "platform/trace/log_file.h"
#include "platform/trace/session_access.h"
#include "platform/trace/session_instance.h"
#include "platform/trace/session_name.h"
#include "platform/trace/session_store.h"
#include "platform/types/unique_fd.h"

namespace Platform::Trace {
namespace {

namespace fs = std::filesystem;
using detail::SessionsLock;

// Being 64-bit, these factors widen the 32-bit settings they multiply, so the products cannot
// overflow.
constexpr std::uint64_t kBytesPerKb = 1024;
constexpr std::uint64_t kBytesPerMb = 1024 * 1024;

// The log file may be written by the same processes that may read the descriptor.
Error ApplyLogFileAccess(const std::wstring& path, const detail::SessionAccess& access) {
    // O_NOFOLLOW makes the open fail when the path's last component is a symbolic link, so the
    // group and mode are not applied to a link's target.
    const Platform::UniqueFd fd(::open(fs::path(path).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.Valid())
        return FromErrno(errno);
    return access.Apply(fd.Get(), detail::FileRole::LogFile);
}

// Makes what the session's writers have appended readable, as a flush request asks.
Error FlushLogFile(const SessionInfo& session) {
    // The handle is passed as the instance the file should have. A writer that cannot be opened is
    // reported as FileNotFound, whatever the cause.
    const std::unique_ptr<LogFileWriter> writer =
        LogFileWriter::Open(session.settings.logFilePath, session.handle);
    return writer ? writer->Flush() : Error::FileNotFound;
}

// Finds the running session of the handle under the directory's lock and lets change edit its
// providers; the descriptor is then replaced as a whole.
template <typename Change>
Error ChangeProviders(SessionHandle handle, Change change) {
    // Zero is the value of a handle that was not set, so it is refused before the directory is
    // locked or read.
    if (handle == 0)
        return Error::InvalidHandle;
    const fs::path directory = detail::SessionsDirectory();
    SessionsLock lock;
    // A lock that cannot be taken gives the caller the same answer as a handle that no session
    // has.
    if (SessionsLock::Acquire(directory, lock) != Error::Success)
        return Error::InvalidHandle;
    std::vector<SessionInfo> sessions = detail::ReadSessions(directory);
    const auto found = std::find_if(sessions.begin(), sessions.end(),
                                    [&](const SessionInfo& s) { return s.handle == handle; });
    if (found == sessions.end())
        return Error::InvalidHandle;
    // The callback returns false when it left the list as it was; the descriptor is then not
    // rewritten and the call still succeeds.
    if (!change(found->providers))
        return Error::Success;
    return detail::ReplaceSessionFile(directory, *detail::SessionFileName(found->name), *found);
}

// A directory (or another non-file) at the log file's path would make every creation fail,
// across restarts: it is moved aside. A symbolic link is replaced like a file.
void ClearLogFilePath(const std::wstring& path) {
    // symlink_status looks at the link itself, so a link to a directory counts as a link and stays
    // for the creation to replace.
    std::error_code failure;
    const auto status = fs::symlink_status(path, failure);
    if (failure || !fs::exists(status) || fs::is_regular_file(status) || fs::is_symlink(status))
        return;
    // The outcome is dropped on purpose: if the move fails, the log file calls that follow report
    // the error.
    static_cast<void>(Fs::SetAside(path, std::time(nullptr)));
}

// The settings of the session's log file, for an instance.
LogFileSettings LogFileSettingsOf(const SessionInfo& session, std::uint64_t instance) {
    LogFileSettings logFile;
    logFile.sessionInstance = instance;
    logFile.sessionGuid = session.settings.sessionGuid;
    logFile.sessionName = session.name;
    // The block size is a 32-bit byte count: 64 KB gives 65536, while 4194304 KB would be 2^32 and
    // is capped at UINT32_MAX instead of wrapping to 0.
    logFile.blockSizeBytes = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(session.settings.bufferSizeKb * kBytesPerKb, UINT32_MAX));
    logFile.maximumFileSizeBytes = session.settings.maximumFileSizeMb * kBytesPerMb;
    logFile.circular = session.settings.circular;
    return logFile;
}

}  // namespace

Error StartSession(std::wstring_view name, const SessionSettings& settings, SessionHandle& handle,
                   SequenceCheck* continued) {
    const std::optional<std::string> fileName = detail::SessionFileName(name);
    if (!fileName)
        return Error::InvalidName;
    if (settings.logFilePath.empty() || settings.bufferSizeKb == 0)
        return Error::InvalidParameter;
    detail::SessionAccess access;
    if (const Error read = detail::SessionAccess::FromEnvironment(access); read != Error::Success)
        return read;
    const fs::path directory = detail::SessionsDirectory();
    if (const Error ensured = detail::EnsureSessionsDirectory(directory); ensured != Error::Success)
        return ensured;
    SessionsLock lock;
    if (const Error locked = SessionsLock::Acquire(directory, lock); locked != Error::Success)
        return locked;
    // Checked before the log file is touched: a running session keeps its file.
    std::error_code failure;
    if (fs::exists(fs::symlink_status(directory / *fileName, failure)))
        return Error::AlreadyExists;

    SessionInfo session;
    session.name = std::wstring(name);
    session.settings = settings;
    // Writers in other processes open the file by this path, whatever their working directory.
    session.settings.logFilePath = fs::absolute(fs::path(settings.logFilePath), failure).wstring();
    if (failure)
        return FromErrno(failure.value());

    LogFileSettings logFile = LogFileSettingsOf(session, 0);
    ClearLogFilePath(session.settings.logFilePath);
    // Checked before the descriptor exists, so no writer appends by the counters as they were.
    SequenceCheck check;
    const bool kept =
        settings.continueLogFile &&
        ContinueLogFile(session.settings.logFilePath, logFile, session.handle) == Error::Success &&
        GoOnAboveTaken(session.settings.logFilePath, session.handle, settings.takenByConsumer,
                       check) == Error::Success;
    if (!kept) {
        session.handle = detail::NewSessionInstance();
        if (session.handle == 0)
            return Error::GenFailure;
        logFile.sessionInstance = session.handle;
        if (const Error created = CreateLogFile(session.settings.logFilePath, logFile);
            created != Error::Success)
            return created;
    }
    if (const Error applied = ApplyLogFileAccess(session.settings.logFilePath, access);
        applied != Error::Success)
        return applied;
    if (const Error written = detail::CreateSessionFile(directory, *fileName, session, access);
        written != Error::Success)
        return written;
    handle = session.handle;
    if (kept && continued != nullptr)
        *continued = check;
    return Error::Success;
}

// Settings and providers come from the descriptor and are written back with only the handle
// changed, so the enabled providers carry over. A handle obtained earlier stops matching the
// session.
Error RenewLogFile(std::wstring_view name, SessionHandle& handle) {
    const std::optional<std::string> fileName = detail::SessionFileName(name);
    if (!fileName)
        return Error::WmiInstanceNotFound;
    detail::SessionAccess access;
    if (const Error read = detail::SessionAccess::FromEnvironment(access); read != Error::Success)
        return read;
    const fs::path directory = detail::SessionsDirectory();
    SessionsLock lock;
    if (SessionsLock::Acquire(directory, lock) != Error::Success)
        return Error::WmiInstanceNotFound;
    std::optional<SessionInfo> session = detail::ReadSessionFile(directory / *fileName);
    if (!session)
        return Error::WmiInstanceNotFound;
    const std::uint64_t instance = detail::NewSessionInstance();
    if (instance == 0)
        return Error::GenFailure;
    // The old file is not consulted or continued: whatever it held, the path gets a new file under
    // the new instance.
    ClearLogFilePath(session->settings.logFilePath);
    if (const Error created =
            CreateLogFile(session->settings.logFilePath, LogFileSettingsOf(*session, instance));
        created != Error::Success)
        return created;
    if (const Error applied = ApplyLogFileAccess(session->settings.logFilePath, access);
        applied != Error::Success)
        return applied;
    session->handle = instance;
    // Replaced only after the new file exists with its access set, so the descriptor does not name
    // an instance that was never created.
    if (const Error replaced = detail::ReplaceSessionFile(directory, *fileName, *session);
        replaced != Error::Success)
        return replaced;
    handle = instance;
    return Error::Success;
}

Error EnableProvider(SessionHandle handle, const EnabledProvider& provider) {
    if (provider.providerId.IsZero())
        return Error::InvalidParameter;
    // An existing entry is overwritten as a whole: level and keyword masks are not merged with the
    // earlier ones. The callback returns true even for identical values, so the descriptor is
    // rewritten each time.
    return ChangeProviders(handle, [&](std::vector<EnabledProvider>& providers) {
        const auto found = std::find_if(
            providers.begin(), providers.end(),
            [&](const EnabledProvider& p) { return p.providerId == provider.providerId; });
        if (found != providers.end())
            *found = provider;
        else
            providers.push_back(provider);
        return true;
    });
}

Error DisableProvider(SessionHandle handle, const Guid& providerId) {
    // erase_if returns how many entries went. Disabling a provider that the session does not have
    // gives 0, so nothing is written and the result is Success.
    return ChangeProviders(handle, [&](std::vector<EnabledProvider>& providers) {
        return std::erase_if(providers, [&](const EnabledProvider& p) {
                   return p.providerId == providerId;
               }) > 0;
    });
}

Error FlushSession(std::wstring_view name, SessionInfo* info) {
    const std::optional<SessionInfo> session = FindSession(name);
    if (!session)
        return Error::WmiInstanceNotFound;
    // Filled in before the flush, so the caller gets the session's settings even when the flush
    // then fails.
    if (info != nullptr)
        *info = *session;
    return FlushLogFile(*session);
}

Error StopSession(std::wstring_view name, SessionInfo* info) {
    const std::optional<std::string> fileName = detail::SessionFileName(name);
    if (!fileName)
        return Error::WmiInstanceNotFound;
    const fs::path directory = detail::SessionsDirectory();
    SessionsLock lock;
    if (SessionsLock::Acquire(directory, lock) != Error::Success)
        return Error::WmiInstanceNotFound;
    // Read under the lock, so the session returned through info is the one whose descriptor is
    // removed below.
    const std::optional<SessionInfo> session = detail::ReadSessionFile(directory / *fileName);
    // A damaged descriptor still holds its name, so stop removes it too; that is how an operator
    // frees the name again.
    if (!session)
        return detail::RemoveSessionFile(directory, *fileName);
    // A stop flushes first, as a stopping session empties its buffers; a missing log file does
    // not keep the session from stopping.
    static_cast<void>(FlushLogFile(*session));
    if (const Error removed = detail::RemoveSessionFile(directory, *fileName);
        removed != Error::Success)
        return removed;
    // Set only when a readable session was removed; for a damaged descriptor info stays as the
    // caller left it, even on success.
    if (info != nullptr)
        *info = *session;
    return Error::Success;
}

// Taken without the lock, so the result is a snapshot: a session in it may have stopped by the
// time the caller uses it.
std::vector<SessionInfo> ListSessions() {
    return detail::ReadSessions(detail::SessionsDirectory());
}

std::optional<SessionInfo> FindSession(std::wstring_view name) {
    const std::optional<std::string> fileName = detail::SessionFileName(name);
    if (!fileName)
        return std::nullopt;
    return detail::ReadSessionFile(detail::SessionsDirectory() / *fileName);
}

}  // namespace Platform::Trace
