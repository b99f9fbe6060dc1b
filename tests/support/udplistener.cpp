/*
 * Binds a datagram socket on the loopback address and reads what arrives with poll and recv:
 * receiveUntil collects datagrams until a marker byte starts one or the socket goes quiet, and
 * receiveLine looks for a text before a deadline. A failed socket or bind leaves socket at -1,
 * which bound() reports and both readers treat as nothing received.
 */
#include "support/udplistener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace tavrix::test {

udpListener::udpListener(uint16_t port)
{
    socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (socket < 0)
        return;
    const int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    const int buffer = 8 << 20;
    // Asks for an 8 MiB receive buffer, so a burst sent before the test reads is less likely to be
    // dropped.
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(socket);
        socket = -1;
    }
}

udpListener::~udpListener()
{
    if (socket >= 0)
        close(socket);
}

std::vector<std::string> udpListener::receiveUntil(char last, int timeoutMs)
{
    std::vector<std::string> got;
    while (socket >= 0) {
        pollfd p{socket, POLLIN, 0};
        // The timeout starts again for each datagram, so it limits the silence between datagrams,
        // not the whole wait.
        if (poll(&p, 1, timeoutMs) <= 0)
            break;
        char data[70000];
        const ssize_t n = recv(socket, data, sizeof(data), 0);
        if (n < 0)
            break;
        got.emplace_back(data, size_t(n));
        if (n > 0 && data[0] == last)
            break;
    }
    return got;
}

bool udpListener::receiveLine(const std::string& text, int timeoutMs)
{
    constexpr size_t TEXT_AT = 10; // after the type, the time and the level
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (socket >= 0) {
        // The time left is worked out again on each pass, so datagrams that do not match cannot
        // stretch the wait past timeoutMs.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{socket, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
            return false;
        char data[70000];
        const ssize_t n = recv(socket, data, sizeof(data), 0);
        if (n < 0)
            return false;
        if (size_t(n) > TEXT_AT && data[0] == 'M' && std::string(data + TEXT_AT, size_t(n) - TEXT_AT).find(text) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace tavrix::test
