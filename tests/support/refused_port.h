#pragma once

// A loopback port that refuses connections for as long as the object lives: a socket bound to it
// and never listening. Closing such a socket at once and using its number would leave the port
// free for another test's server started meanwhile, which would then answer the connect.

namespace vesk::test {

class RefusedPort {
public:
    RefusedPort();
    ~RefusedPort();
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;

    // 0 when no socket could be bound.
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

} // namespace vesk::test
