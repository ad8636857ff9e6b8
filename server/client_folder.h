#pragma once
// A folder a client names for its pictures (a built-in photo's, a sealing
// task's), reached and created one component at a time from opened
// directories, links read and followed here rather than by the system, so
// that what is checked is what is created in: the check and the creation
// cannot be told apart by a link swapped in between, nor by a path that
// grows beyond the system's limit on the way.
//
// No folder is ever created inside the program's own folders (the log
// folder, the executable's folder with its record files), its picture
// folder excepted; directories are compared by device and inode, each one
// once on the way down, so that a walk costs as much as its path is long.
#include <string>

namespace kelo {

enum class client_folder_walk {
    check,   // opens what exists; stops where a folder would be created
    create,  // creates every missing folder on the way
};

enum class client_folder_outcome {
    ready,          // exists (or, for a check, may be created)
    own_folder,     // inside one of the program's own folders
    unresolvable,   // a link loop, a link that cannot be read, a folder
                    // that cannot be searched
    not_created,    // empty, a file on the way, a name too long, or a
                    // folder the system refused to create
    too_many_folders,  // more new folders than the walk may make
};

// The new folders of one walk.
struct client_folder_count {
    int limit = 0;  // the most the walk may make (or, for a check, count)
    int made = 0;   // made, or for a check: that the creation would make
};

client_folder_outcome open_client_folder(const std::string& path, client_folder_walk walk,
                                         client_folder_count& folders);

}  // namespace kelo
