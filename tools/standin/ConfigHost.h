#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class StandinServer;

// The configuration host of the stand-in service: answers GET requests below its path
// prefixes ("/brisvane/" and "/backup/" by default) with files from a directory or from
// memory, and lets a test script each path: another status, another (invalid) body, a
// slow answer, a redirect.
class ConfigHost
{
public:
    // Per-path behaviour; unset parts fall back to the served file.
    struct Script
    {
        std::optional<int> status;       // answer this status (with `body` or a short error body)
        std::optional<std::string> body; // answer this body (status 200 unless `status` is set)
        std::chrono::milliseconds delay{0};
        std::string redirectTo; // absolute path or URL; answered with redirectStatus
        int redirectStatus = 302;
    };

    // Serves files: a request path P maps to `directory` + P.
    void serveDirectory(const std::string &directory);
    // Serves `body` as application/json at `path` (takes precedence over the directory).
    void setFile(const std::string &path, std::string body);
    void removeFile(const std::string &path);

    void setScript(const std::string &path, Script script);
    void setStatus(const std::string &path, int status);
    void setBody(const std::string &path, std::string body);
    void setDelay(const std::string &path, std::chrono::milliseconds delay);
    void setRedirect(const std::string &path, std::string target, int status = 302);
    void clearScript(const std::string &path);
    void clearAll();

    // Wakes every slow answer at once (also done when the server stops).
    void releaseWaits();

private:
    friend std::shared_ptr<ConfigHost> installConfigHost(StandinServer &, const std::vector<std::string> &);

    struct Answer
    {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        std::string location;
        std::chrono::milliseconds delay{0};
    };
    Answer answerFor(const std::string &path) const;
    void waitFor(std::chrono::milliseconds delay);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_released = false;
    std::string m_directory;
    std::map<std::string, std::string> m_files;
    std::map<std::string, Script> m_scripts;
};

// Installs the configuration host's routes on `server` (call before start()).
std::shared_ptr<ConfigHost> installConfigHost(StandinServer &server,
                                              const std::vector<std::string> &prefixes = {"/brisvane/", "/backup/"});
