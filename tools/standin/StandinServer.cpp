/*
 * Runs an httplib server on a loopback port in its own thread and records every request for tests.
 * The pre-routing hook adds a record and remembers its index, keyed by the request's address. The
 * post-routing hook fills in the body and forgets that address. stop runs the stop hooks first, so
 * handlers held in silence return, then stops the server and joins its thread.
 */
#include "StandinServer.h"

#include <chrono>

StandinServer::StandinServer()
{
    // Recorded before routing, so a test sees the request while a slow answer is pending;
    // the body is only read during routing, so it is filled in afterwards.
    m_server.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &) {
        RecordedRequest record{req.method, req.path, {}, req.headers, req.body};
        const auto q = req.target.find('?');
        if (q != std::string::npos)
            record.query = req.target.substr(q + 1);
        std::lock_guard lock(m_mutex);
        // The address is valid only while the request is being handled, so the entry is removed
        // again after routing.
        m_pendingBodies[&req] = m_requests.size();
        m_requests.push_back(std::move(record));
        return httplib::Server::HandlerResponse::Unhandled;
    });
    m_server.set_post_routing_handler([this](const httplib::Request &req, httplib::Response &) {
        std::lock_guard lock(m_mutex);
        const auto it = m_pendingBodies.find(&req);
        if (it == m_pendingBodies.end())
            return;
        // If clearRequests ran meanwhile, the entry is already gone and the body is dropped rather
        // than written into a different record.
        if (it->second < m_requests.size())
            m_requests[it->second].body = req.body;
        m_pendingBodies.erase(it);
    });
}

StandinServer::~StandinServer()
{
    stop();
}

bool StandinServer::start(int port)
{
    if (port == 0)
        m_port = m_server.bind_to_any_port("127.0.0.1");
    else
        m_port = m_server.bind_to_port("127.0.0.1", port) ? port : -1;
    // A port that is zero or negative means binding failed, and no thread is started.
    if (m_port <= 0)
        return false;
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // Waits until the server is listening, so a request sent right after start does not fail.
    while (!m_server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void StandinServer::addStopHook(std::function<void()> hook)
{
    std::lock_guard lock(m_mutex);
    m_stopHooks.push_back(std::move(hook));
}

void StandinServer::stop()
{
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard lock(m_mutex);
        // The hooks are copied under the lock and run without it, so a hook that takes the same
        // lock cannot deadlock.
        hooks = m_stopHooks;
    }
    for (const auto &hook : hooks)
        hook();
    // The thread is joinable only after a successful start and until the first join, so a second
    // stop (for example from the destructor) only reruns the hooks.
    if (m_thread.joinable()) {
        m_server.stop();
        m_thread.join();
    }
}

std::string StandinServer::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::vector<StandinServer::RecordedRequest> StandinServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void StandinServer::clearRequests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
    m_pendingBodies.clear();
}
