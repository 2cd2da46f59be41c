// A plain listening socket on the loopback address, for the small peers the tests and the fuzzing
// harnesses script at the byte level (what Qt's server classes would smooth over).
#pragma once

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Listens on APort of 127.0.0.1, or on any free port when APort is 0; returns the socket and sets
// APort to the port it listens on, or returns -1 when the port cannot be had.
inline int ListenOnLoopback(int& APort, int ABacklog = 8)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<unsigned short>(APort));
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, ABacklog) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        return -1;
    }
    APort = ntohs(addr.sin_port);
    return fd;
}

// Reads one request from AFd: its headers and a body of the length Content-Length states. False
// when the connection ended first.
inline bool ReadHttpRequest(int AFd)
{
    QByteArray data;
    char buf[4096];
    qsizetype end = -1, length = 0;
    while (end < 0 || data.size() < end + 4 + length) {
        const ssize_t n = recv(AFd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        data.append(buf, n);
        if (end < 0 && (end = data.indexOf("\r\n\r\n")) >= 0) {
            const qsizetype at = data.toLower().indexOf("\r\ncontent-length:");
            if (at >= 0 && at < end)
                length = data.mid(at + 17, data.indexOf("\r\n", at + 2) - at - 17).trimmed().toLongLong();
        }
    }
    return true;
}
