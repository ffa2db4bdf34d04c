// The program-wide error set. The enumerator names are the names users see ("error: BadUsage"),
// so they are spelled exactly as they print. Add new names in alphabetical order.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vesk {

#define VESK_ERRORS(X)                                                                             \
    X(Aborted)                                                                                     \
    X(AccessDenied)                                                                                \
    X(BadIndex)                                                                                    \
    X(BadEnv)                                                                                      \
    X(BadRange)                                                                                    \
    X(BadTools)                                                                                    \
    X(BadUsage)                                                                                    \
    X(BrokenPipe)                                                                                  \
    X(CannotRead)                                                                                  \
    X(CannotWrite)                                                                                 \
    X(ConnectionRefused)                                                                           \
    X(ConnectionResetByPeer)                                                                       \
    X(ConnectionTimedOut)                                                                          \
    X(Corrupt)                                                                                     \
    X(CwdTooLong)                                                                                  \
    X(Disconnected)                                                                                \
    X(Duplicate)                                                                                   \
    X(EmptyOldText)                                                                                \
    X(EmptyResponse)                                                                               \
    X(EndOfStream)                                                                                 \
    X(Eof)                                                                                         \
    X(ExtraArgs)                                                                                   \
    X(FileNotFound)                                                                                \
    X(FileTooBig)                                                                                  \
    X(HandshakeFailed)                                                                             \
    X(HostUnreachable)                                                                             \
    X(HttpError)                                                                                   \
    X(InvalidEntry)                                                                                \
    X(InvalidJson)                                                                                 \
    X(InvalidUri)                                                                                  \
    X(InvalidUtf8)                                                                                 \
    X(InvalidValue)                                                                                \
    X(IsDir)                                                                                       \
    X(LineCountMismatch)                                                                           \
    X(LockFailed)                                                                                  \
    X(McpCli)                                                                                      \
    X(McpError)                                                                                    \
    X(MissingApiKey)                                                                               \
    X(MissingName)                                                                                 \
    X(MissingValue)                                                                                \
    X(ModelDeclined)                                                                               \
    X(NameTooLong)                                                                                 \
    X(NeedUrlOrCommand)                                                                            \
    X(NetworkDown)                                                                                 \
    X(NetworkUnreachable)                                                                          \
    X(NoChange)                                                                                    \
    X(NoCommand)                                                                                   \
    X(NoConfig)                                                                                    \
    X(NoEdits)                                                                                     \
    X(NoHome)                                                                                      \
    X(NoModelSelected)                                                                             \
    X(NoResult)                                                                                    \
    X(NoSelection)                                                                                 \
    X(NoSpaceLeft)                                                                                 \
    X(NoStderr)                                                                                    \
    X(NoStdin)                                                                                     \
    X(NoStdout)                                                                                    \
    X(NoUrl)                                                                                       \
    X(NotDir)                                                                                      \
    X(NotFound)                                                                                    \
    X(NotRegularFile)                                                                              \
    X(OutOfMemory)                                                                                 \
    X(Overlap)                                                                                     \
    X(PathAlreadyExists)                                                                           \
    X(PromptBlocked)                                                                               \
    X(ReadFailed)                                                                                  \
    X(SpawnFailed)                                                                                 \
    X(StreamTooLong)                                                                               \
    X(SystemResources)                                                                             \
    X(Timeout)                                                                                     \
    X(TlsFailed)                                                                                   \
    X(TooLarge)                                                                                    \
    X(UnknownHostName)                                                                             \
    X(UnknownModel)                                                                                \
    X(UnknownOption)                                                                               \
    X(Unexpected)                                                                                  \
    X(UnsupportedFormat)                                                                           \
    X(WouldBlock)                                                                                  \
    X(WriteFailed)

enum class Error {
#define VESK_ERROR_ENUM(name) name,
    VESK_ERRORS(VESK_ERROR_ENUM)
#undef VESK_ERROR_ENUM
};

// The name as users see it: "BadUsage" for Error::BadUsage.
std::string_view errorName(Error e);

// Maps an errno value to the closest program error (ENOENT -> FileNotFound, EACCES ->
// AccessDenied...).
Error errorFromErrno(int err);

// std::expected that a caller cannot drop unnoticed: an ignored failure is a lost error, so the
// compiler refuses a discarded one, and a call whose outcome is rightly of no interest says so with
// a (void) cast and the reason. The attribute cannot reach std::expected through an alias, hence
// the class; it adds nothing else, and converts to and from std::expected without a word.
template <typename T, typename E> class [[nodiscard]] Checked : public std::expected<T, E> {
    using Base = std::expected<T, E>;

public:
    using Base::Base;
    using Base::operator=;
    constexpr Checked() = default;
    constexpr Checked(const Base& other) : Base(other) {}
    constexpr Checked(Base&& other) : Base(std::move(other)) {}

    // std::expected's own comparisons take a Checked only through a conversion, which leaves a
    // comparison with a value or a failure ambiguous. The last one compares with a value: anything
    // with an error_type is an expected, which the others take.
    friend constexpr bool operator==(const Checked& a, const Checked& b) {
        return static_cast<const Base&>(a) == static_cast<const Base&>(b);
    }
    friend constexpr bool operator==(const Checked& a, const Base& b) {
        return static_cast<const Base&>(a) == b;
    }
    template <typename G>
    friend constexpr bool operator==(const Checked& a, const std::unexpected<G>& e) {
        return static_cast<const Base&>(a) == e;
    }
    template <typename U>
        requires(!std::is_void_v<T> && !requires { typename U::error_type; })
    friend constexpr bool operator==(const Checked& a, const U& value) {
        return static_cast<const Base&>(a) == value;
    }
};

template <typename T = void> using Result = Checked<T, Error>;

inline std::unexpected<Error> fail(Error e) {
    return std::unexpected<Error>(e);
}

// An error with the text that explains it (a provider's error body, an HTTP status line).
// Shown instead of the bare name when the detail is not empty.
struct ErrorDetail {
    Error error = Error::Unexpected;
    std::string detail;
    // The status of the HTTP response the failure came with; 0 when none came.
    int httpStatus = 0;
    // The whole text behind a detail that shows only part of it (an error body shown by its
    // message); empty when the detail is all there is.
    std::string fullText;

    // What tests for phrases in a failure (a context overflow, a quota) read: a phrase may stand
    // anywhere in the body, not only in the part that is shown.
    std::string_view checkedText() const { return fullText.empty() ? detail : fullText; }
};

// The result of an operation whose failures carry such a text.
template <typename T = void> using DetailedResult = Checked<T, ErrorDetail>;

inline std::unexpected<ErrorDetail> failWith(Error e, std::string detail = {}) {
    ErrorDetail failure;
    failure.error = e;
    failure.detail = std::move(detail);
    return std::unexpected<ErrorDetail>(std::move(failure));
}

} // namespace vesk
