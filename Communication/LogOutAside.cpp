#include "Communication/LogOutAside.h"

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <vector>

#include "Common/Foundation/Core/Variant.h"
#include "Common/Model/Parameters.h"
#include "Communication/SocketRequestIds.h"

namespace qz {

namespace {

// Every TLogOutAside of the process; an entry whose session is gone has expired.
std::mutex& ListLock() {
    static std::mutex m;
    return m;
}
std::vector<std::weak_ptr<TLogOutAside>>& List() {
    static std::vector<std::weak_ptr<TLogOutAside>> list;
    return list;
}

// How many log-outs aside are under way in the process.
std::mutex& UnderWayLock() {
    static std::mutex m;
    return m;
}
std::condition_variable& UnderWayChanged() {
    static std::condition_variable c;
    return c;
}
int gUnderWay = 0;  // guarded by UnderWayLock()

// The log-outs under way of one call of LogOutSessionsAside; shared with their threads, which
// may outlive the call.
struct TProgress {
    std::mutex lock;
    std::condition_variable changed;
    int left = 0;      // guarded by lock
    int answered = 0;  // guarded by lock
};

}  // namespace

std::shared_ptr<TLogOutAside> TLogOutAside::Make(TSocketClientConnectionOptions options) {
    auto made = std::make_shared<TLogOutAside>(std::move(options));
    std::lock_guard<std::mutex> guard(ListLock());
    auto& list = List();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const std::weak_ptr<TLogOutAside>& e) { return e.expired(); }),
               list.end());
    list.push_back(made);
    return made;
}

void TLogOutAside::LoggedIn(TLogin login) {
    std::lock_guard<std::mutex> guard(fLock);
    fLogin = std::move(login);
    fState = TState::In;
}

bool TLogOutAside::LoggingOut() {
    std::lock_guard<std::mutex> guard(fLock);
    const bool own = fState != TState::TakenAside;
    fState = TState::Out;
    return own;
}

bool TLogOutAside::Take(TLogin& login, TSocketClientConnectionOptions& options) {
    std::lock_guard<std::mutex> guard(fLock);
    if (fState != TState::In) return false;
    fState = TState::TakenAside;
    login = fLogin;
    options = fOptions;
    return true;
}

bool WaitForLogOutsAside(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> guard(UnderWayLock());
    return UnderWayChanged().wait_for(guard, limit, [] { return gUnderWay == 0; });
}

bool LogOutOnNewConnection(const TLogOutAside::TLogin& login,
                           const TSocketClientConnectionOptions& options) {
    TSocketClientConnection connection(options);
    connection.SetHost(login.host);
    connection.SetPort(login.port);
    connection.SetApplicationType(login.applicationType);
    connection.Connect();
    // Into the same server session, as the reconnection of the session's own connection does.
    auto params = Make<TParameters>();
    params->Add(u"sid", Variant(static_cast<long long>(login.sid)));
    params->Add(u"NAME", Variant(login.name));
    params->Add(u"PWD", Variant(login.password));
    params->Add(u"COMPUTER_NAME", Variant(login.computer));
    params->Add(u"APP_TYP", Variant(login.applicationType));
    params->Add(u"loginReason", Variant(1));
    auto results = Make<TParameters>();
    if (!connection.PostRequest(rqLogin, params.get(), results.get(), nullptr, false, 0))
        return false;
    if (!results->Value(u"loginSuccess", Variant(false)).AsBool()) return false;
    const bool answered = connection.PostRequest(rqLogout, nullptr, nullptr, nullptr, false, 0);
    connection.Disconnect();
    return answered;
}

int LogOutSessionsAside(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::pair<TLogOutAside::TLogin, TSocketClientConnectionOptions>> taken;
    {
        std::lock_guard<std::mutex> guard(ListLock());
        for (const std::weak_ptr<TLogOutAside>& entry : List()) {
            std::shared_ptr<TLogOutAside> aside = entry.lock();
            TLogOutAside::TLogin login;
            TSocketClientConnectionOptions options;
            if (aside && aside->Take(login, options))
                taken.emplace_back(std::move(login), std::move(options));
        }
    }
    if (taken.empty()) return 0;
    auto progress = std::make_shared<TProgress>();
    progress->left = static_cast<int>(taken.size());
    {
        std::lock_guard<std::mutex> guard(UnderWayLock());
        gUnderWay += static_cast<int>(taken.size());
    }
    for (auto& [login, options] : taken) {
        // Detached: a server that does not answer must not hold the end of the process.
        std::thread([progress, login = std::move(login), options = std::move(options)] {
            bool answered = false;
            try {
                answered = LogOutOnNewConnection(login, options);
            } catch (...) {
                // The process ends either way; the server times the session out on its own.
            }
            {
                std::lock_guard<std::mutex> guard(progress->lock);
                --progress->left;
                if (answered) ++progress->answered;
                progress->changed.notify_all();
            }
            // The last thing the thread does with anything but its own objects.
            std::lock_guard<std::mutex> guard(UnderWayLock());
            --gUnderWay;
            UnderWayChanged().notify_all();
        }).detach();
    }
    std::unique_lock<std::mutex> guard(progress->lock);
    progress->changed.wait_until(guard, deadline, [&] { return progress->left == 0; });
    return progress->answered;
}

}  // namespace qz
