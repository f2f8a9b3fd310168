// The PKI folder: its layout, the identity lock, and adding, moving and removing certificates.
#pragma once

#include "zenk/orvel/storage/ApplicationIdentity.hpp"

#include <filesystem>
#include <string>

namespace zenk::orvel {

// An exclusive lock on the PKI folder's ".identity.lock" (an open-file-description lock on byte 0, so it
// excludes other threads as well as other processes). Released when the holder ends.
class IdentityLock {
public:
    IdentityLock() = default;
    explicit IdentityLock(int fd) : fd_(fd) {}
    IdentityLock(IdentityLock &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    IdentityLock &operator=(IdentityLock &&other) noexcept;
    IdentityLock(const IdentityLock &) = delete;
    IdentityLock &operator=(const IdentityLock &) = delete;
    ~IdentityLock();

    bool held() const { return fd_ >= 0; }

private:
    void release();
    int fd_ = -1;
};

// A short-lived handle on one PKI folder. Everything it creates is private to the current user (folders 0700,
// files 0600); new files are staged and moved into place, never written in place and never replacing a file.
// Failures are std::runtime_error values whose message begins with "PKI: ".
class PkiStore {
public:
    // An empty folder text means the default PKI folder. With createMissing the layout is created where it is
    // missing; without it the layout must exist and nothing is changed.
    PkiStore(const std::string &folder, bool createMissing);

    std::filesystem::path root;
    bool createMissing = true;

    void ensureLayout() const;
    IdentityLock lockIdentity() const;

    // Makes the target come into being with exactly the bytes; an existing target is never replaced.
    void publishFiles(const std::filesystem::path &target, const std::string &bytes) const;

    // The folder's default identity, generated and saved when neither of its files exists yet.
    ApplicationIdentity loadApplicationIdentity() const;

    // Creates a named self-signed certificate and key from the options JSON; returns the certificate's file name.
    std::string createApplicationCertificate(const std::string &optionsJson) const;

    // Copies the rejected certificate with this fingerprint into the trusted certificates.
    void trustRejectedCertificate(const std::string &fingerprint) const;

    // Reads and checks every certificate and revocation list of the trusted and issuer folders.
    void loadTrustList() const;
};

// "pki" in the configuration folder.
std::string defaultPkiFolder();

// Makes sure the folder exists, creating it (and missing ancestors) with mode 0700.
void ensurePrivateDirectory(const std::filesystem::path &path);

// Restricts an existing file (0600) or folder (0700) to its owner, who must be the current user.
void restrictAccess(const std::filesystem::path &path);

// The whole content of a regular certificate, key or revocation-list file of 1 byte to 4 MiB.
std::string readCertificateFile(const std::filesystem::path &path);

// Throws std::runtime_error "PKI: " + text + ": " + path.
[[noreturn]] void pkiError(const std::filesystem::path &path, const std::string &text);

} // namespace zenk::orvel
