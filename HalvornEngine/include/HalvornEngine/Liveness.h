#pragma once

#include <memory>

namespace Halvorn {

// A coroutine of an engine object holds the object's `this` across every suspension, and a coroutine
// cannot be cancelled: when the object is destroyed while one is suspended (waiting for the backend, or
// for a turn of the event loop), it is resumed all the same. So each such coroutine takes a token when
// it starts and, after every resume, ends without touching its object when the token says it is gone.
// The object keeps its Liveness as a member; the token outlives both.
class Liveness final {
public:
    class Token final {
    public:
        explicit operator bool() const { return *m_alive; }

    private:
        friend class Liveness;
        explicit Token(std::shared_ptr<const bool> alive) : m_alive(std::move(alive)) {}
        std::shared_ptr<const bool> m_alive;
    };

    Liveness() = default;
    ~Liveness() { *m_alive = false; }
    Liveness(const Liveness&) = delete;
    Liveness& operator=(const Liveness&) = delete;

    Token token() const { return Token(m_alive); }

private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace Halvorn
