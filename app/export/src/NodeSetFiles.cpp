// The NodeSet2 file set of a model: one document per namespace, file names, and saving through temporary
// files in the target folder.
#include "zenk/orvel/export/NodeSetWriter.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <cerrno>
#include <cstdio>
#include <unordered_set>

#include <fcntl.h>
#include <unistd.h>

namespace zenk::orvel::model_export {

namespace {

// Turns a model into one NodeSet2 document per namespace and saves the documents as a set.
// saveNodeSetFiles has writeNodeSetFiles build every text in memory before saveInformationModel
// touches the disk, so a failed build leaves no files. Saving runs in two passes: first each
// document is written, synced and closed under a temporary name beside its target, then the
// temporaries are renamed in order. A write failure removes the temporaries that have not been
// renamed yet.
constexpr const char *saveOperation = "SaveInformationModel";
constexpr const char *temporarySuffix = ".partial";
constexpr mode_t fileMode = 0644;
constexpr int maxTemporaryNameAttempts = 100;

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }

// Owns a file descriptor.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return fd_; }
    // Closes now; false when close reports an error.
    bool close() {
        // Giving up the descriptor before closing keeps the destructor from closing the same
        // number again, even when close reports an error.
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

bool writeAll(int fd, const std::string &text) {
    std::size_t done = 0;
    // write may accept only part of the text: if 4096 of 10000 bytes go through, the next call
    // offers the remaining 5904.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Creates a new temporary file next to the final path (never an existing one); -1 on failure.
int createTemporary(const std::string &finalPath, std::string &temporaryPath) {
    for (int attempt = 0; attempt < maxTemporaryNameAttempts; ++attempt) {
        temporaryPath = finalPath + temporarySuffix;
        // The first try is plain, such as pumps.NodeSet2.xml.partial; after a clash the process id
        // and attempt number are added. Only EEXIST leads to another try.
        if (attempt > 0) temporaryPath += "." + std::to_string(::getpid()) + "." + std::to_string(attempt);
        const int fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, fileMode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

zenk::Error writeFailedError(const std::vector<std::string> &temporaries, std::size_t from, const std::string &path) {
    // Entries before from have already been renamed, so only the later names are removed.
    for (std::size_t i = from; i < temporaries.size(); ++i) std::remove(temporaries[i].c_str());
    return zenk::Error(badNotWritable, "cannot write " + path, saveOperation);
}

void syncFolder(const std::string &folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

// The last non-empty piece between '/' and ':' gives the name, put into lower-case snake form:
// urn:plant:PumpModel2 becomes pump_model2, and a last piece HTTPServer becomes http_server. ASCII
// letters and digits are kept, and a run of other bytes between them becomes one underscore.
std::string nodeSetFileBaseName(const std::string &uri) {
    std::size_t k = 0;
    while (k < uri.size() && (isLetter(uri[k]) || isDigit(uri[k]) || uri[k] == '_')) ++k;
    std::size_t restStart = 0;
    // Skipping the scheme matters when nothing follows it: "urn:" then yields the fallback name
    // instead of "urn".
    if (k > 0 && k < uri.size() && uri[k] == ':') restStart = uri.compare(k, 3, "://") == 0 ? k + 3 : k + 1;
    const std::string rest = uri.substr(std::min(restStart, uri.size()));
    std::string name;
    std::string piece;
    for (char c : rest + "/") {
        if (c == '/' || c == ':') {
            if (!piece.empty()) name = piece;
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (name.empty()) return "namespace";
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (isLetter(c) || isDigit(c)) {
            if (isUpper(c) && i > 0) {
                const char prev = name[i - 1];
                const bool next = i + 1 < name.size() && isLower(name[i + 1]);
                if (isLower(prev) || isDigit(prev) || (isUpper(prev) && next)) out += '_';
            }
            out += isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
        } else if (!out.empty() && out.back() != '_') {
            out += '_';
        }
    }
    if (!out.empty() && out.back() == '_') out.pop_back();
    if (out.empty()) return "namespace";
    if (isDigit(out.front())) out = "ns_" + out;
    return out;
}

std::vector<NodeSetDocument> writeNodeSetFiles(const InformationModel &model, std::int64_t lastModified) {
    const NodeSetContext context = buildNodeSetContext(model);
    std::vector<NodeSetDocument> documents;
    std::unordered_set<std::string> used;
    for (const auto &uri : model.namespaceUris()) {
        NodeSetDocument document = NodeSetWriter(model, context, uri, lastModified).writeDocument();
        const std::string base = nodeSetFileBaseName(uri);
        std::string name = base;
        // Two URIs with the base pumps get pumps and pumps_2. Suffixed candidates are tested as
        // well, so they cannot collide with a base that is already taken.
        for (std::uint64_t n = 2; used.count(name); ++n) name = base + "_" + std::to_string(n);
        used.insert(name);
        document.fileName = name + ".NodeSet2.xml";
        documents.push_back(std::move(document));
    }
    return documents;
}

zenk::Result<std::vector<std::string>> saveInformationModel(const std::vector<NodeSetDocument> &documents,
                                                            const std::string &folderText) {
    std::string folder = folderText;
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
    std::vector<std::string> temporaries;
    std::vector<std::string> finals;
    for (const auto &document : documents) {
        const std::string finalPath = folder + document.fileName;
        std::string temporaryPath;
        FileDescriptor fd(createTemporary(finalPath, temporaryPath));
        if (fd.get() < 0) return writeFailedError(temporaries, 0, temporaryPath);
        // Recorded only once the file exists, so the cleanup touches just the files this call
        // created.
        temporaries.push_back(temporaryPath);
        const bool ok = writeAll(fd.get(), document.text) && ::fsync(fd.get()) == 0;
        if (!fd.close() || !ok) return writeFailedError(temporaries, 0, temporaryPath);
        finals.push_back(finalPath);
    }
    // rename(2) replaces the old file atomically: a failure leaves it as it was.
    for (std::size_t i = 0; i < finals.size(); ++i) {
        if (std::rename(temporaries[i].c_str(), finals[i].c_str()) != 0)
            return writeFailedError(temporaries, i, finals[i]);
    }
    // Syncing the folder makes the renames themselves durable. Its errors are ignored, as the new
    // files are already in place.
    if (!finals.empty()) syncFolder(folder);
    return finals;
}

zenk::Result<std::vector<std::string>> InformationModel::saveNodeSetFiles(const std::string &folder,
                                                                          std::int64_t lastModified) const {
    std::vector<NodeSetDocument> documents;
    try {
        documents = writeNodeSetFiles(*this, lastModified);
    } catch (const zenk::StatusCodeException &e) {
        return zenk::Error(e.statusCode(), e.message(), saveOperation);
    } catch (const std::bad_alloc &) {
        return zenk::Error(badOutOfMemory);
    }
    return saveInformationModel(documents, folder);
}

} // namespace zenk::orvel::model_export
