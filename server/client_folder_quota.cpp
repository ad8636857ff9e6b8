/*
 * Creates a client's picture folder in two walks. The first walk only counts the new folders the
 * path needs. That count is then taken from the day's per-peer shares under the mutex. The second
 * walk creates the folders, limited to that count. Whatever it did not make is given back to the
 * same day's shares. The folder walks run outside the lock, and only take and give_back touch day_
 * and made_.
 */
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
    // tm_yday is at most 365, so multiplying the year by 400 keeps the days of different years
    // from ever sharing a number.
    return local.tm_year * 400L + local.tm_yday;
}

}  // namespace

client_folder_outcome client_folder_quota::make(const std::string& path, const peer_id& peer)
{
    // Counted first, so that a request past a bound makes nothing.
    client_folder_count needed{max_new_folders_per_request, 0};
    client_folder_outcome outcome = open_client_folder(path, client_folder_walk::check, needed);
    if (outcome == client_folder_outcome::too_many_folders) {
        refusals_.refused(fmt::format("Path from {} refused: more than {} new folders", peer.text(),
                                      max_new_folders_per_request));
        return outcome;
    }
    if (outcome != client_folder_outcome::ready) return outcome;
    long day = 0;
    // A zero count returns true at once, leaving day at 0. give_back then returns before comparing
    // days, so the mismatch does no harm.
    if (!take(peer, needed.made, day)) return client_folder_outcome::too_many_folders;
    // The creation may make no more than was taken. Example: the check counted 3 and 3 were taken,
    // so a fourth folder is refused.
    client_folder_count made{needed.made, 0};
    outcome = open_client_folder(path, client_folder_walk::create, made);
    // Example: the check counted 3, but another request made one of those folders meanwhile, so
    // creation made 2 and 1 goes back.
    give_back(peer, needed.made - made.made, day);
    return outcome;
}

bool client_folder_quota::take(const peer_id& peer, int folders, long& day)
{
    if (folders == 0) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    const long today = local_day();
    // At a new day, fresh shares replace the old ones, dropping every peer's count from the day
    // before.
    if (today != day_) {
        day_ = today;
        made_ = peer_shares(folder_shares);
    }
    day = day_;
    const peer_shares::refusal why = made_.take(peer, static_cast<std::uint64_t>(folders));
    if (why == peer_shares::refusal::none) return true;
    const peer_shares::refusing_count full = made_.count_of(peer, why);
    // When the full count belongs to someone other than this peer, the log also names whose count
    // it is.
    refusals_.refused(full.whose != peer.text()
                          ? fmt::format("Path from {} refused: {} new folders, {} made today by {} of {}",
                                        peer.text(), folders, full.held, full.whose, full.limit)
                          : fmt::format("Path from {} refused: {} new folders, {} made today of {}", peer.text(),
                                        folders, full.held, full.limit));
    return false;
}

void client_folder_quota::give_back(const peer_id& peer, int folders, long day)
{
    if (folders == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken on a day now past: nothing to give back.
    if (day != day_) return;
    made_.give_back(peer, static_cast<std::uint64_t>(folders));
}

}  // namespace kelo
