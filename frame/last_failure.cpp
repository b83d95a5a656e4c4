/*
 * Keeps the last failure of this plug-in in one static record and hands it to the host on request.
 * recordFailure and recordCurrentException fill the record through keep, which starts from a blank
 * record so no field of an earlier failure survives. If filling throws, a fallback keeps only the
 * error kind. copyLastFailure copies what fits into the caller's struct, with text pointers into
 * the kept strings.
 */
#include "frame/last_failure.h"

#include "platform/code_page.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>

namespace quillon::frame {

// The causes at the boundary are the error kinds' own numbers.
static_assert(static_cast<int>(Errc::none) == QUILLON_CAUSE_NONE);
static_assert(static_cast<int>(Errc::notFound) == QUILLON_CAUSE_NOT_FOUND);
static_assert(static_cast<int>(Errc::accessDenied) == QUILLON_CAUSE_ACCESS_DENIED);
static_assert(static_cast<int>(Errc::sharingViolation) == QUILLON_CAUSE_SHARING_VIOLATION);
static_assert(static_cast<int>(Errc::alreadyExists) == QUILLON_CAUSE_ALREADY_EXISTS);
static_assert(static_cast<int>(Errc::noSpace) == QUILLON_CAUSE_NO_SPACE);
static_assert(static_cast<int>(Errc::io) == QUILLON_CAUSE_SYSTEM);
static_assert(static_cast<int>(Errc::damaged) == QUILLON_CAUSE_DAMAGED);
static_assert(static_cast<int>(Errc::unsupported) == QUILLON_CAUSE_UNSUPPORTED);
static_assert(static_cast<int>(Errc::invalidArgument) == QUILLON_CAUSE_INVALID_REQUEST);
static_assert(static_cast<int>(Errc::incomplete) == QUILLON_CAUSE_INCOMPLETE);
static_assert(static_cast<int>(Errc::cancelled) == QUILLON_CAUSE_CANCELLED);

namespace {

struct LastFailure {
    Errc code = Errc::none;
    std::u16string reason;
    std::u16string systemText;
    // -1 means no offset or entry is known. Values too large for the boundary's signed fields also
    // stay -1 rather than wrap.
    std::int64_t offset = -1;
    std::int32_t entry = -1;
    std::int32_t systemError = 0;
};

LastFailure &lastFailure() {
    static LastFailure instance;
    return instance;
}

void keep(Errc code, const std::string &reason, const Status *status, std::optional<std::size_t> entry) {
    LastFailure &last = lastFailure();
    last = LastFailure{};
    // Errc::none is stored as Errc::io, so a recorded failure never reads as "no failure" at the
    // boundary.
    last.code = code == Errc::none ? Errc::io : code;
    last.reason = platform::utf8ToUtf16(reason);
    if (status != nullptr) {
        if (status->offset() && *status->offset() <= static_cast<std::uint64_t>(INT64_MAX))
            last.offset = static_cast<std::int64_t>(*status->offset());
        last.systemError = status->systemError();
        last.systemText = platform::utf8ToUtf16(status->systemText());
    }
    if (entry && *entry <= static_cast<std::size_t>(INT32_MAX))
        last.entry = static_cast<std::int32_t>(*entry);
}

} // namespace

// Uses only clear() and plain assignments, which allocate nothing, so it cannot throw; the
// fallbacks in the catch blocks rely on this.
void clearLastFailure() noexcept {
    LastFailure &last = lastFailure();
    last.code = Errc::none;
    last.reason.clear();
    last.systemText.clear();
    last.offset = -1;
    last.entry = -1;
    last.systemError = 0;
}

void recordFailure(const Status &status, std::optional<std::size_t> entry) noexcept {
    try {
        keep(status.code(), status.message(), &status, entry);
    } catch (...) {
        clearLastFailure();
        lastFailure().code = status.code() == Errc::none ? Errc::io : status.code();
    }
}

void recordCurrentException() noexcept {
    try {
        try {
            // Rethrows the exception currently being handled so it can be sorted by type. Called
            // outside a handler, this calls std::terminate.
            throw;
        } catch (const std::bad_alloc &) {
            keep(Errc::io, "out of memory", nullptr, {});
        } catch (const std::exception &e) {
            keep(Errc::io, std::string("internal failure: ") + e.what(), nullptr, {});
        } catch (...) {
            keep(Errc::io, "internal failure", nullptr, {});
        }
    } catch (...) {
        clearLastFailure();
        lastFailure().code = Errc::io;
    }
}

std::int32_t copyLastFailure(QuillonFailure *failure) noexcept {
    // A null pointer, or a struct whose structSize is below 8, gets nothing written.
    if (failure == nullptr || failure->structSize < 8)
        return QUILLON_NO_ENTRY;
    const LastFailure &last = lastFailure();
    QuillonFailure facts{};
    // The caller's own structSize is written back unchanged.
    facts.structSize = failure->structSize;
    // The cast gives the boundary's cause number directly, because the static_asserts above fix
    // each kind's value.
    facts.cause = static_cast<std::uint32_t>(last.code);
    facts.fileOffset = last.offset;
    facts.entryIndex = last.entry;
    facts.systemError = last.systemError;
    // These pointers point into the kept strings, so they stay valid only until the next clear or
    // recorded failure replaces those strings.
    facts.reason = last.reason.c_str();
    facts.systemText = last.systemText.c_str();
    // The copy is the smaller of the two sizes. A smaller caller struct gets only its leading
    // fields, and a larger one keeps its bytes past sizeof facts untouched.
    std::memcpy(static_cast<void *>(failure), &facts,
                std::min<std::size_t>(failure->structSize, sizeof facts));
    // QUILLON_END means nothing has failed since the last clear.
    return last.code == Errc::none ? QUILLON_END : QUILLON_OK;
}

} // namespace quillon::frame
