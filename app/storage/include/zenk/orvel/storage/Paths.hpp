// Where the configuration lives: environment variables, the configuration folder and its files.
#pragma once

#include <string>
#include <string_view>

namespace zenk::orvel {

// Value of an environment variable, or empty text when it is not set. Copied unchanged.
std::string readEnvironmentVariable(const char *name);

// The per-user configuration folder (UTF-8). Not created here.
// ZENK_ORVEL_CONFIG_DIR when it holds an absolute path, else "Zenk Zedazoveze/ZenkOrvel" below the XDG
// configuration folder ($XDG_CONFIG_HOME when absolute, else ~/.config).
std::string configDirectory();

// The base under which the configuration folder is formed: the XDG configuration folder.
std::string appDataDirectory();

std::string settingsFilePath();
std::string connectionsFilePath();

// The earlier product's profile file, or empty text when ZENK_ORVEL_CONFIG_DIR is set.
std::string legacyProfilesPath();

// Joins two path elements: an empty left part gives the right part, a left part that ends with a separator
// gets the right part appended directly, otherwise one "/" goes between them.
std::string joinPath(std::string_view left, std::string_view right);

bool isAbsolutePath(std::string_view path);

enum class FileExistence { NotFound, RegularFile, Other, Failed };

// What a stat of the path (links followed) says about it.
FileExistence fileExists(const std::string &path);

// Replaces the target with exactly the contents, or leaves it as it was. The new file is written to a fresh
// temporary file beside the target (created exclusively, mode 0600), flushed to disk, renamed over the target,
// and the folder is flushed. Missing parent folders are created with mode 0700. An empty target path writes
// nothing and succeeds. A target that is a symbolic link is written through: the file it leads to is replaced
// and the link stays (a link loop fails).
bool writeFileAtomically(const std::string &target, std::string_view contents);

} // namespace zenk::orvel
