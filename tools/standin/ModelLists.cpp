/*
 * Builds the model-list bodies of the OpenAI, Anthropic and Ollama protocols. LocalModelServer
 * pairs an OpenAIProvider with a StandinServer of its own, so one port answers both Ollama's tag
 * listing and the compatible chat routes from a single ModelList.
 */
#include "ModelLists.h"

#include "OpenAIProvider.h"
#include "StandinServer.h"

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;

namespace ModelLists {

std::string openAIBody(const std::vector<std::string> &ids)
{
    json data = json::array();
    for (const std::string &id : ids)
        data.push_back({{"id", id}, {"object", "model"}, {"created", 1715367049}, {"owned_by", "standin"}});
    return json{{"object", "list"}, {"data", data}}.dump();
}

std::string anthropicBody(const std::vector<std::string> &ids)
{
    json data = json::array();
    for (const std::string &id : ids) {
        // "claude-sonnet-4" is shown as "Claude Sonnet 4".
        std::string label = id;
        // Each dash becomes a space and the character after it is upper-cased, as is the first
        // one; all other characters stay as they are.
        bool upper = true;
        for (char &c : label) {
            if (c == '-') {
                c = ' ';
                upper = true;
            } else if (upper) {
                c = char(std::toupper(static_cast<unsigned char>(c)));
                upper = false;
            }
        }
        data.push_back(
            {{"type", "model"}, {"id", id}, {"display_name", label}, {"created_at", "2025-05-22T00:00:00Z"}});
    }
    return json{{"data", data},
                {"has_more", false},
                {"first_id", ids.empty() ? json(nullptr) : json(ids.front())},
                {"last_id", ids.empty() ? json(nullptr) : json(ids.back())}}
        .dump();
}

std::string ollamaTagsBody(const std::vector<std::string> &ids)
{
    json models = json::array();
    for (const std::string &id : ids)
        models.push_back({{"name", id},
                          {"model", id},
                          {"modified_at", "2025-05-01T10:00:00.000000000Z"},
                          {"size", 2019393189},
                          {"digest", "a80c4f17acd55265feec403c7aef86be0c25983ab279d83f3bcd3abbcb5b8b72"},
                          {"details", {{"format", "gguf"}, {"family", "llama"}}}});
    return json{{"models", models}}.dump();
}

} // namespace ModelLists

// The provider starts with the demo script; /api/tags reads m_chat's list on every request, so a
// later models().set() shows up in both listings.
LocalModelServer::LocalModelServer()
    : m_chat(std::make_unique<OpenAIProvider>())
    , m_server(std::make_unique<StandinServer>())
{
    m_chat->setScript(ProviderScript::demo());
    m_chat->models().set({"llama3.2:3b", "qwen2.5:7b", "mistral:latest"});
    // /v1/chat/completions and /v1/models are the compatible provider's.
    m_chat->install(*m_server, "/v1");
    m_server->http().Get("/api/tags", [this](const httplib::Request &, httplib::Response &res) {
        Scripted::sendJson(res, 200, ModelLists::ollamaTagsBody(m_chat->models().get()));
    });
}

ModelList &LocalModelServer::models()
{
    return m_chat->models();
}

// Stops the server before the members are destroyed, since its routes use m_chat through this;
// m_server, declared last, is also destroyed first.
LocalModelServer::~LocalModelServer()
{
    stop();
}

bool LocalModelServer::start(int port)
{
    return m_server->start(port);
}

void LocalModelServer::stop()
{
    m_server->stop();
}

int LocalModelServer::port() const
{
    return m_server->port();
}
