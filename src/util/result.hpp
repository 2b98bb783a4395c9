#pragma once
// Failures as values: a call that can fail returns Result<T>, holding either the
// value or the message text the program shows for the failure.

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vh {

struct Error {
    std::string message;
};

// Builds the failure side of a Result: `return vh::fail("Packet too short");`
inline Error fail(std::string message) {
    return Error{std::move(message)};
}

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(state_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(state_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(state_));
    }
    T value_or(T fallback) const& { return ok() ? std::get<0>(state_) : std::move(fallback); }

    const std::string& error() const {
        assert(!ok());
        return std::get<1>(state_).message;
    }
    // The failure, for passing up unchanged: `if (!r) return std::move(r).take_error();`
    Error take_error() && { return std::get<1>(std::move(state_)); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

  private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error.message)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const {
        assert(failed_);
        return error_;
    }
    Error take_error() && { return Error{std::move(error_)}; }

  private:
    std::string error_;
    bool failed_ = false;
};

using Status = Result<void>;

inline Status ok() {
    return {};
}

}  // namespace vh
