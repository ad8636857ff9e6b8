#include "server/client_folder.h"

#include <cerrno>
#include <climits>
#include <deque>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/logger.h"
#include "app/paths.h"
#include "service/seal_service.h"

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

    // Whether `dir`, or a folder above it, is one of the kept folders, with
    // no picture folder in between. Unknown counts as inside.
    bool holds(int dir) const
    {
        descriptor at(::dup(dir));
        if (!at.valid()) return true;
        for (;;) {
            const auto id = identity_of(at.get());
            if (!id) return true;
            if (picture && *id == *picture) return false;
            for (const auto& k : kept)
                if (k && *id == *k) return true;
            descriptor parent = open_directory(at.get(), "..");
            if (!parent.valid()) return true;
            const auto parent_id = identity_of(parent.get());
            if (!parent_id) return true;
            if (*parent_id == *id) return false;  // the root
            at = std::move(parent);
        }
    }

    // Whether `name` may be created in `dir`: outside the kept folders, or
    // the picture folder itself.
    bool may_create(int dir, const std::string& name) const { return !holds(dir) || is_picture_folder(dir, name); }

    // Called for each folder created: the picture folder, once made, is
    // known by its identity too.
    void created(int dir, const std::string& name, int folder)
    {
        if (!picture && is_picture_folder(dir, name)) picture = identity_of(folder);
    }

private:
    bool is_picture_folder(int dir, const std::string& name) const
    {
        const auto id = identity_of(dir);
        return name == picture_name && id && picture_parent && *id == *picture_parent;
    }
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

client_folder_outcome open_client_folder(const std::string& path, client_folder_walk walk)
{
    if (path.empty()) return client_folder_outcome::not_created;
    own_folders own;
    std::deque<std::string> rest;
    push_components(path, rest);
    descriptor dir = open_directory(AT_FDCWD, path[0] == '/' ? "/" : ".");
    if (!dir.valid()) return client_folder_outcome::unresolvable;
    int links = 0;
    // For a check: folders past `dir` that do not exist yet, which the
    // creation would make; a ".." climbs back out of them first.
    int missing = 0;
    while (!rest.empty()) {
        const std::string name = std::move(rest.front());
        rest.pop_front();
        if (missing > 0) {
            missing += name == ".." ? -1 : 1;
            continue;
        }
        // ".." of an opened directory is its real parent, whatever the
        // path that led there.
        descriptor next = open_directory(dir.get(), name.c_str(), name == ".." ? 0 : O_NOFOLLOW);
        if (next.valid()) {
            dir = std::move(next);
            continue;
        }
        const int failure = errno;
        // A name the system would not take for a folder either.
        if (failure == ENAMETOOLONG) return client_folder_outcome::not_created;
        struct stat st {};
        if (failure == ENOENT) {
            if (!own.may_create(dir.get(), name)) return client_folder_outcome::own_folder;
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
            own.created(dir.get(), name, next.get());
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
            }
            continue;
        }
        return client_folder_outcome::unresolvable;
    }
    if (missing > 0) return client_folder_outcome::ready;  // created within `dir`, checked above
    return own.holds(dir.get()) ? client_folder_outcome::own_folder : client_folder_outcome::ready;
}

}  // namespace kelo
