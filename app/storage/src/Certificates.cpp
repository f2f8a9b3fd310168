// Certificate parsing and description over OpenSSL.
#include "zenk/orvel/storage/Certificates.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <climits>
#include <ctime>
#include <stdexcept>

namespace zenk::orvel {

namespace {

// Parses certificate bytes with OpenSSL and turns the result into names, times, DER bytes and
// SHA-256 digests. Owning handles release the OpenSSL objects when a function throws. Failures are
// exceptions except in sha256Hex, which returns empty text.
struct BioDeleter {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
using BioHandle = std::unique_ptr<BIO, BioDeleter>;

// Continues where the PEM reader stopped, so a second certificate or other trailing text makes the
// input fail.
bool onlyWhitespaceLeft(BIO *bio) {
    char c = 0;
    while (BIO_read(bio, &c, 1) == 1) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}

// Without a callback OpenSSL would ask for a passphrase on the terminal; -1 makes reading an
// encrypted PEM fail instead.
int noPassword(char *, int, int, void *) { return -1; }

} // namespace

CertificateHandle parseCertificate(const std::string &bytes) {
    if (bytes.size() <= static_cast<size_t>(INT_MAX)) {
        const unsigned char *cursor = reinterpret_cast<const unsigned char *>(bytes.data());
        CertificateHandle der(d2i_X509(nullptr, &cursor, static_cast<long>(bytes.size())));
        // d2i_X509 moves the cursor past what it parsed, so DER followed by extra bytes is not
        // accepted here.
        if (der && cursor == reinterpret_cast<const unsigned char *>(bytes.data()) + bytes.size()) return der;

        BioHandle bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
        if (bio) {
            CertificateHandle pem(PEM_read_bio_X509(bio.get(), nullptr, noPassword, nullptr));
            if (pem && onlyWhitespaceLeft(bio.get())) return pem;
        }
    }
    throw std::runtime_error("Invalid certificate; expected one DER or PEM certificate");
}

std::string certificateNameText(const X509_NAME *name) {
    BioHandle bio(BIO_new(BIO_s_mem()));
    // RFC 2253 order is reversed: a subject stored as O=A, CN=B reads "CN=B,O=A".
    if (!bio || name == nullptr || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0) {
        throw std::runtime_error("Cannot read certificate name");
    }
    char *data = nullptr;
    // The data still belongs to the BIO, so it is copied before the handle frees it.
    long length = BIO_get_mem_data(bio.get(), &data);
    return length > 0 && data != nullptr ? std::string(data, static_cast<size_t>(length)) : std::string();
}

std::string certificateValidityText(const ASN1_TIME *time) {
    struct tm calendar {};
    if (time == nullptr || ASN1_TIME_to_tm(time, &calendar) != 1) {
        throw std::runtime_error("Invalid certificate validity");
    }
    char buffer[32];
    size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S UTC", &calendar);
    if (length == 0) throw std::runtime_error("Invalid certificate validity");
    return std::string(buffer, length);
}

std::string encodeCertificateDer(const X509 *certificate) {
    // The first call only measures. The second writes and advances its pointer, which is why a
    // separate cursor is used.
    int length = certificate != nullptr ? i2d_X509(certificate, nullptr) : 0;
    if (length <= 0) throw std::runtime_error("Cannot encode certificate");
    std::string der(static_cast<size_t>(length), '\0');
    unsigned char *cursor = reinterpret_cast<unsigned char *>(der.data());
    if (i2d_X509(certificate, &cursor) != length) throw std::runtime_error("Cannot encode certificate");
    return der;
}

std::string sha256Hex(std::string_view bytes) {
    // Empty input gives empty text rather than the digest of zero bytes.
    if (bytes.empty()) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1 || size != 32) return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (unsigned int i = 0; i < size; ++i) {
        // High half first: 0xA7 becomes "a7", so 32 bytes give 64 characters.
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0x0F]);
    }
    return text;
}

} // namespace zenk::orvel
