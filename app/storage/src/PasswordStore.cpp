// The password store kept in memory, and the credential target name of a saved secret.
#include "zenk/orvel/storage/PasswordStore.hpp"

namespace zenk::orvel {

std::string credentialTargetName(const std::string &credentialId) { return "Zenk Orvel OPC UA/" + credentialId; }

bool MemoryPasswordStore::load(const std::string &credentialId, std::string &secret) {
    auto it = entries_.find(credentialId);
    if (it == entries_.end()) return false;
    secret = it->second;
    return true;
}

bool MemoryPasswordStore::store(const std::string &credentialId, const std::string &secret) {
    if (secret.size() > maxSecretSize) return false;
    entries_[credentialId] = secret;
    return true;
}

bool MemoryPasswordStore::remove(const std::string &credentialId) {
    entries_.erase(credentialId);
    return true;
}

} // namespace zenk::orvel
