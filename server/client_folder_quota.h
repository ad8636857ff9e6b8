#pragma once
// The new folders clients make for their pictures (the "Path" of
// "SealBuiltInPhoto" and "BeginSealControl"). Nothing ever removes them:
// without a bound, four connections made 100,000 folders in 10 s, and the
// disk that holds the record file and the log would fill within the hour.
// One request makes at most what a real Path needs; a day's new folders are
// shared between peers by folder_shares (see peer_share.h), so that all
// other hosts together leave this machine's own application its part. Past
// any of these nothing is made, and the refusal is logged as per-request
// detail, summed up as other refusals are.
//
// Threads: make runs on the dispatch threads, any number at once; mutex_
// guards day_ and made_, and the folder walks run outside it.
#include <mutex>
#include <string>

#include "app/refusal_summary.h"
#include "server/client_folder.h"
#include "server/peer_share.h"

namespace kelo {

// New folders one request may make.
inline constexpr int max_new_folders_per_request = 32;

class client_folder_quota {
public:
    // Creates `path` as open_client_folder does, for `peer`:
    // too_many_folders, with nothing made, when that would pass a bound.
    client_folder_outcome make(const std::string& path, const peer_id& peer);

private:
    // Takes `folders` of the day's for `peer`, the day in `day`; false,
    // logged, when the day's shares do not let it.
    bool take(const peer_id& peer, int folders, long& day);
    // Gives back what was taken on `day` and not made.
    void give_back(const peer_id& peer, int folders, long day);

    std::mutex mutex_;
    long day_ = -1;
    peer_shares made_{folder_shares};  // today's
    refusal_summary refusals_;
};

}  // namespace kelo
