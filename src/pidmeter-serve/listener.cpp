#include "pidmeter-serve/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "sys/descriptor_set.h"

namespace {

int bound_socket(int family, const sockaddr* address, socklen_t size) {
    const int opened = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (opened < 0) {
        return -errno;
    }
    const int fd = keep_in_select_range(opened);
    if (fd < 0) {
        return fd;
    }
    const int on = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (family == AF_INET6) {
        const int off = 0;
        (void)setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    if (bind(fd, address, size) != 0 || listen(fd, LISTEN_BACKLOG) != 0) {
        const int error = errno;
        (void)close(fd);
        return -error;
    }
    return fd;
}

int listen_ipv4(const char* text, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (text[0] != '\0' && inet_pton(AF_INET, text, &address.sin_addr) != 1) {
        return -EINVAL;
    }
    return bound_socket(AF_INET, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

int listen_ipv6(const char* text, std::uint16_t port) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_any;
    if (text[0] != '\0' && inet_pton(AF_INET6, text, &address.sin6_addr) != 1) {
        return -EINVAL;
    }
    return bound_socket(AF_INET6, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

}  // namespace

int open_listener(const ListenAddress& address) {
    const char* text = address.text.data();
    if (address.ipv6) {
        return listen_ipv6(text, address.port);
    }
    if (text[0] != '\0') {
        return listen_ipv4(text, address.port);
    }
    const int fd = listen_ipv6(text, address.port);
    return fd == -EAFNOSUPPORT ? listen_ipv4(text, address.port) : fd;
}
