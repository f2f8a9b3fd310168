// The password store over the desktop's Secret Service (gnome-keyring, KWallet, KeePassXC, ...) via libsecret.
// Each secret is one item of the default collection, found by its target name kept as an attribute.

#include "zenk/orvel/storage/PasswordStore.hpp"

#include <libsecret/secret.h>

#include <mutex>

namespace zenk::orvel {

namespace {

// libsecret matches items by schema name as well as by attribute, so changing either one hides the
// secrets stored before. The entry with the null name ends the attribute list.
const SecretSchema &credentialSchema() {
    static const SecretSchema schema = {"com.zenk-zedazoveze.ZenkOrvel.Credential",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return schema;
}

// The missing-service codes belong to the D-Bus domain too, so they must be tested before the
// general check, which would otherwise hide the more useful advice.
std::string describeError(const GError *error) {
    std::string message = error->message != nullptr ? error->message : "unknown error";
    if (error->domain == G_DBUS_ERROR &&
        (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
        return "No secret service is running (install and start a keyring such as gnome-keyring): " + message;
    }
    if (error->domain == G_IO_ERROR || error->domain == G_DBUS_ERROR || error->domain == G_SPAWN_ERROR) {
        return "The secret service cannot be reached (is a D-Bus session with a keyring running?): " + message;
    }
    return "The secret service refused the request: " + message;
}

// Each operation makes one blocking libsecret call and then records its outcome. The mutex guards
// only lastError_ and is not held during the call, so a keyring waiting for the user to unlock it
// does not block lastError.
class NativePasswords final : public PasswordStore {
public:
    bool load(const std::string &credentialId, std::string &secret) override {
        const std::string target = credentialTargetName(credentialId);
        GError *error = nullptr;
        SecretValue *value =
            secret_password_lookup_binary_sync(&credentialSchema(), nullptr, &error, "target", target.c_str(), nullptr);
        if (error != nullptr) {
            fail(error);
            if (value != nullptr) secret_value_unref(value);
            return false;
        }
        // No value and no error means that nothing is stored under this name. The result is false
        // as for a failure, but lastError is empty, which lets a caller tell the two apart.
        if (value == nullptr) {
            succeed();
            return false;
        }
        gsize length = 0;
        const gchar *bytes = secret_value_get(value, &length);
        // The bytes belong to value, so they are copied before the unref. Taking the length from
        // libsecret keeps zero bytes inside the secret.
        secret.assign(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
        secret_value_unref(value);
        succeed();
        return true;
    }

    // The target name serves as both the label shown in the keyring and the attribute for the
    // lookup. Storing under the same target replaces the earlier secret.
    bool store(const std::string &credentialId, const std::string &secret) override {
        if (secret.size() > maxSecretSize) {
            std::lock_guard lock(mutex_);
            lastError_ = "The secret is too long to be stored";
            return false;
        }
        const std::string target = credentialTargetName(credentialId);
        // Empty secrets are valid; the value is given a non-null buffer either way.
        SecretValue *value = secret_value_new(secret.empty() ? "" : secret.data(), static_cast<gssize>(secret.size()),
                                              "application/octet-stream");
        GError *error = nullptr;
        gboolean stored =
            secret_password_store_binary_sync(&credentialSchema(), SECRET_COLLECTION_DEFAULT, target.c_str(), value,
                                              nullptr, &error, "target", target.c_str(), nullptr);
        secret_value_unref(value);
        if (error != nullptr || !stored) {
            if (error != nullptr) fail(error);
            return false;
        }
        succeed();
        return true;
    }

    // Removing twice succeeds both times. ConnectionProfileStore undoes its change when this
    // returns false, so only a real error may do so.
    bool remove(const std::string &credentialId) override {
        const std::string target = credentialTargetName(credentialId);
        GError *error = nullptr;
        // False without an error means that nothing matched: a missing secret counts as removed.
        (void)secret_password_clear_sync(&credentialSchema(), nullptr, &error, "target", target.c_str(), nullptr);
        if (error != nullptr) {
            fail(error);
            return false;
        }
        succeed();
        return true;
    }

    // Returns a copy, since another thread may change the text once the lock is released.
    std::string lastError() const override {
        std::lock_guard lock(mutex_);
        return lastError_;
    }

private:
    // Takes ownership of the error and frees it, so the caller must not touch it afterwards. The
    // text is built first because it reads the error's message.
    void fail(GError *error) {
        std::string text = describeError(error);
        g_error_free(error);
        std::lock_guard lock(mutex_);
        lastError_ = std::move(text);
    }

    // Clears the message of an earlier failure, so that it is not taken for the outcome of this
    // call.
    void succeed() {
        std::lock_guard lock(mutex_);
        lastError_.clear();
    }

    mutable std::mutex mutex_;
    std::string lastError_;
};

} // namespace

// The instance is created on first use, which C++ makes thread-safe, and is shared by all callers.
PasswordStore &nativePasswordStore() {
    static NativePasswords instance;
    return instance;
}

} // namespace zenk::orvel
