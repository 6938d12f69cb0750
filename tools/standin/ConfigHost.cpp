/*
 * Serves files over HTTP GET under given path prefixes, from an in-memory map or a directory on
 * disk, with per-path scripts that override the status, body, delay or redirect. answerFor builds
 * the whole reply under the mutex, and the route handler then waits outside it in waitFor, so
 * releaseWaits can cut every pending delay short. installConfigHost registers one route per prefix
 * and a stop hook that releases the waits when the server stops.
 */
#include "ConfigHost.h"

#include "StandinServer.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

// The file below `root` named by a request path; empty when the path leaves the root.
std::optional<std::string> readBelow(const std::string &root, const std::string &path)
{
    namespace fs = std::filesystem;
    if (root.empty())
        return std::nullopt;
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(fs::path(root), ec);
    if (ec)
        return std::nullopt;
    // relative_path drops the leading "/", so the whole request path, prefix included, is looked
    // up below the root; canonicalising resolves "..", so with root /srv/cfg the path "/../etc/x"
    // becomes /srv/etc/x.
    const fs::path file = fs::weakly_canonical(base / fs::path(path).relative_path(), ec);
    if (ec)
        return std::nullopt;
    // A component-wise prefix test: a file is served only when every component of the root begins
    // its path, so /srv/etc/x above is refused, as is anything that is not a regular file.
    const auto [baseEnd, fileIt] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
    if (baseEnd != base.end() || !fs::is_regular_file(file, ec))
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string errorBody(int status)
{
    // Status 503 gives {"error":"status 503"}.
    return "{\"error\":\"status " + std::to_string(status) + "\"}";
}

} // namespace

void ConfigHost::serveDirectory(const std::string &directory)
{
    std::lock_guard lock(m_mutex);
    m_directory = directory;
}

void ConfigHost::setFile(const std::string &path, std::string body)
{
    std::lock_guard lock(m_mutex);
    m_files[path] = std::move(body);
}

void ConfigHost::removeFile(const std::string &path)
{
    std::lock_guard lock(m_mutex);
    m_files.erase(path);
}

void ConfigHost::setScript(const std::string &path, Script script)
{
    std::lock_guard lock(m_mutex);
    m_scripts[path] = std::move(script);
}

void ConfigHost::setStatus(const std::string &path, int status)
{
    std::lock_guard lock(m_mutex);
    // Each setter edits one field of the path's script and creates an empty script if none exists,
    // so calls combine.
    m_scripts[path].status = status;
}

void ConfigHost::setBody(const std::string &path, std::string body)
{
    std::lock_guard lock(m_mutex);
    m_scripts[path].body = std::move(body);
}

void ConfigHost::setDelay(const std::string &path, std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_mutex);
    m_scripts[path].delay = delay;
}

void ConfigHost::setRedirect(const std::string &path, std::string target, int status)
{
    std::lock_guard lock(m_mutex);
    auto &script = m_scripts[path];
    script.redirectTo = std::move(target);
    script.redirectStatus = status;
}

void ConfigHost::clearScript(const std::string &path)
{
    std::lock_guard lock(m_mutex);
    m_scripts.erase(path);
}

void ConfigHost::clearAll()
{
    std::lock_guard lock(m_mutex);
    m_scripts.clear();
    m_files.clear();
    // Resetting m_released lets delays wait again after an earlier release.
    m_released = false;
}

void ConfigHost::releaseWaits()
{
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
    }
    // Waiters recheck m_released under the lock, so a release that happens before a wait starts is
    // still seen.
    m_wake.notify_all();
}

ConfigHost::Answer ConfigHost::answerFor(const std::string &path) const
{
    std::lock_guard lock(m_mutex);
    Answer answer;
    Script script;
    // The script is copied under the lock, so the reply is built from one consistent view.
    if (const auto it = m_scripts.find(path); it != m_scripts.end())
        script = it->second;
    answer.delay = script.delay;
    // Precedence: a redirect beats everything, then a scripted body (status defaulting to 200),
    // then a scripted status, then a file, else 404.
    if (!script.redirectTo.empty()) {
        answer.status = script.redirectStatus;
        answer.location = script.redirectTo;
        answer.body.clear();
        answer.contentType = "text/plain";
        return answer;
    }
    // A file set with setFile hides a file on disk at the same path.
    std::optional<std::string> file;
    if (const auto it = m_files.find(path); it != m_files.end())
        file = it->second;
    else
        file = readBelow(m_directory, path);

    if (script.body) {
        answer.status = script.status.value_or(200);
        answer.body = *script.body;
    } else if (script.status) {
        answer.status = *script.status;
        // A scripted 200 still serves the file when one exists; without a file it gives the error
        // body for 200.
        answer.body = *script.status == 200 && file ? *file : errorBody(*script.status);
    } else if (file) {
        answer.body = *file;
    } else {
        answer.status = 404;
        answer.body = errorBody(404);
    }
    return answer;
}

void ConfigHost::waitFor(std::chrono::milliseconds delay)
{
    if (delay.count() <= 0)
        return;
    std::unique_lock lock(m_mutex);
    // Waits up to the delay and returns early once releaseWaits has run; the predicate also
    // absorbs spurious wake-ups.
    m_wake.wait_for(lock, delay, [this] { return m_released; });
}

std::shared_ptr<ConfigHost> installConfigHost(StandinServer &server, const std::vector<std::string> &prefixes)
{
    auto host = std::make_shared<ConfigHost>();
    const std::weak_ptr<ConfigHost> weak = host;
    for (const std::string &prefix : prefixes) {
        // Each regex metacharacter in the prefix is escaped and ".*" is appended, so "/cfg.v1"
        // becomes "/cfg\.v1.*" and matches the prefix literally followed by any path.
        const std::string pattern = std::regex_replace(prefix, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + ".*";
        server.http().Get(pattern, [host](const httplib::Request &req, httplib::Response &res) {
            const ConfigHost::Answer answer = host->answerFor(req.path);
            host->waitFor(answer.delay);
            res.status = answer.status;
            if (!answer.location.empty())
                res.set_header("Location", answer.location);
            res.set_content(answer.body, answer.contentType);
        });
    }
    // The handlers hold the host strongly, but this hook holds it weakly and does nothing once the
    // host is gone.
    server.addStopHook([weak] {
        if (const auto strong = weak.lock())
            strong->releaseWaits();
    });
    return host;
}
