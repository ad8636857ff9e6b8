#include "server/client_folder.h"

#include <cerrno>
#include <climits>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/logger.h"
#include "app/paths.h"

namespace kelo {
namespace {

// As many links as the system itself follows in one path.
constexpr int max_links = 40;

class descriptor {
public:
    explicit descriptor(int fd = -1) : fd_(fd) {}
    descriptor(descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    descriptor& operator=(descriptor&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    ~descriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

descriptor open_directory(int at, const char* name, int extra = 0)
{
    return descriptor(::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC | extra));
}

struct identity {
    dev_t device;
    ino_t inode;
    bool operator==(const identity& other) const { return device == other.device && inode == other.inode; }
};

std::optional<identity> identity_of(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return identity{st.st_dev, st.st_ino};
}

std::optional<identity> identity_of(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return identity{st.st_dev, st.st_ino};
}

// The program's folders, found by their own names (which no client gives).
struct own_folders {
    std::optional<identity> picture;
    std::optional<identity> picture_parent;
    std::string picture_name;
    std::optional<identity> kept[2];

    own_folders()
    {
        const std::string pictures = image_dir();
        const auto slash = pictures.rfind('/');
        picture = identity_of(pictures);
        picture_parent = identity_of(slash == std::string::npos ? std::string(".") : pictures.substr(0, slash));
        picture_name = slash == std::string::npos ? pictures : pictures.substr(slash + 1);
        kept[0] = identity_of(log_folder());
        kept[1] = identity_of(executable_dir());
    }

    // Whether the folder `id`, whose parent is or is not inside, is inside
    // the kept folders: the picture folder is not, a kept one is, any other
    // is where its parent is.
    bool inside(const identity& id, bool parent_inside) const
    {
        if (picture && id == *picture) return false;
        for (const auto& k : kept)
            if (k && id == *k) return true;
        return parent_inside;
    }

    // Whether `name` in the folder `dir` is the picture folder.
    bool is_picture_folder(const identity& dir, const std::string& name) const
    {
        return name == picture_name && picture_parent && dir == *picture_parent;
    }

    // Called for each folder created: the picture folder, once made, is
    // known by its identity too.
    void created(const identity& dir, const std::string& name, const identity& folder)
    {
        if (!picture && is_picture_folder(dir, name)) picture = folder;
    }
};

// The folders from the root down to where a walk stands, each known by its
// identity and whether it is inside the kept folders. Going down by a name
// or up by ".." costs one step each, so that a walk is as long as its path.
// An unknown place counts as inside.
class folder_trail {
public:
    explicit folder_trail(const own_folders& own) : own_(own) {}

    bool inside() const { return frames_.empty() || frames_.back().inside; }
    // The folder where the walk stands, when known.
    const identity* here() const { return frames_.empty() ? nullptr : &frames_.back().id; }

    // The walk went into `dir`, a folder named in the one before.
    void down(int dir)
    {
        const auto id = identity_of(dir);
        if (!id) return frames_.clear();
        frames_.push_back({*id, own_.inside(*id, inside())});
    }

    // The walk went up to `dir` by "..": the folder before, unless it was
    // moved meanwhile (or the walk stood at the root).
    void up(int dir)
    {
        const auto id = identity_of(dir);
        if (id && frames_.size() >= 2 && frames_[frames_.size() - 2].id == *id) return frames_.pop_back();
        if (id && frames_.size() == 1 && frames_.back().id == *id) return;
        start(dir);
    }

    // The walk starts or starts again at `dir`: its folders up to the root,
    // climbed once.
    void start(int dir)
    {
        frames_.clear();
        std::vector<identity> climbed;
        descriptor at(::dup(dir));
        for (;;) {
            if (!at.valid()) return;
            const auto id = identity_of(at.get());
            if (!id) return;
            climbed.push_back(*id);
            descriptor parent = open_directory(at.get(), "..");
            if (!parent.valid()) return;
            const auto parent_id = identity_of(parent.get());
            if (!parent_id) return;
            if (*parent_id == *id) break;  // the root
            at = std::move(parent);
        }
        for (auto it = climbed.rbegin(); it != climbed.rend(); ++it)
            frames_.push_back({*it, own_.inside(*it, !frames_.empty() && frames_.back().inside)});
    }

private:
    struct frame {
        identity id;
        bool inside;
    };
    const own_folders& own_;
    std::vector<frame> frames_;
};

// The components of `path` ahead of those in `rest`; "" and "." dropped.
void push_components(const std::string& path, std::deque<std::string>& rest)
{
    std::deque<std::string> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string piece = path.substr(start, end - start);
        if (!piece.empty() && piece != ".") pieces.push_back(std::move(piece));
        start = end + 1;
    }
    rest.insert(rest.begin(), pieces.begin(), pieces.end());
}

}  // namespace

client_folder_outcome open_client_folder(const std::string& path, client_folder_walk walk,
                                         client_folder_count& folders)
{
    folders.made = 0;
    if (path.empty()) return client_folder_outcome::not_created;
    own_folders own;
    std::deque<std::string> rest;
    push_components(path, rest);
    descriptor dir = open_directory(AT_FDCWD, path[0] == '/' ? "/" : ".");
    if (!dir.valid()) return client_folder_outcome::unresolvable;
    folder_trail trail(own);
    trail.start(dir.get());
    int links = 0;
    // For a check: folders past `dir` that do not exist yet, which the
    // creation would make; a ".." climbs back out of them first.
    int missing = 0;
    while (!rest.empty()) {
        const std::string name = std::move(rest.front());
        rest.pop_front();
        if (missing > 0) {
            if (name == "..") {
                --missing;
                continue;
            }
            ++missing;
            if (++folders.made > folders.limit) return client_folder_outcome::too_many_folders;
            continue;
        }
        // ".." of an opened directory is its real parent, whatever the
        // path that led there.
        const bool up = name == "..";
        descriptor next = open_directory(dir.get(), name.c_str(), up ? 0 : O_NOFOLLOW);
        if (next.valid()) {
            if (up)
                trail.up(next.get());
            else
                trail.down(next.get());
            dir = std::move(next);
            continue;
        }
        const int failure = errno;
        // A name the system would not take for a folder either.
        if (failure == ENAMETOOLONG) return client_folder_outcome::not_created;
        struct stat st {};
        if (failure == ENOENT) {
            const identity* here = trail.here();
            if (trail.inside() && !(here && own.is_picture_folder(*here, name)))
                return client_folder_outcome::own_folder;
            if (++folders.made > folders.limit) {
                --folders.made;
                return client_folder_outcome::too_many_folders;
            }
            if (walk == client_folder_walk::check) {
                missing = 1;
                continue;
            }
            if (::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
                return client_folder_outcome::not_created;
            // Opened again without following: a link put in its place
            // since is not taken for it.
            next = open_directory(dir.get(), name.c_str(), O_NOFOLLOW);
            if (!next.valid()) return client_folder_outcome::not_created;
            const auto made = identity_of(next.get());
            if (here && made) own.created(*here, name, *made);
            trail.down(next.get());
            dir = std::move(next);
            continue;
        }
        if ((failure == ENOTDIR || failure == ELOOP) &&
            ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISLNK(st.st_mode)) return client_folder_outcome::not_created;  // a file on the way
            if (++links > max_links) return client_folder_outcome::unresolvable;
            char target[PATH_MAX];
            const ssize_t n = ::readlinkat(dir.get(), name.c_str(), target, sizeof target);
            if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return client_folder_outcome::unresolvable;
            const std::string text(target, static_cast<std::size_t>(n));
            push_components(text, rest);
            if (text[0] == '/') {
                dir = open_directory(AT_FDCWD, "/");
                if (!dir.valid()) return client_folder_outcome::unresolvable;
                trail.start(dir.get());
            }
            continue;
        }
        return client_folder_outcome::unresolvable;
    }
    if (missing > 0) return client_folder_outcome::ready;  // created within `dir`, checked above
    return trail.inside() ? client_folder_outcome::own_folder : client_folder_outcome::ready;
}

}  // namespace kelo
