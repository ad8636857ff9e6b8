#include "server/client_folder_quota.h"

#include <ctime>

#include <fmt/format.h>

namespace kelo {
namespace {

// Today, as a number that changes at local midnight.
long local_day()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year * 400L + local.tm_yday;
}

}  // namespace

client_folder_outcome client_folder_quota::make(const std::string& path, const boost::asio::ip::address& peer)
{
    // Counted first, so that a request past a bound makes nothing.
    client_folder_count needed{max_new_folders_per_request, 0};
    client_folder_outcome outcome = open_client_folder(path, client_folder_walk::check, needed);
    if (outcome == client_folder_outcome::too_many_folders) {
        refusals_.refused(fmt::format("Path from {} refused: more than {} new folders", peer.to_string(),
                                      max_new_folders_per_request));
        return outcome;
    }
    if (outcome != client_folder_outcome::ready) return outcome;
    if (!take(peer, needed.made)) return client_folder_outcome::too_many_folders;
    client_folder_count made{needed.made, 0};
    outcome = open_client_folder(path, client_folder_walk::create, made);
    give_back(peer, needed.made - made.made);
    return outcome;
}

bool client_folder_quota::take(const boost::asio::ip::address& peer, int folders)
{
    if (folders == 0) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    const long today = local_day();
    if (today != day_) {
        day_ = today;
        made_.clear();
    }
    int& of_peer = made_[peer];
    if (folders > max_new_folders_per_peer_day - of_peer) {
        refusals_.refused(fmt::format("Path from {} refused: {} new folders, {} made today of {}", peer.to_string(),
                                      folders, of_peer, max_new_folders_per_peer_day));
        if (of_peer == 0) made_.erase(peer);
        return false;
    }
    of_peer += folders;
    return true;
}

void client_folder_quota::give_back(const boost::asio::ip::address& peer, int folders)
{
    if (folders == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken on a day now past: nothing to give back.
    auto at = made_.find(peer);
    if (at == made_.end()) return;
    at->second -= folders < at->second ? folders : at->second;
}

}  // namespace kelo
