// The workbench session's operations on a PKI folder: inventory, trust, folder choice, certificate creation on a
// worker thread, certificate selection and validation of a whole PKI configuration.
#include "zenk/orvel/session/WorkbenchSession.hpp"

#include "zenk/orvel/storage/PkiInventory.hpp"
#include "zenk/orvel/storage/PkiStore.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <stdexcept>

namespace zenk::orvel {
namespace {

using Json = nlohmann::ordered_json;

// Already JSON text, so it goes straight to completeOperation without passing through
// completePkiJson.
constexpr const char *creationBusy = R"({"error":"Certificate creation is already in progress"})";

// An entry with an error is listed along with its error text and not left out; selection and
// validation are what refuse it.
Json certificateListJson(const std::vector<PkiCertificateInfo> &list) {
    Json out = Json::array();
    for (const auto &c : list)
        out.push_back(Json{{"fileName", c.fileName},
                           {"subject", c.subject},
                           {"issuer", c.issuer},
                           {"validFrom", c.validFrom},
                           {"validTo", c.validTo},
                           {"sha256", c.sha256},
                           {"error", c.error},
                           {"privateKeyFileName", c.privateKeyFileName},
                           {"applicationUri", c.applicationUri}});
    return out;
}

Json pkiInventoryJson(const PkiInventory &inventory) {
    return Json{{"root", inventory.root},
                {"trusted", certificateListJson(inventory.trusted)},
                {"rejected", certificateListJson(inventory.rejected)},
                {"own", certificateListJson(inventory.own)}};
}

Json errorJson(const std::exception &e) { return Json{{"error", e.what()}}; }

} // namespace

// An empty request means the folder from the settings. A missing path is a separate case that
// callers handle first: most refuse it, while validatePkiConfiguration treats it as empty.
std::string WorkbenchSession::pkiFolder(const std::string &requested) const {
    return requested.empty() ? configuration_.settings->pkiFolderPath : requested;
}

// The replace handler matters because dump would otherwise throw on invalid UTF-8, which file
// names or exception texts may contain. Such bytes become replacement characters and the operation
// still gets its answer.
void WorkbenchSession::completePkiJson(std::uint64_t handle, std::uint32_t status, const Json &result) {
    completeOperation(handle, status, result.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void WorkbenchSession::inspectPkiStore(std::uint64_t handle, const requests::InspectPkiStore &request) {
    if (!request.pkiFolderPath) return completeOperation(handle, badInvalidArgument, "");
    try {
        PkiStore store(pkiFolder(*request.pkiFolderPath), true);
        // The qualified name selects the free function; inside this class the unqualified one
        // would find the method being defined here.
        completePkiJson(handle, 0, pkiInventoryJson(zenk::orvel::inspectPkiStore(store)));
    } catch (const std::exception &e) {
        completePkiJson(handle, badConfigurationError, errorJson(e));
    }
}

void WorkbenchSession::trustPkiCertificate(std::uint64_t handle, const requests::TrustPkiCertificate &request) {
    if (!request.pkiFolderPath || !request.sha256) return completeOperation(handle, badInvalidArgument, "");
    try {
        PkiStore store(pkiFolder(*request.pkiFolderPath), true);
        store.trustRejectedCertificate(*request.sha256);
        // The inventory is read after the trust change, so the answer shows the certificate where
        // it is now and the page needs no second request.
        completePkiJson(handle, 0, pkiInventoryJson(zenk::orvel::inspectPkiStore(store)));
    } catch (const std::exception &e) {
        completePkiJson(handle, badConfigurationError, errorJson(e));
    }
}

void WorkbenchSession::choosePkiFolder(std::uint64_t handle) {
    // The dialog may finish after the session has gone. The weak anchor lets the completion notice
    // that and do nothing.
    std::weak_ptr<int> anchor = anchor_;
    commands_->pickFolder([this, anchor, handle](std::string path) {
        if (!anchor.expired()) completeChoosePkiFolder(handle, path);
    });
}

void WorkbenchSession::completeChoosePkiFolder(std::uint64_t handle, const std::string &path) {
    // An empty path means that no folder was picked. It is answered with status 0 and a cancelled
    // marker, not as an error.
    if (path.empty()) return completeOperation(handle, 0, R"({"cancelled":true})");
    try {
        PkiStore store(path, true);
        completePkiJson(handle, 0, pkiInventoryJson(zenk::orvel::inspectPkiStore(store)));
    } catch (const std::exception &e) {
        completePkiJson(handle, badConfigurationError, errorJson(e));
    }
}

void WorkbenchSession::createPkiCertificate(std::uint64_t handle, const requests::CreatePkiCertificate &request) {
    if (!request.pkiFolderPath) return completeOperation(handle, badInvalidArgument, "");
    std::string folder = pkiFolder(*request.pkiFolderPath);
    // Strict handling throws on invalid UTF-8. This runs before the busy flag is set, so an
    // exception here leaves nothing to undo.
    std::string options = request.options ? request.options->dump(-1, ' ', false, Json::error_handler_t::strict) : "";
    // The exchange tests and sets the flag in one step. If it was already set, a creation is in
    // progress and this request is refused at once.
    if (certificateBusy_.exchange(true)) return completeOperation(handle, badInvalidState, creationBusy);
    // A finished worker stays joinable until it is joined, and assigning to a joinable std::thread
    // ends the program. The flag was clear, so the old worker is past its store work and the wait
    // is short.
    if (certificateWorker_.joinable()) certificateWorker_.join();
    try {
        certificateWorker_ = std::thread(&WorkbenchSession::runCertificateCreation, this, handle, std::move(folder),
                                         std::move(options), std::weak_ptr<int>(anchor_));
    } catch (...) {
        // If the thread cannot be started, no worker will clear the flag, and each later request
        // would be refused as busy.
        certificateBusy_ = false;
        throw;
    }
}

// Worker thread: touches only the store, the busy flag and the poster.
void WorkbenchSession::runCertificateCreation(std::uint64_t handle, std::string folder, std::string options,
                                              std::weak_ptr<int> anchor) {
    std::uint32_t status = 0;
    Json result;
    try {
        PkiStore store(folder, true);
        const std::string created = store.createApplicationCertificate(options);
        // Read after the creation, so the list takes in the new certificate; createdFile then
        // tells the page which entry it is.
        result = pkiInventoryJson(zenk::orvel::inspectPkiStore(store));
        result["createdFile"] = created;
    } catch (const std::exception &e) {
        status = badConfigurationError;
        result = errorJson(e);
    }
    // Cleared before the result is posted, so a page that reacts to the answer by asking for
    // another certificate is not refused as busy.
    certificateBusy_ = false;
    if (anchor.expired()) return;
    post_([this, anchor, handle, status, result = std::move(result)] {
        // Tested again when the posted task runs, since the session may have ended between posting
        // and running.
        if (!anchor.expired()) completePkiJson(handle, status, result);
    });
}

void WorkbenchSession::selectPkiCertificate(std::uint64_t handle, const requests::SelectPkiCertificate &request) {
    if (!request.pkiFolderPath || !request.certificateFile) return completeOperation(handle, badInvalidArgument, "");
    try {
        PkiStore store(pkiFolder(*request.pkiFolderPath), true);
        PkiInventory inventory = zenk::orvel::inspectPkiStore(store);
        const std::string &file = *request.certificateFile;
        // An empty file name skips the lookup and is answered with the inventory and an empty
        // selectedFile. A given name must match an own certificate that has no error.
        if (!file.empty()) {
            const PkiCertificateInfo *entry = nullptr;
            for (const auto &c : inventory.own)
                if (!entry && c.fileName == file) entry = &c;
            if (entry == nullptr) throw std::runtime_error("Certificate is no longer in own/certs");
            if (!entry->error.empty()) throw std::runtime_error(entry->error);
        }
        Json result = pkiInventoryJson(inventory);
        result["selectedFile"] = file;
        completePkiJson(handle, 0, result);
    } catch (const std::exception &e) {
        completePkiJson(handle, badConfigurationError, errorJson(e));
    }
}

void WorkbenchSession::validatePkiConfiguration(std::uint64_t handle,
                                                const requests::ValidatePkiConfiguration &request) {
    // Starts as invalid, and valid is set after the last check, so an exception on the way leaves
    // it false and adds its text. The operation itself completes with status 0 either way; the
    // verdict is in the JSON.
    Json result{{"valid", false}, {"error", ""}};
    try {
        PkiStore store(pkiFolder(request.pkiFolderPath.value_or("")), false);
        // Nothing is kept from this call; an exception from it makes the configuration invalid
        // with that error text.
        store.loadTrustList();
        PkiInventory inventory = zenk::orvel::inspectPkiStore(store);
        const std::string certificate = request.certificateFile.value_or("");
        const std::string key = request.privateKeyFile.value_or("");
        if (certificate.empty() || key.empty())
            throw std::runtime_error("Select an application certificate and its private key.");
        const PkiCertificateInfo *entry = nullptr;
        // The first entry with the requested file name wins; later ones with the same name are
        // passed over.
        for (const auto &c : inventory.own)
            if (!entry && c.fileName == certificate) entry = &c;
        if (entry == nullptr) throw std::runtime_error("The selected certificate is missing.");
        if (!entry->error.empty()) throw std::runtime_error(entry->error);
        // The key is compared by file name with the one the inventory pairs with this certificate,
        // so naming another certificate's key fails here.
        if (entry->privateKeyFileName != key)
            throw std::runtime_error("The selected private key does not match the certificate.");
        result["valid"] = true;
        result["applicationUri"] = entry->applicationUri;
        result["root"] = inventory.root;
    } catch (const std::exception &e) {
        result["error"] = e.what();
    }
    completePkiJson(handle, 0, result);
}

} // namespace zenk::orvel
