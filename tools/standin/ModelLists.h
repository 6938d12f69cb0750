#pragma once

#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The model ids a stand-in provider lists; tests replace them, the server thread reads a copy.
class ModelList
{
public:
    explicit ModelList(std::vector<std::string> ids)
        : m_ids(std::move(ids))
    {
    }
    void set(std::vector<std::string> ids)
    {
        std::lock_guard lock(m_mutex);
        m_ids = std::move(ids);
    }
    std::vector<std::string> get() const
    {
        std::lock_guard lock(m_mutex);
        return m_ids;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_ids;
};

// The list bodies of each protocol, as the services shape them.
namespace ModelLists {
std::string openAIBody(const std::vector<std::string> &ids);
std::string anthropicBody(const std::vector<std::string> &ids);
std::string ollamaTagsBody(const std::vector<std::string> &ids);
} // namespace ModelLists

class OpenAIProvider;
class StandinServer;

// An Ollama-shaped local server on a port of its own: /api/tags, /v1/models and the
// OpenAI-compatible /v1/chat/completions, taking any key or none.
class LocalModelServer
{
public:
    LocalModelServer();
    ~LocalModelServer();
    // Port 0 picks a free port; false when binding fails.
    bool start(int port);
    void stop();
    int port() const;
    // The list both /api/tags and /v1/models answer.
    ModelList &models();

private:
    std::unique_ptr<OpenAIProvider> m_chat;
    std::unique_ptr<StandinServer> m_server;
};
