#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A loopback HTTP server on its own thread. Parts of the stand-in service (configuration
// host, relay, providers, account backend) register their routes on `http()` before
// start(). Every request is recorded so tests can assert on what the client sent.
class StandinServer
{
public:
    struct RecordedRequest
    {
        std::string method;
        std::string path;
        std::string query; // raw query string, without "?"
        httplib::Headers headers;
        std::string body;
    };

    StandinServer();
    ~StandinServer();
    StandinServer(const StandinServer &) = delete;
    StandinServer &operator=(const StandinServer &) = delete;

    httplib::Server &http() { return m_server; }

    // Listens on 127.0.0.1; port 0 picks a free port. Answers false when binding fails.
    bool start(int port = 0);
    void stop();

    // Runs when stop() begins, before the server waits for its handlers: parts whose
    // handlers wait (slow answers) release them here.
    void addStopHook(std::function<void()> hook);

    int port() const { return m_port; }
    // "http://127.0.0.1:PORT"
    std::string baseUrl() const;

    std::vector<RecordedRequest> requests() const;
    void clearRequests();

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
    std::map<const httplib::Request *, size_t> m_pendingBodies; // request -> its record

    std::vector<std::function<void()>> m_stopHooks;
};
