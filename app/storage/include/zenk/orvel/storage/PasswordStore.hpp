// Stores of saved connection secrets: the interface and a memory store (the keyring store is per platform).
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace zenk::orvel {

// Keeps saved connection secrets, one per credential id. The caller builds the secret text; the store hands
// back the same bytes. Implementations never write secrets to a plain file.
class PasswordStore {
public:
    // The longest secret a store accepts, in bytes.
    static constexpr size_t maxSecretSize = 2560;

    virtual ~PasswordStore() = default;

    // Fills secret with the stored bytes; false (secret unchanged) when there is none or it cannot be read.
    virtual bool load(const std::string &credentialId, std::string &secret) = 0;
    // Stores or replaces the secret; false when it is too long or cannot be stored.
    virtual bool store(const std::string &credentialId, const std::string &secret) = 0;
    // Deletes the secret; a secret that does not exist counts as removed.
    virtual bool remove(const std::string &credentialId) = 0;

    // Why the last failed operation failed, for the user; empty when nothing failed or nothing is known.
    virtual std::string lastError() const { return {}; }
};

// The name under which a credential is kept: "Zenk Orvel OPC UA/" followed by the credential id.
std::string credentialTargetName(const std::string &credentialId);

// The process-wide store over the desktop's Secret Service (libsecret), created on first use.
PasswordStore &nativePasswordStore();

// A store that keeps secrets in memory only, for tests and throw-away sessions.
class MemoryPasswordStore : public PasswordStore {
public:
    bool load(const std::string &credentialId, std::string &secret) override;
    bool store(const std::string &credentialId, const std::string &secret) override;
    bool remove(const std::string &credentialId) override;

    const std::map<std::string, std::string> &entries() const { return entries_; }

private:
    std::map<std::string, std::string> entries_;
};

} // namespace zenk::orvel
