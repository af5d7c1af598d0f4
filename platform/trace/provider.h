#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/trace/event_types.h"
#include "platform/trace/inline_bytes.h"
#include "platform/types/error.h"
#include "platform/types/guid.h"
#include "platform/types/time.h"

// Event providers: the writing side of the trace facility, used by the service and by the
// sibling programs alike. A process-wide watcher keeps every registered provider's enabled level
// current as sessions enable, disable or stop it, so a disabled event costs one comparison.
namespace Platform::Trace {

namespace detail {
class ProviderRegistry;
struct SessionSinks;
}  // namespace detail

// What an enabling session asked for; enabled false means no session enables the provider.
struct EnableState {
    bool enabled = false;
    std::uint8_t level = 0;  // highest level any enabling session wants; 255 for "every level"
    std::uint64_t matchAnyKeyword = 0;
    std::uint64_t matchAllKeyword = 0;

    bool operator==(const EnableState&) const = default;
};

// Called on the watcher's thread whenever the provider's enable state changes, and once on the
// registering thread, before Register returns, when a session already enables the provider.
// Calls for one provider never overlap. A callback must not throw, nor register or destroy a
// provider.
using EnableCallback = std::function<void(const EnableState&)>;

struct EventDescriptor {
    std::string name;  // event name, UTF-8
    std::uint8_t level = kLevelInformation;
    std::uint8_t opcode = 0;
    std::uint64_t keyword = 0;
    DecodingSource decodingSource = DecodingSource::TraceLogging;
    std::optional<FileTime> timestamp;  // stamped by the facility's clock when absent
};

// One event's fields, in order, each with its name and in-type; the bytes are laid out as the
// log file holds them, the descriptions in one buffer and the data in another, both held inside
// the object while they are small (a typical event's fields are built without an allocation).
// Build it once, write it to any number of providers. A field whose name exceeds 65535 bytes or
// whose bytes are malformed for its in-type (only Raw can make one), or more than 65535 fields,
// make the whole event unwritable: Write refuses it.
class EventFields {
  public:
    // Written out rather than defaulted: `EventFields()` would otherwise zero the whole object,
    // inline buffers included, before a field is added.
    EventFields() {}

    EventFields& UnicodeString(std::string_view name, std::wstring_view value);
    EventFields& AnsiString(std::string_view name, std::string_view value);
    EventFields& Int8(std::string_view name, std::int8_t value);
    EventFields& UInt8(std::string_view name, std::uint8_t value);
    EventFields& Int16(std::string_view name, std::int16_t value);
    EventFields& UInt16(std::string_view name, std::uint16_t value);
    EventFields& Int32(std::string_view name, std::int32_t value);
    EventFields& UInt32(std::string_view name, std::uint32_t value);
    EventFields& Int64(std::string_view name, std::int64_t value);
    EventFields& UInt64(std::string_view name, std::uint64_t value);
    EventFields& Float(std::string_view name, float value);
    EventFields& Double(std::string_view name, double value);
    EventFields& Boolean(std::string_view name, bool value);
    EventFields& Binary(std::string_view name, const std::vector<std::uint8_t>& value);
    EventFields& GuidField(std::string_view name, const Guid& value);
    EventFields& FileTimeField(std::string_view name, FileTime value);
    EventFields& SystemTimeField(std::string_view name, const SystemTime& value);
    EventFields& HexInt32(std::string_view name, std::uint32_t value);
    EventFields& HexInt64(std::string_view name, std::uint64_t value);
    EventFields& CountedString(std::string_view name, std::wstring_view value);
    // Any in-type with raw bytes, for tests and tools that need exact control.
    EventFields& Raw(std::string_view name, InType type, std::vector<std::uint8_t> bytes);

    struct Field {
        std::string name;
        InType type;
        std::vector<std::uint8_t> bytes;
    };
    // A copy of the fields, for inspection; a field refused as malformed is not among them.
    std::vector<Field> Fields() const;

    // What the log-file writer lays out: the count, whether the fields can be written at all,
    // and the bytes of the record's field descriptions (in-type, name byte count, data byte
    // count, name) and of the fields' data, in field order.
    std::size_t Count() const { return count_; }
    bool Writable() const { return writable_; }
    std::size_t DescriptionBytes() const { return descriptions_.Size(); }
    std::size_t DataBytes() const { return data_.Size(); }
    // Writes the descriptions and then the data, DescriptionBytes() + DataBytes() bytes.
    void Encode(std::uint8_t* out) const;

  private:
    // A field being added: where its description and its data begin, and where the caller
    // writes its data (nullptr when the field was refused).
    struct Pending {
        std::uint8_t* data;
        std::size_t description;
        std::size_t dataStart;
    };
    // Appends a field's description with room for `size` bytes of data; refused (the fields
    // made unwritable) for a name beyond 65535 bytes. Finish keeps the first `kept` of those
    // bytes. Only Raw can make data malformed for its in-type, so only Raw checks it.
    Pending Begin(std::string_view name, InType type, std::size_t size);
    EventFields& Finish(const Pending& field, std::size_t kept);
    template <typename T>
    EventFields& Fixed(std::string_view name, InType type, T value);

    // Per field its description (8 bytes and the name), in field order; and the fields' data.
    detail::InlineBytes<128> descriptions_;
    detail::InlineBytes<128> data_;
    std::size_t count_ = 0;
    bool writable_ = true;
};

// A registered provider (EventRegister / EventUnregister on destruction). Writing is safe from
// any thread; the enabled level is read without locking. The provider follows the sessions of
// the machine root in force when the process's first live provider registered.
class Provider {
    struct ConstructionKey {
        explicit ConstructionKey() = default;
    };

  public:
    // Nothing for the zero GUID or when the sessions directory cannot be created or watched.
    static std::unique_ptr<Provider> Register(const Guid& providerId, std::string name,
                                              EnableCallback callback = {});
    // Once it returns, the callback is never called again.
    ~Provider();
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    // Use Register.
    Provider(ConstructionKey, const Guid& id, std::string name, EnableCallback callback);

    const Guid& Id() const { return id_; }
    const std::string& Name() const { return name_; }

    // True when some session takes events of that level (1 and above): the one comparison on
    // the hot path. The enabled level is 0 while no session enables the provider.
    bool IsEnabled(std::uint8_t level) const {
        return level != 0 && level <= enabledLevel_.load(std::memory_order_relaxed);
    }

    // Writes the event into every session that enables the provider at its level (a session at
    // level 0 takes every level) and keywords. Success also when no session listens.
    // InsufficientBuffer when the event is larger than a session's block; the first failure is
    // returned, the other sessions still get the event.
    Error Write(const EventDescriptor& descriptor, const EventFields& fields) const;

  private:
    friend class detail::ProviderRegistry;

    Guid id_;
    std::string name_;
    EnableCallback callback_;
    std::atomic<std::uint8_t> enabledLevel_{0};
    std::shared_ptr<detail::ProviderRegistry> registry_;  // set once by Register
    mutable std::mutex sinksMutex_;
    std::shared_ptr<const detail::SessionSinks> sinks_;  // guarded by sinksMutex_
    // Names the sinks_ in force, changed with it under sinksMutex_: a number no other sinks of
    // any provider had (0 for the none a provider starts with). A writing thread keeps its own
    // reference to the sinks it last wrote through and takes the lock only when this moves, so
    // a thread holds the sinks (and their open log files) it last used until it writes through
    // the provider again, writes through other providers, or ends.
    std::atomic<std::uint64_t> sinksVersion_{0};
};

// Writes one event into the sessions of the current machine root that enable the provider,
// without registering it: the emitter tool's way of speaking for any provider. Reads the session
// descriptors at every call. Success also when no session listens. Any thread.
Error WriteEvent(const Guid& providerId, std::string_view providerName,
                 const EventDescriptor& descriptor, const EventFields& fields);

}  // namespace Platform::Trace
