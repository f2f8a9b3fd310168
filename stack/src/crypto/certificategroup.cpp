// The certificate stores: accept-all, memory store and file store.
#include <ua/certificategroup.h>

#include "crypto/log.hpp"
#include "crypto/verify.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

using namespace ua::crypto;

namespace {

// Fills in UA_CertificateGroup tables with function pointers for three ways to judge a peer
// certificate: accept everything, check against lists held in memory, or check against lists kept
// as files in a PKI folder tree. A setup function at the end picks one set of callbacks and, for
// the two real stores, hangs a heap object on group->context; clear deletes it again. Callers then
// reach the code through those pointers, and each store callback takes the store's mutex before
// touching its data. Both stores turn their lists into a TrustMaterial for verifyCertificate and,
// after most refusals, keep the leaf in a rejected list. The memory store holds its TrustMaterial
// between calls, while the file store rebuilds it from disk each time.
constexpr UA_UInt32 kDefaultMaxTrustListSize = 64u * 1024u * 1024u;
constexpr UA_UInt32 kDefaultMaxRejected = 100;
// Limits per file and per folder. They apply to every folder scan, including scans that run with
// an unlimited byte budget.
constexpr size_t kMaxFileSize = 4u * 1024u * 1024u;
constexpr size_t kMaxFilesPerFolder = 4096;

// Bits of UA_TrustListDataType.specifiedLists. They combine by OR, so 5 names the trusted and the
// issuer certificates, and a list whose bit is absent is neither read nor changed.
constexpr UA_UInt32 kTrustedCertificates = 1;
constexpr UA_UInt32 kTrustedCrls = 2;
constexpr UA_UInt32 kIssuerCertificates = 4;
constexpr UA_UInt32 kIssuerCrls = 8;

// Borrows the bytes without copying, so the view must not outlive the byte string. Null data gives
// an empty view whatever the length says.
View bytesOf(const UA_ByteString &bs) { return bs.data == nullptr ? View() : View(bs.data, bs.length); }

// The result borrows the string's memory and has no terminating zero, so copy it into a
// std::string before handing it to a C call.
std::string_view textOf(const UA_String &s) {
    return s.data == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char *>(s.data), s.length);
}

// Looks the name up in namespace 0 and takes the value only as a scalar UInt32. A missing map or a
// null lookup result gives the fallback.
UA_UInt32 paramUInt32(const UA_KeyValueMap *params, const char *name, UA_UInt32 fallback) {
    if (params == nullptr) return fallback;
    const void *v =
        UA_KeyValueMap_getScalar(params, UA_QUALIFIEDNAME(0, const_cast<char *>(name)), &UA_TYPES[UA_TYPES_UINT32]);
    return v != nullptr ? *static_cast<const UA_UInt32 *>(v) : fallback;
}

void appendList(std::vector<Bytes> &out, const UA_ByteString *list, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const View v = bytesOf(list[i]);
        out.emplace_back(v.begin(), v.end());
    }
}

// Copies the list into a newly allocated array that the caller owns and frees with
// UA_Array_delete. The outputs are reset first and assigned last, so a failure leaves null and 0.
// An empty list is a success with the same null and 0.
UA_StatusCode toArray(const std::vector<Bytes> &in, UA_ByteString **out, size_t *outSize) {
    *out = nullptr;
    *outSize = 0;
    if (in.empty()) return UA_STATUSCODE_GOOD;
    auto *array = static_cast<UA_ByteString *>(UA_Array_new(in.size(), &UA_TYPES[UA_TYPES_BYTESTRING]));
    if (array == nullptr) return UA_STATUSCODE_BADOUTOFMEMORY;
    for (size_t i = 0; i < in.size(); ++i) {
        // UA_Array_new zeroes its elements, so an empty entry can simply stay as it is, and still
        // counts in the size.
        if (in[i].empty()) continue;
        if (UA_ByteString_allocBuffer(&array[i], in[i].size()) != UA_STATUSCODE_GOOD) {
            // Elements not yet filled are zeroed, which lets this free the finished copies and the
            // array in one call.
            UA_Array_delete(array, in.size(), &UA_TYPES[UA_TYPES_BYTESTRING]);
            return UA_STATUSCODE_BADOUTOFMEMORY;
        }
        std::memcpy(array[i].data, in[i].data(), in[i].size());
    }
    *out = array;
    *outSize = in.size();
    return UA_STATUSCODE_GOOD;
}

// Copies the lists selected by mask into out, which the caller must clear. Anything out held
// before is overwritten without being freed.
UA_StatusCode toTrustList(const TrustMaterial &m, UA_UInt32 mask, UA_TrustListDataType *out) {
    UA_TrustListDataType_init(out);
    out->specifiedLists = mask;
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    if (status == UA_STATUSCODE_GOOD && (mask & kTrustedCertificates))
        status = toArray(m.trustedCertificates, &out->trustedCertificates, &out->trustedCertificatesSize);
    if (status == UA_STATUSCODE_GOOD && (mask & kTrustedCrls))
        status = toArray(m.trustedCrls, &out->trustedCrls, &out->trustedCrlsSize);
    if (status == UA_STATUSCODE_GOOD && (mask & kIssuerCertificates))
        status = toArray(m.issuerCertificates, &out->issuerCertificates, &out->issuerCertificatesSize);
    if (status == UA_STATUSCODE_GOOD && (mask & kIssuerCrls))
        status = toArray(m.issuerCrls, &out->issuerCrls, &out->issuerCrlsSize);
    // toArray fails only for lack of memory, so one status covers all four lists. Clearing
    // releases the lists copied before the failing one.
    if (status != UA_STATUSCODE_GOOD) {
        UA_TrustListDataType_clear(out);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    return UA_STATUSCODE_GOOD;
}

// Adds up content bytes only; the number of entries does not count towards the limit.
size_t totalSize(const TrustMaterial &m) {
    size_t total = 0;
    for (const auto *list : {&m.trustedCertificates, &m.trustedCrls, &m.issuerCertificates, &m.issuerCrls}) {
        for (const Bytes &b : *list) total += b.size();
    }
    return total;
}

// Compares byte for byte in a linear scan. The sizes are compared first because std::equal reads
// as many bytes from item as b holds.
bool contains(const std::vector<Bytes> &list, View item) {
    for (const Bytes &b : list) {
        if (b.size() == item.size() && std::equal(b.begin(), b.end(), item.begin())) return true;
    }
    return false;
}

// The leaf certificate's DER (the first certificate of a chain), or the bytes when they cannot be decoded.
Bytes leafDer(View certificate) {
    // Receives the number of bytes the first certificate took up. If a 3000 byte chain starts with
    // a 1200 byte leaf, the result is its first 1200 bytes, so the same leaf sent with different
    // chains yields equal bytes.
    size_t used = 0;
    Cert leaf = loadCertificate(certificate, &used);
    if (!leaf) return Bytes(certificate.begin(), certificate.end());
    return Bytes(certificate.begin(), certificate.begin() + static_cast<std::ptrdiff_t>(used));
}

// Finds the CRLs issued by the given certificate, by comparing each CRL's issuer name with the
// certificate's subject name. Only names are compared; no signature is checked here. No match is a
// success with an empty array, while a null or undecodable certificate is an error.
UA_StatusCode crlsFor(const std::vector<Bytes> &crls, const UA_ByteString *certificate, UA_ByteString **out,
                      size_t *outSize) {
    Cert cert = loadCertificate(certificate != nullptr ? bytesOf(*certificate) : View());
    if (!cert) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    std::vector<Bytes> matching;
    for (const Bytes &bytes : crls) {
        Crl crl = loadCrl(view(bytes));
        // A CRL that cannot be decoded is passed over, so one bad entry does not hide the others.
        // The stored bytes are returned, not a new encoding.
        if (crl && X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), X509_get_subject_name(cert.get())) == 0) {
            matching.push_back(bytes);
        }
    }
    return toArray(matching, out, outSize);
}

/* ------------------------------------------------------------------------------------------ */
/* Accept all                                                                                  */

UA_StatusCode acceptAllVerify(UA_CertificateGroup *group, const UA_ByteString *) {
    // The certificate argument is not looked at, so even a null or malformed one is accepted.
    logf(group->logging, UA_LOGLEVEL_WARNING,
         "Accepting a certificate without verification: the configuration trusts every certificate");
    return UA_STATUSCODE_GOOD;
}

// Shared by set, add and remove of the accept-all group, which has no list to change.
UA_StatusCode notSupportedTrustList(UA_CertificateGroup *, const UA_TrustListDataType *) {
    return UA_STATUSCODE_BADNOTSUPPORTED;
}

UA_StatusCode acceptAllGetTrustList(UA_CertificateGroup *, UA_TrustListDataType *trustList) {
    UA_TrustListDataType_init(trustList);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode emptyRejectedList(UA_CertificateGroup *, UA_ByteString **list, size_t *size) {
    *list = nullptr;
    *size = 0;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode emptyCrls(UA_CertificateGroup *, const UA_ByteString *, const UA_Boolean, UA_ByteString **crls,
                        size_t *size) {
    *crls = nullptr;
    *size = 0;
    return UA_STATUSCODE_GOOD;
}

// Frees the node id and zeroes the whole group, callbacks included, so the group must be set up
// again before further use. It does not free context: a store must be deleted before this call, or
// its pointer is lost.
void clearGroup(UA_CertificateGroup *group) {
    UA_NodeId_clear(&group->certificateGroupId);
    std::memset(group, 0, sizeof(*group));
}

/* ------------------------------------------------------------------------------------------ */
/* Memory store                                                                                */

struct MemoryStore {
    // Guards the trust lists and the rejected list. It is not recursive, so helpers called under
    // it must not lock it again.
    std::mutex mutex;
    TrustMaterial trust;
    std::vector<Bytes> rejected;
    // Limit in content bytes over all four trust lists together.
    UA_UInt32 maxTrustListSize = kDefaultMaxTrustListSize;
    // Limit in number of certificates, not bytes.
    UA_UInt32 maxRejected = kDefaultMaxRejected;
};

// The cast is unchecked, so this is valid only for a group set up by
// UA_CertificateGroup_Memorystore.
MemoryStore *memory(UA_CertificateGroup *group) { return static_cast<MemoryStore *>(group->context); }

// Stores the leaf alone, once. When the list is full the new certificate is dropped and the older
// ones stay: with max 100, the 101st distinct leaf is not recorded. The caller must hold the
// store's mutex.
void rememberRejected(std::vector<Bytes> &rejected, UA_UInt32 max, View certificate) {
    const Bytes leaf = leafDer(certificate);
    if (contains(rejected, view(leaf)) || rejected.size() >= max) return;
    rejected.push_back(leaf);
}

// Checks the certificate and updates the rejected list under one lock, so a trust list change
// cannot fall between the two.
UA_StatusCode memoryVerify(UA_CertificateGroup *group, const UA_ByteString *certificate) {
    if (certificate == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    MemoryStore *store = memory(group);
    std::lock_guard<std::mutex> lock(store->mutex);
    const UA_StatusCode status = verifyCertificate(store->trust, bytesOf(*certificate));
    if (status != UA_STATUSCODE_GOOD) {
        logf(group->logging, UA_LOGLEVEL_WARNING, "Certificate refused: %s", UA_StatusCode_name(status));
        // A certificate refused with this status is logged but does not take up a place in the
        // rejected list.
        if (status != UA_STATUSCODE_BADCERTIFICATEINVALID) {
            rememberRejected(store->rejected, store->maxRejected, bytesOf(*certificate));
        }
    }
    return status;
}

// Returns a deep copy, so the caller can use it after the lock is released and must clear it.
UA_StatusCode memoryGetTrustList(UA_CertificateGroup *group, UA_TrustListDataType *trustList) {
    MemoryStore *store = memory(group);
    std::lock_guard<std::mutex> lock(store->mutex);
    return toTrustList(store->trust, kTrustedCertificates | kTrustedCrls | kIssuerCertificates | kIssuerCrls,
                       trustList);
}

// Merges the specified lists of t into m. No size limit is applied here; callers check totalSize
// afterwards.
void addFrom(TrustMaterial &m, const UA_TrustListDataType *t) {
    auto add = [](std::vector<Bytes> &list, const UA_ByteString *items, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            // Each item is compared with what is already in the list, including items added
            // earlier in this loop, so a certificate given twice in one call is stored once.
            if (!contains(list, bytesOf(items[i])))
                list.emplace_back(bytesOf(items[i]).begin(), bytesOf(items[i]).end());
        }
    };
    if (t->specifiedLists & kTrustedCertificates)
        add(m.trustedCertificates, t->trustedCertificates, t->trustedCertificatesSize);
    if (t->specifiedLists & kTrustedCrls) add(m.trustedCrls, t->trustedCrls, t->trustedCrlsSize);
    if (t->specifiedLists & kIssuerCertificates)
        add(m.issuerCertificates, t->issuerCertificates, t->issuerCertificatesSize);
    if (t->specifiedLists & kIssuerCrls) add(m.issuerCrls, t->issuerCrls, t->issuerCrlsSize);
}

// Drops the entries whose bytes equal one of the items in the same list. Items that are not
// present are ignored and do not cause an error.
void removeFrom(TrustMaterial &m, const UA_TrustListDataType *t) {
    auto remove = [](std::vector<Bytes> &list, const UA_ByteString *items, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const View item = bytesOf(items[i]);
            std::erase_if(list, [&](const Bytes &b) {
                return b.size() == item.size() && std::equal(b.begin(), b.end(), item.begin());
            });
        }
    };
    if (t->specifiedLists & kTrustedCertificates)
        remove(m.trustedCertificates, t->trustedCertificates, t->trustedCertificatesSize);
    if (t->specifiedLists & kTrustedCrls) remove(m.trustedCrls, t->trustedCrls, t->trustedCrlsSize);
    if (t->specifiedLists & kIssuerCertificates)
        remove(m.issuerCertificates, t->issuerCertificates, t->issuerCertificatesSize);
    if (t->specifiedLists & kIssuerCrls) remove(m.issuerCrls, t->issuerCrls, t->issuerCrlsSize);
}

// Empties only the lists named in mask, so setting just the CRLs leaves the certificates in place.
void clearSpecified(TrustMaterial &m, UA_UInt32 mask) {
    if (mask & kTrustedCertificates) m.trustedCertificates.clear();
    if (mask & kTrustedCrls) m.trustedCrls.clear();
    if (mask & kIssuerCertificates) m.issuerCertificates.clear();
    if (mask & kIssuerCrls) m.issuerCrls.clear();
}

// Common body of set (op 0), add (op 1) and remove (op 2). Set is a clear of the specified lists
// followed by an add.
UA_StatusCode memoryChange(UA_CertificateGroup *group, const UA_TrustListDataType *trustList, int op) {
    if (trustList == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    MemoryStore *store = memory(group);
    std::lock_guard<std::mutex> lock(store->mutex);
    // All work is done on a copy, and the store changes only after the size check passes. With a
    // limit of 100 bytes and 80 stored, adding 30 gives 110, which is refused, and the store still
    // holds its 80.
    TrustMaterial next = store->trust;
    if (op == 0) clearSpecified(next, trustList->specifiedLists);
    if (op <= 1)
        addFrom(next, trustList);
    else
        removeFrom(next, trustList);
    if (totalSize(next) > store->maxTrustListSize) return UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
    store->trust = std::move(next);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode memorySet(UA_CertificateGroup *g, const UA_TrustListDataType *t) { return memoryChange(g, t, 0); }
UA_StatusCode memoryAdd(UA_CertificateGroup *g, const UA_TrustListDataType *t) { return memoryChange(g, t, 1); }
UA_StatusCode memoryRemove(UA_CertificateGroup *g, const UA_TrustListDataType *t) { return memoryChange(g, t, 2); }

// The copy holds leaf certificates in the order they were first refused.
UA_StatusCode memoryRejected(UA_CertificateGroup *group, UA_ByteString **list, size_t *size) {
    MemoryStore *store = memory(group);
    std::lock_guard<std::mutex> lock(store->mutex);
    return toArray(store->rejected, list, size);
}

// isTrusted selects which CRL list is searched; the two are not combined.
UA_StatusCode memoryCrls(UA_CertificateGroup *group, const UA_ByteString *certificate, const UA_Boolean isTrusted,
                         UA_ByteString **crls, size_t *size) {
    MemoryStore *store = memory(group);
    std::lock_guard<std::mutex> lock(store->mutex);
    return crlsFor(isTrusted ? store->trust.trustedCrls : store->trust.issuerCrls, certificate, crls, size);
}

// Deletes the store together with its mutex, so no other call on this group may be running or
// follow.
void memoryClear(UA_CertificateGroup *group) {
    delete memory(group);
    clearGroup(group);
}

/* ------------------------------------------------------------------------------------------ */
/* File store                                                                                  */

struct FileStore {
    // Serialises calls made through this group. It does not lock the folder tree against other
    // processes or against another group opened on the same path.
    std::mutex mutex;
    std::string root; // <storePath>/<group folder>
    // Serves as the byte budget when the trust folders are read, shared by all four of them.
    UA_UInt32 maxTrustListSize = kDefaultMaxTrustListSize;
    UA_UInt32 maxRejected = kDefaultMaxRejected;
};

// Valid only for a group set up by UA_CertificateGroup_Filestore, since the cast is unchecked.
FileStore *files(UA_CertificateGroup *group) { return static_cast<FileStore *>(group->context); }

// Folders created below the group's root. The two under own are only created here; the code in
// this store does not read or write their contents.
const char *const kFolders[] = {"own/certs",    "own/private", "trusted/certs", "trusted/crl",
                                "issuer/certs", "issuer/crl",  "rejected/certs"};

// Creates each missing parent in turn, with access for the owner only. Folders that already exist
// keep their mode.
bool makeDirectories(const std::string &path) {
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 steps over a leading slash. For "/a/b" the rounds create "/a" and
        // then "/a/b"; the last round gets npos, for which substr returns the whole path, and ends
        // the loop.
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    // mkdir also reports EEXIST when a plain file has that name, so the final path is checked to
    // be a directory.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads every regular file of a folder (links and other entries are passed over), each at most 4 MiB.
bool readFolder(const std::string &folder, std::vector<Bytes> &out, std::vector<std::string> *names, size_t &budget) {
    DIR *dir = opendir(folder.c_str());
    // A folder that does not exist counts as an empty one; any other failure to open it is
    // reported.
    if (dir == nullptr) return errno == ENOENT;
    size_t count = 0;
    bool ok = true;
    while (struct dirent *entry = readdir(dir)) {
        // Passes over "." and "..", and also the ".tmp-" files that writeNewFile has not yet
        // renamed.
        if (entry->d_name[0] == '.') continue;
        // Counts entries before they are opened, so links and unreadable files use up the limit
        // too. The 4097th entry makes the call fail.
        if (++count > kMaxFilesPerFolder) {
            ok = false;
            break;
        }
        // Opening relative to the directory handle keeps the lookup in the folder being listed,
        // and O_NOFOLLOW makes the open fail on a symbolic link, which is then passed over.
        const int fd = openat(dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        // The checks use the open descriptor, so they describe the same file that is read below.
        // Empty and oversized files are skipped and do not make the call fail.
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
            static_cast<size_t>(st.st_size) > kMaxFileSize) {
            close(fd);
            continue;
        }
        const size_t size = static_cast<size_t>(st.st_size);
        // The budget carries over between calls. With 10 bytes left, a 6 byte file leaves 4, and a
        // following 5 byte file ends the scan with false. Files read before that stay in out.
        if (size > budget) {
            close(fd);
            ok = false;
            break;
        }
        Bytes content(size);
        size_t got = 0;
        // read may return fewer bytes than asked for, hence the loop.
        while (got < size) {
            const ssize_t n = read(fd, content.data() + got, size - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        close(fd);
        // A file that shrank or failed while being read is left out instead of being passed on cut
        // short.
        if (got != size) continue;
        budget -= size;
        out.push_back(std::move(content));
        // Pushed together with the content, so names[i] belongs to out[i] as long as both vectors
        // start out empty. removeFiles relies on this.
        if (names != nullptr) names->push_back(entry->d_name);
    }
    closedir(dir);
    return ok;
}

// Reads the four trust folders afresh. They draw on a single budget, so the limit holds for their
// sum, and the first failure stops the rest. On false, trust may be partly filled and must not be
// used.
bool loadTrust(FileStore *store, TrustMaterial &trust) {
    size_t budget = store->maxTrustListSize;
    return readFolder(store->root + "/trusted/certs", trust.trustedCertificates, nullptr, budget) &&
           readFolder(store->root + "/trusted/crl", trust.trustedCrls, nullptr, budget) &&
           readFolder(store->root + "/issuer/certs", trust.issuerCertificates, nullptr, budget) &&
           readFolder(store->root + "/issuer/crl", trust.issuerCrls, nullptr, budget);
}

// Derives the file name from the content: the SHA-256 digest as 64 lowercase hex digits plus the
// suffix, the byte 0xAF becoming "af". Equal bytes therefore get equal names, which is how
// repeated items are recognised on disk.
std::string hexName(View der, const char *suffix) {
    static const char digits[] = "0123456789abcdef";
    std::string name;
    for (uint8_t b : digest(Hash::Sha256, der)) {
        name.push_back(digits[b >> 4]);
        name.push_back(digits[b & 0xF]);
    }
    return name + suffix;
}

// Writes the bytes as a new file in the folder: a temporary file first, then renamed to the name without
// replacing anything. An existing file of that name is left alone.
bool writeNewFile(const std::string &folder, const std::string &name, View bytes) {
    std::string temp = folder + "/.tmp-XXXXXX";
    // mkstemp replaces the X characters in place, so temp holds the real name afterwards. The file
    // lies in the target folder because a rename cannot cross file systems.
    const int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    fchmod(fd, 0600);
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    // The data is flushed before the rename, so the final name is not given to content that is
    // still incomplete.
    const bool ok = written == bytes.size() && fsync(fd) == 0;
    close(fd);
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    const std::string target = folder + "/" + name;
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        // An existing target counts as success. As names come from hexName, it stands for the same
        // content, and only the temporary file has to go.
        const bool exists = errno == EEXIST;
        unlink(temp.c_str());
        return exists;
    }
    return true;
}

// Stores the leaf in the rejected folder if it is new and there is room. Problems are at most
// logged, as the caller has already settled the verdict. The caller must hold the store's mutex.
void fileReject(UA_CertificateGroup *group, FileStore *store, View certificate) {
    const std::string folder = store->root + "/rejected/certs";
    if (!makeDirectories(folder)) return;
    std::vector<Bytes> existing;
    // No byte budget applies here; the list is limited by the number of certificates.
    size_t budget = SIZE_MAX;
    readFolder(folder, existing, nullptr, budget);
    const Bytes leaf = leafDer(certificate);
    // Checked before the limit, so a certificate already stored does not cause a "full" warning
    // each time it returns.
    if (contains(existing, view(leaf))) return;
    if (existing.size() >= store->maxRejected) {
        logf(group->logging, UA_LOGLEVEL_WARNING, "The rejected list is full; the refused certificate is not stored");
        return;
    }
    if (!writeNewFile(folder, hexName(view(leaf), ".der"), view(leaf))) {
        logf(group->logging, UA_LOGLEVEL_WARNING, "Cannot store the refused certificate in %s", folder.c_str());
    }
}

// Reads the trust folders on every call, so files placed there or removed by other means take
// effect at the next verification.
UA_StatusCode fileVerify(UA_CertificateGroup *group, const UA_ByteString *certificate) {
    if (certificate == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    FileStore *store = files(group);
    std::lock_guard<std::mutex> lock(store->mutex);
    // Restores folders deleted since setup. The result is not needed, because loadTrust takes a
    // missing folder as empty.
    for (const char *folder : kFolders) makeDirectories(store->root + "/" + folder);
    TrustMaterial trust;
    // A partly read list could lack the very CRL that revokes this certificate, so the call
    // refuses without verifying.
    if (!loadTrust(store, trust)) {
        logf(group->logging, UA_LOGLEVEL_ERROR, "The trust list in %s is too large", store->root.c_str());
        return UA_STATUSCODE_BADCERTIFICATEREVOCATIONUNKNOWN;
    }
    const UA_StatusCode status = verifyCertificate(trust, bytesOf(*certificate));
    if (status != UA_STATUSCODE_GOOD) {
        logf(group->logging, UA_LOGLEVEL_WARNING, "Certificate refused: %s", UA_StatusCode_name(status));
        if (status != UA_STATUSCODE_BADCERTIFICATEINVALID) fileReject(group, store, bytesOf(*certificate));
    }
    return status;
}

UA_StatusCode fileGetTrustList(UA_CertificateGroup *group, UA_TrustListDataType *trustList) {
    FileStore *store = files(group);
    std::lock_guard<std::mutex> lock(store->mutex);
    TrustMaterial trust;
    if (!loadTrust(store, trust)) return UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
    return toTrustList(trust, kTrustedCertificates | kTrustedCrls | kIssuerCertificates | kIssuerCrls, trustList);
}

// Ties a specifiedLists bit to its folder below the root. The paths must agree with those in
// loadTrust, or changes would land where verification does not look.
struct ListFolder {
    UA_UInt32 bit;
    const char *folder;
};
const ListFolder kListFolders[] = {{kTrustedCertificates, "trusted/certs"},
                                   {kTrustedCrls, "trusted/crl"},
                                   {kIssuerCertificates, "issuer/certs"},
                                   {kIssuerCrls, "issuer/crl"}};

// Points items and n at the list for one bit; the array still belongs to t. The default branch
// serves the issuer CRLs, so a new bit needs its own case.
void itemsOf(const UA_TrustListDataType *t, UA_UInt32 bit, const UA_ByteString *&items, size_t &n) {
    switch (bit) {
    case kTrustedCertificates:
        items = t->trustedCertificates;
        n = t->trustedCertificatesSize;
        break;
    case kTrustedCrls:
        items = t->trustedCrls;
        n = t->trustedCrlsSize;
        break;
    case kIssuerCertificates:
        items = t->issuerCertificates;
        n = t->issuerCertificatesSize;
        break;
    default:
        items = t->issuerCrls;
        n = t->issuerCrlsSize;
        break;
    }
}

// Removes the files of a folder whose content is one of the items (all files when items is null).
void removeFiles(const std::string &folder, const UA_ByteString *items, size_t n, bool all) {
    std::vector<Bytes> contents;
    std::vector<std::string> names;
    size_t budget = SIZE_MAX;
    readFolder(folder, contents, &names, budget);
    for (size_t i = 0; i < contents.size(); ++i) {
        // When all is set every file matches at once and the inner loop does not run, so items may
        // then be null.
        bool match = all;
        for (size_t k = 0; !match && k < n; ++k) {
            const View item = bytesOf(items[k]);
            match = item.size() == contents[i].size() && std::equal(item.begin(), item.end(), contents[i].begin());
        }
        if (match) unlinkat(AT_FDCWD, (folder + "/" + names[i]).c_str(), 0);
    }
}

// Common body of set (op 0), add (op 1) and remove (op 2), working straight on the folders, one
// list at a time. Lists whose bit is not set keep their files.
UA_StatusCode fileChange(UA_CertificateGroup *group, const UA_TrustListDataType *trustList, int op) {
    if (trustList == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    FileStore *store = files(group);
    std::lock_guard<std::mutex> lock(store->mutex);
    // Removal is exempt from the size check since it only takes files away. A list that is too
    // large is refused before any folder is touched.
    if (op != 2 && UA_TrustListDataType_getSize(trustList) > store->maxTrustListSize)
        return UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
    for (const ListFolder &lf : kListFolders) {
        if (!(trustList->specifiedLists & lf.bit)) continue;
        const std::string folder = store->root + "/" + lf.folder;
        if (!makeDirectories(folder)) return UA_STATUSCODE_BADINTERNALERROR;
        const UA_ByteString *items = nullptr;
        size_t n = 0;
        itemsOf(trustList, lf.bit, items, n);
        // Set empties the folder and then goes on to the same write loop as add.
        if (op == 0) removeFiles(folder, nullptr, 0, true);
        if (op == 2) {
            removeFiles(folder, items, n, false);
            continue;
        }
        const bool certs = lf.bit == kTrustedCertificates || lf.bit == kIssuerCertificates;
        for (size_t i = 0; i < n; ++i) {
            // An item already present, or given twice, maps to the same name, which writeNewFile
            // reports as success. Adding is thus repeatable.
            if (!writeNewFile(folder, hexName(bytesOf(items[i]), certs ? ".der" : ".crl"), bytesOf(items[i]))) {
                return UA_STATUSCODE_BADINTERNALERROR;
            }
        }
    }
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode fileSet(UA_CertificateGroup *g, const UA_TrustListDataType *t) { return fileChange(g, t, 0); }
UA_StatusCode fileAdd(UA_CertificateGroup *g, const UA_TrustListDataType *t) { return fileChange(g, t, 1); }
UA_StatusCode fileRemove(UA_CertificateGroup *g, const UA_TrustListDataType *t) { return fileChange(g, t, 2); }

UA_StatusCode fileRejected(UA_CertificateGroup *group, UA_ByteString **list, size_t *size) {
    FileStore *store = files(group);
    std::lock_guard<std::mutex> lock(store->mutex);
    std::vector<Bytes> rejected;
    // The trust list limit also bounds how many bytes of rejected certificates are returned.
    size_t budget = store->maxTrustListSize;
    readFolder(store->root + "/rejected/certs", rejected, nullptr, budget);
    return toArray(rejected, list, size);
}

UA_StatusCode fileCrls(UA_CertificateGroup *group, const UA_ByteString *certificate, const UA_Boolean isTrusted,
                       UA_ByteString **crls, size_t *size) {
    FileStore *store = files(group);
    std::lock_guard<std::mutex> lock(store->mutex);
    std::vector<Bytes> list;
    size_t budget = store->maxTrustListSize;
    // Loads just the CRL folder that isTrusted selects, so the whole budget is available to it.
    readFolder(store->root + (isTrusted ? "/trusted/crl" : "/issuer/crl"), list, nullptr, budget);
    return crlsFor(list, certificate, crls, size);
}

// Frees only the object in memory; the files stay and are picked up by a later setup with the same
// path and group id.
void fileClear(UA_CertificateGroup *group) {
    delete files(group);
    clearGroup(group);
}

// Chooses the subfolder that keeps groups sharing one store path apart. A null id, another
// namespace or an unlisted number falls back to "ApplCerts".
const char *groupFolder(const UA_NodeId *id) {
    if (id != nullptr && id->namespaceIndex == 0 && id->identifierType == UA_NODEIDTYPE_NUMERIC) {
        if (id->identifier.numeric == 14122) return "UserTokenCerts";
        if (id->identifier.numeric == 14088) return "HttpsCerts";
    }
    return "ApplCerts";
}

// Zeroes the group without releasing earlier contents, so a group in use must be cleared first.
// The id is copied, but the logger is only referenced and must outlive the group.
UA_StatusCode startGroup(UA_CertificateGroup *group, const UA_NodeId *id, const UA_Logger *logger) {
    std::memset(group, 0, sizeof(*group));
    if (id != nullptr && UA_NodeId_copy(id, &group->certificateGroupId) != UA_STATUSCODE_GOOD) {
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    group->logging = logger;
    return UA_STATUSCODE_GOOD;
}

} // namespace

extern "C" {

void UA_CertificateGroup_AcceptAll(UA_CertificateGroup *group) {
    if (group == nullptr) return;
    std::memset(group, 0, sizeof(*group));
    group->certificateGroupId = UA_NODEID_NUMERIC(0, 14156);
    group->getTrustList = acceptAllGetTrustList;
    group->setTrustList = notSupportedTrustList;
    group->addToTrustList = notSupportedTrustList;
    group->removeFromTrustList = notSupportedTrustList;
    group->getRejectedList = emptyRejectedList;
    group->getCertificateCrls = emptyCrls;
    group->verifyCertificate = acceptAllVerify;
    // This group has no context object, so the plain clearGroup is enough.
    group->clear = clearGroup;
}

UA_StatusCode UA_CertificateGroup_Memorystore(UA_CertificateGroup *group, const UA_NodeId *certificateGroupId,
                                              const UA_TrustListDataType *trustList, const UA_Logger *logger,
                                              const UA_KeyValueMap *params) {
    if (group == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_StatusCode status = startGroup(group, certificateGroupId, logger);
    // Nothing is held yet at this point. Failures further down must call clearGroup, because the
    // group then owns a copied id.
    if (status != UA_STATUSCODE_GOOD) return status;
    auto *store = new (std::nothrow) MemoryStore();
    if (store == nullptr) {
        clearGroup(group);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    // Limits are taken literally: 0 leaves no room for any bytes here, and a rejected limit of 0
    // records nothing.
    store->maxTrustListSize = paramUInt32(params, "max-trust-listsize", kDefaultMaxTrustListSize);
    store->maxRejected = paramUInt32(params, "max-rejected-listsize", kDefaultMaxRejected);
    if (trustList != nullptr) {
        addFrom(store->trust, trustList);
        // The initial list obeys the same limit as later changes. The store is not yet attached to
        // the group, so it is deleted by hand before clearGroup.
        if (totalSize(store->trust) > store->maxTrustListSize) {
            delete store;
            clearGroup(group);
            return UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
        }
    }
    group->context = store;
    group->getTrustList = memoryGetTrustList;
    group->setTrustList = memorySet;
    group->addToTrustList = memoryAdd;
    group->removeFromTrustList = memoryRemove;
    group->getRejectedList = memoryRejected;
    group->getCertificateCrls = memoryCrls;
    group->verifyCertificate = memoryVerify;
    group->clear = memoryClear;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_CertificateGroup_Filestore(UA_CertificateGroup *group, const UA_NodeId *certificateGroupId,
                                            const UA_String storePath, const UA_Logger *logger,
                                            const UA_KeyValueMap *params) {
    if (group == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    const std::string_view path = textOf(storePath);
    // A zero byte inside the path would end it early in the C file calls: "/pki", a zero and "x"
    // would be taken as "/pki".
    if (path.empty() || path.find('\0') != std::string_view::npos) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_StatusCode status = startGroup(group, certificateGroupId, logger);
    if (status != UA_STATUSCODE_GOOD) return status;
    auto *store = new (std::nothrow) FileStore();
    if (store == nullptr) {
        clearGroup(group);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    // Trailing slashes are dropped, so "/pki//" gives the root "/pki/ApplCerts" for the default
    // group. A lone "/" is kept.
    std::string root(path);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    store->root = root + "/" + groupFolder(certificateGroupId);
    store->maxTrustListSize = paramUInt32(params, "max-trust-listsize", kDefaultMaxTrustListSize);
    store->maxRejected = paramUInt32(params, "max-rejected-listsize", kDefaultMaxRejected);
    // Creating the whole tree now makes an unusable path fail at setup instead of at the first
    // verification.
    for (const char *folder : kFolders) {
        if (!makeDirectories(store->root + "/" + folder)) {
            logf(logger, UA_LOGLEVEL_ERROR, "Cannot create the PKI folder %s/%s", store->root.c_str(), folder);
            delete store;
            clearGroup(group);
            return UA_STATUSCODE_BADINTERNALERROR;
        }
    }
    group->context = store;
    group->getTrustList = fileGetTrustList;
    group->setTrustList = fileSet;
    group->addToTrustList = fileAdd;
    group->removeFromTrustList = fileRemove;
    group->getRejectedList = fileRejected;
    group->getCertificateCrls = fileCrls;
    group->verifyCertificate = fileVerify;
    group->clear = fileClear;
    return UA_STATUSCODE_GOOD;
}

} // extern "C"
