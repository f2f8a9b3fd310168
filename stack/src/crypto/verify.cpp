// Certificate-chain verification against a trust list with OpenSSL's X509 store.
#include "crypto/verify.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <climits>

namespace ua::crypto {

namespace {

// Decides whether a certificate is acceptable and reports one OPC UA status for it. Trusted
// certificates and all revocation lists go into an OpenSSL store, while issuer certificates and
// the rest of the presented chain only help to build the path. During verification a callback
// records each problem and lets the run continue, so the verdict comes from the recorded findings
// and not from OpenSSL's result alone. Each finding is then ranked, the lowest rank wins, and a
// key-usage test on the leaf comes last.
struct StoreFree {
    void operator()(X509_STORE *s) const { X509_STORE_free(s); }
};
struct StoreCtxFree {
    void operator()(X509_STORE_CTX *c) const { X509_STORE_CTX_free(c); }
};
// Frees the certificates along with the stack, so whatever is pushed must be owned by the stack
// alone.
struct StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
struct BioFree {
    void operator()(BIO *b) const { BIO_free(b); }
};

// Copies what is needed out of the context, because the current error and certificate change as
// verification goes on. Depth 0 is the leaf, and higher depths are its issuers.
struct Finding {
    int error;
    int depth;
    bool selfSigned;
};

int collect(int ok, X509_STORE_CTX *ctx) {
    if (ok == 1) return 1;
    auto *findings = static_cast<std::vector<Finding> *>(X509_STORE_CTX_get_app_data(ctx));
    X509 *current = X509_STORE_CTX_get_current_cert(ctx);
    // Asks whether the certificate could be its own issuer; this compares names and key
    // identifiers and does not check the signature.
    const bool selfSigned = current != nullptr && X509_check_issued(current, current) == X509_V_OK;
    if (findings != nullptr) {
        findings->push_back({X509_STORE_CTX_get_error(ctx), X509_STORE_CTX_get_error_depth(ctx), selfSigned});
    }
    // Keep going so that every problem of the chain is seen; the caller decides from the findings.
    return 1;
}

// The rank of a finding (lower wins) and its status.
std::pair<int, UA_StatusCode> classify(const Finding &f) {
    // From rank 3 on, the same error maps to a different status for the leaf than for an issuer.
    // An expired issuer (rank 3) beside a revoked leaf (rank 6) is therefore reported as
    // BadCertificateIssuerTimeInvalid.
    const bool leaf = f.depth == 0;
    switch (f.error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return {1, UA_STATUSCODE_BADCERTIFICATECHAININCOMPLETE};
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED: return {2, UA_STATUSCODE_BADCERTIFICATEUNTRUSTED};
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return {3, leaf ? UA_STATUSCODE_BADCERTIFICATETIMEINVALID : UA_STATUSCODE_BADCERTIFICATEISSUERTIMEINVALID};
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_INVALID_PURPOSE:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        return {4, leaf ? UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED : UA_STATUSCODE_BADCERTIFICATEISSUERUSENOTALLOWED};
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
    case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:
    case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD:
    case X509_V_ERR_KEYUSAGE_NO_CRL_SIGN:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
    case X509_V_ERR_DIFFERENT_CRL_SCOPE:
        return {5, leaf ? UA_STATUSCODE_BADCERTIFICATEREVOCATIONUNKNOWN
                        : UA_STATUSCODE_BADCERTIFICATEISSUERREVOCATIONUNKNOWN};
    case X509_V_ERR_CERT_REVOKED:
        return {6, leaf ? UA_STATUSCODE_BADCERTIFICATEREVOKED : UA_STATUSCODE_BADCERTIFICATEISSUERREVOKED};
    default:
        // Signature failures, malformed fields and everything else.
        return {0, UA_STATUSCODE_BADCERTIFICATEINVALID};
    }
}

} // namespace

// Accepts one CRL as DER or PEM and gives null for anything else. The size limit is there because
// the memory BIO takes its length as an int.
Crl loadCrl(View bytes) {
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX)) return nullptr;
    const unsigned char *cursor = bytes.data();
    Crl der(d2i_X509_CRL(nullptr, &cursor, static_cast<long>(bytes.size())));
    ERR_clear_error();
    // Parsing moves the cursor past what it consumed, so DER counts only if it fills the whole
    // input; otherwise PEM is tried.
    if (der && cursor == bytes.data() + bytes.size()) return der;
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (!bio) return nullptr;
    Crl pem(PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    if (!pem) return nullptr;
    char c = 0;
    // Only white space may follow the PEM block, so a second CRL in the same input makes the whole
    // input fail.
    while (BIO_read(bio.get(), &c, 1) == 1) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return nullptr;
    }
    ERR_clear_error();
    return pem;
}

UA_StatusCode verifyCertificate(const TrustMaterial &trust, View certificate) {
    std::vector<Cert> chain = loadCertificateChain(certificate);
    if (chain.empty()) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    X509 *leaf = chain.front().get();

    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    std::unique_ptr<STACK_OF(X509), StackFree> untrusted(sk_X509_new_null());
    if (!store || !untrusted) return UA_STATUSCODE_BADOUTOFMEMORY;
    for (const Bytes &der : trust.trustedCertificates) {
        Cert cert = loadCertificateDerOrPem(view(der));
        // The store takes its own reference, so the local handle can still free its own. Entries
        // that do not load are skipped.
        if (cert) X509_STORE_add_cert(store.get(), cert.get());
    }
    for (const Bytes &der : trust.issuerCertificates) {
        Cert cert = loadCertificateDerOrPem(view(der));
        // Pushing adds no reference: ownership moves to the stack, and the handle lets go only
        // after the push succeeded, which avoids both a leak and a double free.
        if (cert && sk_X509_push(untrusted.get(), cert.get()) > 0) cert.release();
    }
    // Starts at 1 because element 0 is the leaf, which must stay owned by the chain while the
    // context uses it.
    for (size_t i = 1; i < chain.size(); ++i) {
        if (sk_X509_push(untrusted.get(), chain[i].get()) > 0) chain[i].release();
    }
    for (const std::vector<Bytes> *list : {&trust.trustedCrls, &trust.issuerCrls}) {
        for (const Bytes &bytes : *list) {
            Crl crl = loadCrl(view(bytes));
            if (crl) X509_STORE_add_crl(store.get(), crl.get());
        }
    }
    ERR_clear_error();

    std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf, untrusted.get()) != 1) {
        ERR_clear_error();
        return UA_STATUSCODE_BADINTERNALERROR;
    }
    std::vector<Finding> findings;
    // Must come after the init call, which resets the context, and before verification, which runs
    // the callback.
    X509_STORE_CTX_set_app_data(ctx.get(), &findings);
    X509_STORE_CTX_set_verify_cb(ctx.get(), collect);
    X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(ctx.get());
    // The partial-chain flag lets any certificate in the store end the path, even one that is not
    // self-signed. CRL_CHECK alone covers just the leaf; CRL_CHECK_ALL extends it to the whole
    // chain.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    const int result = X509_verify_cert(ctx.get());
    ERR_clear_error();

    STACK_OF(X509) *built = X509_STORE_CTX_get0_chain(ctx.get());
    // The built chain starts with the leaf, so with leaf, intermediate and root the anchor is at
    // depth 2. A missing CRL is then ignored at depth 2 but still counts at depth 1 if that
    // certificate is not self-signed.
    const int anchorDepth = built != nullptr ? sk_X509_num(built) - 1 : 0;
    int bestRank = 100;
    UA_StatusCode best = UA_STATUSCODE_GOOD;
    for (const Finding &f : findings) {
        // The trust anchor (a trusted certificate, often self-signed) has no issuer in the chain whose CRL
        // could revoke it: it needs none.
        if (f.error == X509_V_ERR_UNABLE_TO_GET_CRL && (f.selfSigned || f.depth >= anchorDepth)) continue;
        const auto [rank, status] = classify(f);
        // The strict comparison keeps the first finding among those of equal rank.
        if (rank < bestRank) {
            bestRank = rank;
            best = status;
        }
    }
    // Catches a failed run that left no counted finding, which would otherwise pass as good.
    if (best == UA_STATUSCODE_GOOD && result != 1) best = UA_STATUSCODE_BADCERTIFICATEINVALID;
    if (best != UA_STATUSCODE_GOOD && bestRank < 4) return best;

    // The application instance certificate signs: a key-usage extension must allow digitalSignature.
    const uint32_t keyUsage = X509_get_key_usage(leaf);
    // OpenSSL returns UINT32_MAX when the extension is absent, and that places no limit on use.
    if (keyUsage != UINT32_MAX && (keyUsage & KU_DIGITAL_SIGNATURE) == 0) {
        // Acts like a rank 4 finding: it replaces a good result or a revocation status (ranks 5
        // and 6), while an existing rank 4 status stands.
        if (bestRank > 4) return UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED;
    }
    ERR_clear_error();
    return best;
}

} // namespace ua::crypto
