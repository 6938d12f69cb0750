#pragma once

#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

// A loopback HTTP server of the test's own that answers every request with 200 and a
// chunked body: `head`, then `piece` again and again as fast as the socket takes it, until
// the client hangs up or `limit` bytes are out. It counts the bytes it got out, so a test
// sees whether a client checks its caps as the bytes arrive (it stops the server near the
// cap) or only once they have piled up in memory.
class FloodServer
{
public:
    FloodServer(std::string contentType, std::string head, std::string piece, long long limit)
        : m_contentType(std::move(contentType))
        , m_head(std::move(head))
        , m_piece(std::move(piece))
        , m_limit(limit)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_listener, 8);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~FloodServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }

    QString url(const QString &path = QString()) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
    }
    // Body bytes written so far, over all requests.
    long long bytesSent() const { return m_sent; }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd listening{m_listener, POLLIN, 0};
            if (::poll(&listening, 1, 50) <= 0)
                continue;
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0)
                continue;
            answer(client);
            ::close(client);
        }
    }

    void answer(int client)
    {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            request.append(buffer, size_t(n));
        }
        const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: " + m_contentType +
                                   "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        if (!sendAll(client, header) || !sendChunk(client, m_head))
            return;
        while (!m_stop && m_sent < m_limit) {
            if (!sendChunk(client, m_piece))
                return;
        }
        sendAll(client, "0\r\n\r\n");
    }

    bool sendChunk(int client, const std::string &data)
    {
        if (data.empty())
            return true;
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        if (!sendAll(client, size) || !sendAll(client, data) || !sendAll(client, "\r\n"))
            return false;
        m_sent += static_cast<long long>(data.size());
        return true;
    }

    bool sendAll(int client, const std::string &data)
    {
        size_t done = 0;
        while (done < data.size()) {
            pollfd writable{client, POLLOUT, 0};
            if (m_stop)
                return false;
            if (::poll(&writable, 1, 50) <= 0)
                continue;
            const ssize_t n = ::send(client, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }

    std::string m_contentType;
    std::string m_head;
    std::string m_piece;
    long long m_limit;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_sent{0};
    std::thread m_thread;
};
