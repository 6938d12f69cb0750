#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class StandinServer;

// The account backend: GoTrue's /auth/v1 (users with passwords, confirmed or not; sessions
// with expiring access tokens and single-use refresh tokens; the three error body shapes)
// and PostgREST's /rest/v1/rpc with "check_user_status" and "remove_user_end". Every request
// must carry the build's public client key as "apikey". Tests script failures, slow answers
// and the two procedures' replies.
class AuthBackend
{
public:
    using Json = nlohmann::json;

    enum class ErrorShape
    {
        ByHeader, // 2024-01-01 shape with the API-version header, legacy shape without
        Legacy,   // {"code":400,"error_code":...,"msg":...}
        Current,  // {"code":...,"message":...}
        OAuth,    // {"error":...,"error_description":...}
    };
    enum class StatusMode
    {
        Active,    // {"is_active": true} for known users (false for deactivated ones)
        Missing,   // the procedure does not exist (404 PGRST202)
        Inactive,  // {"is_active": false} for everyone
        ErrorReply // a P0001 error
    };
    enum class RemoveMode
    {
        Check,      // checks the parameters and the daily token, deletes the user
        ErrorReply, // {"error": "...", "status": "error"}
        Missing,    // 404 PGRST202
        NullReply,  // 200 with null
    };
    struct Fault
    {
        std::string pathPrefix; // e.g. "/auth/v1/token"
        int status = 500;
        std::string body;
        std::string contentType = "application/json";
        int times = 1;
    };
    struct Mail
    {
        std::string kind; // "confirm", "recovery", "email_change"
        std::string email;
        std::string redirectTo;
    };

    explicit AuthBackend(std::string publicKey);

    void install(StandinServer &server);

    // Adds a user and answers its id.
    std::string addUser(const std::string &email, const std::string &password, bool confirmed = true);
    void setActive(const std::string &email, bool active);
    void confirm(const std::string &email);
    bool hasUser(const std::string &email) const;
    std::optional<std::string> passwordOf(const std::string &email) const;
    std::string pendingEmailOf(const std::string &email) const;

    void setAccessTokenLifetime(int seconds);
    void setErrorShape(ErrorShape shape);
    void setAutoConfirm(bool on); // sign-up answers a session; e-mail changes apply at once
    void setStatusMode(StatusMode mode);
    void setRemoveMode(RemoveMode mode);
    void setDelayMs(int ms); // every answer waits this long
    void addFault(Fault fault);
    // Forgets every access token, as if each had expired.
    void expireAccessTokens();

    std::vector<Mail> mails() const;
    int refreshCount() const;
    int liveSessionCount() const;

private:
    struct User
    {
        std::string id;
        std::string email;
        std::string password;
        bool confirmed = true;
        bool active = true;
        std::string newEmail;
    };
    struct Access
    {
        std::string userId;
        long long expiresAt = 0;
    };

    void handle(const httplib::Request &req, httplib::Response &res);
    void authRoute(const std::string &route, const httplib::Request &req, httplib::Response &res);
    // The auth routes, one each; `body` is the request's JSON object.
    void grantToken(const Json &body, const httplib::Request &req, httplib::Response &res);
    void signUp(const Json &body, const httplib::Request &req, httplib::Response &res);
    void recover(const Json &body, const httplib::Request &req, httplib::Response &res);
    void userRoute(const std::string &route, const Json &body, const httplib::Request &req, httplib::Response &res);
    // A PUT on the user: a new address or password. Answers false after sending an error.
    bool updateUser(User &user, const Json &body, const httplib::Request &req, httplib::Response &res);
    static std::string textField(const Json &body, const char *name);
    void rpcRoute(const std::string &name, const httplib::Request &req, httplib::Response &res);
    void error(const httplib::Request &req, httplib::Response &res, int status, const std::string &code,
               const std::string &message);
    Json sessionFor(const User &user);
    static Json userJson(const User &user);
    User *userByEmail(const std::string &email);
    User *userById(const std::string &id);
    User *userFromBearer(const httplib::Request &req, bool *expired);
    std::optional<Fault> takeFault(const std::string &path);

    std::string m_publicKey;
    mutable std::mutex m_mutex;
    std::vector<User> m_users;
    std::map<std::string, Access> m_access;                        // access token -> session
    std::map<std::string, std::pair<std::string, bool>> m_refresh; // refresh token -> (user id, used)
    std::vector<Fault> m_faults;
    std::vector<Mail> m_mails;
    int m_lifetime = 3600;
    ErrorShape m_shape = ErrorShape::ByHeader;
    bool m_autoConfirm = false;
    StatusMode m_statusMode = StatusMode::Active;
    RemoveMode m_removeMode = RemoveMode::Check;
    int m_delayMs = 0;
    int m_refreshCount = 0;
};
