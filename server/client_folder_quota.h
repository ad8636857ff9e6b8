#pragma once
// The new folders clients make for their pictures (the "Path" of
// "SealBuiltInPhoto" and "BeginSealControl"). Nothing ever removes them:
// without a bound, four connections made 100,000 folders in 10 s, and the
// disk that holds the record file and the log would fill within the hour.
// One request makes at most what a real Path needs, one peer (see peer.h) at
// most a day's work of them; past either nothing is made, and the refusal is
// logged as per-request detail, summed up as other refusals are.
//
// Threads: make runs on the dispatch threads, any number at once; mutex_
// guards day_ and made_, and the folder walks run outside it.
#include <map>
#include <mutex>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "app/refusal_summary.h"
#include "server/client_folder.h"

namespace kelo {

// New folders one request may make.
inline constexpr int max_new_folders_per_request = 32;
// New folders one peer may make in a day (from local midnight).
inline constexpr int max_new_folders_per_peer_day = 4096;

class client_folder_quota {
public:
    // Creates `path` as open_client_folder does, for `peer` (as peer_of
    // gives it): too_many_folders, with nothing made, when that would pass
    // either bound.
    client_folder_outcome make(const std::string& path, const boost::asio::ip::address& peer);

private:
    // Takes `folders` of the peer's day; false, logged, when they pass it.
    bool take(const boost::asio::ip::address& peer, int folders);
    void give_back(const boost::asio::ip::address& peer, int folders);

    std::mutex mutex_;
    long day_ = -1;
    std::map<boost::asio::ip::address, int> made_;  // today's, by peer
    refusal_summary refusals_;
};

}  // namespace kelo
